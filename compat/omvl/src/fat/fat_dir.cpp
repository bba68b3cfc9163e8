// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_dir.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

// Reads a FAT folder into one contiguous byte array of slots, groups the slots into named items,
// and turns changes to them into device writes. Load fills the array and discards the name index,
// which the next lookup rebuilds from Items(). An add plans its slots with MakeSet, finds room
// with FindFree, moves the end mark in memory with EndBehind and stores through StoreEnded; a
// removal goes straight to Store. The index, inUseBelow_ and diskEnd_ all describe the slot bytes,
// so code that alters those bytes has to keep them in step.
uint32_t Dir::Load(uint32_t cluster, bool tolerant) {
  const Geometry& g = vol_.geo();
  cluster_ = cluster;
  clusters_.clear();
  clusterAt_.clear();
  data_.clear();
  inUseBelow_ = 0;
  diskEnd_ = SIZE_MAX;
  index_.reset();
  // Cluster 0 stands for the root. On FAT12/16 that is a fixed area outside the cluster chains; on
  // FAT32 it is an ordinary chain from g.rootCluster, though cluster_ stays 0.
  fixed_ = cluster == 0 && !g.fat32();
  if (fixed_) {
    data_.assign(size_t(g.rootEntries) * kDirEntrySize, 0);
    return vol_.dev().read(g.rootDirOffset(), data_.data(), data_.size());
  }
  uint32_t first = cluster == 0 ? g.rootCluster : cluster;
  const size_t limit = kMaxDirBytes / g.clusterSize;
  // Followed by hand: a chain that loops back stops where it repeats, so
  // a tolerant load never shows the same entries twice.
  bool ok = true;
  std::unordered_set<uint32_t> seen;
  FatTable& fat = vol_.table();
  for (uint32_t c = first;;) {
    // The insert comes last, so only a valid cluster within the size limit enters `seen`. A bad
    // number, an overlong chain and a repeat all end the walk alike.
    if (!g.validCluster(c) || clusters_.size() >= limit || !seen.insert(c).second) {
      ok = false;
      break;
    }
    clusterAt_[c] = clusters_.size();
    clusters_.push_back(c);
    uint32_t next = fat.Get(c);
    if (fat.IsEnd(next)) break;
    c = next;
  }
  if (!ok && !tolerant) return OMVL_E_BAD_STATE;
  // Reached with an invalid first cluster even when tolerant: there is no valid part to show.
  if (clusters_.empty()) return OMVL_E_BAD_STATE;
  data_.assign(clusters_.size() * size_t(g.clusterSize), 0);
  // Neighbouring clusters are read in one request: a chain 5, 6, 7, 9 takes two reads, one of
  // three clusters and one of a single cluster.
  size_t i = 0;
  while (i < clusters_.size()) {
    size_t j = i + 1;
    while (j < clusters_.size() && clusters_[j] == clusters_[j - 1] + 1) ++j;
    uint32_t rc = vol_.dev().read(g.clusterOffset(clusters_[i]), &data_[i * g.clusterSize],
                                  (j - i) * g.clusterSize);
    if (rc) return rc;
    i = j;
  }
  return 0;
}

// Slots adjacent in memory may lie far apart on disk, so a chained slot goes through clusters_.
// With 4096-byte clusters, slot 130 is byte 4160: 64 bytes into the cluster at place 1.
uint64_t Dir::SlotOffset(size_t i) const {
  const Geometry& g = vol_.geo();
  uint64_t byte = uint64_t(i) * kDirEntrySize;
  if (fixed_) return g.rootDirOffset() + byte;
  return g.clusterOffset(clusters_[byte / g.clusterSize]) + byte % g.clusterSize;
}

uint32_t Dir::WriteSlots(size_t first, size_t count) {
  index_.reset();  // the slots were changed by hand
  return StoreEnded(first, count);
}

