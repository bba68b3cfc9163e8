// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the surface test (a read of a sector range that lists the bad
// sectors found) and the disk-wide flush and dismount.
//
// The test only reads. It reports the bad ranges as progress lines; the
// caller learns that some were found from the flag, not from the result,
// which stays 0 unless the test itself could not run.
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/items.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/omvl/msghandler.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"

namespace {

constexpr uint32_t kMsgBadBlocksTotal = 1060;  // "Total bad blocks list:"
constexpr uint32_t kMsgBadBlock = 1061;        // "Bad block 0x%llx sectors: [0x%llx - 0x%llx)"
constexpr uint32_t kMsgNoBadBlocks = 1062;     // "No bad blocks found."

void ReportBadBlocks(OMVL::BadSectorRange* list, int* found) {
  if (!list) {
    CStub1Teletype(0, kMsgNoBadBlocks);
    return;
  }
  if (found) *found = 1;
  CStub1Teletype(0, kMsgBadBlocksTotal);
  for (const OMVL::BadSectorRange* e = list; static_cast<uint64_t>(e->count) != 0; ++e) {
    const unsigned long long first = e->first;
    const unsigned long long count = e->count;
    CStub1Teletype(0, kMsgBadBlock, count, first, first + count);
  }
  OMVL_GetMemoryManager()->Free(list);
}

}  // namespace

JRV_STATUS CDisk::TestSurface(uint64_t first, uint64_t count, int* found) {
  if (!IsWriteEnable()) return JRV_OK;
  OMVL::BadSectorRange* bad = nullptr;
  JRV_STATUS rc = JRV_OK;
  auto* handler = new (std::nothrow) OMVLBasicMessagesHandler(1, false, 0.0f, 100.0f);
  if (!handler) {
    rc = JRV_E_NO_MEMORY;
  } else {
    handler->Init(&RWStat, true, nullptr, nullptr);
    FDISK::IFDiskManager* manager = GetFDisk();
    OMVL::CRWBlock* block = manager ? manager->GetDiskRW(m_diskNumber) : nullptr;
    if (!block) {
      rc = JRV_E_INTERNAL;
    } else {
      if (first == 0 && count == 0) count = GetSize();
      BreakGuard guard;
      rc = MapOMVLError(
          VerifySectors(first, count, block, OMVL_GetMemoryManager(), handler, 0, &bad));
    }
    delete handler;
  }
  ReportBadBlocks(bad, found);
  return rc;
}

void CDisk::Flush() {
  for (CPartition* p = GetFirstPartition(); p; p = GetNextPartition(p)) p->Flush(0);
}

void CDisk::Dismount() {
  for (CPartition* p = GetFirstNotFreePartitionEx(); p; p = GetNextNotFreePartitionEx(p))
    p->Dismount();
}
