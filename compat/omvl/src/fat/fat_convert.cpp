// SPDX-License-Identifier: GPL-2.0-or-later
// Converting a FAT volume in place to a wider FAT (FAT12 or FAT16 to
// FAT32, FAT12 to FAT16) or to smaller clusters, or both at once: a FAT16
// volume becomes FAT32 only with the cluster count of FAT32, which on the
// same disk space only smaller clusters give.
//
// Crash invariant: up to the one write of the boot sector that commits
// the new layout, the volume is the old one, every file reads as before,
// and everything of the new layout (its FATs, folders, root folder,
// FSInfo and backup boot sector) lies where the old FAT says "free" or in
// sectors no old cluster covers. A cut before the commit leaves the old
// volume marked (its OEM name reads "RESIZING"); only a cut while the
// first clusters move out of the new FATs' way leaves more than the mark,
// at worst FAT copies that differ and clusters the moves left unowned, as
// in a grow (fat_growfat.cpp), which the next conversion or resize of the
// marked volume mends before it starts again. A cut after the commit
// leaves the new volume whole, its FSInfo counts already written.
//
// Files keep their data where it lies: the new cluster size divides the
// old one and the new data area starts on an old cluster's boundary, so
// old cluster c becomes the `split` new clusters from
// (c - shift - 2) * split + 2 on. Phases:
//   plan    the new geometry; refused before any write when the type's
//           cluster counts, the reserved sectors' field or the free room
//           do not allow it
//   mark    the boot sector's OEM name
//   clear   the clusters in the new FATs' way move up (the grow's
//           relocation: copies, links, entries, old places freed)
//   build   every folder (the FAT16 root area too, for FAT32) copied into
//           clusters free on both layouts with its entries numbered anew;
//           the new FATs, each file's chain cut to its size in the new
//           clusters; FSInfo with its counts and the backup boot sector
//   commit  the boot sector: the new layout, unmarked
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_check.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_resizer.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

// FSInfo, then the backup of the boot sector, of FSInfo and of the third
// boot sector, as Microsoft's formatters lay them out after sector 6; here
// they lie at the end of the reserved sectors, in room the old volume left
// free, so that writing them changes nothing the old volume reads.
constexpr uint32_t kInfoSectors = 4;

uint32_t TypeMinClusters(FatType type) {
  return type == FatType::Fat32 ? kMinClusters32 : type == FatType::Fat16 ? kMinClusters16 : 1;
}

uint32_t TypeMaxClusters(FatType type) {
  return type == FatType::Fat12   ? kMaxClusters12
         : type == FatType::Fat16 ? kMaxClusters16
                                  : kMaxClusters32;
}

// A file's first cluster and size, as its entry holds them.
struct FileRef {
  uint32_t first;
  uint32_t size;
};

}  // namespace

