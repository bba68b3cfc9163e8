// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: how fast the disk reads and writes, for the wipe's time estimate,
// and whether a copy may read and write at once.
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
#include "engine/api/vdlocator.h"
#include "engine/base/globallogs.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/part_autolock.h"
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

JRV_STATUS CDisk::GetDiskRWBlockPerformanceInfo(RWBLOCK_PERFORMANCE_INFO* info) {
  if (!info) return Logged(JRV_E_BAD_PARAMETER, __LINE__);
  if (m_performanceKnown) {
    info->writeSpeed = m_performance[0];
    info->readSpeed = m_performance[1];
    return JRV_OK;
  }
  MeasureArea where;
  const JRV_STATUS rc = ChooseArea(this, &where);
  if (rc == JRV_E_NO_PERFORMANCE_AREA)
    logprintf("No suitable space for performance testing on disk %d.\n",
              static_cast<int>(GetDiskNumber()));
  if (rc != JRV_OK) return Logged(rc, __LINE__);
  const uint32_t sectorSize = GetSectorSize();
  const uint64_t unit = sectorSize >= kAlignBytes ? 1 : kAlignBytes / sectorSize;
  const uint64_t start = (where.area->GetStart() + unit - 1) / unit * unit;
  OMVL::CRWBlock* block = GetDiskRWBlock();
  if (!block) return Logged(JRV_E_INTERNAL, __LINE__);
  OMVL::CRWBlock::CBlockSize blockSize(block, sectorSize);
  Speeds speeds;
  const JRV_STATUS measured =
      Measure(this, block, start, where.area->GetStart() + where.area->GetSize(), &speeds);
  if (measured != JRV_OK) return measured;
  if (!speeds.read || !speeds.write) return Logged(JRV_E_NO_PERFORMANCE_AREA, __LINE__);
  m_performance[0] = info->writeSpeed = speeds.write;
  m_performance[1] = info->readSpeed = speeds.read;
  m_performanceKnown = true;
  return JRV_OK;
}

// Reading one disk while writing another pays only when they are two
// devices: the same disk, or an image file on some local volume, shares
// the spindle or the queue with the other side.
int CDisk::IsAsyncReasonable(CDisk* other) {
  if (!other) return IsVHD() ? 0 : 1;
  if (other->GetDiskNumber() == GetDiskNumber()) return 0;
  if (other->IsVHD()) {
    const _VIRTUAL_DRIVE_LOCATOR* where = other->GetVhdLocator();
    if (where && where->kind == VDL_FILE && where->file.path[0] != '\0') return 0;
  }
  return CComputer::CheckCopyVHDToItself(this, other, CopyGuardOptions{}) == JRV_OK ? 1 : 0;
}
