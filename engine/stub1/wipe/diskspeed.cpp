// SPDX-License-Identifier: GPL-2.0-or-later
// CDiskSpeed: how fast the disk reads and writes, for the wipe's time
// estimate.
//
// The measurement reads sectors and writes the very bytes it read back to
// where they came from: in a free block when the disk has one large
// enough, or else inside a partition that this call holds locked for
// writing (or that an operation of the engine holds locked already), so
// that nothing else writes those sectors between the read and the write
// back. A crash or a failed write in between can leave nothing but the
// same bytes. The passes run with the user's break held off, so that a
// break cannot stop the write-back of what was read.
#include <memory>
#include <new>

#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/part_autolock.h"
#include "engine/stub1/wipe/diskspeed.h"
#include "engine/wiper/wiper.h"
#include "mirel/errorcodes.h"

namespace {

constexpr uint64_t kSmallestArea = 0x40000;  // sectors
constexpr uint32_t kPiece = 8192;            // sectors per transfer
constexpr uint32_t kFirstAmount = 8192, kLastAmount = 0x20000;
constexpr uint32_t kAlignBytes = 4096;

JRV_STATUS Logged(JRV_STATUS rc, int line) {
  if (rc != JRV_OK) errprintf("jrvsdk/stub1/disk", line, rc, "");
  return rc;
}

// Where the speed is measured, and what the choice took that must be
// given back when the measurement ends.
struct MeasureArea {
  CPartition* area = nullptr;
  CPartition::CAutoLock lock;     // the partition locked for this call
  CPartition* enabled = nullptr;  // the partition whose locking this call enabled

  ~MeasureArea() {
    lock.UnLock();
    if (enabled) enabled->DisableLock();
  }
};

// A partition large enough to measure in, when this call may hold it
// locked for writing. JRV_E_INTERNAL for one locked already by a caller
// that did not enable its locking: that lock keeps no writer out.
JRV_STATUS TakePartition(CPartition* p, MeasureArea* out) {
  bool enabledHere = false;
  if (!p->IsLockEnable()) {
    if (p->IsLocked()) return JRV_E_INTERNAL;
    p->EnableLock();
    enabledHere = true;
  }
  if (p->IsLocked() || out->lock.LockToWriteEx(p) == JRV_OK) {
    out->area = p;
    if (enabledHere) out->enabled = p;
    return JRV_OK;
  }
  if (enabledHere) p->DisableLock();
  return JRV_E_NO_PERFORMANCE_AREA;
}

// The first free block of the smallest size, in disk order with the
// logical blocks; or else the first partition of that size that can be
// held locked.
JRV_STATUS ChooseArea(CDisk* disk, MeasureArea* out) {
  for (CPartition* p = disk->GetFirstPartitionEx(); p; p = disk->GetNextPartitionEx(p)) {
    if (p->IsFreeSpace() && p->GetSize() >= kSmallestArea) {
      out->area = p;
      return JRV_OK;
    }
  }
  for (CPartition* p = disk->GetFirstPartitionEx(); p; p = disk->GetNextPartitionEx(p)) {
    if (p->IsFreeSpace() || p->GetSize() < kSmallestArea) continue;
    const JRV_STATUS rc = TakePartition(p, out);
    if (rc != JRV_E_NO_PERFORMANCE_AREA) return rc;
  }
  return JRV_E_NO_PERFORMANCE_AREA;
}

struct Speeds {
  uint64_t read = 0;
  uint64_t write = 0;
};

// Reads `amount` sectors from start and writes them back, doubling the
// amount until both passes take a measurable time; the sectors stay
// inside [start, end).
JRV_STATUS Measure(CDisk* disk, OMVL::CRWBlock* block, uint64_t start, uint64_t end,
                   Speeds* speeds) {
  const uint32_t sectorSize = disk->GetSectorSize();
  BreakGuard guard;
  for (uint32_t amount = kFirstAmount; amount <= kLastAmount; amount *= 2) {
    // The aligned start may leave less of the area than the amount.
    if (start + amount > end) break;
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow)
                                          uint8_t[static_cast<size_t>(amount) * sectorSize]);
    if (!buffer) return Logged(JRV_E_NO_MEMORY, __LINE__);
    const uint32_t readStart = GtHsTime();
    for (uint32_t done = 0; done < amount; done += kPiece) {
      const uint32_t rc = block->ReadBlocks(start + done, buffer.get() + done * sectorSize, kPiece);
      if (rc != 0) return Logged(rc, __LINE__);
    }
    const uint32_t readTime = GtHsTime() - readStart;
    const uint32_t writeStart = GtHsTime();
    for (uint32_t done = 0; done < amount; done += kPiece) {
      const uint32_t rc =
          block->WriteBlocks(start + done, buffer.get() + done * sectorSize, kPiece);
      if (rc != 0) return Logged(rc, __LINE__);
    }
    const uint32_t writeTime = GtHsTime() - writeStart;
    if (readTime) {
      speeds->read = static_cast<uint64_t>(amount) * 100 / readTime;
      logprintf("Disk %u read performance: %u sectors per %u hs\n", disk->GetDiskNumber(), amount,
                readTime);
    }
    if (writeTime) {
      speeds->write = static_cast<uint64_t>(amount) * 100 / writeTime;
      logprintf("Disk %u write performance: %u sectors per %u hs\n", disk->GetDiskNumber(), amount,
                writeTime);
    }
    if (readTime && writeTime) break;
  }
  return JRV_OK;
}

}  // namespace

JRV_STATUS CDiskSpeed::GetDiskRWBlockPerformanceInfo(RWBLOCK_PERFORMANCE_INFO* info) {
  if (!info) return Logged(JRV_E_BAD_PARAMETER, __LINE__);
  uint64_t knownWrite = 0, knownRead = 0;
  if (m_disk.GetKnownSpeeds(&knownWrite, &knownRead)) {
    info->writeSpeed = knownWrite;
    info->readSpeed = knownRead;
    return JRV_OK;
  }
  MeasureArea where;
  const JRV_STATUS rc = ChooseArea(&m_disk, &where);
  if (rc == JRV_E_NO_PERFORMANCE_AREA)
    logprintf("No suitable space for performance testing on disk %d.\n",
              static_cast<int>(m_disk.GetDiskNumber()));
  if (rc != JRV_OK) return Logged(rc, __LINE__);
  const uint32_t sectorSize = m_disk.GetSectorSize();
  const uint64_t unit = sectorSize >= kAlignBytes ? 1 : kAlignBytes / sectorSize;
  const uint64_t start = (where.area->GetStart() + unit - 1) / unit * unit;
  OMVL::CRWBlock* block = m_disk.GetDiskRWBlock();
  if (!block) return Logged(JRV_E_INTERNAL, __LINE__);
  OMVL::CRWBlock::CBlockSize blockSize(block, sectorSize);
  Speeds speeds;
  const JRV_STATUS measured =
      Measure(&m_disk, block, start, where.area->GetStart() + where.area->GetSize(), &speeds);
  if (measured != JRV_OK) return measured;
  if (!speeds.read || !speeds.write) return Logged(JRV_E_NO_PERFORMANCE_AREA, __LINE__);
  info->writeSpeed = speeds.write;
  info->readSpeed = speeds.read;
  m_disk.RememberSpeeds(speeds.write, speeds.read);
  return JRV_OK;
}
