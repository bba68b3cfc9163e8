// SPDX-License-Identifier: GPL-2.0-or-later
// Growing and shrinking a FAT volume in place.
//
// The FAT keeps its size and place, so the data area does not move: a
// grow is limited to what the FAT's sectors can address (a larger FAT
// would shift every cluster, which is refused as not supported), and a
// shrink first moves the clusters of the cut-off tail into free clusters
// below the new end.
//
// The moves are ordered so that every step leaves a consistent volume:
// the data is copied into clusters the FAT still calls free, the copies
// are chained, then the links that lead into the tail are switched over
// (chain links first, then the directory entries and the boot sector),
// and only then are the old clusters freed and the volume cut. A break
// before the links switch leaves the volume as it was; one in the middle
// of the switch leaves at worst clusters that a check finds lost and a
// ".." entry naming its parent's old copy, both of which the check
// repairs. No restart record is needed.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_check.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

// The smallest cluster count the type allows a volume to keep.
uint32_t FloorClusters(const Geometry& g) {
  switch (g.type) {
    case FatType::Fat12:
      return 1;
    case FatType::Fat16:
      return kMinClusters16;
    case FatType::Fat32:
      return std::min(kMinClusters32, g.clusterCount);
  }
  return 1;
}

// A 32-byte entry that names the first cluster of a chain: in a folder
// cluster (or the fixed root area when cluster is 0), or the FAT32 boot
// sector's root cluster.
struct Ref {
  uint32_t cluster = 0;
  uint32_t offset = 0;
  bool boot = false;
  uint32_t head = 0;
};

}  // namespace

class Resizer {
 public:
  Resizer(FatVolume& vol, Progress* progress) : v_(vol), g_(vol.g_), progress_(progress) {}

  uint32_t MinClusters(uint32_t* count) const;
  uint32_t Grow(uint64_t newTotal);
  uint32_t Shrink(uint64_t newTotal);

 private:
  uint32_t FindRefs(uint32_t limit, std::vector<Ref>* refs);
  uint32_t CopyData(const std::vector<std::pair<uint32_t, uint32_t>>& moves);
  uint32_t WriteRef(const Ref& r, uint32_t newHead,
                    const std::unordered_map<uint32_t, uint32_t>& map);
  uint32_t SetSize(uint64_t newTotal);
  bool Broken() const { return progress_ && progress_->broken(); }

  FatVolume& v_;
  Geometry& g_;
  Progress* progress_;
};

uint32_t Resizer::MinClusters(uint32_t* count) const {
  FatTable& fat = v_.fat_;
  uint32_t used = 0;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c) {
    uint32_t e = fat.Get(c);
    if (e != 0 && !fat.IsBad(e)) ++used;
  }
  // The first n clusters must hold every cluster in use, around the bad
  // ones among them.
  uint32_t n = 0, bad = 0;
  while (n < g_.clusterCount && n - bad < used) {
    if (fat.IsBad(fat.Get(n + 2))) ++bad;
    ++n;
  }
  n = std::max(n, FloorClusters(g_));
  *count = std::min(std::max(n, 1u), g_.clusterCount);
  return 0;
}

uint32_t Resizer::SetSize(uint64_t newTotal) {
  FatTable& fat = v_.fat_;
  uint32_t newCount = ClustersFor(g_, newTotal);
  // FAT entries past the last cluster must read as free, whatever a
  // shrink left there or the sectors held before a grow.
  for (uint64_t c = uint64_t(std::min(newCount, g_.clusterCount)) + 2; c < fat.Capacity(); ++c)
    if (fat.Get(uint32_t(c)) != 0) fat.Set(uint32_t(c), 0);
  uint32_t rc = fat.Flush(v_.dev());
  if (rc) return rc;
  const bool fat32 = g_.fat32();
  rc = v_.UpdateBoot([&](uint8_t* s) {
    if (!fat32 && newTotal < 65536) {
      le::put<uint16_t>(s + 19, uint16_t(newTotal));
      le::put<uint32_t>(s + 32, 0);
    } else {
      le::put<uint16_t>(s + 19, 0);
      le::put<uint32_t>(s + 32, uint32_t(newTotal));
    }
  });
  if (rc) return rc;
  g_.totalSectors = newTotal;
  g_.clusterCount = newCount;
  fat.SetGeometry(g_);
  v_.RecountFree();
  if (!g_.validCluster(v_.nextFree_)) v_.nextFree_ = 2;
  v_.fsInfoDirty_ = true;
  if ((rc = v_.FlushMeta())) return rc;
  return v_.dev().flush();
}

