// SPDX-License-Identifier: GPL-2.0-or-later
// One folder of a FAT volume, held in memory as its slots of 32 bytes:
// the fixed root area of FAT12/16 or the clusters of a folder's chain.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/src/fat/fat_layout.h"

namespace omvl::fat {

class FatVolume;

// A short entry together with the long name stored in front of it.
struct DirItem {
  std::u16string name;  // the long name, or the short name as shown
  bool hasLongName = false;
  size_t firstSlot = 0;  // the first long-name slot, or the short entry
  size_t shortSlot = 0;
  RawDirEntry entry{};
  bool isLabel() const { return (entry.attr & ATTR_LABEL) && !(entry.attr & ATTR_DIR); }
  bool isDot() const { return entry.name[0] == '.'; }
  bool isDir() const { return (entry.attr & ATTR_DIR) != 0; }
};

// Long-name slots that no short entry owns.
struct OrphanRun {
  size_t first = 0, count = 0;
};

class Dir {
 public:
  explicit Dir(FatVolume& vol) : vol_(vol) {}

  // Loads the folder whose chain starts at `cluster` (0: the root). With
  // `tolerant`, a broken chain loads as far as it is valid; otherwise it
  // is refused with OMVL_E_BAD_STATE.
  uint32_t Load(uint32_t cluster, bool tolerant = false);

  uint32_t cluster() const { return cluster_; }  // 0 for the root
  bool fixedRoot() const { return fixed_; }
  const std::vector<uint32_t>& clusters() const { return clusters_; }
  size_t slotCount() const { return data_.size() / kDirEntrySize; }
  uint8_t* slot(size_t i) {
    if (i < inUseBelow_) inUseBelow_ = i;  // the caller may free it
    return &data_[i * kDirEntrySize];
  }
  const uint8_t* slot(size_t i) const { return &data_[i * kDirEntrySize]; }
  uint64_t SlotOffset(size_t i) const;
  // Writes slots [first, first + count) to the device.
  uint32_t WriteSlots(size_t first, size_t count);

  std::vector<DirItem> Items(std::vector<OrphanRun>* orphans = nullptr) const;
  // The entry of that name (long or short, any case), not "." or ".." nor
  // the label.
  bool Find(const std::u16string& name, DirItem* item) const;
  DirItem ItemAt(size_t shortSlot) const;

  // Adds an entry of the given name; `proto` gives everything but the
  // name. `ignore` (a slot or SIZE_MAX) is an entry whose short name may be
  // reused. The item added is returned in `added`.
  uint32_t Add(const std::u16string& name, const RawDirEntry& proto, DirItem* added,
               size_t ignore = SIZE_MAX);
  // Adds one short entry as it is (labels, "." and "..").
  uint32_t AddRaw(const RawDirEntry& entry, size_t* slotIndex);
  // Puts one short entry as it is into a free slot in memory only, growing
  // the folder when it is full; WriteSlots stores it. Many entries added
  // so cost no more each than one.
  uint32_t Place(const RawDirEntry& entry, size_t* slotIndex);
  uint32_t Remove(const DirItem& item);

 private:
  uint32_t FindFree(size_t count, size_t* first);
  uint32_t Grow();

  FatVolume& vol_;
  uint32_t cluster_ = 0;
  bool fixed_ = false;
  std::vector<uint32_t> clusters_;
  std::vector<uint8_t> data_;
  // Every slot below this one is in use, so a search for free slots
  // starts here.
  size_t inUseBelow_ = 0;
};

}  // namespace omvl::fat
