// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstring>

#include "obr/joliet/Cobr_JolietFileSystem.h"
#include "obr/os/obri_Trace.h"
#include "prim/bothendian.h"

namespace {

// Builds and serves the descriptor blocks of an image that carries both an ISO 9660 and a Joliet
// tree. Precalculate adds one block to the base class's count, Prepare fills the supplementary
// descriptor from the file system's labels, sizes and table places, and GetData copies out the
// block an LBA selects. Prepare reads values that Cobr_JolietFileSystem::Precalculate stores, so
// the layout has to be settled first. The block order in GetData has to agree with the count from
// Precalculate.
constexpr uint8_t kSupplementaryType = 2;
constexpr uint32_t kRootRecordSize = 34;

// `spaces` big-endian spaces and a zero unit, then the label's units and
// a zero unit written over the start.
void PutWideLabel(uint8_t* at, uint32_t spaces, const char16_t* label) {
  // The closing zero lies inside the field: with 15 spaces at offset 8, the spaces fill bytes 8 to
  // 37 and the zero takes 38 and 39, just before the next label at 40.
  for (uint32_t i = 0; i < spaces; ++i) be::put<uint16_t>(at + 2 * i, u' ');
  be::put<uint16_t>(at + 2 * spaces, 0);
  uint32_t i = 0;
  // Units past `spaces` are dropped. A short label such as "AB" becomes 0041 0042 0000 with the
  // remaining spaces behind it.
  for (; label[i] && i < spaces; ++i) be::put<uint16_t>(at + 2 * i, label[i]);
  be::put<uint16_t>(at + 2 * i, 0);
}

// A narrow ISO 9660 label widened, at most `units` characters.
void PutWidenedLabel(uint8_t* at, uint32_t spaces, const char* label, uint32_t units) {
  char16_t wide[64] = {};
  // The cast keeps a character above 0x7F from being sign-extended into a unit like 0xFFE9.
  // `units` must stay below 64 so that a zero remains at the end.
  for (uint32_t i = 0; label[i] && i < units; ++i) wide[i] = static_cast<uint8_t>(label[i]);
  PutWideLabel(at, spaces, wide);
}

}  // namespace

Cobr_JolietDescriptorsDataSection::Cobr_JolietDescriptorsDataSection(Cobr_JolietFileSystem* owner)
    : Cobr_DescriptorsDataSection(owner) {}

