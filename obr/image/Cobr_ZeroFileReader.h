// SPDX-License-Identifier: GPL-2.0-or-later
// A content reader of zeros of a given size: the file of a node added
// without a source (a virtual file).
#pragma once
#include "obr/image/Cobr_ContentReader.h"

class OBR_EXPORT Cobr_ZeroFileReader : public Cobr_ContentReader {
 public:
  Cobr_ZeroFileReader(uint32_t low, uint32_t high);
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  uint32_t GetSizeInUCHARs(uint32_t* high) override;
  uint32_t GetSizeInLBs() override;

 private:
  uint32_t m_SizeInLBs = 0;
  uint32_t m_SizeHigh = 0;
  uint32_t m_SizeLow = 0;
};
