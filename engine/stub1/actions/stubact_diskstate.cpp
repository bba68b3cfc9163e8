// SPDX-License-Identifier: GPL-2.0-or-later
// Small actions that change the state of a disk object or of the engine
// rather than a disk's contents: a disk brought online (9), a disk's
// throttle switch (22), the engine's default answers to its own questions
// (524) and the list of snapshot writers (373). On this platform a disk is
// always online and there are no snapshot writers, so 9 and 373 only
// check their request. They install themselves in the dispatcher when this
// code is loaded.
#include "engine/api/actblocks_table.h"
#include "engine/api/diskinfo.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/engineswitches.h"

namespace {

using blockfield::Get;

constexpr uint32_t kDefaultAnswersOn = 2, kDefaultAnswersOff = 1;

JRV_STATUS Online9(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_DISK_INFO)); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->DiskIn(block, offsetof(_DISK_INFO, handle), false, &rc);
  if (!disk) return rc;
  disk->Online();
  return JRV_OK;
}

JRV_STATUS Throttle22(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_THROTTLE_DISK_INFO));
      rc != JRV_OK)
    return rc;
  JRV_STATUS rc = JRV_OK;
  CDisk* disk = man->DiskIn(block, offsetof(_THROTTLE_DISK_INFO, handle), true, &rc);
  if (!disk) return rc;
  const _THROTTLE_DISK_INFO request = Get<_THROTTLE_DISK_INFO>(block, 0);
  disk->Throttle(request.on != 0 ? 1 : 0, request.passed[0], request.passed[1], request.passed[2],
                 request.passed[3], request.passed[4]);
  return JRV_OK;
}

JRV_STATUS SwitcherMode524(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_SWITCHER_MODE));
      rc != JRV_OK)
    return rc;
  const uint32_t mode = Get<uint32_t>(block, offsetof(_SWITCHER_MODE, mode));
  if (mode == kDefaultAnswersOn) EngineSwitches::SetDefaultCritAns(1);
  if (mode == kDefaultAnswersOff) EngineSwitches::SetDefaultCritAns(0);
  return JRV_OK;
}

// There are no snapshot writers to list here; the block is not read.
JRV_STATUS VssWriters373(CActionContext*, void*, uint32_t, _STUBACTION*) { return JRV_OK; }

constexpr actdispatch::HandlerRow kDiskStateHandlers[] = {
    {ActCode::onlineDisk, &Online9},
    {ActCode::throttleDisk, &Throttle22},
    {ActCode::setSwitcher, &SwitcherMode524},
    {ActCode::getVssWriters, &VssWriters373},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_diskstate_handlers;
constinit const actdispatch::HandlerRows vx_stub1_diskstate_handlers{kDiskStateHandlers};