int Cobr_JolietDescriptorsDataSection::Precalculate() {
  const int status = Cobr_DescriptorsDataSection::Precalculate();
  if (status) {
    obri_TraceLine(
        "Cobr_JolietDescriptorsDataSection::Precalculate(): EXITing with failure, status %ld ( "
        "0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  m_SizeInLBs += 1;
  return 0;
}

int Cobr_JolietDescriptorsDataSection::GetData(uint32_t lba, void* data,
                                               _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!data) {
    obri_TraceLine(
        "Cobr_JolietDescriptorsDataSection::GetData(): EXITing with failure, p__PVOID__Data ( %p ) "
        "failed, status %ld ( 0x%X )\n",
        data, OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  const uint8_t* plain[] = {m_Primary, m_Supplementary, m_Terminator};
  const uint8_t* boot[] = {m_Primary, m_BootRecord, m_Supplementary, m_Terminator, m_Catalogue};
  // Below m_FirstLBA this difference wraps, so it is used only behind the next check. With
  // m_FirstLBA at 16, LBA 17 gives index 1: the supplementary descriptor without boot entries, the
  // boot record with them.
  const uint32_t index = lba - m_FirstLBA;
  const uint8_t* block = nullptr;
  if (lba >= m_FirstLBA) {
    if (m_EntryCount == 0 && index < 3) block = plain[index];
    if (m_EntryCount != 0 && index < 5) block = boot[index];
  }
  if (!block) {
    obri_TraceLine(
        "Cobr_JolietDescriptorsDataSection::GetData(): EXITing with failure, l__PVOID__Data ( %p ) "
        "failed for LBA %ld, status %ld ( 0x%X )\n",
        data, static_cast<long>(lba), OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  std::memcpy(data, block, OBR_LB_SIZE);
  Describe(info, "Joliet Descriptors");
  return 0;
}

int Cobr_JolietDescriptorsDataSection::Prepare() {
  // Bytes that no line below writes have to read as zero, also when Prepare runs a second time.
  std::memset(m_Supplementary, 0, sizeof m_Supplementary);
  int status = Cobr_DescriptorsDataSection::Prepare();
  if (status) {
    obri_TraceLine(
        "Cobr_JolietDescriptorsDataSection::Prepare(): EXITing with failure, "
        "Cobr_DescriptorsDataSection::Prepare() failed, status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(status));
    return status;
  }
  auto* fs = static_cast<Cobr_JolietFileSystem*>(m_Owner);
  auto* root = fs ? static_cast<Cobr_JolietTreeNode*>(fs->GetRootNode()) : nullptr;
  if (!fs || !root) {
    status = OBR_STATUS_NOT_READY;
    obri_TraceLine(
        "Cobr_JolietDescriptorsDataSection::Prepare(): EXITing with failure, "
        "l__PCobr_ISO9660TreeNode__Root ( %p ) failed, status %ld ( 0x%X )\n",
        static_cast<void*>(root), OBR_STATUS_ARGS(status));
    return status;
  }
  uint8_t* b = m_Supplementary;
  b[0] = kSupplementaryType;
  std::memcpy(b + 1, "CD001", 5);
  b[6] = 1;
  PutWideLabel(b + 8, 15, fs->m_JolietSystem);
  // An empty Joliet volume label falls back to the ISO 9660 one, so the two descriptors still name
  // the same volume.
  if (fs->m_JolietVolume[0])
    PutWideLabel(b + 40, 15, fs->m_JolietVolume);
  else
    PutWidenedLabel(b + 40, 15, fs->m_VolumeIdentifier, 15);
  both::put<uint32_t>(b + 80, fs->m_VolumeSpaceSize);
  b[88] = 0x25;
  b[89] = 0x2F;
  b[90] = 0x45;
  both::put<uint16_t>(b + 120, fs->m_VolumeSetSize);
  both::put<uint16_t>(b + 124, fs->m_VolumeSequenceNumber);
  both::put<uint16_t>(b + 128, fs->m_LogicalBlockSize);
  both::put<uint32_t>(b + 132, fs->m_JolietPathTableSize);
  le::put<uint32_t>(b + 140, fs->m_JolietLPathTable);
  le::put<uint32_t>(b + 144, fs->m_OptionalLPathTable);
  be::put<uint32_t>(b + 148, fs->m_JolietMPathTable);
  be::put<uint32_t>(b + 152, fs->m_OptionalMPathTable);
  _OBR_ISO9660_DIRECTORY_ENTRY record{};
  root->GetDirectoryRecord(&record);
  record.length = kRootRecordSize;
  // The root node stores its identifier as 0x01, but the root record inside a descriptor carries
  // the byte 0x00.
  record.identifier[0] = 0;
  std::memcpy(b + 156, &record, kRootRecordSize);
  PutWideLabel(b + 190, 63, fs->m_JolietVolumeSet);
  PutWideLabel(b + 318, 63, fs->m_JolietPublisher);
  PutWideLabel(b + 446, 63, fs->m_JolietDataPreparer);
  if (fs->m_JolietApplication[0])
    PutWideLabel(b + 574, 63, fs->m_JolietApplication);
  else
    PutWidenedLabel(b + 574, 63, fs->m_ApplicationIdentifier, 63);
  PutWideLabel(b + 702, 17, fs->m_JolietCopyrightFile);
  PutWideLabel(b + 739, 17, fs->m_JolietAbstractFile);
  PutWideLabel(b + 776, 17, fs->m_JolietBibliographicFile);
  std::memcpy(b + 813, &fs->m_Created, sizeof fs->m_Created);
  std::memcpy(b + 830, &fs->m_Modified, sizeof fs->m_Modified);
  // Sixteen '0' digits and a zero byte, left by the memset at the top, are how ISO 9660 writes a
  // date that is not specified.
  std::memset(b + 847, '0', 16);
  std::memset(b + 864, '0', 16);
  b[881] = 1;
  return 0;
}
