// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: the fill of a continuous increment. Nothing on this platform
// records which blocks of a volume change between runs, so the increment
// is found by comparing: every used run of the source volume (its file
// system's allocated clusters) is read from the source and from the
// target, the differencing container over the task's latest container,
// which reads through the chain; only the clusters whose bytes differ are
// written, so the new container holds just the change. Blocks the file
// system has freed since are left as the chain holds them: the file system
// copied with them no longer points at them.
//
// What a cut leaves is a partly written differencing container of this
// run only; the run that finds it takes it as a finished increment and
// builds the next one over it, which compares against it and so writes
// whatever the cut left out.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/breakcheck.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "mirel/errorcodes.h"

namespace cdpfill {
namespace {

// Sectors read from each side at a time.
constexpr uint32_t kChunkSectors = 2048;
// The unit that is written when any byte of it differs: the container
// allocates far larger grains, so a finer one would save nothing.
constexpr uint32_t kCompareBytes = 4096;

class Fill {
 public:
  Fill(CPartition& source, CPartition& target, CLogFile* log)
      : m_source(source), m_target(target), m_log(log) {}
  ~Fill() {
    DestroyWipeBitmap(m_bitmap);
    if (m_targetBlock) m_target.ReleaseVolumeRWBlock();
    if (m_sourceBlock) m_source.ReleaseVolumeRWBlock();
    if (m_locked) m_source.UnLock();
  }
  Fill(const Fill&) = delete;
  Fill& operator=(const Fill&) = delete;

  JRV_STATUS Run();

 private:
  JRV_STATUS Open();
  JRV_STATUS Chunk(uint64_t start, uint32_t count);
  JRV_STATUS WriteRun(uint64_t start, uint32_t first, uint32_t count);

