// SPDX-License-Identifier: GPL-2.0-or-later
// PrepareRestore: makes the restore area of a volume that is about to be
// restored from archive files it holds (restorearea.h); ApplyRestore
// finishes the volume once the restore has written it.
//
// The order of the writes is what keeps the user's data: every byte of
// the archive stays where the current file system has it until a copy of
// it lies in clusters that the current file system leaves free and the
// restore will not write, and the header that names those copies goes
// last. A preparation cut anywhere leaves the volume as it was (only its
// free clusters were written) and can simply be run again; once the header
// is written, the restore may write any cluster it restores without
// touching a byte the area reads.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/comvl_state.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/restorearea.h"
#include "compat/omvl/src/core/textconv.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {

namespace {

bool Bit(const uint8_t* bits, uint64_t i) { return (bits[i / 8] >> (i % 8)) & 1; }

// Windows attribute bits of a file stored otherwise than as its bytes.
constexpr uint32_t kAttrSparse = 0x200, kAttrCompressed = 0x800, kAttrEncrypted = 0x4000;

// Clusters of the volume, in what the restore writes and what the current
// file system holds, and the free ones both leave alone handed out in
// order.
class ClusterPlan {
 public:
  ClusterPlan(const FsInfo& info, const uint8_t* restored, std::vector<uint8_t> used)
      : m_info(info), m_restored(restored), m_used(std::move(used)) {}

  bool Restored(uint64_t c) const { return Bit(m_restored, c); }
  // A run of up to `want` spare clusters; count 0 when none is left. With
  // `whole`, only a run of all `want` clusters.
  FileExtent Take(uint64_t want, bool whole) {
    for (uint64_t c = m_next; c < m_info.totalClusters; ++c) {
      if (!Spare(c)) continue;
      uint64_t n = 1;
      while (n < want && c + n < m_info.totalClusters && Spare(c + n)) ++n;
      if (whole && n < want) {
        c += n;
        continue;
      }
      for (uint64_t i = c; i < c + n; ++i) m_used[i / 8] |= uint8_t(1u << (i % 8));
      if (!whole) m_next = c + n;
      return {c, n};
    }
    return {0, 0};
  }
  uint64_t ByteOf(uint64_t c) const { return m_info.firstClusterOffset + c * m_info.clusterSize; }

 private:
  bool Spare(uint64_t c) const { return !Bit(m_used.data(), c) && !Restored(c); }

  FsInfo m_info;
  const uint8_t* m_restored;
  std::vector<uint8_t> m_used;  // the current file system's, and what was taken
  uint64_t m_next = 0;
};

// A stretch of a file's clusters that must be copied before the restore.
struct Move {
  uint64_t from;  // cluster
  uint64_t to;    // cluster
  uint64_t count;
};

// A stretch of a file's bytes read through the file system into clusters.
struct ContentCopy {
  std::string path;
  uint64_t offset;  // in the file
  uint64_t to;      // cluster
  uint64_t count;
};

struct Plan {
  std::vector<AreaFileView> files;
  std::vector<Move> moves;
  std::vector<ContentCopy> copies;
  FileExtent header{0, 0};
};

class Preparation {
 public:
  Preparation(MountedFs* fs, OMVL::IMessage* msg) : m_fs(fs), m_progress{msg} {}

  uint32_t Run(const uint8_t* restored, uint64_t clusters, const char16_t* const* keep,
               uint32_t keepCount, uint64_t* offset) {
    if (uint32_t rc = Learn(restored, clusters)) return rc;
    Plan plan;
    for (uint32_t i = 0; i < keepCount; ++i)
      if (uint32_t rc = PlanFile(keep[i], &plan)) return rc;
    if (uint32_t rc = PlanHeader(&plan)) return rc;
    if (uint32_t rc = Copy(plan)) return rc;
    return WriteHeader(plan, offset);
  }

 private:
  uint32_t Learn(const uint8_t* restored, uint64_t clusters) {
    FsVolume* vol = m_fs->volume();
    if (uint32_t rc = vol->GetInfo(&m_info)) return rc;
    // A volume whose bitmap may lag behind its files cannot tell free
    // clusters from the archive's.
    if (m_info.dirty) return OMVL::OMVL_E_BAD_STATE;
    // The restore's bitmap counts the clusters of the file system it
    // restores; they are the current ones only when both agree.
    if (clusters != m_info.totalClusters || m_info.clusterSize == 0)
      return OMVL::OMVL_E_VOLUMES_MISMATCH;
    m_sector = m_fs->dev().sectorSize();
    if (!m_sector || m_info.clusterSize % m_sector || m_info.firstClusterOffset % m_sector)
      return OMVL::OMVL_E_BAD_STATE;
    std::vector<uint8_t> used;
    if (uint32_t rc = vol->GetUsedBitmap(&used)) return rc;
    if (used.size() < (clusters + 7) / 8) return OMVL::OMVL_E_BAD_STATE;
    m_plan.emplace_back(m_info, restored, std::move(used));
    return 0;
  }
  ClusterPlan& Clusters() { return m_plan.front(); }

