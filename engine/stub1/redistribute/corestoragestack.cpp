// SPDX-License-Identifier: GPL-2.0-or-later
// The resize of a CoreStorage stack, by which the redistribution walk
// resizes a CoreStorage Mac partition (physical volume, its one logical
// volume, and the Apple Boot partition that belongs to the stack and stays
// right behind it).
//
// On the real disk the platform's CoreStorage service resizes the stack
// and rewrites the table; the model then takes the positions from the
// table the service left, not from what was asked. In a step's model the
// same result is made with the table-entry operations alone.
#include "engine/stub1/redistribute/corestoragestack.h"

#include <cstdint>
#include <memory>
#include <new>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/layout.h"
#include "engine/platform/hfs/corestorage.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/redistribute/redistribute.h"
#include "prim/guid.h"

namespace {

constexpr char kRedistributeCsSource[] = "disk";
constexpr uint32_t kStackProgressPercentBar = 0x80000000;

JRV_STATUS StackTraced(JRV_STATUS rc, int line) {
  if (rc != JRV_OK) JrvError(rc, kRedistributeCsSource, line);
  return rc;
}

// Sets the partition's extent from a table entry (bytes).
JRV_STATUS TakeExtent(CPartition* p, const FDISK::PARTITION_INFORMATION_EX& e, uint32_t ss) {
  tag_Partition params;
  JRV_STATUS rc = p->GetParams(&params);
  if (rc != JRV_OK) return rc;
  const uint64_t length = static_cast<uint64_t>(e.PartitionLength) / ss;
  if (length == 0) return JRV_E_INCOMPATIBLE_DATA;
  params.firstSector = static_cast<uint64_t>(e.StartingOffset) / ss;
  params.lastSector = params.firstSector + length - 1;
  return p->SetParams(&params);
}

// The stack resize on the real disk, through the platform; the model
// follows the table the platform wrote.
JRV_STATUS ResizeStackOnDisk(CDisk* disk, CPartition* volume, CPartition* logical,
                             CPartition* companion, uint64_t newSize) {
  std::unique_ptr<OMVLBasicMessagesHandler> handler(
      new (std::nothrow) OMVLBasicMessagesHandler(0, false, 0.0f, 100.0f));
  if (!handler) return StackTraced(JRV_E_NO_MEMORY, __LINE__);
  handler->Init(nullptr, true, nullptr, nullptr);
  handler->NewProgress(kStackProgressPercentBar, 100, "Resize CoreStorage Logical Volume...");
  // Both volumes change by the same number of sectors; 0 asks for the
  // largest stack.
  uint64_t logicalSize = 0;
  if (newSize != 0) {
    const uint64_t delta = volume->GetSize() - newSize;  // wraps for a growth, as meant
    logicalSize = logical->GetSize() - delta;
  }
  const uint32_t ss = disk->GetSectorSize();
  auto percent = [](void* context, float value) {
    ProgressSetPercent(context, static_cast<int32_t>(value));
  };
  auto message = [](void* context, const char* text) { ProgressPutMessage(context, text); };
  JRV_STATUS rc = BIO_CoreStorage_Resize(logical->GetCoreStorageVolumeUuid(),
                                         volume->GetCoreStorageVolumeUuid(), disk->GetDiskNumber(),
                                         logicalSize * ss, percent, message, handler.get());
  if (rc != JRV_OK) return StackTraced(rc, __LINE__);

  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  FDISK::DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  uint32_t size = 0;
  const uint32_t status = GetDriveLayoutEx(disk->GetDiskRWBlock(), mm, &layout, &size);
  if (status != 0 || !layout) {
    if (layout) mm->Free(layout);
    return StackTraced(status ? MapOMVLError(status) : JRV_E_INTERNAL, __LINE__);
  }
  const uint32_t room = size > 44 ? (size - 44) / sizeof(FDISK::PARTITION_INFORMATION_EX) : 0;
  const uint32_t count = static_cast<uint32_t>(layout->PartitionCount) < room
                             ? static_cast<uint32_t>(layout->PartitionCount)
                             : room;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    const FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (prim::AreGUIDsEqual(&e.Gpt.PartitionId, volume->GetVolumeGUID())) {
      rc = TakeExtent(volume, e, ss);
    } else if (companion &&
               prim::AreGUIDsEqual(&e.Gpt.PartitionType, companion->GetVolumeTypeGUID())) {
      rc = TakeExtent(companion, e, ss);
      companion = nullptr;
    }
  }
  mm->Free(layout);
  if (rc != JRV_OK) return StackTraced(rc, __LINE__);
  return StackTraced(disk->CorrectPartitionsList(), __LINE__);
}

