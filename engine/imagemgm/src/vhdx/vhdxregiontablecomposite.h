// SPDX-License-Identifier: GPL-2.0-or-later
// Both copies of the VHDX region table (at 192 KiB and 256 KiB), each
// served by its own RegionTableProxy and kept identical: lookups compare
// the two, changes and flushes go to copy 0, then copy 1.
//
// A copy that fails its checks (signature, entry count, checksum, an entry
// that breaks the rules, a region outside the file or over another, a
// required region this library does not know) while the other passes them
// is damaged: lookups are served by the sound copy, and TryToRestore
// rewrites the damaged one from it, byte for byte. Both damaged: the table
// is refused.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxregiontableproxy.h"
#include "engine/imagemgm/src/vhdx/vhdxregiontablewrapper.h"

namespace VIM::VHDX {

class RegionTableComposite : public IRegionTableWrapper {
 public:
  RegionTableComposite(OMVL::CMemoryManager* mm, OMVL::CLog* log);
  ~RegionTableComposite() override;
  // Without create, loads and checks both copies; fileSize bounds the
  // regions. With create, both start empty.
  uint32_t Init(ImFile* file, bool create, uint64_t fileSize);
  // The entry of a region, equal in both copies (VIM_E_INVALID_IMAGE when
  // they differ); the entry of copy 0.
  uint32_t GetRegionLocation(const GuidBytes& region, RegionTableEntry* out) override;
  uint32_t GetExistedRegionsTypes(GuidBytes* regions, uint32_t capacity, uint32_t* count) override;
  uint32_t SetRegionLocation(const GuidBytes& region, const RegionTableEntry& entry) override;
  void EmptyTable() override;
  uint32_t Flush() override;
  uint32_t TraceInfo() override;

  // Whether Init found one copy damaged and the other sound.
  bool HasDamagedCopy() const { return m_damaged >= 0; }
  // Rewrites a damaged copy from the sound one and flushes the file, so
  // both copies are whole again; nothing to do without a damaged copy.
  uint32_t TryToRestore();

 private:
  // What a lookup reads: both copies, or the sound one alone.
  bool Serves(int copy) const { return m_damaged != copy; }
  // The checks that need the file's size and the known regions.
  uint32_t CheckRegions(const RegionTableProxy& proxy, uint64_t fileSize);
  uint32_t LoadCopy(int copy, bool create, uint64_t fileSize);

  RegionTableProxy* m_proxy[2] = {nullptr, nullptr};
  ImFile* m_file = nullptr;
  uint64_t m_fileSize = 0;
  int m_damaged = -1;
};

}  // namespace VIM::VHDX
