// SPDX-License-Identifier: GPL-2.0-or-later
// One copy of the VHDX region table held in memory: loaded and checked
// whole (signature, entry count, checksum, every entry), searched in memory
// and written back entry by entry with a new checksum.
//
// The cache lists the entries in the reverse of their order in the file
// (each loaded entry goes to its front), and a flush writes them in cache
// order: a table loaded and flushed unchanged is written back reversed,
// which the format allows (a region is found by its GUID, not its place).
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_base.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxregiontablemanager.h"
#include "engine/imagemgm/src/vhdx/vhdxregiontablewrapper.h"

namespace VIM::VHDX {

class RegionTableProxy : public IRegionTableWrapper {
 public:
  RegionTableProxy(OMVL::CMemoryManager* mm, OMVL::CLog* log);
  ~RegionTableProxy() override;
  // Binds the copy at tableOffset: without create it is loaded and
  // checked (VIM_E_INVALID_IMAGE for a damaged copy, whose cache is then
  // not to be used), with create it starts empty.
  uint32_t Init(ImFile* file, uint64_t tableOffset, bool create);
  uint32_t GetRegionLocation(const GuidBytes& region, RegionTableEntry* out) override;
  uint32_t GetExistedRegionsTypes(GuidBytes* regions, uint32_t capacity, uint32_t* count) override;
  // Updates a listed region in place (its reserved flag bits cleared) or
  // lists a new one first.
  uint32_t SetRegionLocation(const GuidBytes& region, const RegionTableEntry& entry) override;
  void EmptyTable() override;
  uint32_t Flush() override;
  uint32_t TraceInfo() override;

  // Entry `index` in cache order, or null past the end.
  const RegionTableEntry* EntryAt(uint32_t index) const;
  // The raw copy, once bound.
  RegionTableManager* Manager() const { return m_manager; }

 private:
  struct Node {
    RegionTableEntry entry;
    OMVL::list_head link;
  };
  static Node* NodeOf(OMVL::list_head* link);
  static const Node* NodeOf(const OMVL::list_head* link);
  Node* Find(const GuidBytes& region) const;
  // A new node holding entry, at the front of the cache.
  uint32_t Push(const RegionTableEntry& entry);
  uint32_t Load();

  OMVL::list_head m_cache{};
  RegionTableManager* m_manager = nullptr;
};

}  // namespace VIM::VHDX
