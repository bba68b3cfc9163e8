// SPDX-License-Identifier: GPL-2.0-or-later
// Growing a FAT volume past what its FAT maps.
//
// Crash invariant: up to the one write of the boot sector that commits
// the new layout, the volume is the old one at its old size, and every
// cluster of the new FATs, folders and root area lies where the old FAT
// says "free". A cut before the commit leaves the old volume, marked (its
// OEM name reads "RESIZING") and at worst with FAT copies that differ and
// clusters the moves left unowned; the next resize of a marked volume
// mends exactly those (it had no lost clusters when it was marked, so
// every unowned cluster is the moves' own) and starts again. A cut after
// the commit leaves the grown volume whole, at worst with an FSInfo free
// count "unknown", which the next resize writes.
//
// A larger FAT needs a data area that starts later. Moving every cluster
// up would copy the whole volume, so the clusters keep their places and
// their numbers drop instead: the new FATs (and the FAT16 root area) take
// the place of the first old clusters, and the old FATs' sectors join the
// reserved sectors in front of them, which keeps the commit one write.
// Phases:
//   reach   the volume grows first as far as its FAT maps (a consistent
//           volume at every step), which gives the moves room
//   mark    the boot sector's OEM name
//   clear   the clusters in the new FATs' way move up (fat_resize.cpp's
//           order: copies, links, entries, old places freed)
//   build   every folder copied into clusters free on both layouts with
//           its entries numbered anew, the new FATs and root area written
//           into the cleared clusters, FSInfo's counts "unknown"
//   commit  the backup boot sector (FAT32), then the boot sector: the new
//           layout, unmarked
//   tidy    FSInfo's counts
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_check.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_resizer.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

// What Microsoft's formatters write, for a FAT16 volume whose own name
// the mark replaced before a cut.
constexpr uint8_t kPlainOem[8] = {'M', 'S', 'W', 'I', 'N', '4', '.', '1'};

uint32_t TypeLimit(FatType type) {
  return type == FatType::Fat12   ? kMaxClusters12
         : type == FatType::Fat16 ? kMaxClusters16
                                  : kMaxClusters32;
}

}  // namespace

uint32_t Resizer::PlanLayout(uint64_t newTotal, NewLayout* layout) const {
  const uint64_t start = g_.firstDataSector;
  const uint32_t spc = g_.sectorsPerCluster, bps = g_.bytesPerSector;
  if (newTotal <= start) return OMVL_E_NOT_SUPPORTED;
  // The FAT is sized for the clusters the volume would have without it
  // growing, a few more than it will have.
  const uint64_t most = (newTotal - start) / spc;
  const uint64_t fatSectors = ((most + 2) * g_.fatBits() / 8 + 1 + bps - 1) / bps;
  const uint64_t front = uint64_t(g_.numFats) * fatSectors + g_.rootDirSectors;
  const uint64_t shift = (front + spc - 1) / spc;
  Geometry n = g_;
  n.reservedSectors = uint32_t(start + shift * spc - front);
  n.fatSize = uint32_t(fatSectors);
  n.firstDataSector = start + shift * spc;
  n.totalSectors = newTotal;
  n.extFlags = 0;  // every copy is written
  if (n.reservedSectors > 0xFFFF || (!g_.fat32() && fatSectors > 0xFFFF) ||
      fatSectors > 0xFFFFFFFFull || newTotal <= n.firstDataSector)
    return OMVL_E_NOT_SUPPORTED;
  const uint64_t count = (newTotal - n.firstDataSector) / spc;
  // The type follows the cluster count: a FAT12 or FAT16 volume that grew
  // past its type's clusters would read as another type.
  if (count > TypeLimit(g_.type) || count <= g_.clusterCount || shift >= g_.clusterCount)
    return OMVL_E_NOT_SUPPORTED;
  n.clusterCount = uint32_t(count);
  layout->g = n;
  layout->shift = uint32_t(shift);
  return 0;
}

bool Resizer::Marked() {
  uint8_t oem[8];
  return v_.dev().read(3, oem, sizeof oem) == 0 && std::memcmp(oem, kGrowMark, 8) == 0;
}

