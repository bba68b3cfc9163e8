// SPDX-License-Identifier: GPL-2.0-or-later
// The container archive's blocks: sequential writing and reading with
// their transfer statistics, the writer that backups use, the block device
// over the archived volume and the child list.
#include <cstdint>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/arcrwblock.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/timestat.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/hdarchive.h"
#include "polder/imgblk.h"
#include "polder/naapi.h"

JRV_STATUS CNewArchive::SequenceWriteBlock(polder::imgblk_* block, const void* bitmap,
                                           const void* data, _PROGRESS_RW_STATISTIC* statistic,
                                           uint32_t* clustersWritten) {
  if (!m_container || !block) return JRV_E_BAD_PARAMETER;
  const int64_t start = GetTime();
  auto* bits = static_cast<uint8_t*>(const_cast<void*>(bitmap));
  uint32_t clusters = 0;
  const JRV_STATUS st = MapOMVLError(naArchRW(
      1, m_container, block, &bits, static_cast<uint8_t*>(const_cast<void*>(data)), &clusters));
  const uint64_t bytes = uint64_t{clusters} * block->GetClusterSize() * SectorBytes();
  // What is left to write shrinks also by a failed write's count; it
  // never wraps below nothing.
  SetSizeBytes(GetSizeBytes() > bytes ? GetSizeBytes() - bytes : 0);
  if (st == JRV_OK && statistic) {
    statistic->writeTime = CTimeStat::AddSeconds(statistic->writeTime, GetTime() - start);
    statistic->bytesWritten = statistic->bytesWritten + bytes;
    statistic->writeRate = statistic->bytesWritten / statistic->writeTime;
  }
  if (clustersWritten) *clustersWritten = clusters;
  return st;
}

JRV_STATUS CNewArchive::SequenceReadBlock(polder::imgblk_* block, void** bitmap, void* buffer,
                                          _PROGRESS_RW_STATISTIC* statistic, uint32_t* count) {
  if (!m_container || !block) return JRV_E_BAD_PARAMETER;
  if (IsOldFormat()) return JRV_E_INVALID_ARCHIVE;
  const int64_t start = GetTime();
  uint8_t* bits = nullptr;
  const JRV_STATUS st =
      MapOMVLError(naArchRW(0, m_container, block, &bits, static_cast<uint8_t*>(buffer), count));
  if (bitmap) *bitmap = bits;
  if (st == JRV_OK && statistic) {
    statistic->readTime = CTimeStat::AddSeconds(statistic->readTime, GetTime() - start);
    statistic->bytesRead =
        statistic->bytesRead + uint64_t{block->clusters} * block->GetClusterSize() * SectorBytes();
    statistic->readRate = statistic->bytesRead / statistic->readTime;
  }
  return st;
}

JRV_STATUS CNewArchive::ArcStatWriteBlock(CArchive* arc, uint32_t sectorBytes,
                                          polder::imgblk_* block, const void* bitmap,
                                          const void* data, _PROGRESS_RW_STATISTIC* statistic,
                                          CTimeStat* timer, float low, float high,
                                          uint32_t update) {
  if (!arc || !block) return JRV_E_BAD_PARAMETER;
  uint32_t clusters = 0;
  JRV_STATUS st;
  {
    // A block is written whole or not at all: a break waits for its end.
    // The guard gives back whatever state the break had before.
    BreakGuard noBreak;
    st = arc->SequenceWriteBlock(block, bitmap, data, statistic, &clusters);
  }
  if (!statistic) return st;
  if (st == JRV_OK && update)
    statistic->bytesProcessed =
        statistic->bytesProcessed + uint64_t{clusters} * block->cluster_sectors * sectorBytes;
  const uint64_t elapsed = timer ? timer->get() : 0;
  if (elapsed != 0) {
    const uint64_t done = statistic->bytesProcessed;
    const uint64_t expected = statistic->totalBytes;
    uint64_t percent = expected != 0 ? done * 100 / expected : 100;
    if (percent > 100) percent = 100;
    statistic->overallRate = done / elapsed;
    stub1SetOperStatistic(static_cast<float>(percent), statistic, low, high);
  }
  return st;
}

JRV_STATUS CNewArchive::CreateRWBlock(FDISK::CVolumeRWBlock** block) {
  if (!block) return JRV_E_BAD_PARAMETER;
  *block = nullptr;
  // The block reads the archive at random places: a location that only
  // streams cannot serve it, neither for the increment nor for its base.
  const polder::imgref_* baseRef = m_baseRef;
  if (!baseRef && m_base) {
    const polder::archprms_* params = m_base->GetArchParams();
    baseRef = params ? params->pRef : nullptr;
  }
  if (UseNoRWBlockAllowFile() || (baseRef && UseNoRWBlockAllowRef(baseRef)))
    return JRV_E_NO_RANDOM_ACCESS;
  auto* made = new (std::nothrow) CArcRWBlock;
  if (!made) return JRV_E_NO_MEMORY;
  if (const JRV_STATUS st = made->Create(this); st != JRV_OK) {
    made->Destroy();
    return st;
  }
  *block = made;
  return JRV_OK;
}

JRV_STATUS CNewArchive::GetChildren(uint64_t** table, uint32_t* count, uint32_t keep) {
  if (table) *table = nullptr;
  JRV_STATUS st = Open(keep, 1);
  if (st == JRV_OK &&
      (IsOldFormat() || IsArcMbr(keep) || IsArcFirstTrack(keep) || IsArcPart(keep))) {
    if (count) *count = 0;
    Close(0);
    return JRV_OK;
  }
  // A failed open leaves nothing to close.
  if (st != JRV_OK) return st;
  st = CArchive::GetChildren(table, count, keep);
  Close(0);
  return st;
}
