// SPDX-License-Identifier: GPL-2.0-or-later
// Growing and shrinking a FAT volume in place.
//
// A grow within what the FAT's sectors address only moves the volume's
// end; one beyond needs a larger FAT (fat_growfat.cpp). A shrink first
// moves the clusters of the cut-off tail into free clusters below the new
// end.
//
// The moves are ordered so that every step leaves a consistent volume:
// the data is copied into clusters the FAT still calls free, the copies
// are chained, then the links that lead into the moving clusters are
// switched over (chain links first, then the directory entries and the
// boot sector), and only then are the old clusters freed and the volume
// cut. A break before the links switch leaves the volume as it was; one in
// the middle of the switch leaves at worst clusters that a check finds
// lost and a ".." entry naming its parent's old copy, both of which the
// check repairs. No restart record is needed.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_check.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_resizer.h"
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

}  // namespace

Resizer::Resizer(FatVolume& vol, Progress* progress) : v_(vol), g_(vol.g_), progress_(progress) {}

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

uint32_t Resizer::ForgetFsInfoCounts() {
  if (!g_.fat32() || !g_.fsInfoSector) return 0;
  const uint64_t at = uint64_t(g_.fsInfoSector) * g_.bytesPerSector;
  FsInfoSector fsi;
  uint32_t rc = v_.dev().read(at, &fsi, sizeof fsi);
  if (rc) return rc;
  // A sector without the signatures is left alone; the check repairs it.
  if (fsi.leadSignature != kFsInfoLead || fsi.structSignature != kFsInfoStruct) return 0;
  fsi.freeCount = 0xFFFFFFFFu;
  fsi.nextFree = 0xFFFFFFFFu;
  return v_.dev().write(at, &fsi, sizeof fsi);
}

uint32_t Resizer::SetSize(uint64_t newTotal) {
  FatTable& fat = v_.fat_;
  uint32_t newCount = ClustersFor(g_, newTotal);
  // FAT entries past the last cluster must read as free, whatever a
  // shrink left there or the sectors held before a grow.
  for (uint64_t c = uint64_t(std::min(newCount, g_.clusterCount)) + 2; c < fat.Capacity(); ++c)
    if (fat.Get(uint32_t(c)) != 0) fat.Set(uint32_t(c), 0);
  // FSInfo's count is "unknown" while the size changes: right for both.
  uint32_t rc;
  if ((rc = fat.Flush(v_.dev())) || (rc = ForgetFsInfoCounts()) || (rc = v_.dev().flush()))
    return rc;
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
  if (rc || (rc = v_.dev().flush())) return rc;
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
  // More than the type allows would need another type.
  if (newCount > limit) return OMVL_E_NOT_SUPPORTED;
  // More clusters than the FAT's sectors address need a larger FAT, and
  // with it a data area that starts later.
  if (newCount + 2 > v_.fat_.Capacity()) return GrowFat(newTotal);
  return SetSize(newTotal);
}

uint32_t Resizer::FindRefs(const Map& map, std::vector<Ref>* refs) {
  const bool fat32 = g_.fat32();
  auto moving = [&](uint32_t c) { return map.count(c) != 0; };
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

uint32_t Resizer::CopyData(const Moves& moves) {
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

uint32_t Resizer::WriteRef(const Ref& r, uint32_t newHead, const Map& map) {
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
  spare.resize(tail.size());
  if (uint32_t rc = Relocate(tail, spare)) return rc;
  return SetSize(newTotal);
}

uint32_t Resizer::Relocate(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to) {
  FatTable& fat = v_.fat_;
  if (from.empty()) return 0;
  uint32_t rc;
  Moves moves;
  Map map;
  for (size_t i = 0; i < from.size(); ++i) {
    moves.emplace_back(from[i], to[i]);
    map[from[i]] = to[i];
  }
  auto mapped = [&](uint32_t c) {
    auto it = map.find(c);
    return it == map.end() ? c : it->second;
  };

  std::vector<Ref> refs;
  if ((rc = FindRefs(map, &refs))) return rc;
  // Links from clusters that stay into clusters that move.
  Moves links;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c) {
    if (map.count(c)) continue;
    uint32_t e = fat.Get(c);
    if (g_.validCluster(e) && map.count(e)) links.emplace_back(c, map[e]);
  }

  // Each step is made durable before the next: a disk that loses power
  // keeps a later step's writes only with the earlier steps'.
  BlockDev& dev = v_.dev();
  // 1. Copies in clusters still free on disk.
  if ((rc = CopyData(moves)) || (rc = dev.flush())) return rc;
  // 2. The copies chained like the originals; still unreferenced.
  for (const auto& [old, copy] : moves) fat.Set(copy, mapped(fat.Get(old)));
  v_.AdjustFree(-int64_t(moves.size()));
  if ((rc = v_.FlushMeta()) || (rc = dev.flush())) return rc;
  // 3. Entries inside moved folder clusters are fixed in the copies, which
  //    nothing reads yet.
  for (const Ref& r : refs)
    if (!r.boot && r.cluster != 0 && map.count(r.cluster))
      if ((rc = WriteRef(r, mapped(r.head), map))) return rc;
  // 4. Links into the moving clusters switch to the copies.
  if ((rc = dev.flush())) return rc;
  for (const auto& [at, copy] : links) fat.Set(at, copy);
  if ((rc = v_.FlushMeta()) || (rc = dev.flush())) return rc;
  // 5. Entries in place (and the FAT32 root cluster).
  for (const Ref& r : refs)
    if (r.boot || r.cluster == 0 || !map.count(r.cluster))
      if ((rc = WriteRef(r, mapped(r.head), map))) return rc;
  if ((rc = dev.flush())) return rc;
  if (map.count(g_.rootCluster) && g_.fat32()) g_.rootCluster = map[g_.rootCluster];
  // 6. The old clusters are free.
  for (uint32_t c : from) fat.Set(c, 0);
  v_.AdjustFree(int64_t(from.size()));
  if ((rc = v_.FlushMeta())) return rc;
  return dev.flush();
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
  // A cut leaves a consistent volume or, in a grow past the FAT's reach,
  // one marked for the next resize to mend: no record is kept.
  (void)saver;
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  if (HasOpenFiles()) return OMVL_E_BAD_STATE;
  if (newSize > dev_.size()) return OMVL_E_NO_SPACE;
  uint64_t newTotal = std::min<uint64_t>(newSize / g_.bytesPerSector, 0xFFFFFFFFull);
  uint32_t rc = Flush();
  if (rc) return rc;
  const FoldersReread reread(*this);
  Resizer resizer(*this, progress);
  if (resizer.Marked() && (rc = resizer.MendCutGrow())) return rc;
  // A grow cut after its commit left FSInfo's free count unknown.
  if (g_.fat32() && fsInfoFree_ != freeCount_) fsInfoDirty_ = true;
  if (newTotal == g_.totalSectors) return FlushMeta();
  if (newTotal > g_.totalSectors)
    return resizer.GrowNeedsFat32(newTotal) ? resizer.GrowAsFat32(newTotal)
                                            : resizer.Grow(newTotal);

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
