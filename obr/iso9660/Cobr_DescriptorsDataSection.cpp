// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/iso9660/Cobr_DescriptorsDataSection.h"

#include <cstring>

#include "obr/iso9660/Cobr_ISO9660FileSystem.h"
#include "obr/os/obri_Trace.h"
#include "prim/bothendian.h"

namespace {

// Builds the volume descriptors of an ISO 9660 image in memory and serves them block by block.
// Boot entries are collected first by AddBootImageFile and AddBootSectionHeader; Precalculate then
// fixes the section's length by whether there are any, Prepare fills the blocks once the layout is
// known, and GetData copies them out through BlockAt. m_EntryCount decides both the length and the
// order of the blocks, so adding the first entry after Precalculate would make the two disagree.
constexpr uint32_t kPlainLBs = 2;
constexpr uint32_t kBootLBs = 4;
constexpr uint8_t kBootRecordType = 0;
constexpr uint8_t kPrimaryType = 1;
constexpr uint8_t kTerminatorType = 255;
constexpr uint8_t kBootableIndicator = 0x88;
constexpr uint8_t kHeaderMore = 0x90;
constexpr uint8_t kHeaderLast = 0x91;
constexpr uint32_t kEntrySize = 32;
constexpr uint32_t kRootRecordSize = 34;

void PutStandardHeader(uint8_t* block, uint8_t type) {
  block[0] = type;
  std::memcpy(block + 1, "CD001", 5);
  block[6] = 1;
}

// The field filled with spaces over its width, the label at its start.
void PutLabel(uint8_t* at, uint32_t width, const char* label) {
  std::memset(at, ' ', width);
  size_t length = std::strlen(label);
  if (length > width) length = width;
  std::memcpy(at, label, length);
}

// Sixteen '0' digits and a zero offset byte are how ISO 9660 writes a date that is not given.
void PutUnsetDate(uint8_t* at) {
  std::memset(at, '0', 16);
  at[16] = 0;
}

// El Torito media types chosen from the image's size in 512-byte sectors.
uint8_t MediaTypeFor(uint16_t sectors) {
  // 600, 720 and 1440 blocks of 2048 bytes are the 1.2, 1.44 and 2.88 MB floppies; another size
  // answers 0.
  switch (sectors) {
    case 2400:
      return 1;
    case 2880:
      return 2;
    case 5760:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

Cobr_DescriptorsDataSection::Cobr_DescriptorsDataSection(Cobr_ISO9660FileSystem* owner)
    : Cobr_BaseDataSection(owner) {}

int Cobr_DescriptorsDataSection::Precalculate() {
  m_SizeInLBs = m_EntryCount ? kBootLBs : kPlainLBs;
  return 0;
}

const uint8_t* Cobr_DescriptorsDataSection::BlockAt(uint32_t index) const {
  if (m_EntryCount == 0) {
    if (index == 0) return m_Primary;
    if (index == 1) return m_Terminator;
    return nullptr;
  }
  // The boot record comes straight after the primary descriptor: with the section at block 16 it
  // lands on block 17, where El Torito firmware looks for it.
  switch (index) {
    case 0:
      return m_Primary;
    case 1:
      return m_BootRecord;
    case 2:
      return m_Terminator;
    case 3:
      return m_Catalogue;
    default:
      return nullptr;
  }
}

int Cobr_DescriptorsDataSection::GetData(uint32_t lba, void* data,
                                         _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!data) {
    obri_TraceLine(
        "Cobr_DescriptorsDataSection::GetData(): EXITing with failure, data buffer pointer is "
        "invalid, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  std::memset(data, 0, OBR_LB_SIZE);
  // The comparison keeps the unsigned subtraction from wrapping for a block before the section;
  // BlockAt answers null past its end.
  const uint8_t* block = lba >= m_FirstLBA ? BlockAt(lba - m_FirstLBA) : nullptr;
  if (!block) {
    obri_TraceLine(
        "Cobr_DescriptorsDataSection::GetData(): EXITing with failure, invalid input parameter, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  std::memcpy(data, block, OBR_LB_SIZE);
  Describe(info, "ISO9660 Descriptors");
  return 0;
}

void Cobr_DescriptorsDataSection::PrepareTerminator() {
  std::memset(m_Terminator, 0, sizeof m_Terminator);
  PutStandardHeader(m_Terminator, kTerminatorType);
}

// Prepare checks the owner, its file system and the root node before calling this, so none is
// checked here. The offsets are those of the ISO 9660 primary descriptor, and bytes not set stay
// zero.
void Cobr_DescriptorsDataSection::PreparePrimary() {
  auto* fs = m_Owner->GetISO9660FileSystem();
  uint8_t* b = m_Primary;
  std::memset(b, 0, OBR_LB_SIZE);
  PutStandardHeader(b, kPrimaryType);
  PutLabel(b + 8, OBR_ISO9660_SHORT_LABEL, fs->m_SystemIdentifier);
  PutLabel(b + 40, OBR_ISO9660_SHORT_LABEL, fs->m_VolumeIdentifier);
  both::put<uint32_t>(b + 80, fs->m_VolumeSpaceSize);
  both::put<uint16_t>(b + 120, fs->m_VolumeSetSize);
  both::put<uint16_t>(b + 124, fs->m_VolumeSequenceNumber);
  both::put<uint16_t>(b + 128, fs->m_LogicalBlockSize);
  both::put<uint32_t>(b + 132, fs->m_PathTableSize);
  le::put<uint32_t>(b + 140, fs->m_LPathTableLocation);
  be::put<uint32_t>(b + 148, fs->m_MPathTableLocation);
  _OBR_ISO9660_DIRECTORY_ENTRY root{};
  fs->GetISO9660RootNode()->GetDirectoryRecord(&root);
  // The descriptor has room for only 34 bytes of root record, 156 to 189: 33 fixed bytes and a
  // one-byte identifier of 0. The length is forced to match, so that anything a longer record
  // carries is left out.
  root.length = kRootRecordSize;
  root.identifier[0] = 0;
  std::memcpy(b + 156, &root, kRootRecordSize);
  PutLabel(b + 190, OBR_ISO9660_LONG_LABEL, fs->m_VolumeSetIdentifier);
  PutLabel(b + 318, OBR_ISO9660_LONG_LABEL, fs->m_PublisherIdentifier);
  PutLabel(b + 446, OBR_ISO9660_LONG_LABEL, fs->m_DataPreparerIdentifier);
  PutLabel(b + 574, OBR_ISO9660_LONG_LABEL, fs->m_ApplicationIdentifier);
  PutLabel(b + 702, OBR_ISO9660_FILE_LABEL, fs->m_CopyrightFileIdentifier);
  PutLabel(b + 739, OBR_ISO9660_FILE_LABEL, fs->m_AbstractFileIdentifier);
  PutLabel(b + 776, OBR_ISO9660_FILE_LABEL, fs->m_BibliographicFileIdentifier);
  std::memcpy(b + 813, &fs->m_Created, sizeof fs->m_Created);
  std::memcpy(b + 830, &fs->m_Modified, sizeof fs->m_Modified);
  PutUnsetDate(b + 847);
  PutUnsetDate(b + 864);
  b[881] = 1;
}

int Cobr_DescriptorsDataSection::Prepare() {
  PrepareTerminator();
  Cobr_ISO9660FileSystem* fs = m_Owner ? m_Owner->GetISO9660FileSystem() : nullptr;
  if (!fs) {
    obri_TraceLine(
        "Cobr_DescriptorsDataSection::Prepare(): EXITing with failure, invalid owner, status %ld "
        "( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  if (!fs->GetISO9660RootNode()) {
    obri_TraceLine(
        "Cobr_DescriptorsDataSection::Prepare(): EXITing with failure, invalid root node, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  PreparePrimary();
  if (m_EntryCount) PrepareBootRecord();
  return 0;
}

// Entries keep the order of the calls, and the first one lands where El Torito expects the default
// entry, so an image comes before any section header. The node's size and location are read only
// in Prepare and must be final by then.
int Cobr_DescriptorsDataSection::AddBootImageFile(int bootable, int noEmulation, uint8_t mediaType,
                                                  uint16_t loadSegment, uint16_t sectorCount,
                                                  Cobr_BaseTreeNode* node) {
  if (m_EntryCount >= OBR_MAX_BOOT_ENTRIES) {
    obri_TraceLine("Must be no more then 16 entries; exiting\n");
    return OBR_STATUS_INVALID;
  }
  BootEntry& entry = m_Entries[m_EntryCount++];
  entry = BootEntry{};
  entry.kind = 0;
  entry.bootable = bootable;
  entry.noEmulation = noEmulation;
  entry.sectorCount = sectorCount;
  entry.mediaType = mediaType;
  entry.loadSegment = loadSegment;
  entry.node = node;
  return 0;
}

int Cobr_DescriptorsDataSection::AddBootSectionHeader(bool last, uint8_t platform,
                                                      uint16_t entryCount) {
  if (m_EntryCount >= OBR_MAX_BOOT_ENTRIES) {
    obri_TraceLine("Must be no more then 16 entries; exiting\n");
    return OBR_STATUS_INVALID;
  }
  BootEntry& entry = m_Entries[m_EntryCount++];
  entry = BootEntry{};
  entry.kind = 1;
  // For a header this field means the last section, not bootable: WriteBootEntry turns it into
  // 0x91 or 0x90.
  entry.bootable = last ? 1 : 0;
  entry.platform = platform;
  entry.headerEntryCount = entryCount;
  return 0;
}

void Cobr_DescriptorsDataSection::WriteBootEntry(const BootEntry& entry, uint8_t* out) const {
  std::memset(out, 0, kEntrySize);
  if (entry.kind == 1) {
    out[0] = entry.bootable ? kHeaderLast : kHeaderMore;
    out[1] = entry.platform;
    le::put<uint16_t>(out + 2, entry.headerEntryCount);
    return;
  }
  out[0] = entry.bootable == 1 ? kBootableIndicator : 0;
  uint8_t mediaType = entry.noEmulation == 1 ? 0 : entry.mediaType;
  uint16_t loadSegment = entry.loadSegment;
  uint16_t sectorCount = entry.sectorCount;
  // A zero count asks for the values to be worked out. An emulated image of 720 blocks gives 720 *
  // 4 = 2880 sectors, so media type 2 and a count of 1; with no emulation the count would be 2880
  // and the type 0.
  if (sectorCount == 0) {
    // The image in 512-byte sectors, kept to the field's 16 bits.
    const auto sectors =
        static_cast<uint16_t>((entry.node ? entry.node->GetFileSizeInLBs() : 0) * 4);
    // A given load segment is dropped here; 0 makes firmware use its default, 0x7C0.
    loadSegment = 0;
    if (entry.noEmulation == 1) {
      sectorCount = sectors;
      mediaType = 0;
    } else {
      sectorCount = 1;
      mediaType = MediaTypeFor(sectors);
    }
  }
  out[1] = mediaType;
  le::put<uint16_t>(out + 2, loadSegment);
  out[4] = 0;
  le::put<uint16_t>(out + 6, sectorCount);
  le::put<uint32_t>(out + 8, entry.node ? entry.node->GetFileLocation() : 0);
}

void Cobr_DescriptorsDataSection::PrepareBootRecord() {
  std::memset(m_BootRecord, 0, sizeof m_BootRecord);
  PutStandardHeader(m_BootRecord, kBootRecordType);
  std::memcpy(m_BootRecord + 7, "EL TORITO SPECIFICATION", 23);
  // The catalogue is the section's last block: first block 16 and length 4 give 19. Both must be
  // set before Prepare runs.
  le::put<uint32_t>(m_BootRecord + 71, m_FirstLBA + m_SizeInLBs - 1);

  uint8_t* c = m_Catalogue;
  std::memset(c, 0, sizeof m_Catalogue);
  c[0] = 1;
  c[1] = 0;
  std::memcpy(c + 4, "OBR_SDK", 7);
  c[30] = 0x55;
  c[31] = 0xAA;
  // The checksum field is still zero while summing. The words of this entry add up to 0x9095
  // modulo 0x10000, so 0x6F6B is stored and all sixteen then sum to 0.
  uint16_t sum = 0;
  for (uint32_t i = 0; i < kEntrySize; i += 2) sum = static_cast<uint16_t>(sum + le::u16(c + i));
  le::put<uint16_t>(c + 28, static_cast<uint16_t>(0 - sum));
  for (uint32_t i = 0; i < m_EntryCount; ++i)
    WriteBootEntry(m_Entries[i], c + kEntrySize + kEntrySize * i);
}