uint32_t Resizer::OriginalOem(uint8_t oem[8]) {
  if (uint32_t rc = v_.dev().read(3, oem, 8)) return rc;
  if (std::memcmp(oem, kGrowMark, 8) != 0) return 0;
  // Marked: the FAT32 backup boot sector keeps the name.
  if (g_.fat32() && g_.backupBootSector) {
    uint64_t at = uint64_t(g_.backupBootSector) * g_.bytesPerSector + 3;
    if (uint32_t rc = v_.dev().read(at, oem, 8)) return rc;
    if (std::memcmp(oem, kGrowMark, 8) != 0) return 0;
  }
  std::memcpy(oem, kPlainOem, 8);
  return 0;
}

uint32_t Resizer::WriteOem(const uint8_t oem[8]) {
  std::vector<uint8_t> sector(g_.bytesPerSector);
  uint32_t rc = v_.dev().read(0, sector.data(), sector.size());
  if (rc) return rc;
  std::memcpy(sector.data() + 3, oem, 8);
  if ((rc = v_.dev().write(0, sector.data(), sector.size()))) return rc;
  if ((rc = v_.dev().flush())) return rc;
  // A repair that copied the marked boot sector into the FAT32 backup
  // left the mark there too: the name goes back into both.
  if (std::memcmp(oem, kGrowMark, 8) == 0 || !g_.fat32() || !g_.backupBootSector) return 0;
  const uint64_t backup = uint64_t(g_.backupBootSector) * g_.bytesPerSector;
  if ((rc = v_.dev().read(backup, sector.data(), sector.size()))) return rc;
  if (std::memcmp(sector.data() + 3, kGrowMark, 8) != 0) return 0;
  std::memcpy(sector.data() + 3, oem, 8);
  if ((rc = v_.dev().write(backup, sector.data(), sector.size()))) return rc;
  return v_.dev().flush();
}

uint32_t Resizer::WalkTree(std::vector<std::vector<uint32_t>>* folders,
                           std::vector<bool>* reached) {
  if (reached) reached->assign(size_t(g_.maxCluster()) + 1, false);
  auto reach = [&](const std::vector<uint32_t>& chain) {
    if (reached)
      for (uint32_t c : chain) (*reached)[c] = true;
  };
  std::vector<uint32_t> queue{0};  // 0: the root
  std::unordered_set<uint32_t> seen;
  for (size_t done = 0; done < queue.size(); ++done) {
    Dir dir(v_);
    if (uint32_t rc = dir.Load(queue[done])) return rc;
    if (!dir.fixedRoot()) {
      reach(dir.clusters());
      if (folders) folders->push_back(dir.clusters());
    }
    for (const DirItem& item : dir.Items()) {
      if (item.isLabel() || item.isDot()) continue;
      const uint32_t first = v_.EntryCluster(item.entry);
      if (first == 0) continue;
      std::vector<uint32_t> chain;
      if (!v_.ReadChain(first, &chain)) return OMVL_E_BAD_STATE;
      reach(chain);
      if (item.isDir() && seen.insert(first).second) queue.push_back(first);
    }
  }
  return 0;
}

uint32_t Resizer::MendCutGrow() {
  FatTable& fat = v_.fat_;
  // The first FAT is written before the others, and each phase is made
  // durable before the next begins: the first copy is the newer one.
  uint32_t rc = fat.Flush(v_.dev(), true);
  if (rc) return rc;
  std::vector<bool> reached;
  if ((rc = WalkTree(nullptr, &reached))) return rc;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c) {
    uint32_t e = fat.Get(c);
    if (e != 0 && !fat.IsBad(e) && !reached[c]) fat.Set(c, 0);
  }
  v_.RecountFree();
  v_.fsInfoDirty_ = true;
  if ((rc = v_.FlushMeta()) || (rc = v_.dev().flush())) return rc;
  // The name to put back, read before the check below brings the FAT32
  // backup boot sector in line with the marked one.
  uint8_t oem[8];
  if ((rc = OriginalOem(oem))) return rc;
  // A ".." may still name its parent's old place.
  CheckReport report;
  Checker mend(v_, true, &report, nullptr);
  if ((rc = mend.Run())) return rc;
  v_.ForgetFolders();
  return WriteOem(oem);
}

