// SPDX-License-Identifier: GPL-2.0-or-later
// A content reader that forwards to another reader it does not own, so
// that one source file can be read by two trees of one image.
#pragma once
#include "obr/image/Cobr_ContentReader.h"

class OBR_EXPORT Cobr_VirtualFileReader : public Cobr_ContentReader {
 public:
  explicit Cobr_VirtualFileReader(Cobr_ContentReader* inner);
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;
  uint32_t GetSizeInUCHARs(uint32_t* high) override;
  uint32_t GetSizeInLBs() override;

 private:
  Cobr_ContentReader* m_Inner = nullptr;
};
