// SPDX-License-Identifier: GPL-2.0-or-later
// What the VHDX disk asks of a region table: where a region lies, which
// regions there are, a region added or moved, and the table written back.
// RegionTableProxy serves one copy, RegionTableComposite both.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

class IRegionTableWrapper : public ImBase {
 public:
  using ImBase::ImBase;
  // The entry of a region; VIM_E_CANNOT_OPEN when the table does not list
  // it.
  virtual uint32_t GetRegionLocation(const GuidBytes& region, RegionTableEntry* out) = 0;
  // *count: the number of entries; up to capacity of their region GUIDs go
  // to regions (which may be null).
  virtual uint32_t GetExistedRegionsTypes(GuidBytes* regions, uint32_t capacity,
                                          uint32_t* count) = 0;
  // In memory only, until Flush. The region is the key: the GUID inside
  // the entry is not read.
  virtual uint32_t SetRegionLocation(const GuidBytes& region, const RegionTableEntry& entry) = 0;
  virtual void EmptyTable() = 0;
  virtual uint32_t Flush() = 0;
  virtual uint32_t TraceInfo() = 0;
};

}  // namespace VIM::VHDX