// Must run before the new slots are copied in, since it looks for the old end mark in the bytes
// they will replace. A range without the mark only reuses freed slots and needs nothing behind it.
size_t Dir::EndBehind(size_t first, size_t count) {
  const Dir& self = *this;  // reading slots leaves the index as it is
  size_t end = first;
  while (end < first + count && self.slot(end)[0] != SLOT_END) ++end;
  if (end == first + count) return count;
  // Only the first move is recorded: after several Place calls the disk still ends where it did
  // before the first of them.
  if (diskEnd_ == SIZE_MAX) diskEnd_ = end;
  const size_t after = first + count;
  if (after >= slotCount()) return count;  // the folder's last slot: nothing lies behind it
  if (self.slot(after)[0] != SLOT_END) std::memset(&data_[after * kDirEntrySize], 0, kDirEntrySize);
  return count + 1;
}

// Takes diskEnd_ and clears it at once, so one recorded end mark steers one store only.
uint32_t Dir::StoreEnded(size_t first, size_t count) {
  const size_t end = diskEnd_;
  diskEnd_ = SIZE_MAX;
  if (end == SIZE_MAX || end < first || end >= first + count) return Store(first, count);
  // Finds the first slot outside the old end's write unit. With 16 slots to a unit, an end at 14
  // and slots 14 to 17 to store, `behind` becomes 16: slots 16 and 17 are written and flushed
  // first, while the disk's mark at 14 still hides them, then 14 and 15.
  size_t behind = end + 1;
  while (behind < first + count && WriteUnit(behind) == WriteUnit(end)) ++behind;
  if (behind < first + count) {
    uint32_t rc = Store(behind, first + count - behind);
    if (!rc) rc = vol_.dev().flush();
    if (rc) return rc;
  }
  return Store(first, behind - first);
}

uint32_t Dir::Store(size_t first, size_t count) {
  if (!vol_.writable()) return OMVL_E_ACCESS_DENIED;
  const Geometry& g = vol_.geo();
  // Another copy of this folder the volume keeps no longer matches the disk.
  vol_.FolderWritten(*this);
  size_t end = first + count;
  while (first < end) {
    size_t stop = end;
    // One write may not cross a cluster boundary, as the next cluster of the chain can be
    // anywhere. With 128 slots per cluster, slots 120 to 135 go out as 120 to 127 and 128 to 135.
    // The fixed root is contiguous and needs no split.
    if (!fixed_) {
      size_t perCluster = g.clusterSize / kDirEntrySize;
      size_t clusterEnd = (first / perCluster + 1) * perCluster;
      if (clusterEnd < stop) stop = clusterEnd;
    }
    uint32_t rc = vol_.dev().write(SlotOffset(first), &data_[first * kDirEntrySize],
                                   (stop - first) * kDirEntrySize);
    if (rc) {
      // Memory now differs from the disk: this copy is read again next time.
      vol_.DropFolder(*this);
      return rc;
    }
    first = stop;
  }
  return 0;
}

// The reverse of SlotOffset: turns a device offset into a place in data_ and updates memory only,
// as the device already has the entry.
bool Dir::TakeEntry(uint64_t offset, const RawDirEntry& entry) {
  const Geometry& g = vol_.geo();
  size_t byte = 0;
  if (fixed_) {
    if (offset < g.rootDirOffset()) return false;
    byte = size_t(offset - g.rootDirOffset());
  } else {
    if (offset < g.dataOffset()) return false;
    const uint64_t rel = offset - g.dataOffset();
    // Data clusters are numbered from 2. With 4096-byte clusters, rel 8256 is cluster 4, byte 64;
    // clusterAt_ then tells where that cluster sits in this folder, if at all.
    auto it = clusterAt_.find(uint32_t(rel / g.clusterSize + 2));
    if (it == clusterAt_.end()) return false;
    byte = it->second * size_t(g.clusterSize) + size_t(rel % g.clusterSize);
  }
  if (byte % kDirEntrySize || byte + kDirEntrySize > data_.size()) return false;
  uint8_t* s = &data_[byte];
  // Names, case flags and kinds are what the index knows of an entry.
  if (std::memcmp(s, &entry, 13) != 0) index_.reset();
  std::memcpy(s, &entry, sizeof entry);
  return true;
}

