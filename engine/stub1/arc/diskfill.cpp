// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: every block of an archive written back at its absolute sector
// (the free space of a one-to-one disk image).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/diskrestoreparts.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/services/progressstub1.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"

namespace {

// Counts and sizes go to 64 bits before they multiply: a block of many
// large clusters overflows 32.
uint64_t BlockSectors(const polder::imgblk_& block) {
  return uint64_t{block.clusters} * block.GetClusterSize();
}

}  // namespace

JRV_STATUS CDisk::ArcFillDisk(CArchive* arc, float low, float high) {
  const polder::IMGHDR* header = arc ? arc->GetHeader() : nullptr;
  if (!header || header->buf_sectors == 0 || !GetStubMan()) return JRV_E_BAD_PARAMETER;
  const uint32_t sector = GetSectorSize();
  const uint64_t last = GetLastUsableSector();

  uint64_t lastReport = static_cast<uint64_t>(GetTime());
  _PROGRESS_RW_STATISTIC stat{};
  const uint64_t total = std::max<uint64_t>(last * sector, 1);
  stat.totalBytes = total;
  // A block is never larger than the header's buffer: a block that says
  // otherwise is refused by the container's reader.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[header->GetBufSizeBytes()]);
  if (!buffer) return JRV_E_NO_MEMORY;
  stub1PutStatPercentLimits(low, high);

  JRV_STATUS rc = JRV_OK;
  uint64_t done = 0;
  for (;;) {
    polder::imgblk_ block{};
    uint32_t clusters = 0;
    rc = arc->SequenceReadBlock(&block, nullptr, buffer.get(), &stat, &clusters);
    if (rc == JRV_E_END_OF_ARCHIVE) {
      rc = JRV_OK;
      break;
    }
    if (rc != JRV_OK) break;
    if (GetBreakFlags()) {
      rc = JRV_E_BROKEN_BY_USER;
      break;
    }
    done += uint64_t{clusters} * block.GetClusterSize() * sector;
    stat.bytesProcessed = done;
    // Free space of a larger disk that this one does not have holds
    // nothing of the restored partitions: it is left out.
    const uint64_t count = diskrestore::ClipToEnd(block.GetStartSct(), BlockSectors(block), last);
    if (count &&
        (rc = DiskWrite(block.GetStartSct(), static_cast<uint32_t>(count), buffer.get(), &stat)))
      break;
    const auto now = static_cast<uint64_t>(GetTime());
    if (now > lastReport) {
      lastReport = now;
      stub1SetOperStatistic(static_cast<float>(std::min<uint64_t>(done * 100 / total, 100)), &stat,
                            low, high);
    }
  }
  stub1PutStatPercentLimits(high, high);
  if (rc == JRV_OK) stub1SetOperStatistic(100.0f, &stat, low, high);
  return rc;
}