uint32_t Resizer::PlanConvert(const Geometry& from, FatType type, uint32_t clusterBytes,
                              ConvertPlan* plan) const {
  const uint32_t bps = from.bytesPerSector, oldSpc = from.sectorsPerCluster;
  // Larger clusters would join clusters of different files: every file
  // would move. A narrower FAT would need fewer clusters, the same.
  if (clusterBytes < bps || clusterBytes > from.clusterSize ||
      (clusterBytes & (clusterBytes - 1)) || from.clusterSize % clusterBytes || type < from.type)
    return OMVL_E_NOT_SUPPORTED;
  const bool wide = type == FatType::Fat32;
  Geometry n = from;
  n.type = type;
  n.sectorsPerCluster = clusterBytes / bps;
  n.clusterSize = clusterBytes;
  n.extFlags = 0;  // every copy is written
  if (wide) {
    n.rootEntries = 0;
    n.rootDirSectors = 0;
  }
  const uint64_t start = from.firstDataSector, total = from.totalSectors;
  if (total <= start) return OMVL_E_NOT_SUPPORTED;
  // The FAT is sized for the clusters the volume would have without its
  // front growing, a few more than it will have.
  const uint64_t most = (total - start) / n.sectorsPerCluster;
  const uint64_t fatSectors = ((most + 2) * n.fatBits() + 8ull * bps - 1) / (8ull * bps);
  const uint64_t front =
      uint64_t(n.numFats) * fatSectors + n.rootDirSectors + (wide ? kInfoSectors : 0);
  const uint64_t shift = (front + oldSpc - 1) / oldSpc;
  n.firstDataSector = start + shift * oldSpc;
  const uint64_t reserved = n.firstDataSector - uint64_t(n.numFats) * fatSectors - n.rootDirSectors;
  if (reserved > 0xFFFF || (!wide && fatSectors > 0xFFFF) || fatSectors > 0xFFFFFFFFull ||
      shift >= from.clusterCount || n.firstDataSector >= total)
    return OMVL_E_NOT_SUPPORTED;
  const uint64_t count = (total - n.firstDataSector) / n.sectorsPerCluster;
  // The type follows the cluster count: fewer than FAT32's least would
  // read as FAT16 to Windows, whatever the boot sector says.
  if (count < TypeMinClusters(type) || count > TypeMaxClusters(type)) return OMVL_E_NOT_SUPPORTED;
  n.reservedSectors = uint32_t(reserved);
  n.fatSize = uint32_t(fatSectors);
  n.clusterCount = uint32_t(count);
  if (wide) {
    n.fsInfoSector = uint32_t(reserved) - kInfoSectors;
    n.backupBootSector = n.fsInfoSector + 1;
  }
  plan->layout.g = n;
  plan->layout.shift = uint32_t(shift);
  plan->split = from.clusterSize / clusterBytes;
  return 0;
}

uint32_t Resizer::ConvertRoom(const ConvertPlan& plan) {
  FatTable& fat = v_.fat_;
  const uint32_t end = plan.layout.shift + 2;  // the first old cluster that stays
  uint32_t inTheWay = 0, room = 0;
  for (uint32_t c = 2; c <= g_.maxCluster(); ++c) {
    const uint32_t e = fat.Get(c);
    // Bad clusters cannot hold the new FATs.
    if (c < end && fat.IsBad(e)) return OMVL_E_NOT_SUPPORTED;
    if (c < end)
      inTheWay += e != 0 ? 1 : 0;
    else
      room += e == 0 ? 1 : 0;
  }
  std::vector<std::vector<uint32_t>> folders;
  if (uint32_t rc = WalkTree(&folders, nullptr)) return rc;
  uint64_t copies = 0;
  for (const auto& chain : folders) copies += chain.size();
  if (plan.layout.g.fat32() && !g_.fat32())
    copies += (g_.rootDirSectors + g_.sectorsPerCluster - 1) / g_.sectorsPerCluster;
  return inTheWay + copies > room ? OMVL_E_NO_SPACE : 0;
}

uint32_t Resizer::Convert(FatType type, uint32_t clusterBytes) {
  ConvertPlan plan;
  uint32_t rc = PlanConvert(g_, type, clusterBytes, &plan);
  if (rc) return rc;
  // Clusters are moved and every cluster that nothing owns is taken for
  // the moves' own after a cut: only on a volume that checks clean.
  {
    CheckReport report;
    Checker checker(v_, false, &report, nullptr);
    if ((rc = checker.Run())) return rc;
    if (checker.serious()) return OMVL_E_BAD_STATE;
  }
  if ((rc = ConvertRoom(plan))) return rc;
  // mark
  uint8_t oem[8];
  if ((rc = OriginalOem(oem)) || (rc = WriteOem(reinterpret_cast<const uint8_t*>(kGrowMark))))
    return rc;
  // clear, build, commit
  if ((rc = ClearFront(plan.layout))) return rc;
  uint32_t newRoot = 0;
  if ((rc = BuildConverted(plan, &newRoot))) return rc;
  return CommitConverted(plan, newRoot, oem);
}