namespace {

// The 13 UTF-16 units of a long-name slot are little-endian and split into three groups, around
// the attribute, checksum and cluster fields that a short entry has at the same places.
void LfnUnits(const uint8_t* s, char16_t out[13]) {
  static const int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int k = 0; k < 13; ++k) out[k] = char16_t(s[kPos[k]] | (s[kPos[k] + 1] << 8));
}

void PutLfnUnits(uint8_t* s, const char16_t in[13]) {
  static const int kPos[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (int k = 0; k < 13; ++k) {
    s[kPos[k]] = uint8_t(in[k]);
    s[kPos[k] + 1] = uint8_t(in[k] >> 8);
  }
}

}  // namespace

// One pass with at most one long name pending. A name stored in three parts comes as the slot
// marked LFN_LAST with order 3, then 2, then 1, then its short entry; a break in that sequence
// turns the gathered slots into orphans.
std::vector<DirItem> Dir::Items(std::vector<OrphanRun>* orphans) const {
  std::vector<DirItem> items;
  // The long name being gathered, slot by slot from its last part.
  bool pending = false;
  size_t pendStart = 0;
  uint8_t pendSum = 0, nextOrder = 0, parts = 0;
  char16_t units[20 * 13];
  // Adjacent orphans are merged, so slots reported one at a time still come out as one run.
  auto orphan = [&](size_t first, size_t count) {
    if (orphans && count) {
      if (!orphans->empty() && orphans->back().first + orphans->back().count == first)
        orphans->back().count += count;
      else
        orphans->push_back({first, count});
    }
  };
  auto drop = [&](size_t upTo) {
    if (pending) orphan(pendStart, upTo - pendStart);
    pending = false;
  };
  size_t n = slotCount();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* s = slot(i);
    if (s[0] == SLOT_END) {
      drop(i);
      break;
    }
    if (s[0] == SLOT_FREE) {
      drop(i);
      continue;
    }
    if ((s[11] & 0x3F) == ATTR_LFN) {
      uint8_t order = s[0];
      if (order & LFN_LAST) {
        drop(i);
        uint8_t count = order & 0x3F;
        if (count == 0 || count > 20) {
          orphan(i, 1);
          continue;
        }
        pending = true;
        pendStart = i;
        pendSum = s[13];
        parts = count;
        nextOrder = count;
        std::fill(std::begin(units), std::end(units), 0xFFFF);
      } else if (!pending || order != nextOrder || s[13] != pendSum) {
        drop(i);
        orphan(i, 1);
        continue;
      }
      // Parts arrive last first but land in reading order: order 3 fills units 26 to 38, order 1
      // fills 0 to 12.
      LfnUnits(s, &units[(nextOrder - 1) * 13]);
      --nextOrder;
      continue;
    }
    DirItem item;
    std::memcpy(&item.entry, s, sizeof item.entry);
    item.shortSlot = i;
    item.firstSlot = i;
    // The long name belongs to this entry only if its parts are complete and carry the checksum of
    // this short name. Otherwise the entry is shown by its short name and drop() below reports the
    // parts as orphans.
    if (pending && nextOrder == 0 && LfnChecksum(s) == pendSum) {
      std::u16string name;
      for (size_t k = 0; k < size_t(parts) * 13 && units[k] != 0 && units[k] != 0xFFFF; ++k)
        name.push_back(units[k]);
      if (!name.empty() && name.size() <= kMaxNameUnits) {
        item.name = name;
        item.hasLongName = true;
        item.firstSlot = pendStart;
        pending = false;
      }
    }
    drop(i);
    if (!item.hasLongName) item.name = ShortNameToUnicode(item.entry.name, item.entry.ntCase);
    items.push_back(item);
  }
  return items;
}

namespace {

// A name as names compare in a folder: without regard to case.
std::u16string Folded(const std::u16string& name) {
  std::u16string out(name);
  for (char16_t& c : out) c = UpCase(c);
  return out;
}

std::string ShortKey(const uint8_t raw[11]) {
  return std::string(reinterpret_cast<const char*>(raw), 11);
}

}  // namespace

Dir::Index& Dir::Names() const {
  if (!index_) {
    index_ = std::make_unique<Index>();
    for (const DirItem& item : Items()) IndexItem(*index_, item);
  }
  return *index_;
}

