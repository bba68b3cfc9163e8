// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/udf/Cobr_UDFDescriptorsDataSection.h"

#include <algorithm>
#include <cstring>

#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFFileSystem.h"
#include "prim/crc16.h"

namespace {

// Builds the fixed volume structures of a UDF image in memory and serves them block by block.
// Prepare takes the owner's time stamp, then formats both descriptor sequences, the integrity
// descriptor with its terminator, and the anchor into member buffers. GetData later copies the
// requested block out of those buffers and returns zeros for covered blocks that hold no
// structure. Each formatter clears its area, fills the fields and writes the tag last, because the
// tag carries a CRC over everything behind it. The static formatters take the file system as a
// parameter where they need it, so they also work without an instance of this class.
constexpr uint32_t kTagSize = sizeof(_UDF_TAG);

// Image blocks of the volume structures; a UDF image starts at block 0.
constexpr uint32_t kMainSequence = 32;
// The layout is contiguous: the main extent of 16 blocks covers 32 to 47, the reserve extent 48 to
// 63, and the integrity extent 64 and 65. Moving one start or changing an extent size means
// adjusting the others, or the extents overlap.
constexpr uint32_t kReserveSequence = 48;
constexpr uint32_t kIntegrity = 64;
constexpr uint32_t kIntegrityTerminator = 65;
constexpr uint32_t kAnchor = 256;
// Blocks 32 to 256 inclusive: 256 - 32 + 1 = 225, so the section ends with the anchor.
constexpr uint32_t kSectionBlocks = 225;
// The extent is larger than what is written: 6 of the 16 blocks hold descriptors, the sixth being
// the terminator, and the other 10 read as zeros.
constexpr uint32_t kSequenceExtentBytes = 16 * OBR_LB_SIZE;
constexpr uint32_t kIntegrityExtentBytes = 2 * OBR_LB_SIZE;
constexpr uint32_t kTailBlocks = 256;

// Tag identifiers.
constexpr uint16_t kTagPrimary = 1;
constexpr uint16_t kTagAnchor = 2;
constexpr uint16_t kTagImplementationUse = 4;
constexpr uint16_t kTagPartition = 5;
constexpr uint16_t kTagLogicalVolume = 6;
constexpr uint16_t kTagUnallocatedSpace = 7;
constexpr uint16_t kTagTerminating = 8;
constexpr uint16_t kTagIntegrity = 9;

constexpr char kCharacterSet[] = "OSTA Compressed Unicode";
constexpr char kImplementationIdentifier[] = "*UDF OBR SDK";
constexpr char kDomainIdentifier[] = "*OSTA UDF Compliant";
constexpr char kLogicalVolumeInfo[] = "*UDF LV Info";
constexpr uint8_t kNoSuffix[3] = {0, 0, 0};
constexpr uint32_t kSuffixBytes = 3;

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

}  // namespace