uint32_t Resizer::GrowFat(uint64_t newTotal) {
  NewLayout layout;
  uint32_t rc = PlanLayout(newTotal, &layout);
  if (rc) return rc;
  FatTable& fat = v_.fat_;
  // Bad clusters cannot hold the new FATs.
  for (uint32_t c = 2; c < layout.shift + 2; ++c)
    if (fat.IsBad(fat.Get(c))) return OMVL_E_NOT_SUPPORTED;
  // Clusters are moved and every cluster that nothing owns is taken for
  // the moves' own after a cut: only on a volume that checks clean.
  {
    CheckReport report;
    Checker checker(v_, false, &report, nullptr);
    if ((rc = checker.Run())) return rc;
    if (checker.serious()) return OMVL_E_BAD_STATE;
  }
  // reach
  const uint64_t mapped = std::min<uint64_t>(fat.Capacity() - 2, TypeLimit(g_.type));
  const uint64_t reach = g_.firstDataSector + mapped * g_.sectorsPerCluster;
  if (reach > g_.totalSectors && (rc = SetSize(std::min(reach, newTotal)))) return rc;
  // The clusters in the new FATs' way need free ones above them.
  uint32_t inTheWay = 0, room = 0;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c) {
    const bool free = fat.Get(c) == 0;
    if (c < layout.shift + 2)
      inTheWay += free ? 0 : 1;
    else
      room += free ? 1 : 0;
  }
  if (inTheWay > room) return OMVL_E_NO_SPACE;
  // mark
  uint8_t oem[8];
  if ((rc = OriginalOem(oem)) || (rc = WriteOem(reinterpret_cast<const uint8_t*>(kGrowMark))))
    return rc;
  // clear, build, commit
  if ((rc = ClearFront(layout))) return rc;
  uint32_t newRoot = 0;
  if ((rc = BuildLayout(layout, &newRoot))) return rc;
  return Commit(layout, newRoot, oem);
}

uint32_t Resizer::ClearFront(const NewLayout& layout) {
  FatTable& fat = v_.fat_;
  const uint32_t end = layout.shift + 2;  // the first cluster that stays
  std::vector<uint32_t> from, to;
  for (uint32_t c = 2; c < end; ++c)
    if (fat.Get(c) != 0) from.push_back(c);
  for (uint32_t c = end; c <= g_.maxCluster() && to.size() < from.size(); ++c)
    if (fat.Get(c) == 0) to.push_back(c);
  if (to.size() < from.size()) return OMVL_E_NO_SPACE;
  return Relocate(from, to);
}