// The same in a step's model: the table entries only.
JRV_STATUS ResizeStackInModel(CDisk* disk, CPartition* volume, CPartition* companion,
                              uint64_t newSize) {
  JRV_STATUS rc = JRV_OK;
  // The end of the free space behind a partition.
  auto roomEnd = [disk](CPartition* p) {
    CPartition* next = disk->GetNextNotFreePartitionEx(p);
    return next ? next->GetStart() - 1 : disk->GetLastUsableSector();
  };
  if (newSize == 0) {
    if (companion) {
      const uint64_t end = roomEnd(companion);
      uint64_t start = end - companion->GetSize() + 1;
      if (companion->CorrectNewStart(start, 0) > start) start -= disk->GetCylinderSize();
      const uint64_t keep = companion->GetSize();
      rc = StackTraced(CPartitionEntryMove(*companion).MoveResize(start, &keep), __LINE__);
    }
    if (rc == JRV_OK) {
      const uint64_t end = roomEnd(volume);
      uint64_t size = end - volume->GetStart() + 1;
      rc = StackTraced(CPartitionEntryMove(*volume).PrepareResize(size), __LINE__);
    }
    return rc;
  }
  // A companion that would stand in the way of a growth moves first.
  uint64_t size = newSize;
  if (companion && newSize > volume->GetSize()) {
    uint64_t start = volume->GetStart() + newSize;
    const uint64_t keep = companion->GetSize();
    rc = StackTraced(CPartitionEntryMove(*companion).MoveResize(start, &keep), __LINE__);
    if (rc == JRV_OK) rc = StackTraced(CPartitionEntryMove(*volume).PrepareResize(size), __LINE__);
    return rc;
  }
  rc = StackTraced(CPartitionEntryMove(*volume).PrepareResize(size), __LINE__);
  if (rc == JRV_OK && companion) {
    uint64_t start = volume->GetEnd() + 1;
    const uint64_t keep = companion->GetSize();
    rc = StackTraced(CPartitionEntryMove(*companion).MoveResize(start, &keep), __LINE__);
  }
  return rc;
}

}  // namespace

JRV_STATUS CCoreStorageStackResize::Run(uint64_t newSize) {
  CPartition* volume = m_volume;
  if (!volume || !volume->IsCoreStoragePhysicalVolume())
    return StackTraced(JRV_E_BAD_PARAMETER, __LINE__);
  CComputer* computer = m_disk->GetComputer();
  CPartition* logical = nullptr;
  if (!computer || !computer->CheckCoreStoragePhysicalVolumeHostsSimpleGroup(volume, &logical) ||
      !logical || logical->GetCoreStorageVolumeUuid()[0] == '\0')
    return StackTraced(JRV_E_NOT_SUPPORTED, __LINE__);
  CPartition* companion = m_disk->GetNextPartition(volume);
  if (companion && !companion->IsAppleBoot()) companion = nullptr;

  JRV_STATUS rc = m_disk->IsWriteEnable()
                      ? ResizeStackOnDisk(m_disk, volume, logical, companion, newSize)
                      : ResizeStackInModel(m_disk, volume, companion, newSize);
  if (rc != JRV_OK) return rc;
  // The hybrid MBR follows the GPT at once.
  if (m_disk->IsGPT() && m_disk->IsRetained()) return CTableCommit(*m_disk).Commit();
  rc = StackTraced(volume->NotifyChanged(), __LINE__);
  if (rc == JRV_OK && companion) rc = StackTraced(companion->NotifyChanged(), __LINE__);
  return rc;
}