uint32_t Resizer::Grow(uint64_t newTotal) {
  uint64_t newCount = ClustersFor(g_, newTotal);
  uint64_t limit = g_.type == FatType::Fat12   ? kMaxClusters12
                   : g_.type == FatType::Fat16 ? kMaxClusters16
                                               : kMaxClusters32;
  // More clusters than the FAT's sectors address would need a larger
  // FAT, and with it a data area that starts later; more than the type
  // allows would need another type.
  if (newCount > limit || newCount + 2 > v_.fat_.Capacity()) return OMVL_E_NOT_SUPPORTED;
  return SetSize(newTotal);
}

uint32_t Resizer::FindRefs(uint32_t limit, std::vector<Ref>* refs) {
  const bool fat32 = g_.fat32();
  auto moving = [&](uint32_t c) { return c >= limit; };
  if (fat32 && moving(g_.rootCluster)) {
    Ref r;
    r.boot = true;
    r.head = g_.rootCluster;
    refs->push_back(r);
  }
  struct Folder {
    uint32_t cluster;  // 0 the root
    uint32_t first;    // its first cluster (the FAT32 root's own)
  };
  std::vector<Folder> queue{{0, fat32 ? g_.rootCluster : 0}};
  for (size_t done = 0; done < queue.size(); ++done) {
    Folder f = queue[done];
    Dir dir(v_);
    uint32_t rc = dir.Load(f.cluster);
    if (rc) return rc;
    auto where = [&](size_t slot, Ref* r) {
      uint64_t byte = uint64_t(slot) * kDirEntrySize;
      if (dir.fixedRoot()) {
        r->cluster = 0;
        r->offset = uint32_t(byte);
      } else {
        r->cluster = dir.clusters()[byte / g_.clusterSize];
        r->offset = uint32_t(byte % g_.clusterSize);
      }
    };
    for (const DirItem& item : dir.Items()) {
      if (item.isLabel()) continue;
      uint32_t target = v_.EntryCluster(item.entry);
      bool dot = std::memcmp(item.entry.name, ".          ", 11) == 0;
      bool dotdot = std::memcmp(item.entry.name, "..         ", 11) == 0;
      if (dot || dotdot) {
        // "." names this folder, ".." its parent; both follow their moves.
        if (target != 0 && moving(target)) {
          Ref r;
          where(item.shortSlot, &r);
          r.head = target;
          refs->push_back(r);
        }
        continue;
      }
      if (target == 0) continue;
      if (moving(target)) {
        Ref r;
        where(item.shortSlot, &r);
        r.head = target;
        refs->push_back(r);
      }
      if (item.isDir()) queue.push_back({target, target});
    }
  }
  return 0;
}

uint32_t Resizer::CopyData(const std::vector<std::pair<uint32_t, uint32_t>>& moves) {
  const uint32_t cs = g_.clusterSize;
  const size_t maxRun = std::max<size_t>(1, (size_t(1) << 20) / cs);
  std::vector<uint8_t> buffer(maxRun * cs);
  OMVL::IMessage* msg = progress_ ? progress_->msg : nullptr;
  if (msg) msg->NewProgress(OMVL::PROGRESS_MAIN, uint64_t(moves.size()), "");
  size_t i = 0;
  while (i < moves.size()) {
    if (Broken()) return OMVL_E_BROKEN_BY_USER;
    size_t j = i + 1;
    while (j < moves.size() && j - i < maxRun && moves[j].first == moves[j - 1].first + 1 &&
           moves[j].second == moves[j - 1].second + 1)
      ++j;
    size_t bytes = (j - i) * cs;
    uint32_t rc = v_.dev().read(g_.clusterOffset(moves[i].first), buffer.data(), bytes);
    if (!rc) rc = v_.dev().write(g_.clusterOffset(moves[i].second), buffer.data(), bytes);
    if (rc) return rc;
    if (msg) msg->StepIt(uint64_t(j - i));
    i = j;
  }
  return 0;
}

uint32_t Resizer::WriteRef(const Ref& r, uint32_t newHead,
                           const std::unordered_map<uint32_t, uint32_t>& map) {
  const bool fat32 = g_.fat32();
  if (r.boot) {
    return v_.UpdateBoot([&](uint8_t* s) { le::put<uint32_t>(s + 44, newHead); });
  }
  uint64_t at;
  if (r.cluster == 0) {
    at = g_.rootDirOffset() + r.offset;
  } else {
    auto it = map.find(r.cluster);
    uint32_t c = it == map.end() ? r.cluster : it->second;
    at = g_.clusterOffset(c) + r.offset;
  }
  RawDirEntry e;
  uint32_t rc = v_.dev().read(at, &e, sizeof e);
  if (rc) return rc;
  if (EntryCluster(e, fat32) != r.head) return OMVL_E_BAD_STATE;
  SetEntryCluster(&e, newHead, fat32);
  return v_.dev().write(at, &e, sizeof e);
}

