// SPDX-License-Identifier: GPL-2.0-or-later
// The UDF structures the UDF builder writes, in their on-disc form: every
// field little-endian, at the offset readers look for it. The builders
// write through these records into zeroed block buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "prim/byteorder.h"

#pragma pack(push, 1)

// The 16-byte tag every descriptor starts with; the checksum covers the
// tag's own bytes, the CRC the descriptor's bytes after the tag.
struct _UDF_TAG {
  le::U16 identifier;
  le::U16 descriptorVersion;
  // A one-byte sum, modulo 256, of the other 15 tag bytes. It has to be computed last, after the
  // CRC, its length and the location are in place, since a change to one of them alters the sum.
  uint8_t checksum;
  uint8_t reserved;
  le::U16 serialNumber;
  le::U16 descriptorCRC;
  // Number of bytes after the tag that the CRC covers; for a 512-byte descriptor taken whole that
  // is 512 - 16 = 496.
  le::U16 descriptorCRCLength;
  // The block the descriptor itself is recorded in, so the same descriptor written at a second
  // place needs a new location and a new checksum. The CRC stays valid, as it does not cover the
  // tag.
  le::U32 location;
};
// The sizes and offsets hold only with one-byte packing and le:: types as wide as their integers.
// These checks turn a layout slip into a build error instead of an unreadable disc.
static_assert(sizeof(_UDF_TAG) == 16);
static_assert(offsetof(_UDF_TAG, checksum) == 4);
static_assert(offsetof(_UDF_TAG, descriptorCRC) == 8);
static_assert(offsetof(_UDF_TAG, location) == 12);

struct _UDF_CHARSPEC {
  uint8_t characterSetType;
  uint8_t characterSetInfo[63];
};
static_assert(sizeof(_UDF_CHARSPEC) == 64);

struct _UDF_ENTITY_ID {
  uint8_t flags;
  // A fixed field, zero-filled after a shorter identifier; one of 23 characters fills it and
  // leaves no terminating zero, so it must not be read as a C string.
  uint8_t identifier[23];
  uint8_t identifierSuffix[8];
};
static_assert(sizeof(_UDF_ENTITY_ID) == 32);
static_assert(offsetof(_UDF_ENTITY_ID, identifierSuffix) == 24);

// Unlike the allocation descriptors below, the location here is a block of the volume, not of the
// partition. The length is in bytes: 16 blocks of 2048 bytes are 32768.
struct _UDF_EXTENT_AD {
  le::U32 length;
  le::U32 location;
};
static_assert(sizeof(_UDF_EXTENT_AD) == 8);

// A short allocation descriptor: length in bytes, partition block.
struct _UDF_SHORT_AD {
  // The top two bits give the extent's type, which leaves 30 bits for the length. An extent
  // therefore stays below 1 GiB, and longer data needs several descriptors.
  le::U32 length;
  le::U32 position;
};
static_assert(sizeof(_UDF_SHORT_AD) == 8);

// A long allocation descriptor; its implementation use holds the flags
// and the low 32 bits of the unique ID the entry points at.
struct _UDF_LONG_AD {
  // Carries the extent type in its top two bits, as in the short form.
  le::U32 length;
  // Counted from the start of the partition named in the next field, so moving the partition does
  // not change it.
  le::U32 logicalBlock;
  le::U16 partition;
  // This field and uniqueID together make up the six implementation use bytes at offsets 10 to 15.
  le::U16 flags;
  le::U32 uniqueID;
};
static_assert(sizeof(_UDF_LONG_AD) == 16);
static_assert(offsetof(_UDF_LONG_AD, uniqueID) == 12);

