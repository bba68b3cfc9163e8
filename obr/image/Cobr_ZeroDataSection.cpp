// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_ZeroDataSection.h"

#include <cstring>

#include "obr/os/obri_Trace.h"

// Answers each read of a block inside the section with 2048 zero bytes, its length being fixed at
// construction, so a section of 16 blocks yields 32768 bytes without storing any.
Cobr_ZeroDataSection::Cobr_ZeroDataSection(Cobr_BaseFileSystem* owner, uint32_t sizeInLBs)
    : Cobr_BaseDataSection(owner) {
  m_SizeInLBs = sizeInLBs;
}

int Cobr_ZeroDataSection::GetData(uint32_t lba, void* data,
                                  _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (!data) {
    obri_TraceLine(
        "Cobr_ZeroDataSection::GetData(): EXITing with failure, data buffer pointer is invalid, "
        "status %ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_BAD_BUFFER));
    return OBR_STATUS_BAD_BUFFER;
  }
  // Checked before the buffer is touched, so a refused block leaves the caller's data as it was.
  if (!Covers(lba)) {
    obri_TraceLine(
        "Cobr_ZeroDataSection::GetData(): EXITing with failure, invalid input parameter, status "
        "%ld ( 0x%X )\n",
        OBR_STATUS_ARGS(OBR_STATUS_INVALID));
    return OBR_STATUS_INVALID;
  }
  std::memset(data, 0, OBR_LB_SIZE);
  Describe(info, "ZERO DATA SECTION");
  return 0;
}
