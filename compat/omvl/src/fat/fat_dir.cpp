// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/fat/fat_dir.h"

#include <cstring>
#include <set>
#include <unordered_set>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

uint32_t Dir::Load(uint32_t cluster, bool tolerant) {
  const Geometry& g = vol_.geo();
  cluster_ = cluster;
  clusters_.clear();
  data_.clear();
  inUseBelow_ = 0;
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
    if (!g.validCluster(c) || clusters_.size() >= limit || !seen.insert(c).second) {
      ok = false;
      break;
    }
    clusters_.push_back(c);
    uint32_t next = fat.Get(c);
    if (fat.IsEnd(next)) break;
    c = next;
  }
  if (!ok && !tolerant) return OMVL_E_BAD_STATE;
  if (clusters_.empty()) return OMVL_E_BAD_STATE;
  data_.assign(clusters_.size() * size_t(g.clusterSize), 0);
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

uint64_t Dir::SlotOffset(size_t i) const {
  const Geometry& g = vol_.geo();
  uint64_t byte = uint64_t(i) * kDirEntrySize;
  if (fixed_) return g.rootDirOffset() + byte;
  return g.clusterOffset(clusters_[byte / g.clusterSize]) + byte % g.clusterSize;
}

uint32_t Dir::WriteSlots(size_t first, size_t count) {
  if (!vol_.writable()) return OMVL_E_ACCESS_DENIED;
  const Geometry& g = vol_.geo();
  size_t end = first + count;
  while (first < end) {
    size_t stop = end;
    if (!fixed_) {
      size_t perCluster = g.clusterSize / kDirEntrySize;
      size_t clusterEnd = (first / perCluster + 1) * perCluster;
      if (clusterEnd < stop) stop = clusterEnd;
    }
    uint32_t rc = vol_.dev().write(SlotOffset(first), slot(first), (stop - first) * kDirEntrySize);
    if (rc) return rc;
    first = stop;
  }
  return 0;
}

namespace {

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

std::vector<DirItem> Dir::Items(std::vector<OrphanRun>* orphans) const {
  std::vector<DirItem> items;
  // The long name being gathered, slot by slot from its last part.
  bool pending = false;
  size_t pendStart = 0;
  uint8_t pendSum = 0, nextOrder = 0, parts = 0;
  char16_t units[20 * 13];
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
      LfnUnits(s, &units[(nextOrder - 1) * 13]);
      --nextOrder;
      continue;
    }
    DirItem item;
    std::memcpy(&item.entry, s, sizeof item.entry);
    item.shortSlot = i;
    item.firstSlot = i;
    if (pending && nextOrder == 0 && LfnChecksum(s) == pendSum) {
      std::u16string name;
      for (size_t k = 0; k < size_t(parts) * 13 && units[k] != 0 && units[k] != 0xFFFF; ++k) name.push_back(units[k]);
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

bool Dir::Find(const std::u16string& name, DirItem* out) const {
  for (const DirItem& item : Items()) {
    if (item.isDot() || item.isLabel()) continue;
    if (NamesEqual(item.name, name) || NamesEqual(ShortNameToUnicode(item.entry.name, 0), name)) {
      if (out) *out = item;
      return true;
    }
  }
  return false;
}

DirItem Dir::ItemAt(size_t shortSlot) const {
  for (const DirItem& item : Items())
    if (item.shortSlot == shortSlot) return item;
  return DirItem{};
}

uint32_t Dir::Grow() {
  if (fixed_) return OMVL_E_NO_SPACE;
  const Geometry& g = vol_.geo();
  if (data_.size() + g.clusterSize > kMaxDirBytes) return OMVL_E_NO_SPACE;
  std::vector<uint32_t> added;
  uint32_t rc = vol_.Allocate(1, clusters_.back(), &added);
  if (rc) return rc;
  if ((rc = vol_.ZeroClusters(added))) return rc;
  if ((rc = vol_.FlushMeta())) return rc;
  clusters_.push_back(added[0]);
  data_.resize(data_.size() + g.clusterSize, 0);
  return 0;
}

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
        if (i == inUseBelow_) ++inUseBelow_;
      }
    }
    uint32_t rc = Grow();
    if (rc) return rc;
  }
}

