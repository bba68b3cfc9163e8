// SPDX-License-Identifier: GPL-2.0-or-later
// One folder of a FAT volume, held in memory as its slots of 32 bytes:
// the fixed root area of FAT12/16 or the clusters of a folder's chain.
//
// The memory copy is the folder as it is on disk: every change is written
// through at once (so the order of writes after a crash is what the
// volume's header says), and a folder the volume keeps open (its folder
// cache) is told of every write made around it. Names are found through an
// index built on the first search and kept up to date by Add and Remove,
// so adding or finding one entry costs what that entry touches.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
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

// The slots an entry takes under one name: its long-name slots, when the
// short name cannot show the name, then the short entry.
struct EntrySet {
  std::vector<uint8_t> slots;  // kDirEntrySize bytes each, the short entry last
  RawDirEntry entry{};
  std::u16string shown;  // the name as the folder shows it
  bool hasLongName = false;
  size_t count() const { return slots.size() / kDirEntrySize; }
};

// Whether a rename could stay within the sector of the entry's short entry.
enum class InSector { Renamed, NoRoom };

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
  // A slot to change by hand; WriteSlots then stores it.
  uint8_t* slot(size_t i) {
    index_.reset();  // the caller may rename or free it
    return Raw(i);
  }
  const uint8_t* slot(size_t i) const { return &data_[i * kDirEntrySize]; }
  uint64_t SlotOffset(size_t i) const;
  // Writes slots [first, first + count) to the device.
  uint32_t WriteSlots(size_t first, size_t count);
  // Takes in a short entry the volume wrote at device offset `offset`
  // around this copy; false when the offset is not one of its slots.
  bool TakeEntry(uint64_t offset, const RawDirEntry& entry);

  std::vector<DirItem> Items(std::vector<OrphanRun>* orphans = nullptr) const;
  // The entry of that name (long or short, any case), not "." or ".." nor
  // the label.
  bool Find(const std::u16string& name, DirItem* out) const;
  DirItem ItemAt(size_t shortSlot) const;

  // Adds an entry of the given name; `proto` gives everything but the
  // name. `ignore` (a slot or SIZE_MAX) is an entry whose short name may be
  // reused. The item added is returned in `added`.
  uint32_t Add(const std::u16string& name, const RawDirEntry& proto, DirItem* added,
               size_t ignore = SIZE_MAX);
  // Adds one short entry as it is (labels, "." and "..").
  uint32_t AddRaw(const RawDirEntry& entry, size_t* slotIndex);
  // Puts one short entry as it is into a free slot in memory only, growing
  // the folder when it is full; WriteSlots stores it, with the slot behind
  // it when that became the end mark. Many entries added so cost no more
  // each than one.
  uint32_t Place(const RawDirEntry& entry, size_t* slotIndex);
  uint32_t Remove(const DirItem& item);
  // Gives `item` the name `name` with its new short entry in the sector
  // that holds its old one, so that one sector write moves the entry
  // from the old name to the new (fat_rename.cpp). NoRoom, with nothing
  // written, when the new slots do not fit there.
  uint32_t RenameInSector(const DirItem& item, const std::u16string& name, DirItem* renamed,
                          InSector* outcome);

 private:
  // The items by name, as Items() shows them.
  struct Index {
    struct Named {
      size_t firstSlot;
      std::u16string name;
      bool hasLongName;
    };
    std::map<size_t, Named> bySlot;  // every item, by its short slot
    // Names folded to upper case (the long or shown name and the short
    // name), not "." or ".." nor the label -> short slots.
    std::unordered_multimap<std::u16string, size_t> byName;
    // The 11 bytes of every short name -> short slots.
    std::unordered_multimap<std::string, size_t> shortNames;
    // The first name of a group of tails of one length ("BASE~1",
    // "BAS~10", ...) -> where the last search of that group stopped: every
    // tail of the group below it is taken.
    std::unordered_map<std::string, uint32_t> tailFrom;
  };
  uint8_t* Raw(size_t i) {
    if (i < inUseBelow_) inUseBelow_ = i;  // the caller may free it
    return &data_[i * kDirEntrySize];
  }
  Index& Names() const;
  void IndexItem(Index& index, const DirItem& item) const;
  void UnindexItem(size_t shortSlot);
  DirItem MakeItem(size_t shortSlot, const Index::Named& named) const;
  bool ShortNameUsed(const uint8_t raw[11], size_t ignore) const;
  // The slots of an entry named `name`; `proto` gives everything but the
  // name, `ignore` is as for Add.
  uint32_t MakeSet(const std::u16string& name, const RawDirEntry& proto, size_t ignore,
                   EntrySet* set) const;
  // Which of the disk's write units (sectors) holds slot i.
  uint64_t WriteUnit(size_t i) const;
  // The short slot where a set of `count` slots replacing `item` ends,
  // in the sector of its short entry; false when there is no room.
  bool RoomInSector(const DirItem& item, size_t count, size_t* last) const;
  // The basis with the lowest numeric tail no entry but `ignore` holds.
  bool FreeTail(const uint8_t basis[11], size_t ignore, uint8_t out[11]) const;
  // Whether writing items from `first` on can change how slots around it
  // read (an orphaned long-name part before it): the index is then
  // rebuilt.
  bool ChangesNeighbours(size_t first) const;
  // When [first, first + count) takes the end mark, ends the folder again
  // in the slot behind them (in memory), so that whatever lies behind the
  // old end (stale slots of deleted entries) is never read as entries.
  // Answers how many slots from `first` are to be stored.
  size_t EndBehind(size_t first, size_t count);
  // Stores [first, first + count) where the end mark on disk may lie
  // among them: the write units behind the disk's end mark go first and
  // are made durable, so that no cut shows a slot the new end mark would
  // have hidden; then the rest, the old end's unit last of all.
  uint32_t StoreEnded(size_t first, size_t count);
  // Writes slots [first, first + count) and tells the volume.
  uint32_t Store(size_t first, size_t count);
  uint32_t FindFree(size_t count, size_t* first);
  uint32_t Grow();

  FatVolume& vol_;
  uint32_t cluster_ = 0;
  bool fixed_ = false;
  std::vector<uint32_t> clusters_;
  std::unordered_map<uint32_t, size_t> clusterAt_;  // cluster -> its place in clusters_
  std::vector<uint8_t> data_;
  // Every slot below this one is in use, so a search for free slots
  // starts here.
  size_t inUseBelow_ = 0;
  // The end mark the disk holds while memory has moved it (Place), or
  // SIZE_MAX.
  size_t diskEnd_ = SIZE_MAX;
  mutable std::unique_ptr<Index> index_;  // null until the first search
};

}  // namespace omvl::fat