// The entry point for readers: it leads to the main descriptor sequence and to its reserve copy,
// so both extents must match where the sequences are really written.
struct _UDF_ANCHOR_VOLUME_DESCRIPTOR_POINTER {
  _UDF_TAG tag;
  _UDF_EXTENT_AD mainSequence;
  _UDF_EXTENT_AD reserveSequence;
  uint8_t reserved[480];
};
static_assert(sizeof(_UDF_ANCHOR_VOLUME_DESCRIPTOR_POINTER) == 512);
static_assert(offsetof(_UDF_ANCHOR_VOLUME_DESCRIPTOR_POINTER, mainSequence) == 16);
static_assert(offsetof(_UDF_ANCHOR_VOLUME_DESCRIPTOR_POINTER, reserveSequence) == 24);

struct _UDF_PRIMARY_VOLUME_DESCRIPTOR {
  _UDF_TAG tag;
  // When a sequence holds several descriptors of the same kind, the one with the higher number
  // prevails.
  le::U32 volumeDescriptorSequenceNumber;
  le::U32 primaryVolumeDescriptorNumber;
  // A fixed-length string whose first byte is the compression ID and whose last byte is the count
  // of bytes used, the ID included. "ABC" in 8-bit form stores 8, the three letters, zeros, and 4
  // in byte 31, so at most 30 such characters fit.
  uint8_t volumeIdentifier[32];
  le::U16 volumeSequenceNumber;
  le::U16 maximumVolumeSequenceNumber;
  le::U16 interchangeLevel;
  le::U16 maximumInterchangeLevel;
  le::U32 characterSetList;
  le::U32 maximumCharacterSetList;
  // Same string form as the volume identifier, with the length in byte 127, which leaves room for
  // 126 8-bit characters.
  uint8_t volumeSetIdentifier[128];
  _UDF_CHARSPEC descriptorCharacterSet;
  _UDF_CHARSPEC explanatoryCharacterSet;
  _UDF_EXTENT_AD volumeAbstract;
  _UDF_EXTENT_AD volumeCopyrightNotice;
  _UDF_ENTITY_ID applicationIdentifier;
  _UDF_TIMESTAMP recordingDateAndTime;
  _UDF_ENTITY_ID implementationIdentifier;
  uint8_t implementationUse[64];
  le::U32 predecessorVolumeDescriptorSequenceLocation;
  le::U16 flags;
  uint8_t reserved[22];
};
// The record covers 512 bytes, whatever the block size; the remainder of a larger block keeps the
// zeros of the buffer it is written into.
static_assert(sizeof(_UDF_PRIMARY_VOLUME_DESCRIPTOR) == 512);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, volumeIdentifier) == 24);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, volumeSequenceNumber) == 56);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, characterSetList) == 64);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, volumeSetIdentifier) == 72);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, descriptorCharacterSet) == 200);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, explanatoryCharacterSet) == 264);
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, recordingDateAndTime) == 376);
// Together with the offset 376 above, this also fixes the timestamp at 12 bytes, although its type
// is not declared in this header.
static_assert(offsetof(_UDF_PRIMARY_VOLUME_DESCRIPTOR, implementationIdentifier) == 388);

// The logical volume information of the implementation use descriptor.
struct _UDF_LOGICAL_VOLUME_INFO {
  _UDF_CHARSPEC logicalVolumeCharacterSet;
  uint8_t logicalVolumeIdentifier[128];
  uint8_t logicalVolumeInfo1[36];
  uint8_t logicalVolumeInfo2[36];
  uint8_t logicalVolumeInfo3[36];
  _UDF_ENTITY_ID implementationIdentifier;
  uint8_t implementationUse[128];
};
// 64 + 128 + 3 * 36 + 32 + 128 = 460, which fills the implementation use descriptor exactly from
// offset 52 to 512.
static_assert(sizeof(_UDF_LOGICAL_VOLUME_INFO) == 460);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INFO, logicalVolumeIdentifier) == 64);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INFO, implementationIdentifier) == 300);

