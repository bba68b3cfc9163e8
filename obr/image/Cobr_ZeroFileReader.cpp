// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/image/Cobr_ZeroFileReader.h"

#include <cstring>

#include "obr/os/obri_Trace.h"

// Serves a file of zeros whose 64-bit size arrives in two halves; the block count is worked out
// once from both, and the halves are kept to be answered unchanged.
Cobr_ZeroFileReader::Cobr_ZeroFileReader(uint32_t low, uint32_t high)
    : m_SizeInLBs(ObrBlocksForSize(low, high)), m_SizeHigh(high), m_SizeLow(low) {}

int Cobr_ZeroFileReader::GetData(uint32_t lba, void* data,
                                 _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) {
  if (m_InitStatus) {
    obri_TraceLine(
        "Cobr_ZeroFileReader::GetData: Class was not initialized. EXITing with failure.\n");
    return m_InitStatus;
  }
  if (!data) {
    obri_TraceLine(
        "Cobr_ZeroFileReader::GetData(LBA=%d; Data=0x%p): Invalid data buffer. EXITing with "
        "failure.\n",
        static_cast<int>(lba), data);
    return OBR_STATUS_BAD_BUFFER;
  }
  // `lba` is not compared with the size: a block past the end also reads as zeros.
  std::memset(data, 0, OBR_LB_SIZE);
  if (info) {
    info->textKind = 0;
    // The whole text field is cleared before the copy, so nothing of an earlier, longer text stays
    // behind the new one.
    std::memset(info->text, 0, sizeof info->text);
    std::strcpy(info->text, "Virtual file");
  }
  return 0;
}

uint32_t Cobr_ZeroFileReader::GetSizeInUCHARs(uint32_t* high) {
  if (high) *high = m_SizeHigh;
  return m_SizeLow;
}

uint32_t Cobr_ZeroFileReader::GetSizeInLBs() { return m_SizeInLBs; }
