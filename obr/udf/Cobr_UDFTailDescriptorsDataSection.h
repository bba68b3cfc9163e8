// SPDX-License-Identifier: GPL-2.0-or-later
// The last 256 blocks of a UDF image, each an anchor volume descriptor
// pointer, so that a reader finds an anchor at N - 256 and at N - 1.
#pragma once
#include <cstdint>
#include <vector>

#include "obr/image/Cobr_BaseDataSection.h"

class Cobr_UDFFileSystem;

inline constexpr uint32_t OBR_UDF_TAIL_BLOCKS = 256;

class OBR_EXPORT Cobr_UDFTailDescriptorsDataSection : public Cobr_BaseDataSection {
 public:
  explicit Cobr_UDFTailDescriptorsDataSection(Cobr_UDFFileSystem* owner);

  int Prepare() override;
  int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info) override;

 private:
  std::vector<uint8_t> m_Blocks;
};