uint32_t Resizer::BuildLayout(const NewLayout& layout, uint32_t* newRoot) {
  FatTable& fat = v_.fat_;
  const Geometry& n = layout.g;
  const uint32_t shift = layout.shift;
  const bool fat32 = g_.fat32();
  BlockDev& dev = v_.dev();
  uint32_t rc;
  std::vector<std::vector<uint32_t>> folders;
  if ((rc = WalkTree(&folders, nullptr))) return rc;

  // Every folder cluster gets a copy where the old FAT says free and the
  // grown volume has clusters (old numbers up to its last one).
  Map copyOf;
  const uint64_t last = uint64_t(n.maxCluster()) + shift;
  uint64_t next = shift + 2;
  for (const auto& chain : folders)
    for (uint32_t c : chain) {
      while (next <= last && (fat.Get(uint32_t(next)) != 0 || copyOf.count(uint32_t(next)))) ++next;
      if (next > last) return OMVL_E_NO_SPACE;
      copyOf[c] = uint32_t(next++);
    }
  auto renumber = [&](uint32_t c) {
    auto it = copyOf.find(c);
    return (it == copyOf.end() ? c : it->second) - shift;
  };

  // The folders' copies, their entries numbered anew.
  std::vector<uint8_t> buffer(g_.clusterSize);
  for (const auto& chain : folders) {
    bool ended = false;
    for (uint32_t c : chain) {
      if ((rc = dev.read(g_.clusterOffset(c), buffer.data(), buffer.size()))) return rc;
      RenumberEntries(buffer.data(), buffer.size(), fat32, fat32, &ended, renumber);
      if ((rc = dev.write(g_.clusterOffset(copyOf[c]), buffer.data(), buffer.size()))) return rc;
    }
  }
  if (!fat32) {
    std::vector<uint8_t> root(size_t(g_.rootDirSectors) * g_.bytesPerSector);
    if ((rc = dev.read(g_.rootDirOffset(), root.data(), root.size()))) return rc;
    bool ended = false;
    RenumberEntries(root.data(), root.size(), false, false, &ended, renumber);
    if ((rc = dev.write(n.rootDirOffset(), root.data(), root.size()))) return rc;
  }

  // The new FATs: each chain in the new numbers, a folder's in its copy.
  FatTable grown;
  if ((rc = grown.Blank(n))) return rc;
  grown.Set(0, fat.Get(0));
  grown.Set(1, fat.Get(1));
  for (uint32_t c = shift + 2; c <= g_.maxCluster(); ++c) {
    const uint32_t e = fat.Get(c);
    if (e == 0) continue;
    auto it = copyOf.find(c);
    const uint32_t at = (it == copyOf.end() ? c : it->second) - shift;
    grown.Set(at, fat.IsBad(e) ? grown.BadMark() : fat.IsEnd(e) ? grown.EndMark() : renumber(e));
  }
  if ((rc = grown.Flush(dev, true))) return rc;
  *newRoot = fat32 ? renumber(g_.rootCluster) : 0;

  // FSInfo's counts "unknown", which holds for either layout.
  if ((rc = ForgetFsInfoCounts())) return rc;
  return dev.flush();
}

uint32_t Resizer::Commit(const NewLayout& layout, uint32_t newRoot, const uint8_t* oemName) {
  const Geometry& n = layout.g;
  BlockDev& dev = v_.dev();
  std::vector<uint8_t> s(g_.bytesPerSector);
  uint32_t rc = dev.read(0, s.data(), s.size());
  if (rc) return rc;
  std::memcpy(s.data() + 3, oemName, 8);
  le::put<uint16_t>(s.data() + 14, uint16_t(n.reservedSectors));
  if (n.fat32()) {
    le::put<uint32_t>(s.data() + 36, n.fatSize);
    le::put<uint16_t>(s.data() + 40, n.extFlags);
    le::put<uint32_t>(s.data() + 44, newRoot);
  } else {
    le::put<uint16_t>(s.data() + 22, uint16_t(n.fatSize));
  }
  if (!n.fat32() && n.totalSectors < 65536) {
    le::put<uint16_t>(s.data() + 19, uint16_t(n.totalSectors));
    le::put<uint32_t>(s.data() + 32, 0);
  } else {
    le::put<uint16_t>(s.data() + 19, 0);
    le::put<uint32_t>(s.data() + 32, uint32_t(n.totalSectors));
  }
  // The backup first: it is read only when the boot sector is not, and
  // until the boot sector's write the new FATs it names are whole.
  if (n.fat32() && n.backupBootSector) {
    std::vector<uint8_t> backup(s.size());
    const uint64_t at = uint64_t(n.backupBootSector) * n.bytesPerSector;
    if ((rc = dev.read(at, backup.data(), backup.size()))) return rc;
    std::memcpy(backup.data(), s.data(), 90);
    if ((rc = dev.write(at, backup.data(), backup.size())) || (rc = dev.flush())) return rc;
  }
  if ((rc = dev.write(0, s.data(), s.size())) || (rc = dev.flush())) return rc;
  // tidy: the volume as it is now, its FSInfo counts.
  if ((rc = v_.Load())) return rc;
  v_.nextFree_ = 2;
  v_.fsInfoDirty_ = true;
  if ((rc = v_.FlushMeta())) return rc;
  return dev.flush();
}

}  // namespace omvl::fat