struct _UDF_IMPLEMENTATION_USE_VOLUME_DESCRIPTOR {
  _UDF_TAG tag;
  le::U32 volumeDescriptorSequenceNumber;
  _UDF_ENTITY_ID implementationIdentifier;
  _UDF_LOGICAL_VOLUME_INFO implementationUse;
};
static_assert(sizeof(_UDF_IMPLEMENTATION_USE_VOLUME_DESCRIPTOR) == 512);
static_assert(offsetof(_UDF_IMPLEMENTATION_USE_VOLUME_DESCRIPTOR, implementationIdentifier) == 20);
static_assert(offsetof(_UDF_IMPLEMENTATION_USE_VOLUME_DESCRIPTOR, implementationUse) == 52);

struct _UDF_PARTITION_DESCRIPTOR {
  _UDF_TAG tag;
  le::U32 volumeDescriptorSequenceNumber;
  le::U16 partitionFlags;
  // The number the logical volume's partition map refers to; the two must be equal for a reader to
  // find the partition.
  le::U16 partitionNumber;
  _UDF_ENTITY_ID partitionContents;
  uint8_t partitionContentsUse[128];
  le::U32 accessType;
  // A volume block, and the base for partition-relative addresses: with a start of 300, partition
  // block 5 is volume block 305.
  le::U32 partitionStartingLocation;
  // Counted in blocks, not in bytes as the extent lengths are.
  le::U32 partitionLength;
  _UDF_ENTITY_ID implementationIdentifier;
  uint8_t implementationUse[128];
  uint8_t reserved[156];
};
static_assert(sizeof(_UDF_PARTITION_DESCRIPTOR) == 512);
static_assert(offsetof(_UDF_PARTITION_DESCRIPTOR, partitionContents) == 24);
static_assert(offsetof(_UDF_PARTITION_DESCRIPTOR, accessType) == 184);
static_assert(offsetof(_UDF_PARTITION_DESCRIPTOR, partitionStartingLocation) == 188);
static_assert(offsetof(_UDF_PARTITION_DESCRIPTOR, partitionLength) == 192);
static_assert(offsetof(_UDF_PARTITION_DESCRIPTOR, implementationIdentifier) == 196);

// A partition map of type 1: the partition on one volume of the set.
struct _UDF_TYPE1_PARTITION_MAP {
  uint8_t partitionMapType;
  // Counts the whole map, its type and length bytes included, which is 6 for this type.
  uint8_t partitionMapLength;
  le::U16 volumeSequenceNumber;
  le::U16 partitionNumber;
};
static_assert(sizeof(_UDF_TYPE1_PARTITION_MAP) == 6);

// The logical volume descriptor with its one partition map.
struct _UDF_LOGICAL_VOLUME_DESCRIPTOR {
  _UDF_TAG tag;
  le::U32 volumeDescriptorSequenceNumber;
  _UDF_CHARSPEC descriptorCharacterSet;
  uint8_t logicalVolumeIdentifier[128];
  le::U32 logicalBlockSize;
  _UDF_ENTITY_ID domainIdentifier;
  // The first step from the volume to its files: it points at the file set descriptor, which in
  // turn points at the root directory.
  _UDF_LONG_AD fileSetDescriptorLocation;
  // Size in bytes of all maps after the fixed 440 bytes. With the single 6-byte map it is 6, and
  // it has to change together with numberOfPartitionMaps.
  le::U32 mapTableLength;
  le::U32 numberOfPartitionMaps;
  _UDF_ENTITY_ID implementationIdentifier;
  uint8_t implementationUse[128];
  // Volume extent of the integrity descriptor, which is recorded outside the volume descriptor
  // sequence.
  _UDF_EXTENT_AD integritySequenceExtent;
  _UDF_TYPE1_PARTITION_MAP partitionMap;
};
static_assert(sizeof(_UDF_LOGICAL_VOLUME_DESCRIPTOR) == 446);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, descriptorCharacterSet) == 20);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, logicalVolumeIdentifier) == 84);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, logicalBlockSize) == 212);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, domainIdentifier) == 216);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, fileSetDescriptorLocation) == 248);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, mapTableLength) == 264);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, implementationIdentifier) == 272);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, integritySequenceExtent) == 432);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_DESCRIPTOR, partitionMap) == 440);

