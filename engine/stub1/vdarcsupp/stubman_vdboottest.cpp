// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 872, the boot test of an archive kept in virtual disk
// containers: a virtual machine over test drives of the archive's Windows
// system, prepared beside the archive. It runs at once, inside the
// engine's progress bracket.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_vdarcboottest.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_boottest.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"

// Named apart: the folder's sources are also compiled as one.
namespace vdboottest {

using VD_Arc::VDArcListItem;

constexpr char kTask[] = "CreateArcBootTest";

// The information query marks an archive in which it found a Windows
// system; an archive without one is refused, under the code the engine
// has always given for it (its text speaks of deduplication).
JRV_STATUS CheckWindowsFound(CStubMan* man, VDArcListItem* item) {
  std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> info(new (std::nothrow)
                                                             _GET_VIRTUAL_DRIVES_ARCHIVE_INFO());
  if (!info) return JRV_E_NO_MEMORY;
  const JRV_STATUS rc =
      VD_ArcSupp::VD_ArcSupp_GetArcInfo(man, item, info.get(), nullptr, nullptr, nullptr, nullptr);
  const bool found = (uint32_t{info->permissions} & kVDInfoWindowsFound) != 0;
  // The record carried the archive's password.
  explicit_bzero(info.get(), sizeof *info);
  return rc == JRV_OK && !found ? JRV_E_VD_ARC_DEDUPED : JRV_OK;
}

JRV_STATUS BootTest872(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_CreateArcBootTest(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kBootTestHandler[] = {
    {ActCode::createVirtualDrivesArchiveBootTest, &BootTest872},
};

}  // namespace vdboottest

JRV_STATUS CStubMan::VD_CreateArcBootTest(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_VD_ARCHIVE_BOOT_TEST_INFO)))
    return rc;
  auto* request = static_cast<_VD_ARCHIVE_BOOT_TEST_INFO*>(block);
  VD_Arc::VDArcOpenFlags flags;
  flags.registerInDb = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(this, nullptr, &request->selector, &rc, flags);
  if (!item || !item->arc) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;

  VD_ArcSupp::VDArcTaskLog frame(this, vdboottest::kTask);
  CLogFile* log = frame.Open();
  LogPrint(log, "%s\n%s, archive path: %.1023s\n", VD_ArcSupp::kVDArcTaskBanner, vdboottest::kTask,
           item->selector.file.path);
  rc = vdboottest::CheckWindowsFound(this, item);
  if (rc == JRV_OK) {
    char actionList[sizeof request->actionList + 1] = {};
    std::memcpy(actionList, request->actionList, sizeof request->actionList);
    rc = VD_ArcSupp::VD_ArcSupp_CreateVDArcBootTest(this, item, request->hypervisorType, actionList,
                                                    log);
  }
  frame.Result(rc);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdboottest_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdboottest_handler{vdboottest::kBootTestHandler};