uint32_t Resizer::BuildConverted(const ConvertPlan& plan, uint32_t* newRoot) {
  FatTable& fat = v_.fat_;
  const Geometry& n = plan.layout.g;
  const uint32_t split = plan.split;
  const bool fromWide = g_.fat32(), toWide = n.fat32();
  BlockDev& dev = v_.dev();
  uint32_t rc;
  std::vector<std::vector<uint32_t>> folders;
  if ((rc = WalkTree(&folders, nullptr))) return rc;

  // New clusters for the copies: the parts of clusters the old FAT calls
  // free, then those past the old volume's last cluster.
  uint32_t nextOld = plan.layout.shift + 2, partsLeft = 0, nextPart = 0;
  uint64_t nextTail = uint64_t(plan.NewOf(g_.maxCluster() + 1));
  auto take = [&](uint32_t* out) {
    while (partsLeft == 0 && nextOld <= g_.maxCluster()) {
      if (fat.Get(nextOld) == 0) {
        nextPart = plan.NewOf(nextOld);
        partsLeft = split;
      }
      ++nextOld;
    }
    if (partsLeft) {
      --partsLeft;
      *out = nextPart++;
      return true;
    }
    if (nextTail > n.maxCluster()) return false;
    *out = uint32_t(nextTail++);
    return true;
  };
  auto takeChain = [&](size_t count, std::vector<uint32_t>* chain) {
    chain->resize(count);
    for (uint32_t& c : *chain)
      if (!take(&c)) return false;
    return true;
  };

  std::unordered_set<uint32_t> inFolders;
  std::unordered_map<uint32_t, uint32_t> copyOf;  // a folder's first old cluster to its copy's
  std::vector<std::vector<uint32_t>> copies(folders.size());
  for (size_t i = 0; i < folders.size(); ++i) {
    if (!takeChain(folders[i].size() * split, &copies[i])) return OMVL_E_NO_SPACE;
    copyOf[folders[i][0]] = copies[i][0];
    inFolders.insert(folders[i].begin(), folders[i].end());
  }
  std::vector<uint32_t> rootCopy;
  const bool rootMoves = toWide && !fromWide;  // the fixed root area becomes a chain
  if (rootMoves) {
    const uint64_t bytes = uint64_t(g_.rootDirSectors) * g_.bytesPerSector;
    if (!takeChain(size_t((bytes + n.clusterSize - 1) / n.clusterSize), &rootCopy))
      return OMVL_E_NO_SPACE;
  }
  auto renumber = [&](uint32_t c) {
    auto it = copyOf.find(c);
    return it != copyOf.end() ? it->second : plan.NewOf(c);
  };

  // The folders' copies, their entries numbered anew; the files they name.
  std::vector<FileRef> files;
  auto noteFiles = [&](const uint8_t* bytes, size_t length, bool* ended) {
    for (size_t off = 0; !*ended && off + kDirEntrySize <= length; off += kDirEntrySize) {
      RawDirEntry e;
      std::memcpy(&e, bytes + off, sizeof e);
      if (e.name[0] == SLOT_END) *ended = true;
      if (*ended || e.name[0] == SLOT_FREE || (e.attr & 0x3F) == ATTR_LFN) continue;
      if (e.attr & (ATTR_LABEL | ATTR_DIR)) continue;
      if (const uint32_t first = EntryCluster(e, fromWide)) files.push_back({first, e.size});
    }
  };
  std::vector<uint8_t> buffer(g_.clusterSize);
  for (size_t i = 0; i < folders.size(); ++i) {
    bool ended = false, listed = false;
    for (size_t k = 0; k < folders[i].size(); ++k) {
      if ((rc = dev.read(g_.clusterOffset(folders[i][k]), buffer.data(), buffer.size()))) return rc;
      noteFiles(buffer.data(), buffer.size(), &listed);
      RenumberEntries(buffer.data(), buffer.size(), fromWide, toWide, &ended, renumber);
      for (uint32_t j = 0; j < split; ++j) {
        const uint32_t to = copies[i][k * split + j];
        if ((rc = dev.write(n.clusterOffset(to), buffer.data() + size_t(j) * n.clusterSize,
                            n.clusterSize)))
          return rc;
      }
    }
  }
  if (!fromWide) {
    std::vector<uint8_t> root(size_t(g_.rootDirSectors) * g_.bytesPerSector);
    if ((rc = dev.read(g_.rootDirOffset(), root.data(), root.size()))) return rc;
    bool ended = false, listed = false;
    noteFiles(root.data(), root.size(), &listed);
    RenumberEntries(root.data(), root.size(), false, toWide, &ended, renumber);
    if (!rootMoves) {
      if ((rc = dev.write(n.rootDirOffset(), root.data(), root.size()))) return rc;
    } else {
      root.resize(rootCopy.size() * size_t(n.clusterSize), 0);
      for (size_t k = 0; k < rootCopy.size(); ++k)
        if ((rc = dev.write(n.clusterOffset(rootCopy[k]), root.data() + k * n.clusterSize,
                            n.clusterSize)))
          return rc;
    }
  }

  // The new FATs: every old chain but the folders' in its new clusters,
  // the copies' chains, then each file cut to the clusters its size needs.
  FatTable wider;
  if ((rc = wider.Blank(n))) return rc;
  wider.Set(0, (wider.EndMark() & ~0xFFu) | g_.media);
  wider.Set(1, wider.EndMark());
  for (uint32_t c = plan.layout.shift + 2; c <= g_.maxCluster(); ++c) {
    const uint32_t e = fat.Get(c);
    if (e == 0 || inFolders.count(c)) continue;
    const uint32_t first = plan.NewOf(c);
    for (uint32_t j = 0; j < split; ++j) {
      const bool last = j + 1 == split;
      wider.Set(first + j, fat.IsBad(e)   ? wider.BadMark()
                           : !last        ? first + j + 1
                           : fat.IsEnd(e) ? wider.EndMark()
                                          : plan.NewOf(e));
    }
  }
  auto chainUp = [&](const std::vector<uint32_t>& chain) {
    for (size_t k = 0; k < chain.size(); ++k)
      wider.Set(chain[k], k + 1 < chain.size() ? chain[k + 1] : wider.EndMark());
  };
  for (const auto& chain : copies) chainUp(chain);
  chainUp(rootCopy);
  for (const FileRef& f : files) {
    std::vector<uint32_t> chain;
    if (!v_.ReadChain(f.first, &chain)) return OMVL_E_BAD_STATE;
    const uint64_t parts = uint64_t(chain.size()) * split;
    const uint64_t need =
        std::max<uint64_t>(1, (uint64_t(f.size) + n.clusterSize - 1) / n.clusterSize);
    if (need >= parts) continue;
    auto at = [&](uint64_t p) { return plan.NewOf(chain[p / split]) + uint32_t(p % split); };
    wider.Set(at(need - 1), wider.EndMark());
    for (uint64_t p = need; p < parts; ++p) wider.Set(at(p), 0);
  }
  if ((rc = wider.Flush(dev, true))) return rc;
  *newRoot = rootMoves ? rootCopy[0] : toWide ? renumber(g_.rootCluster) : 0;

  if (toWide) {
    uint32_t free = 0;
    for (uint32_t c = 2; c <= n.maxCluster(); ++c) free += wider.Get(c) == 0 ? 1 : 0;
    std::vector<uint8_t> info(n.bytesPerSector, 0);
    FsInfoSector fsi{};
    fsi.leadSignature = kFsInfoLead;
    fsi.structSignature = kFsInfoStruct;
    fsi.freeCount = free;
    fsi.nextFree = 0xFFFFFFFFu;
    fsi.trailSignature = kFsInfoTrail;
    std::memcpy(info.data(), &fsi, sizeof fsi);
    const uint64_t bps = n.bytesPerSector;
    std::vector<uint8_t> zero(n.bytesPerSector, 0);
    if ((rc = dev.write(n.fsInfoSector * bps, info.data(), info.size())) ||
        (rc = dev.write((n.backupBootSector + 1) * bps, info.data(), info.size())) ||
        (rc = dev.write((n.backupBootSector + 2) * bps, zero.data(), zero.size())))
      return rc;
  }
  return dev.flush();
}

