// SPDX-License-Identifier: GPL-2.0-or-later
// The hidden backup partition: whether the computer has one (333) and its
// removal (334), which deletes it and may give its space to the partition
// in front of it. Both inner actions go through the manager's own
// dispatch, so the action log shows them like any other.
#include <cstring>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_disk.h"
#include "engine/api/actblocks_manager.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/backupkistexport.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"

namespace {

constexpr uint32_t kBkBlock = sizeof(_DELETE_BK_INFO);

JRV_STATUS KistDispatch(CStubMan* man, ActCode code, void* block, uint32_t length) {
  return man->ActCodes(static_cast<int32_t>(Code(code)), block, length);
}

}  // namespace

JRV_STATUS CStubMan::IsThereBK(void* block, uint32_t length) {
  if (const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, kBkBlock)) return refused;
  CPartition* bk = GetBkPart();
  const uint32_t there = CBaseObj::Valid(bk) ? 1 : 0;
  std::memcpy(block, &there, sizeof there);
  return JRV_OK;
}

JRV_STATUS CStubMan::DeleteBK(void* block, uint32_t length) {
  if (const JRV_STATUS refused = actdispatch::BlockRefusal(block, length, kBkBlock)) return refused;
  const bool giveSpace = static_cast<const _DELETE_BK_INFO*>(block)->autoresize != 0;
  CPartition* bk = GetBkPart();
  if (!bk) return JRV_OK;
  if (!CBaseObj::Valid(bk)) return JRV_E_BAD_OBJECT_TYPE;
  CDisk* disk = bk->GetDisk();
  if (!CBaseObj::Valid(disk)) return JRV_E_DISK_NOT_VALID;
  // A step records the action; the disks change when it is applied.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;

  CPartition* previous = giveSpace ? disk->GetPrevNotFreePartition(bk) : nullptr;
  const uint64_t bkEnd = bk->GetEnd();
  _PARTITION_INFO deletion{};
  deletion.partHandle = HandleOf(bk);
  if (const JRV_STATUS rc =
          KistDispatch(this, ActCode::deletePartition, &deletion, sizeof deletion))
    return rc;
  if (!CBaseObj::Valid(previous)) return JRV_OK;
  _MOVE_PARTITION_INFO grow{};
  grow.flags = static_cast<uint16_t>(MOVE_RESIZE);
  grow.newStart = previous->GetStart();
  grow.newSize = bkEnd - previous->GetStart() + 1;
  grow.handle = HandleOf(previous);
  return KistDispatch(this, ActCode::movePartition, &grow, sizeof grow);
}

int32_t OurBKCritAns(uint32_t code, void* /*data*/) { return code == CRITANS_WARNING ? 1 : 0; }

uint32_t BK_IsExists() {
  if (stubInit(0, nullptr) != JRV_OK) return 0;
  _DELETE_BK_INFO there{};
  (void)stubAct(0, Code(ActCode::isThereBK), &there, sizeof there);
  stubDone();
  return there.autoresize;
}

uint32_t BK_Remove(uint32_t giveSpace) {
  if (const uint32_t rc = stubInit(0, nullptr)) return rc;
  _STEP_HANDLE step{};
  uint32_t rc = stubAct(0, Code(ActCode::openStep), &step, sizeof step);
  if (rc == JRV_OK) {
    (void)stubAct(0, Code(ActCode::setCritAns), reinterpret_cast<void*>(&OurBKCritAns), 0);
    _DELETE_BK_INFO request{};
    request.autoresize = giveSpace;
    rc = stubAct(step.handle, Code(ActCode::deleteBK), &request, sizeof request);
    if (rc != JRV_OK) {
      _STEP_HANDLE closed{};
      (void)stubAct(step.handle, Code(ActCode::closeStep), &closed, sizeof closed);
    } else {
      rc = stubAct(step.handle, Code(ActCode::applyStep), nullptr, 0);
    }
  }
  stubDone();
  return rc;
}

namespace {

CStubMan* KistManagerOf(CActionContext* context) { return dynamic_cast<CStubMan*>(context); }

constexpr actdispatch::HandlerRow kBackupKistHandlers[] = {
    {ActCode::isThereBK,
     [](CActionContext* c, void* b, uint32_t l, _STUBACTION*) {
       CStubMan* man = KistManagerOf(c);
       return man ? man->IsThereBK(b, l) : JRV_E_BAD_PARAMETER;
     }},
    {ActCode::deleteBK,
     [](CActionContext* c, void* b, uint32_t l, _STUBACTION*) {
       CStubMan* man = KistManagerOf(c);
       return man ? man->DeleteBK(b, l) : JRV_E_BAD_PARAMETER;
     }},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_backupkist_handlers;
constinit const actdispatch::HandlerRows vx_stub1_backupkist_handlers{kBackupKistHandlers};
