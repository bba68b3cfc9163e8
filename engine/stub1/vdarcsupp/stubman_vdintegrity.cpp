// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 863, the check of an archive kept in virtual disk
// containers, for an archive whose place in its chain allows it.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_integrity.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"

namespace {

JRV_STATUS Check863(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_CheckArcIntegrity(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kIntegrityHandler[] = {
    {ActCode::checkVirtualDrivesArchiveIntegrity, &Check863},
};

// Whether the archive's tree item allows a check. An archive whose
// information cannot be had is checked all the same.
JRV_STATUS Allowed(CStubMan* man, VD_Arc::VDArcListItem* item) {
  std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> info(new (std::nothrow)
                                                             _GET_VIRTUAL_DRIVES_ARCHIVE_INFO);
  if (!info) return JRV_E_NO_MEMORY;
  std::memset(info.get(), 0, sizeof *info);
  const JRV_STATUS rc =
      VD_ArcSupp::VD_ArcSupp_GetArcInfo(man, item, info.get(), nullptr, nullptr, nullptr, nullptr);
  if (rc == JRV_OK && !(info->permissions & VDTREE_CAN_CHECK)) return JRV_E_VD_ARC_NOT_VALID;
  return JRV_OK;
}

}  // namespace

JRV_STATUS CStubMan::VD_CheckArcIntegrity(void* block, uint32_t length) {
  if (JRV_STATUS rc =
          actdispatch::BlockRefusal(block, length, sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR)))
    return rc;
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(
      this, nullptr, static_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(block), &rc, flags);
  if (!item || !item->arc) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  VD_ArcSupp::VDArcTaskLog task(this, "CheckArcIntegrity");
  CLogFile* log = task.Open();
  LogPrint(log, "%s\nCheckArcIntegrity, archive path: %s\n", VD_ArcSupp::kVDArcTaskBanner,
           item->selector.file.path);
  rc = Allowed(this, item);
  if (rc == JRV_OK) rc = VD_ArcSupp::VD_ArcSupp_CheckVDArcIntegrity(this, item, log);
  task.Result(rc);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdintegrity_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdintegrity_handler{kIntegrityHandler};