  AreaRun RunOf(uint64_t cluster, uint64_t count) const {
    const uint64_t perCluster = m_info.clusterSize / m_sector;
    return MakeRun(m_info.firstClusterOffset / m_sector + cluster * perCluster, count * perCluster);
  }

  uint32_t PlanFile(const char16_t* name, Plan* plan) {
    if (!name) return OMVL::OMVL_E_BAD_PARAMETER;
    AreaFileView file;
    file.name = name;
    // The engine opens the file by the name it keeps for the archive.
    if (file.name.empty() || file.name.size() > kAreaNameUnits) return OMVL::OMVL_E_INVALID_PATH;
    std::string path;
    if (!Utf16ToUtf8(file.name, &path)) return OMVL::OMVL_E_BAD_PARAMETER;
    path = m_fs->Resolve(path);
    FsVolume* vol = m_fs->volume();
    DirEntry entry;
    if (uint32_t rc = vol->Stat(path, &entry)) return rc;
    if (entry.isDir) return OMVL::OMVL_E_IS_FOLDER;
    file.size = entry.size;
    // Encrypted bytes read back as the file system stores them, not as the
    // archive reader wants them.
    if (entry.attributes & kAttrEncrypted) return OMVL::OMVL_E_NOT_SUPPORTED;
    std::vector<FileExtent> extents;
    const bool stored = (entry.attributes & (kAttrCompressed | kAttrSparse)) != 0;
    if (entry.size && !stored) {
      const uint32_t rc = vol->Extents(path, &extents);
      if (rc && rc != OMVL::OMVL_E_NOT_FOUND) return rc;
    }
    if (uint32_t rc = entry.size && !stored && Plain(extents, file.size)
                          ? PlanInPlace(extents, &file, plan)
                          : PlanByContent(path, &file, plan))
      return rc;
    plan->files.push_back(std::move(file));
    return 0;
  }

  // Whether the file's bytes lie in its clusters as they read: every one
  // of them placed, in runs of this volume.
  bool Plain(const std::vector<FileExtent>& extents, uint64_t size) const {
    uint64_t clusters = 0;
    for (const FileExtent& e : extents) {
      if (e.cluster == kSparseRun || e.count == 0 || e.cluster >= m_info.totalClusters ||
          e.count > m_info.totalClusters - e.cluster)
        return false;
      clusters += e.count;
    }
    return clusters >= (size + m_info.clusterSize - 1) / m_info.clusterSize;
  }

  uint32_t PlanInPlace(const std::vector<FileExtent>& extents, AreaFileView* file, Plan* plan) {
    uint64_t covered = 0;
    for (const FileExtent& e : extents) {
      if (covered >= file->size) break;
      const uint64_t want = std::min<uint64_t>(
          e.count, (file->size - covered + m_info.clusterSize - 1) / m_info.clusterSize);
      if (uint32_t rc = PlanExtent(e.cluster, want, file, plan)) return rc;
      covered += want * m_info.clusterSize;
    }
    return 0;
  }

  // A file kept inside its record, or stored otherwise than as its bytes,
  // is read through the file system into clusters of its own.
  uint32_t PlanByContent(const std::string& path, AreaFileView* file, Plan* plan) {
    const uint64_t want = (file->size + m_info.clusterSize - 1) / m_info.clusterSize;
    for (uint64_t done = 0; done < want;) {
      const FileExtent to = Clusters().Take(want - done, false);
      if (to.count == 0) return OMVL::OMVL_E_NO_SPACE;
      plan->copies.push_back({path, done * m_info.clusterSize, to.cluster, to.count});
      Append(file, RunOf(to.cluster, to.count));
      done += to.count;
    }
    return 0;
  }

  // The clusters the restore leaves alone stay; the others get a place of
  // their own.
  uint32_t PlanExtent(uint64_t cluster, uint64_t count, AreaFileView* file, Plan* plan) {
    for (uint64_t c = cluster, end = cluster + count; c < end;) {
      const bool hit = Clusters().Restored(c);
      uint64_t n = 1;
      while (c + n < end && Clusters().Restored(c + n) == hit) ++n;
      if (!hit) {
        Append(file, RunOf(c, n));
      } else {
        for (uint64_t done = 0; done < n;) {
          const FileExtent to = Clusters().Take(n - done, false);
          if (to.count == 0) return OMVL::OMVL_E_NO_SPACE;
          plan->moves.push_back({c + done, to.cluster, to.count});
          Append(file, RunOf(to.cluster, to.count));
          done += to.count;
        }
      }
      c += n;
    }
    return 0;
  }

  static void Append(AreaFileView* file, AreaRun run) {
    if (!file->runs.empty()) {
      AreaRun& last = file->runs.back();
      if (uint64_t{last.sector} + last.count == run.sector) {
        last.count = last.count + run.count;
        return;
      }
    }
    file->runs.push_back(run);
  }

