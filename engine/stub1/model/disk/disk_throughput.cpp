// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: how fast the disk reads and writes, for the wipe's time estimate,
// and whether a copy may read and write at once.
//
// The measurement reads sectors and writes the very bytes it read back to
// where they came from, and only inside a free block: no file system's
// sectors are ever written, so a crash or a failed write in between can
// leave nothing but the same bytes. The passes run with the user's break
// held off, so that a break cannot stop the write-back of what was read.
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

}  // namespace

JRV_STATUS CDisk::GetDiskRWBlockPerformanceInfo(RWBLOCK_PERFORMANCE_INFO* info) {
  if (!info) return Logged(JRV_E_BAD_PARAMETER, __LINE__);
  if (m_performanceKnown) {
    info->writeSpeed = m_performance[0];
    info->readSpeed = m_performance[1];
    return JRV_OK;
  }
  CPartition* area = nullptr;
  for (CPartition* p = GetFirstPartitionEx(); p && !area; p = GetNextPartitionEx(p))
    if (p->IsFreeSpace() && p->GetSize() >= kSmallestArea) area = p;
  if (!area) {
    logprintf("No suitable space for performance testing on disk %d.\n",
              static_cast<int>(GetDiskNumber()));
    return Logged(JRV_E_NO_PERFORMANCE_AREA, __LINE__);
  }
  const uint32_t sectorSize = GetSectorSize();
  const uint64_t unit = sectorSize >= kAlignBytes ? 1 : kAlignBytes / sectorSize;
  const uint64_t start = (area->GetStart() + unit - 1) / unit * unit;
  OMVL::CRWBlock* block = GetDiskRWBlock();
  if (!block) return Logged(JRV_E_INTERNAL, __LINE__);
  OMVL::CRWBlock::CBlockSize blockSize(block, sectorSize);

  uint64_t readSpeed = 0;
  uint64_t writeSpeed = 0;
  BreakGuard guard;
  for (uint32_t amount = kFirstAmount; amount <= kLastAmount; amount *= 2) {
    // The aligned start may leave less of the area than the amount.
    if (start + amount > area->GetStart() + area->GetSize()) break;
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
      readSpeed = static_cast<uint64_t>(amount) * 100 / readTime;
      logprintf("Disk %u read performance: %u sectors per %u hs\n", GetDiskNumber(), amount,
                readTime);
    }
    if (writeTime) {
      writeSpeed = static_cast<uint64_t>(amount) * 100 / writeTime;
      logprintf("Disk %u write performance: %u sectors per %u hs\n", GetDiskNumber(), amount,
                writeTime);
    }
    if (readTime && writeTime) break;
  }
  if (!readSpeed || !writeSpeed) return Logged(JRV_E_NO_PERFORMANCE_AREA, __LINE__);
  m_performance[0] = info->writeSpeed = writeSpeed;
  m_performance[1] = info->readSpeed = readSpeed;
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