uint32_t Dir::Add(const std::u16string& name, const RawDirEntry& proto, DirItem* added,
                  size_t ignore) {
  if (!ValidLongName(name)) return OMVL_E_BAD_PARAMETER;
  std::set<std::string> taken;
  for (const DirItem& item : Items())
    if (item.shortSlot != ignore) taken.insert(std::string(reinterpret_cast<const char*>(item.entry.name), 11));
  auto used = [&](const uint8_t raw[11]) {
    return taken.count(std::string(reinterpret_cast<const char*>(raw), 11)) != 0;
  };
  ShortNamePlan plan = PlanShortName(name);
  if (!plan.needTail && used(plan.raw)) {
    plan.needTail = true;
    plan.needLongName = true;
    plan.ntCase = 0;
  }
  uint8_t shortName[11];
  std::memcpy(shortName, plan.raw, 11);
  if (plan.needTail) {
    bool found = false;
    for (uint32_t k = 1; k <= 999999 && !found; ++k) {
      if (!ApplyNumericTail(plan.raw, k, shortName)) break;
      found = !used(shortName);
    }
    if (!found) return OMVL_E_EXISTS;
  }
  size_t longSlots = plan.needLongName ? (name.size() + kLfnChars - 1) / kLfnChars : 0;
  size_t first = 0;
  uint32_t rc = FindFree(longSlots + 1, &first);
  if (rc) return rc;

  RawDirEntry e = proto;
  std::memcpy(e.name, shortName, 11);
  e.ntCase = plan.needLongName ? 0 : plan.ntCase;
  uint8_t sum = LfnChecksum(shortName);
  for (size_t k = 0; k < longSlots; ++k) {
    size_t order = longSlots - k;
    uint8_t* s = slot(first + k);
    std::memset(s, 0, kDirEntrySize);
    s[0] = uint8_t(order | (k == 0 ? LFN_LAST : 0));
    s[11] = ATTR_LFN;
    s[13] = sum;
    char16_t part[13];
    for (size_t u = 0; u < 13; ++u) {
      size_t at = (order - 1) * 13 + u;
      part[u] = at < name.size() ? name[at] : at == name.size() ? char16_t(0) : char16_t(0xFFFF);
    }
    PutLfnUnits(s, part);
  }
  std::memcpy(slot(first + longSlots), &e, sizeof e);
  if ((rc = WriteSlots(first, longSlots + 1))) return rc;
  if (added) {
    added->entry = e;
    added->firstSlot = first;
    added->shortSlot = first + longSlots;
    added->hasLongName = plan.needLongName;
    added->name = plan.needLongName ? name : ShortNameToUnicode(e.name, e.ntCase);
  }
  return 0;
}

uint32_t Dir::Place(const RawDirEntry& entry, size_t* slotIndex) {
  size_t first = 0;
  uint32_t rc = FindFree(1, &first);
  if (rc) return rc;
  std::memcpy(&data_[first * kDirEntrySize], &entry, sizeof entry);
  *slotIndex = first;
  return 0;
}

uint32_t Dir::AddRaw(const RawDirEntry& entry, size_t* slotIndex) {
  size_t first = 0;
  uint32_t rc = Place(entry, &first);
  if (rc) return rc;
  if ((rc = WriteSlots(first, 1))) return rc;
  if (slotIndex) *slotIndex = first;
  return 0;
}

uint32_t Dir::Remove(const DirItem& item) {
  for (size_t i = item.firstSlot; i <= item.shortSlot; ++i) slot(i)[0] = SLOT_FREE;
  return WriteSlots(item.firstSlot, item.shortSlot - item.firstSlot + 1);
}

}  // namespace omvl::fat
