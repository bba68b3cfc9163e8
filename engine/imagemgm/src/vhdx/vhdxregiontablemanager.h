// SPDX-License-Identifier: GPL-2.0-or-later
// Raw access to one 64 KiB copy of the VHDX region table: its header, its
// entries one by one, the copy as a whole and its checksum. It caches
// nothing; RegionTableProxy keeps a copy in memory above it.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

class RegionTableManager : public ImBase {
 public:
  using ImBase::ImBase;
  // tableOffset: the copy's file offset, a multiple of 64 KiB.
  uint32_t Init(ImFile* file, uint64_t tableOffset);
  // VIM_E_INVALID_IMAGE for a header that fails its check.
  uint32_t ReadRegionTableHeader(RegionTableHeader* out);
  // Refuses a header that fails its check.
  uint32_t WriteRegionTableHeader(const RegionTableHeader& header);
  // Entry `index` (below 2047); VIM_E_INVALID_IMAGE for one that breaks
  // the entry rules.
  uint32_t ReadRegionTableEntry(uint32_t index, RegionTableEntry* out);
  // Written as given, unchecked.
  uint32_t WriteRegionTableEntry(uint32_t index, const RegionTableEntry& entry);
  // The CRC-32C of the whole copy as it lies in the file, its header's
  // checksum field counted as zero.
  uint32_t CalculateChecksummOverWholeTable(uint32_t* checksum);
  // The index of the first entry of a region; VIM_E_CANNOT_OPEN when the
  // copy does not list it.
  uint32_t LookupEntry(const GuidBytes& region, uint32_t* index);
  // The whole copy, kRegionTableSize bytes, to or from a buffer: one copy
  // is restored from the other this way, byte for byte.
  uint32_t ReadWholeTable(uint8_t* table);
  uint32_t WriteWholeTable(const uint8_t* table);

  static bool Validate(const RegionTableEntry& entry);
  static bool Validate(const RegionTableHeader& header);

 private:
  uint64_t EntryOffset(uint32_t index) const;

  ImFile* m_file = nullptr;
  uint64_t m_tableOffset = 0;
};

}  // namespace VIM::VHDX
