// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's actions: its install and removal (770, 771,
// bootmanactions.cpp), and its options: 772 reads them from the disk, 773
// writes them. A write is recorded in a step and replayed when the
// step is applied; while only recorded it checks its block and disk and
// writes nothing. It installs itself in the dispatcher when this code is
// loaded.
#include "engine/api/actblocks_bootman.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/actions/bootmanactions.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/records/storedaction.h"

static_assert(RowOf(ActCode::getBootManOptions).block == ActBlock::bootManagerOptions &&
              RowOf(ActCode::getBootManOptions).minLength == sizeof(_BOOTMANAGER_OPTIONS));
static_assert(RowOf(ActCode::setBootManOptions).block == ActBlock::bootManagerOptions &&
              RowOf(ActCode::setBootManOptions).minLength == sizeof(_BOOTMANAGER_OPTIONS));

namespace {

// The disk by handle, or by identifier when the handle is 0; null when
// neither names a live disk.
CDisk* DiskOf(CActionContext* man, const _BOOTMANAGER_OPTIONS& options) {
  const uint64_t handle = options.hDisk;
  CBaseObj* o =
      handle != 0 ? ObjectFromHandle(handle) : man->GetObjByID(&options.DiskID, 0, nullptr);
  return CBaseObj::Valid(o) && o->IsDiskObj() ? static_cast<CDisk*>(o) : nullptr;
}

JRV_STATUS BM_Act_BMOptions(CActionContext* man, void* block, uint32_t length, bool set) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_BOOTMANAGER_OPTIONS));
      rc != JRV_OK)
    return rc;
  auto* options = static_cast<_BOOTMANAGER_OPTIONS*>(block);
  CDisk* disk = DiskOf(man, *options);
  if (!disk) return JRV_E_BAD_PARAMETER;
  if (!set) return GetBootManOptions(disk, options);
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  return SetBootManOptions(disk, options);
}

JRV_STATUS GetOptions772(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  return BM_Act_BMOptions(man, block, length, false);
}

JRV_STATUS SetOptions773(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_BOOTMANAGER_OPTIONS));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  return BM_Act_BMOptions(man, block, length, true);
}

constexpr actdispatch::HandlerRow kBootManHandlers[] = {
    {ActCode::installBootMan, &BM_Act_InstallBM},
    {ActCode::uninstallBootMan, &BM_Act_UnInstallBM},
    {ActCode::getBootManOptions, &GetOptions772},
    {ActCode::setBootManOptions, &SetOptions773},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_bootman_handlers;
constinit const actdispatch::HandlerRows vx_stub1_bootman_handlers{kBootManHandlers};