// The unallocated space descriptor with no extents: the image is full.
struct _UDF_UNALLOCATED_SPACE_DESCRIPTOR {
  _UDF_TAG tag;
  le::U32 volumeDescriptorSequenceNumber;
  // Extents would follow directly after this field, so a count of zero ends the descriptor at 24
  // bytes.
  le::U32 numberOfAllocationDescriptors;
};
static_assert(sizeof(_UDF_UNALLOCATED_SPACE_DESCRIPTOR) == 24);

struct _UDF_TERMINATING_DESCRIPTOR {
  _UDF_TAG tag;
  uint8_t reserved[496];
};
static_assert(sizeof(_UDF_TERMINATING_DESCRIPTOR) == 512);

// The logical volume integrity descriptor of one partition, with its
// free space and size tables and the implementation use that follows.
struct _UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR {
  _UDF_TAG tag;
  _UDF_TIMESTAMP recordingDateAndTime;
  le::U32 integrityType;
  _UDF_EXTENT_AD nextIntegrityExtent;
  // Must be higher than the unique IDs already given out, as a later writer takes its next ID from
  // here. With the 24 reserved bytes after it, it fills the 32-byte contents use field.
  le::U64 nextUniqueID;
  uint8_t logicalVolumeContentsUseReserved[24];
  le::U32 numberOfPartitions;
  // Counts from implementationIdentifier to the end of the record: 32 + 4 + 4 + 2 + 2 + 2 = 46
  // bytes, or 134 - 88.
  le::U32 lengthOfImplementationUse;
  // The free space and size tables have one 32-bit entry for each partition. A second partition
  // would lengthen both and move everything from sizeTable on, so this record fits one partition
  // only.
  le::U32 freeSpaceTable;
  le::U32 sizeTable;
  _UDF_ENTITY_ID implementationIdentifier;
  le::U32 numberOfFiles;
  le::U32 numberOfDirectories;
  le::U16 minimumReadRevision;
  le::U16 minimumWriteRevision;
  le::U16 maximumWriteRevision;
};
static_assert(sizeof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR) == 134);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, integrityType) == 28);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, nextUniqueID) == 40);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, numberOfPartitions) == 72);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, sizeTable) == 84);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, implementationIdentifier) == 88);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, numberOfFiles) == 120);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, numberOfDirectories) == 124);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, minimumReadRevision) == 128);
static_assert(offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, maximumWriteRevision) == 132);

struct _UDF_FILE_SET_DESCRIPTOR {
  _UDF_TAG tag;
  _UDF_TIMESTAMP recordingDateAndTime;
  le::U16 interchangeLevel;
  le::U16 maximumInterchangeLevel;
  le::U32 characterSetList;
  le::U32 maximumCharacterSetList;
  le::U32 fileSetNumber;
  le::U32 fileSetDescriptorNumber;
  // This character set and the identifier after it describe the same logical volume as the logical
  // volume descriptor, so the two descriptors should carry equal values.
  _UDF_CHARSPEC logicalVolumeIdentifierCharacterSet;
  uint8_t logicalVolumeIdentifier[128];
  _UDF_CHARSPEC fileSetCharacterSet;
  uint8_t fileSetIdentifier[32];
  uint8_t copyrightFileIdentifier[32];
  uint8_t abstractFileIdentifier[32];
  // Points at the file entry of the root directory, from which a reader reaches every other node
  // through file identifiers.
  _UDF_LONG_AD rootDirectoryICB;
  _UDF_ENTITY_ID domainIdentifier;
  _UDF_LONG_AD nextExtent;
  _UDF_LONG_AD systemStreamDirectoryICB;
  uint8_t reserved[32];
};
static_assert(sizeof(_UDF_FILE_SET_DESCRIPTOR) == 512);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, interchangeLevel) == 28);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, logicalVolumeIdentifierCharacterSet) == 48);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, logicalVolumeIdentifier) == 112);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, fileSetCharacterSet) == 240);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, fileSetIdentifier) == 304);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, rootDirectoryICB) == 400);
static_assert(offsetof(_UDF_FILE_SET_DESCRIPTOR, domainIdentifier) == 416);