// Dot entries and labels are filed by slot and by short name, so ItemAt finds them and new short
// names avoid theirs, but they stay out of byName and Find never returns them. Other items answer
// to both the shown and the plain short name.
void Dir::IndexItem(Index& index, const DirItem& item) const {
  index.bySlot[item.shortSlot] = {item.firstSlot, item.name, item.hasLongName};
  index.shortNames.emplace(ShortKey(item.entry.name), item.shortSlot);
  if (item.isDot() || item.isLabel()) return;
  std::u16string shown = Folded(item.name);
  std::u16string plain = Folded(ShortNameToUnicode(item.entry.name, 0));
  index.byName.emplace(shown, item.shortSlot);
  if (plain != shown) index.byName.emplace(plain, item.shortSlot);
}

// Rebuilds the item's keys from its slot bytes, so it has to run before those bytes are
// overwritten or freed. It reads data_ directly because the non-const slot() would discard the
// index.
void Dir::UnindexItem(size_t shortSlot) {
  if (!index_) return;
  auto named = index_->bySlot.find(shortSlot);
  if (named == index_->bySlot.end()) return;
  // Only the keys this item was filed under are searched.
  const uint8_t* s = &data_[shortSlot * kDirEntrySize];
  // Different items can share a key, so only the pairs pointing at this slot are erased.
  auto dropKey = [&](auto& map, const auto& key) {
    auto [a, b] = map.equal_range(key);
    while (a != b) a = a->second == shortSlot ? map.erase(a) : std::next(a);
  };
  dropKey(index_->shortNames, ShortKey(s));
  dropKey(index_->byName, Folded(named->second.name));
  dropKey(index_->byName, Folded(ShortNameToUnicode(s, 0)));
  index_->bySlot.erase(named);
  index_->tailFrom.clear();  // a lower tail may be free now
}

// The short entry is copied from the slot, not from the index, so a size or cluster taken in by
// TakeEntry shows up without a rebuild.
DirItem Dir::MakeItem(size_t shortSlot, const Index::Named& named) const {
  DirItem item;
  std::memcpy(&item.entry, slot(shortSlot), sizeof item.entry);
  item.shortSlot = shortSlot;
  item.firstSlot = named.firstSlot;
  item.name = named.name;
  item.hasLongName = named.hasLongName;
  return item;
}

bool Dir::Find(const std::u16string& name, DirItem* out) const {
  const Index& index = Names();
  // The first in the folder's order, as a reader going through it sees.
  auto [a, b] = index.byName.equal_range(Folded(name));
  size_t best = SIZE_MAX;
  for (; a != b; ++a) best = std::min(best, a->second);
  if (best == SIZE_MAX) return false;
  if (out) *out = MakeItem(best, index.bySlot.at(best));
  return true;
}

DirItem Dir::ItemAt(size_t shortSlot) const {
  const Index& index = Names();
  auto it = index.bySlot.find(shortSlot);
  return it == index.bySlot.end() ? DirItem{} : MakeItem(shortSlot, it->second);
}

bool Dir::ShortNameUsed(const uint8_t raw[11], size_t ignore) const {
  auto [a, b] = Names().shortNames.equal_range(ShortKey(raw));
  for (; a != b; ++a)
    if (a->second != ignore) return true;
  return false;
}

bool Dir::FreeTail(const uint8_t basis[11], size_t ignore, uint8_t out[11]) const {
  // The lowest tail n whose name "BASE~n" no entry holds. Names with tails
  // of one length share their base: tails below the point a search of
  // that group reached are still taken (entries only go through Remove,
  // which forgets these points), so the next search starts there. A
  // rename, which may free its own name, searches from 1.
  Index& index = Names();
  for (uint32_t group = 1; group <= 999999; group *= 10) {
    uint8_t name[11];
    if (!ApplyNumericTail(basis, group, name)) return false;
    const std::string key = ShortKey(name);
    uint32_t n = group;
    // Example: a search that hands out tail 6 stores 6. The next one starts there, finds it taken
    // by the add and returns 7; had the add failed, 6 would be offered again.
    if (ignore == SIZE_MAX) {
      auto reached = index.tailFrom.find(key);
      if (reached != index.tailFrom.end()) n = std::max(n, reached->second);
    }
    for (; n < group * 10 && n <= 999999; ++n) {
      if (!ApplyNumericTail(basis, n, out)) return false;
      if (ShortNameUsed(out, ignore)) continue;
      if (ignore == SIZE_MAX) index.tailFrom[key] = n;  // taken by the add unless it fails
      return true;
    }
    // The whole group is taken: storing 10 for tails 1 to 9 makes the next search skip straight to
    // two-digit tails.
    if (ignore == SIZE_MAX) index.tailFrom[key] = group * 10;
  }
  return false;
}