  CPartition& m_source;
  CPartition& m_target;
  CLogFile* m_log;
  OMVL::CRWBlock* m_sourceBlock = nullptr;
  OMVL::CRWBlock* m_targetBlock = nullptr;
  IWipeBitmap* m_bitmap = nullptr;
  bool m_locked = false;
  uint32_t m_sectorSize = 0;
  uint32_t m_clusterSectors = 0;
  std::unique_ptr<uint8_t[]> m_read;
  std::unique_ptr<uint8_t[]> m_held;
  uint64_t m_used = 0;
  uint64_t m_written = 0;
};

JRV_STATUS Fill::Open() {
  // The volumes' own records: a container connected a moment ago has not
  // been asked for its cluster size before.
  _PARTITION_INFO source{}, target{};
  JRV_STATUS rc = m_source.GetInfo(&source);
  if (rc == JRV_OK) rc = m_target.GetInfo(&target);
  if (rc != JRV_OK) return rc;
  const uint32_t cluster = source.ClusterSize;
  if (cluster == 0 || cluster != uint32_t{target.ClusterSize}) return JRV_E_VOLUMES_INCOMPATIBLE;
  if ((rc = m_source.LockToRead()) != JRV_OK) return rc;
  m_locked = true;
  m_sourceBlock = m_source.GetVolumeRWBlock(uint32_t{VOLACC_READ_ONLY});
  if (!m_sourceBlock) return (rc = m_source.GetLastError()) != JRV_OK ? rc : JRV_E_INTERNAL;
  m_targetBlock = m_target.GetVolumeRWBlock(uint32_t{0});
  if (!m_targetBlock) return (rc = m_target.GetLastError()) != JRV_OK ? rc : JRV_E_INTERNAL;
  m_sectorSize = m_sourceBlock->GetSectorSize();
  if (m_sectorSize == 0 || m_sectorSize != m_targetBlock->GetSectorSize())
    return JRV_E_VOLUMES_INCOMPATIBLE;
  m_clusterSectors = std::max<uint32_t>(1, kCompareBytes / m_sectorSize);
  const size_t bytes = size_t{kChunkSectors} * m_sectorSize;
  m_read.reset(new (std::nothrow) uint8_t[bytes]);
  m_held.reset(new (std::nothrow) uint8_t[bytes]);
  if (!m_read || !m_held) return JRV_E_NO_MEMORY;
  return CreateWipeBitmap(&m_source, WIPE_BITMAP_FREE_ONLY, &m_bitmap);
}

JRV_STATUS Fill::WriteRun(uint64_t start, uint32_t first, uint32_t count) {
  OMVL::CRWBlock::CBlockSize sized(m_targetBlock, m_sectorSize);
  const uint64_t at = start + first;
  const JRV_STATUS rc = MapOMVLError(
      m_targetBlock->WriteBlocks(at, m_read.get() + size_t{first} * m_sectorSize, count));
  if (rc == JRV_OK) m_written += count;
  return rc;
}

// One piece of a used run: read on both sides, and the runs of clusters
// that differ written.
JRV_STATUS Fill::Chunk(uint64_t start, uint32_t count) {
  JRV_STATUS rc = JRV_OK;
  {
    OMVL::CRWBlock::CBlockSize sized(m_sourceBlock, m_sectorSize);
    rc = MapOMVLError(m_sourceBlock->ReadBlocks(start, m_read.get(), count));
  }
  if (rc == JRV_OK) {
    OMVL::CRWBlock::CBlockSize sized(m_targetBlock, m_sectorSize);
    rc = MapOMVLError(m_targetBlock->ReadBlocks(start, m_held.get(), count));
  }
  uint32_t runStart = 0, runLength = 0;
  for (uint32_t at = 0; rc == JRV_OK && at < count;) {
    const uint32_t unit = std::min(m_clusterSectors, count - at);
    const size_t offset = size_t{at} * m_sectorSize;
    const bool differs =
        std::memcmp(m_read.get() + offset, m_held.get() + offset, size_t{unit} * m_sectorSize) != 0;
    if (differs) {
      if (runLength == 0) runStart = at;
      runLength += unit;
    } else if (runLength != 0) {
      rc = WriteRun(start, runStart, runLength);
      runLength = 0;
    }
    at += unit;
  }
  if (rc == JRV_OK && runLength != 0) rc = WriteRun(start, runStart, runLength);
  m_used += count;
  return rc;
}

JRV_STATUS Fill::Run() {
  JRV_STATUS rc = Open();
  uint64_t next = 0;
  while (rc == JRV_OK) {
    uint64_t start = 0, count = 0;
    if (m_bitmap->GetContinuesBlock(next, start, count, IWipeBitmap::Used) != 0 || count == 0)
      break;
    // The run that holds the search's first sector may begin before it.
    if (start < next) {
      if (start + count <= next) break;
      count -= next - start;
      start = next;
    }
    next = start + count;
    while (rc == JRV_OK && count != 0) {
      const auto piece = static_cast<uint32_t>(std::min<uint64_t>(count, kChunkSectors));
      rc = Chunk(start, piece);
      start += piece;
      count -= piece;
      if (rc == JRV_OK && SyncCheckBreak()) rc = JRV_E_BROKEN_BY_USER;
    }
  }
  if (rc == JRV_OK) rc = MapOMVLError(m_targetBlock->Flush());
  LogPrint(m_log, "Changed sectors written: %" PRIu64 " of %" PRIu64 " used\n", m_written, m_used);
  return rc;
}

}  // namespace
}  // namespace cdpfill

JRV_STATUS CPartition::ArcFillArchiveCDP(CPartition* target, void* log, const char* /*taskName*/,
                                         const char* /*excludeMasks*/) {
  if (!target) return JRV_E_CDP_NO_CHANGE_RECORD;
  if (!CPartition::FromObject(target) || target == this) return JRV_E_BAD_PARAMETER;
  cdpfill::Fill fill(*this, *target, static_cast<CLogFile*>(log));
  return fill.Run();
}