struct _UDF_ICB_TAG {
  le::U32 priorRecordedNumberOfDirectEntries;
  le::U16 strategyType;
  uint8_t strategyParameter[2];
  le::U16 maximumNumberOfEntries;
  uint8_t reserved;
  uint8_t fileType;
  le::U32 parentICBLogicalBlock;
  le::U16 parentICBPartition;
  // The low three bits name the form of the allocation descriptors after the file entry, 0 for
  // short and 1 for long. They must agree with what is written there, or a reader steps through
  // the list with the wrong record size.
  le::U16 flags;
};
static_assert(sizeof(_UDF_ICB_TAG) == 20);
static_assert(offsetof(_UDF_ICB_TAG, fileType) == 11);
static_assert(offsetof(_UDF_ICB_TAG, flags) == 18);

// The fixed part of a file entry; the extended attributes and the
// allocation descriptors follow it.
struct _UDF_FILE_ENTRY {
  _UDF_TAG tag;
  _UDF_ICB_TAG icbTag;
  le::U32 uid;
  le::U32 gid;
  le::U32 permissions;
  // Counts the file identifiers that refer to this entry; for a directory, the parent entry in
  // each subdirectory is one of them.
  le::U16 fileLinkCount;
  uint8_t recordFormat;
  uint8_t recordDisplayAttributes;
  le::U32 recordLength;
  // The exact length in bytes, while the next field counts whole blocks: 5000 bytes in 2048-byte
  // blocks give 5000 here and 3 there.
  le::U64 informationLength;
  le::U64 logicalBlocksRecorded;
  _UDF_TIMESTAMP accessTime;
  _UDF_TIMESTAMP modificationTime;
  _UDF_TIMESTAMP attributeTime;
  le::U32 checkpoint;
  _UDF_LONG_AD extendedAttributeICB;
  _UDF_ENTITY_ID implementationIdentifier;
  // The full 64-bit ID; the file identifier pointing here has room for its low 32 bits only.
  le::U64 uniqueID;
  // Readers locate the allocation descriptors by adding this to the fixed 176 bytes. With the 132
  // bytes of attributes declared below they begin at offset 308, so a wrong length here makes the
  // file's data unreachable.
  le::U32 lengthOfExtendedAttributes;
  le::U32 lengthOfAllocationDescriptors;
};
static_assert(sizeof(_UDF_FILE_ENTRY) == 176);
static_assert(offsetof(_UDF_FILE_ENTRY, icbTag) == 16);
static_assert(offsetof(_UDF_FILE_ENTRY, uid) == 36);
static_assert(offsetof(_UDF_FILE_ENTRY, permissions) == 44);
static_assert(offsetof(_UDF_FILE_ENTRY, fileLinkCount) == 48);
static_assert(offsetof(_UDF_FILE_ENTRY, informationLength) == 56);
static_assert(offsetof(_UDF_FILE_ENTRY, logicalBlocksRecorded) == 64);
static_assert(offsetof(_UDF_FILE_ENTRY, accessTime) == 72);
static_assert(offsetof(_UDF_FILE_ENTRY, checkpoint) == 108);
static_assert(offsetof(_UDF_FILE_ENTRY, implementationIdentifier) == 128);
static_assert(offsetof(_UDF_FILE_ENTRY, uniqueID) == 160);
static_assert(offsetof(_UDF_FILE_ENTRY, lengthOfExtendedAttributes) == 168);
static_assert(offsetof(_UDF_FILE_ENTRY, lengthOfAllocationDescriptors) == 172);

