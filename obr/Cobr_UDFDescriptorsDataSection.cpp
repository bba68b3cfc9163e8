// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/Cobr_UDFDescriptorsDataSection.h"

#include <algorithm>
#include <cstring>

#include "obr/Cobr_UDFFileSystem.h"
#include "obr/obri_Trace.h"
#include "prim/byteorder.h"
#include "prim/crc16.h"

namespace {

// Image blocks of the volume structures; a UDF image starts at block 0.
constexpr uint32_t kMainSequence = 32;
constexpr uint32_t kReserveSequence = 48;
constexpr uint32_t kIntegrity = 64;
constexpr uint32_t kIntegrityTerminator = 65;
constexpr uint32_t kAnchor = 256;
// Blocks 32 to 256 inclusive, from the main sequence to the anchor: 256 - 32 + 1 = 225.
constexpr uint32_t kSectionBlocks = 225;
// 16 blocks or 32768 bytes, so the main sequence spans blocks 32 to 47 and the reserve 48 to 63,
// ending just below the integrity descriptor at 64.
constexpr uint32_t kSequenceExtentBytes = 16 * OBR_LB_SIZE;
constexpr uint32_t kIntegrityExtentBytes = 2 * OBR_LB_SIZE;
constexpr uint32_t kFirstPartitionBlock = 257;
// Blocks at the end of a DVD image that PartitionLength leaves outside the partition.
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

// Descriptor lengths the CRC covers.
constexpr uint32_t kLogicalVolumeLength = 446;
// Ends right after the extent count at offset 20, because no extents are listed.
constexpr uint32_t kUnallocatedSpaceLength = 24;
constexpr uint32_t kTagSize = 16;

constexpr char kCharacterSet[] = "OSTA Compressed Unicode";
constexpr char kImplementationIdentifier[] = "*UDF OBR SDK";
constexpr char kDomainIdentifier[] = "*OSTA UDF Compliant";
constexpr char kLogicalVolumeInfo[] = "*UDF LV Info";
constexpr uint8_t kNoSuffix[3] = {0, 0, 0};
constexpr uint32_t kSuffixBytes = 3;

void Put16(uint8_t* p, uint32_t offset, uint16_t v) { le::put<uint16_t>(p + offset, v); }
void Put32(uint8_t* p, uint32_t offset, uint32_t v) { le::put<uint32_t>(p + offset, v); }
void Put64(uint8_t* p, uint32_t offset, uint64_t v) { le::put<uint64_t>(p + offset, v); }

const uint8_t* Bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

}  // namespace

// The dvd choice decides the partition length and the flags of the partition contents. The tag
// serial number does not follow it but asks the owner's IsDVD().
Cobr_UDFDescriptorsDataSection::Cobr_UDFDescriptorsDataSection(Cobr_UDFFileSystem* owner, int dvd)
    : Cobr_BaseDataSection(owner), m_DVD(dvd) {
  m_SizeInLBs = kSectionBlocks;
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_UDFDescriptorsDataSection::Cobr_UDFDescriptorsDataSection: Base class was not "
        "initialized successfully. EXITing with failure, status = %ld ( 0x%X ).\n",
        OBR_STATUS_ARGS(m_InitStatus));
}

// The downcast holds because the constructor accepts nothing but a Cobr_UDFFileSystem as owner.
Cobr_UDFFileSystem* Cobr_UDFDescriptorsDataSection::Owner() const {
  return static_cast<Cobr_UDFFileSystem*>(m_Owner);
}

uint16_t Cobr_UDFDescriptorsDataSection::UDF_CRC(const uint8_t* data, uint32_t length) {
  return crc16::Ccitt(data, length);
}