bool Dir::ChangesNeighbours(size_t first) const {
  if (first == 0) return false;
  const uint8_t* before = slot(first - 1);
  return before[0] != SLOT_FREE && before[0] != SLOT_END && (before[11] & 0x3F) == ATTR_LFN;
}

// Memory grows only after the device work has succeeded. The new cluster must hold zeros, because
// a zero first byte is the end mark and old contents would read as entries.
uint32_t Dir::Grow() {
  if (fixed_) return OMVL_E_NO_SPACE;
  const Geometry& g = vol_.geo();
  if (data_.size() + g.clusterSize > kMaxDirBytes) return OMVL_E_NO_SPACE;
  std::vector<uint32_t> added;
  uint32_t rc = vol_.Allocate(1, clusters_.back(), &added);
  if (rc) return rc;
  rc = vol_.ZeroClusters(added);
  if (!rc) rc = vol_.FlushMeta();
  if (rc) {
    // The chain already names the new cluster: read it again next time.
    vol_.DropFolder(*this);
    return rc;
  }
  clusterAt_[added[0]] = clusters_.size();
  clusters_.push_back(added[0]);
  data_.resize(data_.size() + g.clusterSize, 0);
  return 0;
}

// Finds `count` free slots in a row. Everything from the end mark on counts as free, whatever its
// bytes. After Grow the scan repeats, so a run at the old end can continue into the new cluster.
uint32_t Dir::FindFree(size_t count, size_t* first) {
  for (;;) {
    size_t run = 0, start = 0;
    size_t n = slotCount();
    bool atEnd = false;
    for (size_t i = inUseBelow_; i < n; ++i) {
      uint8_t b = data_[i * kDirEntrySize];
      if (b == SLOT_END) atEnd = true;
      if (atEnd || b == SLOT_FREE) {
        if (run == 0) start = i;
        if (++run == count) {
          *first = start;
          return 0;
        }
      } else {
        run = 0;
        // Advances only across an unbroken stretch of used slots; the first free slot stops it,
        // which keeps every slot below inUseBelow_ in use.
        if (i == inUseBelow_) ++inUseBelow_;
      }
    }
    uint32_t rc = Grow();
    if (rc) return rc;
  }
}

