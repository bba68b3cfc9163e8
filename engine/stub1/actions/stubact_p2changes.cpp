// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of the Windows installations on a partition or a disk to
// new physical (355) or virtual hardware (356). The object is named by a
// handle or its identifier; its own operation decides what happens while
// a step is simulated. On the real disks the host hears, after action
// 356, what was adapted: one report item per installation, through
// question 283.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/questioncodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/p2v/p2report.h"
#include "engine/stub1/records/storedaction.h"
#include "mirel/errorcodes.h"

namespace {

// The object at +0 (handle) / +8 (identifier), plain form: a nonzero
// handle that names nothing of this model is refused, never looked past.
CBaseObj* ObjectOf(CActionContext* man, const void* block, JRV_STATUS* error) {
  const uint64_t handle = blockfield::Get<uint64_t>(block, 0);
  if (handle != 0) {
    if (CPartition* part = man->OwnPartition(handle)) return part;
    if (CDisk* disk = man->OwnDisk(handle)) return disk;
    *error = JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  const ObjID_tag id = blockfield::Get<ObjID_tag>(block, 8);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) {
    const JRV_STATUS rc = man->GetLastError();
    *error = rc != JRV_OK ? rc : JRV_E_BAD_OBJECT_TYPE;
  }
  return o;
}

void SendReport(PtrsList<_AJUST_OS_INFO_REPORT_ITEM>& list) {
  std::vector<_AJUST_OS_INFO_REPORT_ITEM> items;
  for (auto it = list.begin(); it.isValid(); it++) items.push_back(*it);
  _STUB1_OPERATION_OBJECTS_REPORT report{static_cast<uint32_t>(items.size()), items.data()};
  CallCritAns(CRITANS_ADAPTATION_REPORT, &report);
}

JRV_STATUS MakeP2Changes(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored,
                         bool physical) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_ADJUST_OS_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CBaseObj* o = ObjectOf(man, block, &rc);
  if (!o) return rc;
  if (!CBaseObj::Valid(o)) return JRV_E_BAD_OBJECT_TYPE;
  auto* options = static_cast<_ADJUST_OS_INFO*>(block);
  // The custom driver list runs on past the record: it must end inside
  // the block.
  if (options->customDriversGiven != 0) {
    const char* list = options->customDrivers;
    const size_t room = length - offsetof(_ADJUST_OS_INFO, customDrivers);
    size_t at = 0;
    while (at < room && list[at] != 0) {
      const void* end = std::memchr(list + at, 0, room - at);
      if (!end) return JRV_E_BAD_PARAMETER;
      at = static_cast<const char*>(end) - list + 1;
    }
    if (at >= room) return JRV_E_BAD_PARAMETER;
  }
  const int mode = physical ? 1 : 0;
  PtrsList<_AJUST_OS_INFO_REPORT_ITEM> report;
  void* reportList = physical ? nullptr : &report;
  if (o->IsPartObj()) {
    auto* part = static_cast<CPartition*>(o);
    if (!CPartition::Valid(part)) return JRV_E_INCOMPATIBLE_DATA;
    rc = part->MakeP2Changes(mode, options, reportList, nullptr, nullptr);
  } else if (o->IsDiskObj()) {
    auto* disk = static_cast<CDisk*>(o);
    if (!CDisk::Valid(disk)) return JRV_E_DISK_NOT_VALID;
    rc = disk->MakeP2Changes(mode, options, reportList, nullptr);
  } else {
    return JRV_E_BAD_OBJECT_TYPE;
  }
  if (CBaseObj::IsWriteEnable() && !report.isEmpty()) SendReport(report);
  return rc;
}

JRV_STATUS AdjustToPhysical355(CActionContext* man, void* block, uint32_t length,
                               _STUBACTION* stored) {
  return MakeP2Changes(man, block, length, stored, true);
}

JRV_STATUS AdjustToVirtual356(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored) {
  return MakeP2Changes(man, block, length, stored, false);
}

constexpr actdispatch::HandlerRow kP2ChangesHandlers[] = {
    {ActCode::adjustOStoPhysicalHardware, &AdjustToPhysical355},
    {ActCode::adjustOStoVirtualHardware, &AdjustToVirtual356},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_p2changes_handler;
constinit const actdispatch::HandlerRows vx_stub1_p2changes_handler{kP2ChangesHandlers};
