// SPDX-License-Identifier: GPL-2.0-or-later
// The file allocation table, held in memory as the bytes of one copy.
// Changes mark their sectors, and Flush writes those sectors into every
// copy, so the copies stay alike.
#pragma once
#include <cstdint>
#include <vector>

#include "compat/omvl/src/fat/fat_geometry.h"

namespace omvl {
class BlockDev;
}

namespace omvl::fat {

class FatTable {
 public:
  // Reads FAT copy `copy` of the volume whole.
  uint32_t Load(const BlockDev& dev, const Geometry& g, uint32_t copy);
  // An empty table (every entry free) for a volume of geometry `g`: the
  // larger FAT a grow builds before it writes it.
  uint32_t Blank(const Geometry& g);
  // Reads another copy into `bytes` (for comparing copies).
  static uint32_t ReadCopy(const BlockDev& dev, const Geometry& g, uint32_t copy,
                           std::vector<uint8_t>* bytes);

  // The entry of a cluster; FAT32 entries without their top four bits.
  uint32_t Get(uint32_t cluster) const;
  // Sets an entry; FAT32 keeps the top four bits that are on disk.
  void Set(uint32_t cluster, uint32_t value);

  uint32_t EndMark() const { return endMark_; }
  uint32_t BadMark() const { return badMark_; }
  bool IsEnd(uint32_t value) const { return value >= (endMark_ & ~7u); }
  bool IsBad(uint32_t value) const { return value == badMark_; }
  // Entries that fit the loaded bytes.
  uint64_t Capacity() const { return capacity_; }

  // Writes the changed sectors into all copies (only the active one when
  // FAT32 mirroring is off); `all` writes every sector.
  uint32_t Flush(BlockDev& dev, bool all = false);
  bool Dirty() const { return anyDirty_; }
  // Takes the geometry of a resized volume; the table's bytes stay.
  void SetGeometry(const Geometry& g) { g_ = g; }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  // Takes the geometry and the marks of its type for the bytes held.
  uint32_t Init(const Geometry& g);
  void MarkDirty(uint64_t byteOffset);

  Geometry g_;
  std::vector<uint8_t> bytes_;
  std::vector<bool> dirty_;  // one per sector
  bool anyDirty_ = false;
  uint32_t endMark_ = 0, badMark_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace omvl::fat