uint32_t Resizer::CommitConverted(const ConvertPlan& plan, uint32_t newRoot,
                                  const uint8_t* oemName) {
  const Geometry& n = plan.layout.g;
  BlockDev& dev = v_.dev();
  std::vector<uint8_t> s(g_.bytesPerSector);
  uint32_t rc = dev.read(0, s.data(), s.size());
  if (rc) return rc;
  if (n.fat32() && !g_.fat32()) {
    // The FAT32 fields take the place of the extended fields and the boot
    // code: the extended fields move behind them, and the code halts (the
    // old type's code cannot load anything from the new layout).
    BootExt ext;
    std::memcpy(&ext, s.data() + 36, sizeof ext);
    if (!HasExtFields(s.data() + 36)) {
      ext = BootExt{};
      ext.driveNumber = 0x80;
    }
    if (ext.signature != 0x29) std::memcpy(ext.label, "NO NAME    ", 11);
    ext.signature = 0x29;
    std::memcpy(ext.fsType, "FAT32   ", 8);
    std::fill(s.begin() + 36, s.begin() + 510, uint8_t(0));
    s[0] = 0xEB;
    s[1] = 0x58;
    s[2] = 0x90;
    le::put<uint16_t>(s.data() + 17, 0);  // root entries
    le::put<uint16_t>(s.data() + 19, 0);
    le::put<uint16_t>(s.data() + 22, 0);
    le::put<uint32_t>(s.data() + 32, uint32_t(n.totalSectors));
    std::memcpy(s.data() + 64, &ext, sizeof ext);
    std::memcpy(s.data() + 90, kHaltCode, sizeof kHaltCode);
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  std::memcpy(s.data() + 3, oemName, 8);
  s[13] = uint8_t(n.sectorsPerCluster);
  le::put<uint16_t>(s.data() + 14, uint16_t(n.reservedSectors));
  if (n.fat32()) {
    le::put<uint32_t>(s.data() + 36, n.fatSize);
    le::put<uint16_t>(s.data() + 40, n.extFlags);
    le::put<uint16_t>(s.data() + 42, 0);  // version
    le::put<uint32_t>(s.data() + 44, newRoot);
    le::put<uint16_t>(s.data() + 48, uint16_t(n.fsInfoSector));
    le::put<uint16_t>(s.data() + 50, uint16_t(n.backupBootSector));
    const uint64_t at = uint64_t(n.backupBootSector) * n.bytesPerSector;
    // The backup first, in room the old volume left free: it is read only
    // when the boot sector is not.
    if ((rc = dev.write(at, s.data(), s.size())) || (rc = dev.flush())) return rc;
  } else {
    le::put<uint16_t>(s.data() + 22, uint16_t(n.fatSize));
    if (g_.type != n.type && HasExtFields(s.data() + 36) && s[38] == 0x29)
      std::memcpy(s.data() + 54, "FAT16   ", 8);
  }
  if ((rc = dev.write(0, s.data(), s.size())) || (rc = dev.flush())) return rc;
  return v_.Load();
}

uint32_t FatVolume::Convert(FsKind kind, uint32_t clusterSize, Progress* progress) {
  FatType type;
  switch (kind) {
    case FsKind::Fat12:
      type = FatType::Fat12;
      break;
    case FsKind::Fat16:
      type = FatType::Fat16;
      break;
    case FsKind::Fat32:
      type = FatType::Fat32;
      break;
    case FsKind::Ntfs:
      type = g_.type;  // not a FAT: handled below, once the volume is in order
      break;
    default:
      return OMVL_E_NOT_SUPPORTED;  // another driver's kind
  }
  if (!writable_) return OMVL_E_ACCESS_DENIED;
  if (HasOpenFiles()) return OMVL_E_BAD_STATE;
  uint32_t rc = Flush();
  if (rc) return rc;
  const FoldersReread reread(*this);
  Resizer resizer(*this, progress);
  if (resizer.Marked() && (rc = resizer.MendCutGrow())) return rc;
  if (kind == FsKind::Ntfs) return ConvertToNtfs(clusterSize);
  const uint32_t bytes = clusterSize ? clusterSize : g_.clusterSize;
  if (type == g_.type && bytes == g_.clusterSize) return FlushMeta();
  return resizer.Convert(type, bytes);
}

}  // namespace omvl::fat