  uint32_t PlanHeader(Plan* plan) {
    if (plan->files.empty()) return OMVL::OMVL_E_BAD_PARAMETER;
    uint64_t runs = 0;
    for (const AreaFileView& f : plan->files) runs += f.runs.size();
    const uint64_t bytes = AreaHeaderBytes(plan->files.size(), runs);
    if (bytes > kAreaMaxHeaderBytes) return OMVL::OMVL_E_NO_SPACE;
    const uint64_t want = (bytes + m_info.clusterSize - 1) / m_info.clusterSize;
    plan->header = Clusters().Take(want, true);
    return plan->header.count ? 0 : OMVL::OMVL_E_NO_SPACE;
  }

  uint32_t Copy(const Plan& plan) {
    constexpr uint64_t kChunk = 1u << 20;
    std::vector<uint8_t> buffer;
    BlockDev& dev = m_fs->dev();
    for (const Move& m : plan.moves) {
      uint64_t left = m.count * m_info.clusterSize;
      uint64_t from = Clusters().ByteOf(m.from), to = Clusters().ByteOf(m.to);
      while (left) {
        if (m_progress.broken()) return OMVL::OMVL_E_BROKEN_BY_USER;
        const size_t n = static_cast<size_t>(std::min(left, kChunk));
        buffer.resize(n);
        if (uint32_t rc = dev.read(from, buffer.data(), n)) return rc;
        if (uint32_t rc = dev.write(to, buffer.data(), n)) return rc;
        from += n;
        to += n;
        left -= n;
      }
    }
    for (const ContentCopy& c : plan.copies)
      if (uint32_t rc = CopyContent(c, &buffer)) return rc;
    // The copies are on the disk before the header that names them.
    return dev.flush();
  }

  uint32_t CopyContent(const ContentCopy& c, std::vector<uint8_t>* buffer) {
    constexpr uint64_t kChunk = 1u << 20;
    std::unique_ptr<FsFile> file;
    if (uint32_t rc = m_fs->volume()->Open(c.path, false, &file)) return rc;
    uint64_t offset = c.offset, to = Clusters().ByteOf(c.to);
    uint64_t left = c.count * m_info.clusterSize;
    while (left) {
      if (m_progress.broken()) return OMVL::OMVL_E_BROKEN_BY_USER;
      const size_t n = static_cast<size_t>(std::min(left, kChunk));
      buffer->assign(n, 0);
      uint32_t got = 0;
      // Behind the file's end the clusters get zeros.
      if (offset < file->Size())
        if (uint32_t rc = file->Read(offset, buffer->data(), static_cast<uint32_t>(n), &got))
          return rc;
      if (uint32_t rc = m_fs->dev().write(to, buffer->data(), n)) return rc;
      offset += n;
      to += n;
      left -= n;
    }
    return 0;
  }

  uint32_t WriteHeader(const Plan& plan, uint64_t* offset) {
    const AreaRun place = RunOf(plan.header.cluster, plan.header.count);
    std::vector<uint8_t> bytes = BuildAreaHeader(plan.files, place.sector, m_sector);
    bytes.resize(static_cast<size_t>(place.count * m_sector), 0);
    BlockDev& dev = m_fs->dev();
    if (uint32_t rc = dev.write(place.sector * m_sector, bytes.data(), bytes.size())) return rc;
    if (uint32_t rc = dev.flush()) return rc;
    *offset = place.sector;
    return 0;
  }

  MountedFs* m_fs;
  Progress m_progress;
  FsInfo m_info;
  uint32_t m_sector = 0;
  std::vector<ClusterPlan> m_plan;  // one, once learnt
};

MountedFs* MountedOf(OMVL::COMVL* volume) {
  if (!volume || !volume->GetFileSystem()) return nullptr;
  MountedFs* fs = Mounted(volume->GetFileSystem());
  return fs->volume() ? fs : nullptr;
}

}  // namespace

}  // namespace omvl

namespace OMVL {

uint32_t PrepareRestore(COMVL* volume, IMessage* msg, const uint8_t* bitmap, uint64_t clusters,
                        const char16_t* const* keep, uint32_t keepCount, uint64_t* offset) {
  if (offset) *offset = 0;
  omvl::MountedFs* fs = omvl::MountedOf(volume);
  if (!fs) return OMVL_E_NO_VOLUME;
  if (!bitmap || !clusters || !keep || !keepCount || !offset) return OMVL_E_BAD_PARAMETER;
  if (!fs->writable()) return OMVL_E_ACCESS_DENIED;
  return omvl::Guarded([&] {
    omvl::Preparation prep(fs, msg);
    return prep.Run(bitmap, clusters, keep, keepCount, offset);
  });
}

// The restored file system is the volume's now; the area lies in clusters
// it leaves free. They are left as they are: a restore cut after this
// point is carried on from the area again, and nothing of the restored
// volume refers to them.
uint32_t ApplyRestore(COMVL* volume, IMessage*, uint64_t offset) {
  omvl::MountedFs* fs = omvl::MountedOf(volume);
  if (!fs) return OMVL_E_NO_VOLUME;
  const uint32_t sector = fs->dev().sectorSize();
  if (!sector || offset >= fs->dev().size() / sector) return OMVL_E_BAD_PARAMETER;
  if (uint32_t rc = volume->FlushAll()) return rc;
  return fs->dev().flush();
}

}  // namespace OMVL
