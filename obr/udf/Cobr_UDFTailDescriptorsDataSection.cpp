// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/udf/Cobr_UDFTailDescriptorsDataSection.h"

#include <cstring>

#include "obr/os/obri_Trace.h"
#include "obr/udf/Cobr_UDFDescriptorsDataSection.h"
#include "obr/udf/Cobr_UDFFileSystem.h"

// Fills the end of the image with anchors, each carrying its own image address in its tag, and
// serves them block by block. The size is fixed on construction, but Prepare must wait until
// m_FirstLBA is final.
Cobr_UDFTailDescriptorsDataSection::Cobr_UDFTailDescriptorsDataSection(Cobr_UDFFileSystem* owner)
    : Cobr_BaseDataSection(owner), m_Blocks(size_t{OBR_UDF_TAIL_BLOCKS} * OBR_LB_SIZE) {
  m_SizeInLBs = OBR_UDF_TAIL_BLOCKS;
  if (m_InitStatus)
    obri_TraceLine(
        "Cobr_UDFTailDescriptorsDataSection::Cobr_UDFTailDescriptorsDataSection: EXITing with "
        "failure.\n");
}

int Cobr_UDFTailDescriptorsDataSection::Prepare() {
  if (m_InitStatus || !m_Owner) {
    obri_TraceLine(
        "Cobr_UDFTailDescriptorsDataSection::Prepare(): Class was not initialized successfully. "
        "EXITing with fail.\n");
    return m_InitStatus ? m_InitStatus : OBR_STATUS_NOT_READY;
  }
  auto* owner = static_cast<Cobr_UDFFileSystem*>(m_Owner);
  std::memset(m_Blocks.data(), 0, m_Blocks.size());
  // These addresses count from the start of the image, not of the partition. With m_FirstLBA 1000
  // the tags run from 1000 to 1255.
  for (uint32_t i = 0; i < OBR_UDF_TAIL_BLOCKS; ++i)
    Cobr_UDFDescriptorsDataSection::FormatAnchorVolumeDescriptorPointer(
        owner, m_Blocks.data() + size_t{i} * OBR_LB_SIZE, m_FirstLBA + i);
  return 0;
}

// The range is checked before the buffer pointer, so a call with both wrong gets
// OBR_STATUS_INVALID. The blocks are allocated by the constructor, so a read before Prepare
// returns zeros.
int Cobr_UDFTailDescriptorsDataSection::GetData(uint32_t lba, void* data,
                                                _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!Covers(lba)) {
    obri_TraceLine(
        "Cobr_UDFTailDescriptorsDataSection::GetData(LBA=%d; Data=0x%p): EXITing with "
        "failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_INVALID;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_UDFTailDescriptorsDataSection::GetData(LBA=%ld; Data=0x%p): Invalid data "
        "buffer. EXITing with failure.\n",
        static_cast<long>(lba), data);
    return OBR_STATUS_BAD_BUFFER;
  }
  std::memcpy(data, m_Blocks.data() + size_t{lba - m_FirstLBA} * OBR_LB_SIZE, OBR_LB_SIZE);
  Describe(info, "UDF Tail Descriptors");
  return 0;
}
