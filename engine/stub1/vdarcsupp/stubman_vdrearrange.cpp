// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 871, the export of chosen disks and partitions of an
// archive kept in virtual disk containers into a new archive. The request
// and its names are checked before the archive is looked up; an archive
// whose place in its chain forbids the export is refused before any of its
// containers is connected. The export runs at once, inside the engine's
// progress bracket.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdarcrearrange.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_rearrange.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"

// Named apart: the folder's sources are also compiled as one.
namespace vdrearrange {

using VD_Arc::VDArcListItem;

constexpr char kTask[] = "RearrangeArc";

// Whether the archive's place in its chain allows an export; a query that
// fails decides nothing.
JRV_STATUS CheckExportAllowed(CStubMan* man, VDArcListItem* item) {
  std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> info(new (std::nothrow)
                                                             _GET_VIRTUAL_DRIVES_ARCHIVE_INFO);
  if (!info) return JRV_E_NO_MEMORY;
  std::memset(info.get(), 0, sizeof *info);
  const JRV_STATUS rc =
      VD_ArcSupp::VD_ArcSupp_GetArcInfo(man, item, info.get(), nullptr, nullptr, nullptr, nullptr);
  JRV_STATUS answer = JRV_OK;
  if (rc == JRV_OK && !(uint32_t{info->permissions} & VDTREE_CAN_EXPORT)) {
    const uint32_t flags =
        info->flags[0] | (uint32_t{info->flags[1]} << 8) | (uint32_t{info->flags[2]} << 16);
    answer = (flags & VDINFO_DEDUP) ? JRV_E_VD_ARC_DEDUPED : JRV_E_VD_CANT_EXPORT;
  }
  // The record carried the archive's password.
  explicit_bzero(info.get(), sizeof *info);
  return answer;
}

JRV_STATUS Rearrange871(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_RearrangeArc(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kRearrangeHandler[] = {
    {ActCode::rearrangeVirtualDrivesArchive, &Rearrange871},
};

}  // namespace vdrearrange

JRV_STATUS CStubMan::VD_RearrangeArc(void* block, uint32_t length) {
  constexpr uint32_t kMinLength =
      sizeof(_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO) + sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kMinLength)) return rc;
  auto* request = static_cast<_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO*>(block);
  if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CheckRearrangeRequest(request, length)) return rc;
  VD_Arc::VDArcOpenFlags flags;
  flags.registerInDb = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(this, nullptr, &request->selector, &rc, flags);
  if (!item || !item->arc) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;

  std::unique_ptr<CLogFile> log(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
  const std::string banner = VD_ArcSupp::kVDArcTaskBanner;
  LogPrint(log.get(), "%s\n%s, archive path: %.1023s\n", banner.c_str(), vdrearrange::kTask,
           item->selector.file.path);
  rc = vdrearrange::CheckExportAllowed(this, item);
  if (rc == JRV_OK)
    rc = VD_ArcSupp::VD_ArcSupp_RearrangeVDArc(this, item, request, length, log.get(), true);
  LogPrint(log.get(), "\n%s result: 0x%x (%s\"%s\")\n", vdrearrange::kTask, rc,
           rc != JRV_OK ? "!!!Error: " : "", getErrorDescription(rc));
  LogPrint(log.get(), "%s\n\n", banner.c_str());
  if (log) log->Flush(this);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdrearrange_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdrearrange_handler{
    vdrearrange::kRearrangeHandler};