// Builds the slots in a buffer and changes neither folder nor disk, so a refused name leaves
// nothing to undo.
uint32_t Dir::MakeSet(const std::u16string& name, const RawDirEntry& proto, size_t ignore,
                      EntrySet* set) const {
  if (!ValidLongName(name)) return OMVL_E_BAD_PARAMETER;
  auto used = [&](const uint8_t raw[11]) { return ShortNameUsed(raw, ignore); };
  ShortNamePlan plan = PlanShortName(name);
  // The name would fit a short entry but another entry holds it: this one gets a tailed short
  // name, and long-name slots then carry the name asked for.
  if (!plan.needTail && used(plan.raw)) {
    plan.needTail = true;
    plan.needLongName = true;
    plan.ntCase = 0;
  }
  uint8_t shortName[11];
  std::memcpy(shortName, plan.raw, 11);
  if (plan.needTail && !FreeTail(plan.raw, ignore, shortName)) return OMVL_E_EXISTS;
  size_t longSlots = plan.needLongName ? (name.size() + kLfnChars - 1) / kLfnChars : 0;

  RawDirEntry e = proto;
  std::memcpy(e.name, shortName, 11);
  e.ntCase = plan.needLongName ? 0 : plan.ntCase;
  // Taken from the final short name, tail included; Items() rejects long-name slots whose checksum
  // differs.
  uint8_t sum = LfnChecksum(shortName);
  set->slots.assign((longSlots + 1) * kDirEntrySize, 0);
  for (size_t k = 0; k < longSlots; ++k) {
    size_t order = longSlots - k;
    uint8_t* s = &set->slots[k * kDirEntrySize];
    s[0] = uint8_t(order | (k == 0 ? LFN_LAST : 0));
    s[11] = ATTR_LFN;
    s[13] = sum;
    char16_t part[13];
    for (size_t u = 0; u < 13; ++u) {
      size_t at = (order - 1) * 13 + u;
      // The name ends with one zero unit and 0xFFFF fills the rest. A 14-unit name puts its last
      // unit, a zero and eleven fillers in the second part; a 13-unit name fills its slot with no
      // terminator.
      part[u] = at < name.size() ? name[at] : at == name.size() ? char16_t(0) : char16_t(0xFFFF);
    }
    PutLfnUnits(s, part);
  }
  std::memcpy(&set->slots[longSlots * kDirEntrySize], &e, sizeof e);
  set->entry = e;
  set->hasLongName = plan.needLongName;
  set->shown = plan.needLongName ? name : ShortNameToUnicode(e.name, e.ntCase);
  return 0;
}

uint32_t Dir::Add(const std::u16string& name, const RawDirEntry& proto, DirItem* added,
                  size_t ignore) {
  EntrySet set;
  uint32_t rc = MakeSet(name, proto, ignore, &set);
  if (rc) return rc;
  const size_t count = set.count();
  size_t first = 0;
  if ((rc = FindFree(count, &first))) return rc;
  const bool rebuild = ChangesNeighbours(first);
  const size_t stored = EndBehind(first, count);
  // Raw() rather than slot(), which would discard the index that is extended below.
  std::memcpy(Raw(first), set.slots.data(), set.slots.size());
  if ((rc = StoreEnded(first, stored))) return rc;
  DirItem item;
  item.entry = set.entry;
  item.firstSlot = first;
  item.shortSlot = first + count - 1;
  item.hasLongName = set.hasLongName;
  item.name = set.shown;
  if (rebuild) {
    index_.reset();
  } else if (index_) {
    IndexItem(*index_, item);
  }
  if (added) *added = item;
  return 0;
}

// The count from EndBehind is not needed here: diskEnd_ remembers the disk's mark until a store.
// With the end at 5, three calls fill 5 to 7 and end the folder at 8, while diskEnd_ stays 5.
uint32_t Dir::Place(const RawDirEntry& entry, size_t* slotIndex) {
  size_t first = 0;
  uint32_t rc = FindFree(1, &first);
  if (rc) return rc;
  index_.reset();
  EndBehind(first, 1);
  std::memcpy(&data_[first * kDirEntrySize], &entry, sizeof entry);
  *slotIndex = first;
  return 0;
}

uint32_t Dir::AddRaw(const RawDirEntry& entry, size_t* slotIndex) {
  size_t first = 0;
  uint32_t rc = Place(entry, &first);
  if (rc) return rc;
  // When the entry took the end mark, the new mark behind it must be stored too, unless the entry
  // sits in the folder's last slot.
  const bool ended = diskEnd_ != SIZE_MAX && first + 1 < slotCount();
  if ((rc = StoreEnded(first, ended ? 2 : 1))) return rc;
  if (slotIndex) *slotIndex = first;
  return 0;
}

uint32_t Dir::Remove(const DirItem& item) {
  // Freeing one item's slots changes how no other slot reads.
  UnindexItem(item.shortSlot);
  // Raw() also lowers inUseBelow_, so the next search sees the freed slots. The end mark does not
  // move, so a plain Store is enough.
  for (size_t i = item.firstSlot; i <= item.shortSlot; ++i) Raw(i)[0] = SLOT_FREE;
  return Store(item.firstSlot, item.shortSlot - item.firstSlot + 1);
}

}  // namespace omvl::fat