uint32_t Resizer::Shrink(uint64_t newTotal) {
  FatTable& fat = v_.fat_;
  const uint32_t newCount = ClustersFor(g_, newTotal);
  const uint32_t limit = newCount + 2;  // first cluster number cut off
  uint32_t rc;

  std::vector<uint32_t> tail, spare;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c) {
    uint32_t e = fat.Get(c);
    if (c >= limit) {
      if (e != 0 && !fat.IsBad(e)) tail.push_back(c);
    } else if (e == 0) {
      spare.push_back(c);
    }
  }
  if (spare.size() < tail.size()) return OMVL_E_NO_SPACE;
  if (tail.empty()) return SetSize(newTotal);

  std::vector<std::pair<uint32_t, uint32_t>> moves;
  std::unordered_map<uint32_t, uint32_t> map;
  for (size_t i = 0; i < tail.size(); ++i) {
    moves.emplace_back(tail[i], spare[i]);
    map[tail[i]] = spare[i];
  }
  auto mapped = [&](uint32_t c) {
    auto it = map.find(c);
    return it == map.end() ? c : it->second;
  };

  std::vector<Ref> refs;
  if ((rc = FindRefs(limit, &refs))) return rc;
  // Links from clusters that stay into clusters that move.
  std::vector<std::pair<uint32_t, uint32_t>> links;
  for (uint32_t c = 2; c < limit && c <= g_.maxCluster(); ++c) {
    uint32_t e = fat.Get(c);
    if (e >= limit && g_.validCluster(e) && map.count(e)) links.emplace_back(c, map[e]);
  }

  // 1. Copies in clusters still free on disk.
  if ((rc = CopyData(moves))) return rc;
  // 2. The copies chained like the originals; still unreferenced.
  for (const auto& [from, to] : moves) {
    uint32_t e = fat.Get(from);
    fat.Set(to, map.count(e) ? map[e] : e);
  }
  v_.AdjustFree(-int64_t(moves.size()));
  if ((rc = v_.FlushMeta())) return rc;
  // 3. Entries inside moved folder clusters are fixed in the copies, which
  //    nothing reads yet.
  for (const Ref& r : refs)
    if (!r.boot && r.cluster != 0 && map.count(r.cluster))
      if ((rc = WriteRef(r, mapped(r.head), map))) return rc;
  // 4. Links into the tail switch to the copies.
  for (const auto& [from, to] : links) fat.Set(from, to);
  if ((rc = v_.FlushMeta())) return rc;
  // 5. Entries in place (and the FAT32 root cluster).
  for (const Ref& r : refs)
    if (r.boot || r.cluster == 0 || !map.count(r.cluster))
      if ((rc = WriteRef(r, mapped(r.head), map))) return rc;
  if ((rc = v_.dev().flush())) return rc;
  if (map.count(g_.rootCluster) && g_.fat32()) g_.rootCluster = map[g_.rootCluster];
  // 6. The old clusters are free; the volume is cut.
  for (uint32_t c : tail) fat.Set(c, 0);
  v_.AdjustFree(int64_t(tail.size()));
  if ((rc = v_.FlushMeta())) return rc;
  return SetSize(newTotal);
}

uint32_t FatVolume::GetMinSize(uint64_t* bytes) {
  if (!bytes) return OMVL_E_BAD_PARAMETER;
  Resizer r(*this, nullptr);
  uint32_t n = 0;
  uint32_t rc = r.MinClusters(&n);
  if (rc) return rc;
  *bytes = (g_.firstDataSector + uint64_t(n) * g_.sectorsPerCluster) * g_.bytesPerSector;
  return 0;
}

uint32_t FatVolume::Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) {
  (void)saver;  // every step leaves a consistent volume; nothing to restart
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  if (HasOpenFiles()) return OMVL_E_BAD_STATE;
  if (newSize > dev_.size()) return OMVL_E_NO_SPACE;
  uint64_t newTotal = std::min<uint64_t>(newSize / g_.bytesPerSector, 0xFFFFFFFFull);
  if (newTotal == g_.totalSectors) return 0;
  uint32_t rc = Flush();
  if (rc) return rc;
  // Folders move and change under the copies kept open.
  struct Forget {
    FatVolume& vol;
    ~Forget() { vol.ForgetFolders(); }
  } forget{*this};
  ForgetFolders();
  Resizer resizer(*this, progress);
  if (newTotal > g_.totalSectors) return resizer.Grow(newTotal);

  uint64_t minBytes = 0;
  if ((rc = GetMinSize(&minBytes))) return rc;
  if (newTotal * g_.bytesPerSector < minBytes) return OMVL_E_NO_SPACE;
  // Clusters are moved only on a volume whose chains and entries agree.
  CheckReport report;
  Checker checker(*this, false, &report, nullptr);
  if ((rc = checker.Run())) return rc;
  if (checker.serious()) return OMVL_E_BAD_STATE;
  return resizer.Shrink(newTotal);
}

}  // namespace omvl::fat