Cobr_UDFDescriptorsDataSection::Cobr_UDFDescriptorsDataSection(Cobr_UDFFileSystem* owner, int dvd)
    : Cobr_BaseDataSection(owner), m_DVD(dvd) {
  // The size is set even when the base class failed; the failure stays in m_InitStatus, and
  // Prepare returns it instead of formatting anything.
  m_SizeInLBs = kSectionBlocks;
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_UDFDescriptorsDataSection::Cobr_UDFDescriptorsDataSection: Base class was not "
        "initialized successfully. EXITing with failure, status = %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// The cast is unchecked and relies on the constructor accepting nothing but a Cobr_UDFFileSystem
// as owner. A null owner stays null, so Prepare tests m_Owner before any formatter dereferences
// the result.
Cobr_UDFFileSystem* Cobr_UDFDescriptorsDataSection::Owner() const {
  return static_cast<Cobr_UDFFileSystem*>(m_Owner);
}

uint16_t Cobr_UDFDescriptorsDataSection::UDF_CRC(const uint8_t* data, uint32_t length) {
  return crc16::Ccitt(data, length);
}

// Call this after the last change to the descriptor body, since a later write would leave the CRC
// stale. The length must be at least kTagSize, because the subtraction is unsigned, and length -
// kTagSize must fit the 16-bit CRC length field. The location is the block number where the
// descriptor will be recorded.
void Cobr_UDFDescriptorsDataSection::FormatTagDescriptor(Cobr_UDFFileSystem* fs,
                                                         uint8_t* descriptor, uint32_t length,
                                                         uint16_t identifier, uint32_t location) {
  auto* tag = reinterpret_cast<_UDF_TAG*>(descriptor);
  std::memset(tag, 0, sizeof(*tag));
  tag->identifier = identifier;
  tag->descriptorVersion = fs->GetTagDescriptorVersion();
  tag->serialNumber = fs->IsDVD() == 1 ? 0 : 1;
  tag->descriptorCRC = UDF_CRC(descriptor + kTagSize, length - kTagSize);
  tag->descriptorCRCLength = static_cast<uint16_t>(length - kTagSize);
  tag->location = location;
  // The checksum byte is still zero from the memset while all 16 tag bytes are added, so it
  // contributes nothing to its own sum. Every other tag field has to be set before this loop. The
  // sum wraps modulo 256: bytes adding up to 300 give 44.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < kTagSize; ++i) sum = static_cast<uint8_t>(sum + descriptor[i]);
  tag->checksum = sum;
}

// Writes text as 16-bit characters, high byte first, behind a leading 16, and puts the used byte
// count in the last byte of the field. In a 32-byte field "AB" becomes 16, 0, 'A', 0, 'B', then
// zeros, with 5 in byte 31. The field must have at least 2 bytes, and at most 256 for the count to
// fit. The return value depends on the field length alone, not on the text.
uint32_t Cobr_UDFDescriptorsDataSection::FormatDstring(uint8_t* field, uint32_t fieldLength,
                                                       const char* text) {
  std::memset(field, 0, fieldLength);
  // Two bytes are reserved, one for the leading 16 and one for the count. A 32-byte field has room
  // for 15 characters, whose last byte lands at index 30, just before the count; longer text is
  // cut off silently.
  const size_t room = (fieldLength - 2) / 2;
  const size_t n = text ? std::min(std::strlen(text), room) : 0;
  field[0] = 16;
  // Only the low byte of each character is stored; the high byte before it remains zero from the
  // memset. Each input byte thus becomes one character of value 0 to 255, so multi-byte encodings
  // are not decoded.
  for (size_t i = 0; i < n; ++i) field[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  field[fieldLength - 1] = static_cast<uint8_t>(2 * n + 1);
  return fieldLength - 1;
}

void Cobr_UDFDescriptorsDataSection::FormatCharacterSetSpecification(_UDF_CHARSPEC* charspec) {
  std::memset(charspec, 0, sizeof(*charspec));
  // The terminating null is not counted in the copy; the remaining bytes of the structure keep the
  // zeros from the memset.
  std::memcpy(charspec->characterSetInfo, kCharacterSet, sizeof(kCharacterSet) - 1);
}

void Cobr_UDFDescriptorsDataSection::FormatEntityIdentifier(_UDF_ENTITY_ID* regid, uint8_t flags,
                                                            const uint8_t* identifier,
                                                            uint32_t identifierLength,
                                                            const uint8_t* suffix,
                                                            uint32_t suffixLength) {
  // Clearing first gives zero padding behind a short identifier and an all-zero suffix when suffix
  // is null. Both copies are clipped to their fields, so an identifier that fills its field has no
  // terminating null.
  std::memset(regid, 0, sizeof(*regid));
  regid->flags = flags;
  std::memcpy(regid->identifier, identifier,
              std::min<uint32_t>(identifierLength, sizeof(regid->identifier)));
  if (suffix)
    std::memcpy(regid->identifierSuffix, suffix,
                std::min<uint32_t>(suffixLength, sizeof(regid->identifierSuffix)));
}

void Cobr_UDFDescriptorsDataSection::FormatImplementationIdentifier(_UDF_ENTITY_ID* regid) {
  FormatEntityIdentifier(regid, 0, Bytes(kImplementationIdentifier),
                         sizeof(kImplementationIdentifier) - 1, kNoSuffix, kSuffixBytes);
}

void Cobr_UDFDescriptorsDataSection::FormatTerminatingDescriptor(Cobr_UDFFileSystem* fs,
                                                                 uint8_t* descriptor,
                                                                 uint32_t location) {
  // Apart from the tag the descriptor is all zeros, and they must be in place before the CRC is
  // taken. Only the structure itself is cleared, not a whole block, which lets the caller pass a
  // buffer of exactly that size.
  std::memset(descriptor, 0, sizeof(_UDF_TERMINATING_DESCRIPTOR));
  FormatTagDescriptor(fs, descriptor, sizeof(_UDF_TERMINATING_DESCRIPTOR), kTagTerminating,
                      location);
}

void Cobr_UDFDescriptorsDataSection::FormatAnchorVolumeDescriptorPointer(Cobr_UDFFileSystem* fs,
                                                                         uint8_t* descriptor,
                                                                         uint32_t location) {
  // The two extents are the same for every anchor; only the tag location differs. An anchor
  // recorded at another block therefore needs its own call, as a byte copy would carry the wrong
  // location.
  auto* d = reinterpret_cast<_UDF_ANCHOR_VOLUME_DESCRIPTOR_POINTER*>(descriptor);
  std::memset(d, 0, sizeof(*d));
  d->mainSequence.length = kSequenceExtentBytes;
  d->mainSequence.location = kMainSequence;
  d->reserveSequence.length = kSequenceExtentBytes;
  d->reserveSequence.location = kReserveSequence;
  FormatTagDescriptor(fs, descriptor, sizeof(*d), kTagAnchor, location);
}

// The partition ends before the tail of anchors: space that holds volume
// structures is no partition's (a partition over the anchors lets a
// writer allocate them away).
uint32_t Cobr_UDFDescriptorsDataSection::PartitionLength() const {
  // With 10000 blocks in the image and a partition start of 300 the result is 10000 - 300 - 256 =
  // 9444. The arithmetic is unsigned, so the image must be at least 256 blocks larger than the
  // partition start. The partition and integrity descriptors both use this value and so agree on
  // the size.
  Cobr_UDFFileSystem* fs = Owner();
  return fs->GetSizeInLBs() - fs->GetPartitionStartingLocation() - kTailBlocks;
}

void Cobr_UDFDescriptorsDataSection::FormatPrimaryVolumeDescriptor(uint8_t* block,
                                                                   uint32_t location) {
  // Clears the full block, so block must point to OBR_LB_SIZE writable bytes, while the tag CRC
  // covers just the structure.
  std::memset(block, 0, OBR_LB_SIZE);
  auto* d = reinterpret_cast<_UDF_PRIMARY_VOLUME_DESCRIPTOR*>(block);
  const char* id = Owner()->GetImageId();
  // The sequence formatters number their descriptors 0 to 4 in the order FormatSequence places
  // them; the terminator carries no such number.
  d->volumeDescriptorSequenceNumber = 0;
  d->primaryVolumeDescriptorNumber = 0;
  FormatDstring(d->volumeIdentifier, sizeof(d->volumeIdentifier), id);
  // The image describes itself as volume 1 of a set of 1; the partition map in the logical volume
  // descriptor refers to the same volume number.
  d->volumeSequenceNumber = 1;
  d->maximumVolumeSequenceNumber = 1;
  d->interchangeLevel = 2;
  d->maximumInterchangeLevel = 2;
  d->characterSetList = 1;
  d->maximumCharacterSetList = 1;
  FormatDstring(d->volumeSetIdentifier, sizeof(d->volumeSetIdentifier), id);
  FormatCharacterSetSpecification(&d->descriptorCharacterSet);
  FormatCharacterSetSpecification(&d->explanatoryCharacterSet);
  // Dereferences m_TimeStamp, which is null until Prepare has set it. The integrity descriptor
  // copies the same stamp, so both carry the same time.
  d->recordingDateAndTime = *m_TimeStamp;
  FormatImplementationIdentifier(&d->implementationIdentifier);
  FormatTagDescriptor(Owner(), block, sizeof(*d), kTagPrimary, location);
}

void Cobr_UDFDescriptorsDataSection::FormatImplementationUseVolumeDescriptorImplementationUse(
    _UDF_LOGICAL_VOLUME_INFO* use) {
  // Relies on the caller having zeroed the enclosing block, since fields not set here are left as
  // they are.
  FormatCharacterSetSpecification(&use->logicalVolumeCharacterSet);
  FormatDstring(use->logicalVolumeIdentifier, sizeof(use->logicalVolumeIdentifier),
                Owner()->GetImageId());
  FormatImplementationIdentifier(&use->implementationIdentifier);
}

void Cobr_UDFDescriptorsDataSection::FormatImplementationUseVolumeDescriptor(uint8_t* block,
                                                                             uint32_t location) {
  std::memset(block, 0, OBR_LB_SIZE);
  auto* d = reinterpret_cast<_UDF_IMPLEMENTATION_USE_VOLUME_DESCRIPTOR*>(block);
  d->volumeDescriptorSequenceNumber = 1;
  // The outer identifier names the kind of content, kLogicalVolumeInfo, while the identifier of
  // this implementation goes inside the implementation use area.
  FormatEntityIdentifier(
      &d->implementationIdentifier, 0, Bytes(kLogicalVolumeInfo), sizeof(kLogicalVolumeInfo) - 1,
      Owner()->GetEntityIdentifierIdentifierSuffixUDFLogicalVolumeInfo(), kSuffixBytes);
  FormatImplementationUseVolumeDescriptorImplementationUse(&d->implementationUse);
  FormatTagDescriptor(Owner(), block, sizeof(*d), kTagImplementationUse, location);
}

void Cobr_UDFDescriptorsDataSection::FormatPartitionDescriptor(uint8_t* block, uint32_t location) {
  std::memset(block, 0, OBR_LB_SIZE);
  auto* d = reinterpret_cast<_UDF_PARTITION_DESCRIPTOR*>(block);
  d->volumeDescriptorSequenceNumber = 2;
  d->partitionFlags = 1;
  d->partitionNumber = 0;
  // Exactly 6 bytes are read from the owner's identifier, so that string must have at least 6
  // characters. Any nonzero m_DVD selects flags 2, whereas FormatTagDescriptor asks the owner's
  // IsDVD() and compares with 1.
  FormatEntityIdentifier(&d->partitionContents, m_DVD ? 2 : 0,
                         Bytes(Owner()->GetEntityIdentifierIdentifierNSR()), 6, nullptr, 0);
  d->accessType = 1;
  // This start is an image block number. Addresses inside the partition, such as that of the file
  // set descriptor, count from it.
  d->partitionStartingLocation = Owner()->GetPartitionStartingLocation();
  d->partitionLength = PartitionLength();
  FormatImplementationIdentifier(&d->implementationIdentifier);
  FormatTagDescriptor(Owner(), block, sizeof(*d), kTagPartition, location);
}

void Cobr_UDFDescriptorsDataSection::FormatLogicalVolumeDescriptor(uint8_t* block,
                                                                   uint32_t location) {
  std::memset(block, 0, OBR_LB_SIZE);
  auto* d = reinterpret_cast<_UDF_LOGICAL_VOLUME_DESCRIPTOR*>(block);
  d->volumeDescriptorSequenceNumber = 3;
  FormatCharacterSetSpecification(&d->descriptorCharacterSet);
  FormatDstring(d->logicalVolumeIdentifier, sizeof(d->logicalVolumeIdentifier),
                Owner()->GetImageId());
  d->logicalBlockSize = OBR_LB_SIZE;
  FormatEntityIdentifier(
      &d->domainIdentifier, 0, Bytes(kDomainIdentifier), sizeof(kDomainIdentifier) - 1,
      Owner()->GetEntityIdentifierIdentifierSuffixOSTA_UDFCompliant(), kSuffixBytes);
  // The file set descriptor: one block at partition block 0.
  d->fileSetDescriptorLocation.length = OBR_LB_SIZE;
  // Relative to the partition: with a partition start of 300 the file set descriptor lies at image
  // block 300.
  d->fileSetDescriptorLocation.logicalBlock = 0;
  d->fileSetDescriptorLocation.partition = 0;
  // The table holds a single map embedded in the structure, so its length equals the length of
  // that map. A further map would have to change this, the map count and the structure together.
  d->mapTableLength = sizeof(d->partitionMap);
  d->numberOfPartitionMaps = 1;
  FormatImplementationIdentifier(&d->implementationIdentifier);
  // Two blocks, one for the integrity descriptor at 64 and one for its terminator at 65.
  d->integritySequenceExtent.length = kIntegrityExtentBytes;
  d->integritySequenceExtent.location = kIntegrity;
  // Partition map of type 1: volume sequence number 1, partition 0.
  d->partitionMap.partitionMapType = 1;
  d->partitionMap.partitionMapLength = sizeof(d->partitionMap);
  d->partitionMap.volumeSequenceNumber = 1;
  d->partitionMap.partitionNumber = 0;
  FormatTagDescriptor(Owner(), block, sizeof(*d), kTagLogicalVolume, location);
}

void Cobr_UDFDescriptorsDataSection::FormatUnallocatedSpaceDescriptor(uint8_t* block,
                                                                      uint32_t location) {
  std::memset(block, 0, OBR_LB_SIZE);
  auto* d = reinterpret_cast<_UDF_UNALLOCATED_SPACE_DESCRIPTOR*>(block);
  d->volumeDescriptorSequenceNumber = 4;
  // With no allocation descriptors the structure ends after its fixed part, and no space is listed
  // as unallocated.
  d->numberOfAllocationDescriptors = 0;
  FormatTagDescriptor(Owner(), block, sizeof(*d), kTagUnallocatedSpace, location);
}

void Cobr_UDFDescriptorsDataSection::FormatLogicalVolumeIntegrityDescriptorImplementationUse(
    _UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR* d) {
  FormatImplementationIdentifier(&d->implementationIdentifier);
  // The counts are copied here, so files or directories added to the owner after Prepare do not
  // appear until it runs again.
  d->numberOfFiles = Owner()->GetNumberOfFiles();
  d->numberOfDirectories = Owner()->GetNumberOfDirectories();
  d->minimumReadRevision = Owner()->GetMinimumReadRevision();
  d->minimumWriteRevision = Owner()->GetMinimumWriteRevision();
  d->maximumWriteRevision = Owner()->GetMaximumWriteRevision();
}

void Cobr_UDFDescriptorsDataSection::FormatLogicalVolumeIntegrityDescriptor(uint8_t* block,
                                                                            uint32_t location,
                                                                            uint64_t uniqueID) {
  auto* d = reinterpret_cast<_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR*>(block);
  // Clears the structure only, because m_Integrity is exactly that size; clearing a whole block as
  // the sequence formatters do could overrun it.
  std::memset(d, 0, sizeof(*d));
  d->recordingDateAndTime = *m_TimeStamp;
  d->integrityType = 1;
  // The next unique ID: above every unique ID in the image.
  d->nextUniqueID = uniqueID + 1;
  d->numberOfPartitions = 1;
  // Counts from implementationIdentifier to the end of the structure, so a field appended to the
  // structure is included automatically.
  d->lengthOfImplementationUse =
      sizeof(*d) - offsetof(_UDF_LOGICAL_VOLUME_INTEGRITY_DESCRIPTOR, implementationIdentifier);
  // One partition means one entry in each table: no free blocks, and a size equal to the partition
  // length.
  d->freeSpaceTable = 0;
  d->sizeTable = PartitionLength();
  FormatLogicalVolumeIntegrityDescriptorImplementationUse(d);
  FormatTagDescriptor(Owner(), block, sizeof(*d), kTagIntegrity, location);
}

// Places descriptor i at byte offset i * OBR_LB_SIZE and tags it with firstLocation + i. For the
// reserve sequence the partition descriptor sits in the third block with location 50. Main and
// reserve are formatted separately instead of copied because their tag locations differ.
void Cobr_UDFDescriptorsDataSection::FormatSequence(uint8_t* sequence, uint32_t firstLocation) {
  std::memset(sequence, 0, OBR_UDF_SEQUENCE_BLOCKS * OBR_LB_SIZE);
  FormatPrimaryVolumeDescriptor(sequence, firstLocation);
  FormatImplementationUseVolumeDescriptor(sequence + OBR_LB_SIZE, firstLocation + 1);
  FormatPartitionDescriptor(sequence + 2 * OBR_LB_SIZE, firstLocation + 2);
  FormatLogicalVolumeDescriptor(sequence + 3 * OBR_LB_SIZE, firstLocation + 3);
  FormatUnallocatedSpaceDescriptor(sequence + 4 * OBR_LB_SIZE, firstLocation + 4);
  FormatTerminatingDescriptor(Owner(), sequence + 5 * OBR_LB_SIZE, firstLocation + 5);
}

int Cobr_UDFDescriptorsDataSection::Prepare() {
  if (m_InitStatus || !m_Owner) {
    obri_TraceLine(
        "Cobr_UDFDescriptorsDataSection::Prepare(): Class was not initialized successfully. "
        "EXITing with fail.\n");
    return m_InitStatus ? m_InitStatus : OBR_STATUS_NOT_READY;
  }
  // Must precede the formatters, which dereference the pointer. The stamp belongs to the owner and
  // is not copied here.
  m_TimeStamp = Owner()->GetTimeStamp();
  FormatSequence(m_Main, kMainSequence);
  FormatSequence(m_Reserve, kReserveSequence);
  FormatLogicalVolumeIntegrityDescriptor(m_Integrity, kIntegrity, Owner()->GetUniqueID());
  FormatTerminatingDescriptor(Owner(), m_IntegrityTerminator, kIntegrityTerminator);
  FormatAnchorVolumeDescriptorPointer(Owner(), m_Anchor, kAnchor);
  return 0;
}

// Writes one full block into data, so the buffer must hold OBR_LB_SIZE bytes. Prepare has to run
// first; until then the member buffers contain only zeros. The range is checked before the buffer,
// so an uncovered block with a null buffer returns OBR_STATUS_INVALID.
int Cobr_UDFDescriptorsDataSection::GetData(uint32_t lba, void* data,
                                            _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!Covers(lba)) {
    obri_TraceLine(
        "Cobr_UDFDescriptorsDataSection::GetData(LBA=%d; Data=0x%p): EXITing with "
        "failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_INVALID;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_UDFDescriptorsDataSection::GetData(LBA=%d; Data=0x%p): Invalid data "
        "buffer. EXITing with failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_BAD_BUFFER;
  }
  auto* block = static_cast<uint8_t*>(data);
  // The integrity, terminator and anchor buffers are copied at structure size, so the rest of the
  // block needs this clearing. It is also the whole answer for gaps such as blocks 38 to 47 and 66
  // to 255.
  std::memset(block, 0, OBR_LB_SIZE);
  // Block 34 is offset 2 in the main sequence, the partition descriptor; block 50 finds its
  // counterpart in the reserve.
  if (lba >= kMainSequence && lba < kMainSequence + OBR_UDF_SEQUENCE_BLOCKS)
    std::memcpy(block, m_Main + (lba - kMainSequence) * OBR_LB_SIZE, OBR_LB_SIZE);
  else if (lba >= kReserveSequence && lba < kReserveSequence + OBR_UDF_SEQUENCE_BLOCKS)
    std::memcpy(block, m_Reserve + (lba - kReserveSequence) * OBR_LB_SIZE, OBR_LB_SIZE);
  else if (lba == kIntegrity)
    std::memcpy(block, m_Integrity, sizeof(m_Integrity));
  else if (lba == kIntegrityTerminator)
    std::memcpy(block, m_IntegrityTerminator, sizeof(m_IntegrityTerminator));
  else if (lba == kAnchor)
    std::memcpy(block, m_Anchor, sizeof(m_Anchor));
  Describe(info, "UDF Descriptors");
  return 0;
}
