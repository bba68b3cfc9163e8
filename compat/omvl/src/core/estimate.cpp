// SPDX-License-Identifier: GPL-2.0-or-later
// Size estimates before a copy, conversion or split that leaves files out
// or moves them away: how large the volume (or each of the two volumes of
// a split) must at least be.
//
// The volume is mounted read-only and walked once. Each file counts in
// the group the masks put it in (a folder named by a mask takes its whole
// subtree along). What a file occupies is what the driver says its
// extents hold where it can tell (a file kept inside its metadata holds no
// cluster, a file reached twice through hard links counts once), else its
// size rounded up to clusters. What leaves a volume is therefore never
// overstated, so an estimate errs towards too large, never too small.
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/filemasks.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {
namespace {

// The groups a file can fall in.
enum class Share { kept = 0, first = 1, second = 2 };
constexpr size_t kShares = 3;

// Which group a path is in, from the masks; the group of the folder it is
// in when no mask names it.
struct Sorter {
  std::vector<FileMask> first, second;
  // With invert, the first masks name what is kept and everything else
  // falls in the first group.
  bool invert = false;

  // *pinned: the path and all below it are kept whatever else the masks
  // say (a folder named to be kept); it comes in as the folder's.
  Share Of(const std::string& path, Share inherited, bool* pinned) const {
    if (inherited != Share::kept || *pinned) return inherited;
    // A file named by both lists is left out (second) rather than moved.
    if (AnyMaskNames(second, path)) return Share::second;
    const bool named = AnyMaskNames(first, path);
    if (invert) {
      *pinned = named;
      return named ? Share::kept : Share::first;
    }
    return named ? Share::first : Share::kept;
  }
};

// Per group: the clusters the files occupy on the volume, and the clusters
// of `targetCluster` bytes that a fresh volume needs for the same files and
// folders.
struct Tally {
  uint64_t clusters[kShares] = {};
  uint64_t targetClusters[kShares] = {};
};

class SizeWalk {
 public:
  SizeWalk(FsVolume* volume, const Sorter& sorter, uint32_t clusterSize, uint32_t targetCluster,
           OMVL::IMessage* msg)
      : m_volume(volume),
        m_sorter(sorter),
        m_clusterSize(clusterSize),
        m_targetCluster(targetCluster),
        m_msg(msg) {}

  uint32_t Run(Tally* tally) { return Walk("/", Share::kept, false, tally); }

 private:
  static std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
  }
  static uint64_t Ceil(uint64_t bytes, uint64_t unit) {
    return unit ? (bytes + unit - 1) / unit : 0;
  }

  uint32_t Walk(const std::string& folder, Share inherited, bool pinned, Tally* tally) {
    if (m_msg && m_msg->IsBreak(false)) return OMVL::OMVL_E_BROKEN_BY_USER;
    std::vector<DirEntry> entries;
    if (uint32_t rc = m_volume->List(folder, &entries)) return rc;
    for (const DirEntry& e : entries) {
      if (e.name.empty() || e.name == "." || e.name == "..") continue;
      const std::string path = Join(folder, e.name);
      bool pin = pinned;
      const Share share = m_sorter.Of(path, inherited, &pin);
      const auto at = static_cast<size_t>(share);
      if (e.isDir) {
        // A folder of a fresh volume takes at least one cluster.
        tally->targetClusters[at] += 1;
        if (uint32_t rc = Walk(path, share, pin, tally)) return rc;
        continue;
      }
      uint64_t held = 0;
      bool counted = true;
      if (uint32_t rc = Occupied(path, e, &held, &counted)) return rc;
      if (!counted) continue;
      tally->clusters[at] += held;
      tally->targetClusters[at] += Ceil(e.size, m_targetCluster);
    }
    return 0;
  }

  // The clusters the file holds; *counted false for a file already counted
  // through another name.
  uint32_t Occupied(const std::string& path, const DirEntry& e, uint64_t* held, bool* counted) {
    if (m_byExtents) {
      std::vector<FileExtent> runs;
      const uint32_t rc = m_volume->Extents(path, &runs);
      if (rc == 0) {
        for (const FileExtent& r : runs)
          if (r.cluster != kSparseRun) *held += r.count;
        const auto first = std::find_if(
            runs.begin(), runs.end(), [](const FileExtent& r) { return r.cluster != kSparseRun; });
        if (first != runs.end()) *counted = m_seen.insert(first->cluster).second;
        return 0;
      }
      if (rc != OMVL::OMVL_E_NOT_SUPPORTED) return rc;
      m_byExtents = false;
    }
    *held = Ceil(e.size, m_clusterSize);
    return 0;
  }

  FsVolume* m_volume;
  const Sorter& m_sorter;
  uint32_t m_clusterSize, m_targetCluster;
  OMVL::IMessage* m_msg;
  bool m_byExtents = true;
  std::set<uint64_t> m_seen;
};

// The volume on the block, mounted read-only.
struct ReadOnlyMount {
  explicit ReadOnlyMount(OMVL::CRWBlock* block) : dev(block) {}
  uint32_t Mount() {
    if (dev.size() == 0) return OMVL::OMVL_E_NO_DEVICE;
    const Recognition found = Recognise(dev);
    if (!found.driver || !found.driver->Mount)
      return found.status ? found.status : OMVL::OMVL_E_UNKNOWN_FS;
    kind = found.kind;
    if (uint32_t rc = found.driver->Mount(dev, false, &volume)) return rc;
    return volume->GetInfo(&info);
  }
  BlockDev dev;
  FsKind kind = FsKind::Unknown;
  std::unique_ptr<FsVolume> volume;
  FsInfo info;
};

uint64_t EstimatedUsedBytes(const FsInfo& info) {
  const uint64_t used = info.totalClusters - std::min(info.freeClusters, info.totalClusters);
  return info.firstClusterOffset + used * info.clusterSize;
}

// The smallest fresh volume of `kind` for `clusters` clusters of data;
// OMVL_E_NOT_SUPPORTED when no driver can tell.
uint32_t FreshVolumeBytes(FsKind kind, uint32_t sectorSize, uint32_t clusterSize, uint64_t clusters,
                          uint64_t* bytes) {
  if (clusters > UINT32_MAX) return OMVL::OMVL_E_NOT_SUPPORTED;
  uint64_t sectors = 0;
  const uint32_t rc =
      OMVL::GetFsMinSize(TypeBitsOf(kind), static_cast<uint16_t>(sectorSize), clusterSize,
                         static_cast<uint32_t>(clusters), 0, 0, &sectors);
  if (rc == 0) *bytes = sectors * sectorSize;
  return rc;
}

// The volume without the files of `gone`: what it uses less their
// clusters, but never less than a fresh volume of its kind that holds what
// remains.
uint64_t Remaining(const ReadOnlyMount& m, const Tally& t, std::initializer_list<Share> gone) {
  uint64_t leaving = 0, keptTarget = 0;
  for (Share s : gone) leaving += t.clusters[static_cast<size_t>(s)];
  for (size_t s = 0; s < kShares; ++s) {
    if (std::find(gone.begin(), gone.end(), static_cast<Share>(s)) == gone.end())
      keptTarget += t.targetClusters[s];
  }
  const uint64_t used = EstimatedUsedBytes(m.info);
  const uint64_t cut = std::min(leaving * m.info.clusterSize, used - m.info.firstClusterOffset);
  uint64_t fresh = 0;
  if (FreshVolumeBytes(m.kind, m.dev.sectorSize(), m.info.clusterSize, keptTarget, &fresh) != 0)
    fresh = 0;
  return std::max(used - cut, fresh);
}

uint32_t Tallied(OMVL::IMessage* msg, const Sorter& sorter, uint32_t targetCluster,
                 ReadOnlyMount* m, Tally* tally) {
  if (uint32_t rc = m->Mount()) return rc;
  if (!m->info.clusterSize) return OMVL::OMVL_E_DAMAGED_FS;
  SizeWalk walk(m->volume.get(), sorter, m->info.clusterSize,
                targetCluster ? targetCluster : m->info.clusterSize, msg);
  return walk.Run(tally);
}

uint32_t EstimateExcludes(OMVL::CRWBlock* block, char mode, const void* masks, uint32_t exclude,
                          OMVL::IMessage* msg, uint64_t* size) {
  Sorter sorter;
  sorter.invert = exclude == 0;
  if (uint32_t rc = ReadFileMasks(mode, masks, &sorter.first)) return rc;
  // Nothing named to keep keeps everything.
  if (sorter.invert && sorter.first.empty()) sorter.invert = false;
  ReadOnlyMount m(block);
  Tally tally;
  if (uint32_t rc = Tallied(msg, sorter, 0, &m, &tally)) return rc;
  *size = Remaining(m, tally, {Share::first});
  Trace("omvl: estimate without the masked files: %llu bytes\n",
        static_cast<unsigned long long>(*size));
  return 0;
}

uint32_t EstimateConverted(OMVL::CRWBlock* block, uint32_t targetType, uint32_t clusterSize,
                           char mode, const void* masks, OMVL::IMessage* msg, uint64_t* size) {
  const FsKind target = KindOfTypeBits(targetType);
  if (target == FsKind::Unknown) return OMVL::OMVL_E_NOT_SUPPORTED;
  Sorter sorter;
  if (uint32_t rc = ReadFileMasks(mode, masks, &sorter.first)) return rc;
  ReadOnlyMount m(block);
  // The target's cluster: the one asked for, else the one a format of the
  // volume's size would choose.
  if (!clusterSize) {
    BlockDev dev(block);
    OMVL::t_FormatParams params{};
    if (dev.sectorSize() &&
        OMVL::GetFsFormatParameters(targetType, dev.size() / dev.sectorSize(),
                                    static_cast<uint16_t>(dev.sectorSize()), nullptr, msg, &params))
      clusterSize = params.clusterSize;
    if (!clusterSize) return OMVL::OMVL_E_NOT_SUPPORTED;
  }
  Tally tally;
  if (uint32_t rc = Tallied(msg, sorter, clusterSize, &m, &tally)) return rc;
  const uint64_t kept = tally.targetClusters[static_cast<size_t>(Share::kept)];
  return FreshVolumeBytes(target, m.dev.sectorSize(), clusterSize, kept, size);
}

uint32_t EstimateSplit(OMVL::CRWBlock* block, OMVL::IMessage* msg, char mode, const void* moving,
                       const void* leftOut, uint64_t* stays, uint64_t* moves) {
  Sorter sorter;
  if (uint32_t rc = ReadFileMasks(mode, moving, &sorter.first)) return rc;
  if (uint32_t rc = ReadFileMasks(mode, leftOut, &sorter.second)) return rc;
  ReadOnlyMount m(block);
  Tally tally;
  if (uint32_t rc = Tallied(msg, sorter, 0, &m, &tally)) return rc;
  *stays = Remaining(m, tally, {Share::first, Share::second});
  // The new volume: a fresh one of the same kind for what moves; where no
  // driver can size one, the structures this volume has plus the data.
  const uint64_t movedTarget = tally.targetClusters[static_cast<size_t>(Share::first)];
  if (FreshVolumeBytes(m.kind, m.dev.sectorSize(), m.info.clusterSize, movedTarget, moves) != 0) {
    uint64_t files = 0;
    for (uint64_t c : tally.clusters) files += c;
    const uint64_t used = EstimatedUsedBytes(m.info);
    const uint64_t structures = used - std::min(files * m.info.clusterSize, used);
    *moves = structures + movedTarget * m.info.clusterSize;
  }
  Trace("omvl: split estimate: %llu bytes stay, %llu bytes move\n",
        static_cast<unsigned long long>(*stays), static_cast<unsigned long long>(*moves));
  return 0;
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_EstimateMinSize(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                             CTime* /*time*/, uint32_t targetFsType, uint32_t value1,
                             uint32_t /*value2*/, char mode, const void* masks, CRWBlock* /*temp*/,
                             IMessage* msg, uint64_t* size) {
  if (!size || !block) return OMVL_E_BAD_PARAMETER;
  *size = 0;
  return omvl::Guarded(
      [&] { return omvl::EstimateConverted(block, targetFsType, value1, mode, masks, msg, size); });
}

uint32_t ITE_EstimateExcludes(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                              CTime* /*time*/, char mode, const void* masks, CRWBlock* /*temp*/,
                              uint32_t exclude, IMessage* msg, uint64_t* size) {
  if (!size || !block) return OMVL_E_BAD_PARAMETER;
  *size = 0;
  return omvl::Guarded(
      [&] { return omvl::EstimateExcludes(block, mode, masks, exclude, msg, size); });
}

uint32_t ITE_EstimateSplitSize(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                               CTime* /*time*/, CRWBlock* /*temp*/, IMessage* msg, char mode,
                               const void* moving, const void* leftOut, uint64_t* size1,
                               uint64_t* size2) {
  if (!size1 || !size2 || !block) return OMVL_E_BAD_PARAMETER;
  *size1 = *size2 = 0;
  return omvl::Guarded(
      [&] { return omvl::EstimateSplit(block, msg, mode, moving, leftOut, size1, size2); });
}

}  // namespace OMVL