struct _UDF_EXTENDED_ATTRIBUTE_HEADER {
  _UDF_TAG tag;
  // Both locations are byte offsets from the start of this header, not from the start of the file
  // entry; attributes placed directly after the header are at 24.
  le::U32 implementationAttributesLocation;
  le::U32 applicationAttributesLocation;
};
static_assert(sizeof(_UDF_EXTENDED_ATTRIBUTE_HEADER) == 24);

// An implementation use extended attribute with its header checksum and
// `useLength` bytes of its own use after it.
template <size_t useLength>
struct _UDF_IMPLEMENTATION_USE_ATTRIBUTE {
  le::U32 attributeType;
  uint8_t attributeSubtype;
  uint8_t reserved[3];
  // Length of the whole attribute, 50 + useLength: 52 for a use of 2 bytes and 56 for 6. A reader
  // adds it to reach the next attribute, and both values keep the four-byte alignment.
  le::U32 attributeLength;
  // Counts the header checksum as well as the use bytes, so it is 2 + useLength: 4 and 8 for the
  // two attributes below.
  le::U32 implementationUseLength;
  _UDF_ENTITY_ID implementationIdentifier;
  // A 16-bit sum of the 48 bytes before it, to be computed after they are final. It cannot
  // overflow, since 48 * 255 is 12240.
  le::U16 headerChecksum;
  uint8_t use[useLength];
};
static_assert(offsetof(_UDF_IMPLEMENTATION_USE_ATTRIBUTE<2>, implementationIdentifier) == 16);
static_assert(offsetof(_UDF_IMPLEMENTATION_USE_ATTRIBUTE<2>, headerChecksum) == 48);

// The extended attributes of every file entry: the header, free EA space
// and the DVD copy management information.
struct _UDF_FILE_ENTRY_EXTENDED_ATTRIBUTES {
  _UDF_EXTENDED_ATTRIBUTE_HEADER header;
  _UDF_IMPLEMENTATION_USE_ATTRIBUTE<2> freeEASpace;
  _UDF_IMPLEMENTATION_USE_ATTRIBUTE<6> cgmsInfo;
};
// 24 + 52 + 56 = 132. The attributes lie back to back, so changing one useLength moves those after
// it and changes the length the file entry must state.
static_assert(sizeof(_UDF_FILE_ENTRY_EXTENDED_ATTRIBUTES) == 132);
static_assert(offsetof(_UDF_FILE_ENTRY_EXTENDED_ATTRIBUTES, freeEASpace) == 24);
static_assert(offsetof(_UDF_FILE_ENTRY_EXTENDED_ATTRIBUTES, cgmsInfo) == 76);

// The fixed part of a file identifier; the implementation use (none
// here) and the name follow it.
struct _UDF_FILE_IDENTIFIER_DESCRIPTOR {
  _UDF_TAG tag;
  le::U16 fileVersionNumber;
  // A set of bits, among them hidden (1), directory (2) and parent (8); a hidden directory has 3.
  uint8_t fileCharacteristics;
  // Includes the compression ID byte before the name. A name of 254 8-bit characters or of 127
  // 16-bit units gives 255, the most this byte can hold, which is where the name limits of the
  // tree node come from.
  uint8_t lengthOfFileIdentifier;
  _UDF_LONG_AD icb;
  le::U16 lengthOfImplementationUse;
};
// On disc the record with its name is padded to a multiple of four. The parent entry has no name
// and grows from 38 to 40 bytes; five 16-bit units need 38 + 1 + 10 = 49 and take 52.
static_assert(sizeof(_UDF_FILE_IDENTIFIER_DESCRIPTOR) == 38);
static_assert(offsetof(_UDF_FILE_IDENTIFIER_DESCRIPTOR, fileCharacteristics) == 18);
static_assert(offsetof(_UDF_FILE_IDENTIFIER_DESCRIPTOR, icb) == 20);
static_assert(offsetof(_UDF_FILE_IDENTIFIER_DESCRIPTOR, lengthOfImplementationUse) == 36);

#pragma pack(pop)