// Call this last for each descriptor: the CRC covers all bytes behind the 16-byte tag, so any
// later change to them makes the tag invalid. The length must be at least 16; a logical volume
// descriptor of 446 bytes gets a CRC length of 430. The location is the block the descriptor is
// recorded in, which readers compare with where they found it.
void Cobr_UDFDescriptorsDataSection::FormatTagDescriptor(Cobr_UDFFileSystem* fs,
                                                         uint8_t* descriptor, uint32_t length,
                                                         uint16_t identifier, uint32_t location) {
  std::memset(descriptor, 0, kTagSize);
  Put16(descriptor, 0, identifier);
  Put16(descriptor, 2, fs->GetTagDescriptorVersion());
  Put16(descriptor, 6, fs->IsDVD() == 1 ? 0 : 1);
  Put16(descriptor, 8, UDF_CRC(descriptor + kTagSize, length - kTagSize));
  Put16(descriptor, 10, static_cast<uint16_t>(length - kTagSize));
  Put32(descriptor, 12, location);
  // The checksum is the sum of the tag bytes modulo 256 without the checksum byte itself. Byte 4
  // is still zero from the clearing above, so including it in the loop changes nothing, but it
  // must be stored only after the loop.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < kTagSize; ++i) sum = static_cast<uint8_t>(sum + descriptor[i]);
  descriptor[4] = sum;
}

