// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: deleting an archive kept in virtual disk containers (857),
// merging it into its parent (858), and deleting (867) or merging (868)
// the whole chain it lies in. Each writes its task frame into "zid.log".
#include <memory>
#include <new>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_managevdarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_mergevdarc.h"
#include "mirel/mirel.h"

namespace vdchain {

constexpr char kBanner[] =
    "################################################################################";

const char* TaskName(bool deleteArcs, bool chain) {
  if (chain) return deleteArcs ? "DeleteArcChain" : "MergeArcChain";
  return deleteArcs ? "DeleteArc" : "MergeArc";
}

void WriteResult(CLogFile* log, const char* task, JRV_STATUS rc) {
  if (!log) return;
  const char* text = getErrorDescription(rc);
  LogPrint(log, "\n%s result: 0x%x (%s\"%s\")\n", task, rc, rc != 0 ? "!!!Error: " : "",
           text ? text : "");
  LogPrint(log, "%s\n\n", kBanner);
}

JRV_STATUS Act(CActionContext* context, void* block, uint32_t length, bool deleteArcs, bool chain) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_DeleteMergeArc(block, length, deleteArcs ? 1 : 0, chain ? 1 : 0)
             : JRV_E_BAD_PARAMETER;
}
JRV_STATUS Delete857(CActionContext* c, void* block, uint32_t length, _STUBACTION*) {
  return Act(c, block, length, true, false);
}
JRV_STATUS Merge858(CActionContext* c, void* block, uint32_t length, _STUBACTION*) {
  return Act(c, block, length, false, false);
}
JRV_STATUS DeleteChain867(CActionContext* c, void* block, uint32_t length, _STUBACTION*) {
  return Act(c, block, length, true, true);
}
JRV_STATUS MergeChain868(CActionContext* c, void* block, uint32_t length, _STUBACTION*) {
  return Act(c, block, length, false, true);
}

constexpr actdispatch::HandlerRow kChainHandlers[] = {
    {ActCode::deleteVirtualDrivesArchive, &Delete857},
    {ActCode::mergeVirtualDrivesArchive, &Merge858},
    {ActCode::deleteVirtualDrivesArchiveChain, &DeleteChain867},
    {ActCode::mergeVirtualDrivesArchiveChain, &MergeChain868},
};

}  // namespace vdchain

JRV_STATUS CStubMan::VD_DeleteMergeArc(void* block, uint32_t length, uint32_t deleteFlag,
                                       uint32_t chainFlag) {
  if (JRV_STATUS rc =
          actdispatch::BlockRefusal(block, length, sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR)))
    return rc;
  const bool deleteArcs = deleteFlag != 0, chain = chainFlag != 0;
  const auto* selector = static_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(block);
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(this, nullptr, selector, &rc, flags);
  if (!item) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;

  const char* task = vdchain::TaskName(deleteArcs, chain);
  std::unique_ptr<CLogFile> log(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
  LogPrint(log.get(), "%s\n%s, archive path: %.1023s\n", vdchain::kBanner, task,
           item->selector.file.path);
  if (chain) {
    rc = VD_ArcSupp::VD_ArcSupp_DeleteMergeVDArcChain(this, deleteArcs, selector, log.get());
  } else {
    // The item may leave the list in the action: what the database needs
    // of it is kept first.
    const _STUB_FILE_INFO index = item->selector.file;
    rc = VD_ArcSupp::VD_ArcSupp_ManageVDArc(
        this, item, deleteArcs ? VD_ArcSupp::VDArcManage_Delete : VD_ArcSupp::VDArcManage_Merge,
        log.get(), true, nullptr);
    // A failed delete drops the archive's database rows only when its
    // index file is gone: an archive that stays (pinned, refused) keeps
    // its rows.
    VD_Arc::_VDGuid guid;
    guid.Set(selector->arcGuid);
    if (deleteArcs && rc != JRV_OK && !guid.IsNone() && index.kind == SFI_HOST_PATH &&
        !ZVR_FileExists(nullptr, index.path, nullptr))
      VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(&guid);
  }
  vdchain::WriteResult(log.get(), task, rc);
  if (log) log->Flush(this);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdchain_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdchain_handlers{vdchain::kChainHandlers};