// Writes an OSTA compressed string: compression ID 16, then big-endian 16-bit units, with the used
// length in the field's last byte. Each input byte becomes one unit whose high byte stays zero, so
// multi-byte encodings are not decoded. "AB" gives 16, 0, 'A', 0, 'B' and a final length byte of
// 5.
uint32_t Cobr_UDFDescriptorsDataSection::FormatDstring(uint8_t* field, uint32_t fieldLength,
                                                       const char* text) {
  std::memset(field, 0, fieldLength);
  // One byte is kept for the compression ID and one for the length. A 32-byte field thus takes 15
  // characters and a 128-byte field 63; longer text is cut.
  const size_t room = (fieldLength - 2) / 2;
  const size_t n = text ? std::min(std::strlen(text), room) : 0;
  field[0] = 16;
  for (size_t i = 0; i < n; ++i) field[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  field[fieldLength - 1] = static_cast<uint8_t>(2 * n + 1);
  return fieldLength - 1;
}

void Cobr_UDFDescriptorsDataSection::FormatCharacterSetSpecification(uint8_t* charspec) {
  // Byte 0 stays zero, which is the character set type CS0; the name follows without its
  // terminator.
  std::memset(charspec, 0, 64);
  std::memcpy(charspec + 1, kCharacterSet, sizeof(kCharacterSet) - 1);
}

// Fills a 32-byte entity identifier: one flags byte, 23 bytes of identifier and 8 of suffix.
// Longer input is cut to those sizes, and a null suffix leaves its bytes zero.
void Cobr_UDFDescriptorsDataSection::FormatEntityIdentifier(uint8_t* regid, uint8_t flags,
                                                            const uint8_t* identifier,
                                                            uint32_t identifierLength,
                                                            const uint8_t* suffix,
                                                            uint32_t suffixLength) {
  std::memset(regid, 0, 32);
  regid[0] = flags;
  std::memcpy(regid + 1, identifier, std::min<uint32_t>(identifierLength, 23));
  if (suffix) std::memcpy(regid + 24, suffix, std::min<uint32_t>(suffixLength, 8));
}

void Cobr_UDFDescriptorsDataSection::FormatImplementationIdentifier(uint8_t* regid) {
  FormatEntityIdentifier(regid, 0, Bytes(kImplementationIdentifier),
                         sizeof(kImplementationIdentifier) - 1, kNoSuffix, kSuffixBytes);
}

void Cobr_UDFDescriptorsDataSection::FormatTerminatingDescriptor(Cobr_UDFFileSystem* fs,
                                                                 uint8_t* descriptor,
                                                                 uint32_t location) {
  std::memset(descriptor, 0, OBR_UDF_DESCRIPTOR_SIZE);
  FormatTagDescriptor(fs, descriptor, OBR_UDF_DESCRIPTOR_SIZE, kTagTerminating, location);
}

void Cobr_UDFDescriptorsDataSection::FormatAnchorVolumeDescriptorPointer(Cobr_UDFFileSystem* fs,
                                                                         uint8_t* descriptor,
                                                                         uint32_t location) {
  std::memset(descriptor, 0, OBR_UDF_DESCRIPTOR_SIZE);
  // Two extents, each a length in bytes followed by its first block, lead a reader from the anchor
  // to the main and the reserve sequence.
  Put32(descriptor, 16, kSequenceExtentBytes);
  Put32(descriptor, 20, kMainSequence);
  Put32(descriptor, 24, kSequenceExtentBytes);
  Put32(descriptor, 28, kReserveSequence);
  FormatTagDescriptor(fs, descriptor, OBR_UDF_DESCRIPTOR_SIZE, kTagAnchor, location);
}

// Number of blocks in the partition; a CD image of 1000 blocks gives 1000 - 257 = 743. The
// arithmetic is unsigned, so the image size must already be final and no smaller than what is
// subtracted.
uint32_t Cobr_UDFDescriptorsDataSection::PartitionLength() const {
  Cobr_UDFFileSystem* fs = Owner();
  const uint32_t size = fs->GetSizeInLBs();
  if (!m_DVD) return size - kFirstPartitionBlock;
  return size - fs->GetPartitionStartingLocation() - kTailBlocks;
}

void Cobr_UDFDescriptorsDataSection::FormatPrimaryVolumeDescriptor(uint8_t* d, uint32_t location) {
  std::memset(d, 0, OBR_LB_SIZE);
  const char* id = Owner()->GetImageId();
  // The descriptors of a sequence are numbered from 0 here up to 4 in the unallocated space
  // descriptor. Both sequences carry the same numbers.
  Put32(d, 16, 0);
  Put32(d, 20, 0);
  // The same image ID is written twice at different lengths: the volume identifier keeps 15
  // characters, the volume set identifier below keeps 63.
  FormatDstring(d + 24, 32, id);
  // Volume 1 of at most 1, followed by interchange level 2 and maximum level 2: the image is a
  // volume set of its own.
  Put16(d, 56, 1);
  Put16(d, 58, 1);
  Put16(d, 60, 2);
  Put16(d, 62, 2);
  Put32(d, 64, 1);
  Put32(d, 68, 1);
  FormatDstring(d + 72, 128, id);
  FormatCharacterSetSpecification(d + 200);
  FormatCharacterSetSpecification(d + 264);
  std::memcpy(d + 376, m_TimeStamp, sizeof(_UDF_TIMESTAMP));
  FormatImplementationIdentifier(d + 388);
  FormatTagDescriptor(Owner(), d, OBR_UDF_DESCRIPTOR_SIZE, kTagPrimary, location);
}

void Cobr_UDFDescriptorsDataSection::FormatImplementationUseVolumeDescriptorImplementationUse(
    uint8_t* use) {
  // The logical volume information: offsets from the descriptor's byte 52.
  FormatCharacterSetSpecification(use);
  // The three 36-byte information fields at 192 to 299 are left zero, which is why the next write
  // is at 300.
  FormatDstring(use + 64, 128, Owner()->GetImageId());
  FormatImplementationIdentifier(use + 300);
}

void Cobr_UDFDescriptorsDataSection::FormatImplementationUseVolumeDescriptor(uint8_t* d,
                                                                             uint32_t location) {
  std::memset(d, 0, OBR_LB_SIZE);
  Put32(d, 16, 1);
  FormatEntityIdentifier(d + 20, 0, Bytes(kLogicalVolumeInfo), sizeof(kLogicalVolumeInfo) - 1,
                         Owner()->GetEntityIdentifierIdentifierSuffixUDFLogicalVolumeInfo(),
                         kSuffixBytes);
  FormatImplementationUseVolumeDescriptorImplementationUse(d + 52);
  FormatTagDescriptor(Owner(), d, OBR_UDF_DESCRIPTOR_SIZE, kTagImplementationUse, location);
}

void Cobr_UDFDescriptorsDataSection::FormatPartitionDescriptor(uint8_t* d, uint32_t location) {
  std::memset(d, 0, OBR_LB_SIZE);
  Put32(d, 16, 2);
  // Flag 1 marks the partition's space as allocated. The partition number 0 after it is the one
  // the logical volume's partition map refers to, so both have to change together.
  Put16(d, 20, 1);
  Put16(d, 22, 0);
  // Exactly six bytes are read from the owner's identifier, so it must be at least that long.
  FormatEntityIdentifier(d + 24, m_DVD ? 2 : 0, Bytes(Owner()->GetEntityIdentifierIdentifierNSR()),
                         6, nullptr, 0);
  // Access type 1 declares the partition read-only.
  Put32(d, 184, 1);
  Put32(d, 188, Owner()->GetPartitionStartingLocation());
  Put32(d, 192, PartitionLength());
  FormatImplementationIdentifier(d + 196);
  FormatTagDescriptor(Owner(), d, OBR_UDF_DESCRIPTOR_SIZE, kTagPartition, location);
}

void Cobr_UDFDescriptorsDataSection::FormatLogicalVolumeDescriptor(uint8_t* d, uint32_t location) {
  std::memset(d, 0, OBR_LB_SIZE);
  Put32(d, 16, 3);
  FormatCharacterSetSpecification(d + 20);
  FormatDstring(d + 84, 128, Owner()->GetImageId());
  Put32(d, 212, OBR_LB_SIZE);
  FormatEntityIdentifier(d + 216, 0, Bytes(kDomainIdentifier), sizeof(kDomainIdentifier) - 1,
                         Owner()->GetEntityIdentifierIdentifierSuffixOSTA_UDFCompliant(),
                         kSuffixBytes);
  // The file set descriptor: one block at partition block 0.
  Put32(d, 248, OBR_LB_SIZE);
  Put32(d, 252, 0);
  Put16(d, 256, 0);
  // Length of the partition map table in bytes, then the number of maps; both describe the single
  // map written at 440.
  Put32(d, 264, 6);
  Put32(d, 268, 1);
  FormatImplementationIdentifier(d + 272);
  // Points at the integrity descriptor and its terminator, blocks 64 and 65.
  Put32(d, 432, kIntegrityExtentBytes);
  Put32(d, 436, kIntegrity);
  // Partition map of type 1: volume sequence number 1, partition 0.
  d[440] = 1;
  d[441] = 6;
  Put16(d, 442, 1);
  Put16(d, 444, 0);
  FormatTagDescriptor(Owner(), d, kLogicalVolumeLength, kTagLogicalVolume, location);
}

void Cobr_UDFDescriptorsDataSection::FormatUnallocatedSpaceDescriptor(uint8_t* d,
                                                                      uint32_t location) {
  std::memset(d, 0, OBR_LB_SIZE);
  Put32(d, 16, 4);
  Put32(d, 20, 0);
  FormatTagDescriptor(Owner(), d, kUnallocatedSpaceLength, kTagUnallocatedSpace, location);
}

// Writes 46 bytes: a 32-byte identifier, two 4-byte counts and three 2-byte revisions. The caller
// records this length at offset 76, so the two must be kept in step.
void Cobr_UDFDescriptorsDataSection::FormatLogicalVolumeIntegrityDescriptorImplementationUse(
    uint8_t* use) {
  // Offsets from the descriptor's byte 88.
  FormatImplementationIdentifier(use);
  Put32(use, 32, Owner()->GetNumberOfFiles());
  Put32(use, 36, Owner()->GetNumberOfDirectories());
  Put16(use, 40, Owner()->GetMinimumReadRevision());
  Put16(use, 42, Owner()->GetMinimumWriteRevision());
  Put16(use, 44, Owner()->GetMaximumWriteRevision());
}

void Cobr_UDFDescriptorsDataSection::FormatLogicalVolumeIntegrityDescriptor(uint8_t* d,
                                                                            uint32_t location,
                                                                            uint64_t uniqueID) {
  std::memset(d, 0, OBR_UDF_INTEGRITY_SIZE);
  std::memcpy(d + 16, m_TimeStamp, sizeof(_UDF_TIMESTAMP));
  // Integrity type 1 marks the volume as closed, that is, consistently written.
  Put32(d, 28, 1);
  // The next unique ID: above every unique ID in the image.
  Put64(d, 40, uniqueID + 1);
  Put32(d, 72, 1);
  Put32(d, 76, 46);
  // Free space table and size table, with one entry each because there is one partition. Free
  // space is 0, and the size equals the length in the partition descriptor.
  Put32(d, 80, 0);
  Put32(d, 84, PartitionLength());
  FormatLogicalVolumeIntegrityDescriptorImplementationUse(d + 88);
  FormatTagDescriptor(Owner(), d, OBR_UDF_INTEGRITY_SIZE, kTagIntegrity, location);
}

// Formats the six descriptors of one sequence into consecutive blocks. The reserve cannot be a
// byte copy of the main sequence: each tag holds its own block number, so the tag checksums are
// computed per copy as well.
void Cobr_UDFDescriptorsDataSection::FormatSequence(uint8_t* sequence, uint32_t firstLocation) {
  // Needed although the formatters clear their own descriptors: the terminating one clears only
  // its descriptor size, and the blocks behind it would otherwise keep old content.
  std::memset(sequence, 0, OBR_UDF_SEQUENCE_BLOCKS * OBR_LB_SIZE);
  FormatPrimaryVolumeDescriptor(sequence, firstLocation);
  FormatImplementationUseVolumeDescriptor(sequence + OBR_LB_SIZE, firstLocation + 1);
  FormatPartitionDescriptor(sequence + 2 * OBR_LB_SIZE, firstLocation + 2);
  FormatLogicalVolumeDescriptor(sequence + 3 * OBR_LB_SIZE, firstLocation + 3);
  FormatUnallocatedSpaceDescriptor(sequence + 4 * OBR_LB_SIZE, firstLocation + 4);
  FormatTerminatingDescriptor(Owner(), sequence + 5 * OBR_LB_SIZE, firstLocation + 5);
}

// Builds all descriptors in memory, from which GetData then only copies. Image size, unique ID and
// the file and directory counts are read from the owner at this moment, so they must be final; if
// they change, run it again.
int Cobr_UDFDescriptorsDataSection::Prepare() {
  if (m_InitStatus || !m_Owner) {
    obri_TraceLine(
        "Cobr_UDFDescriptorsDataSection::Prepare(): Class was not initialized successfully. "
        "EXITing with fail.\n");
    return m_InitStatus ? m_InitStatus : OBR_STATUS_NOT_READY;
  }
  // Has to come first, because the primary volume and integrity descriptors copy the time through
  // this pointer.
  m_TimeStamp = Owner()->GetTimeStamp();
  FormatSequence(m_Main, kMainSequence);
  FormatSequence(m_Reserve, kReserveSequence);
  FormatLogicalVolumeIntegrityDescriptor(m_Integrity, kIntegrity, Owner()->GetUniqueID());
  FormatTerminatingDescriptor(Owner(), m_IntegrityTerminator, kIntegrityTerminator);
  FormatAnchorVolumeDescriptorPointer(Owner(), m_Anchor, kAnchor);
  return 0;
}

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
  // Covered blocks without a descriptor, such as block 100, are handed out as zeros. The caller's
  // buffer must hold a full 2048-byte block.
  std::memset(block, 0, OBR_LB_SIZE);
  // The distance from the sequence start selects the block: 35 is 3 blocks in, at byte 6144, the
  // logical volume descriptor.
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
