// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: pin or unpin (859) and relabel (860) an archive kept in
// virtual disk containers, and enter it into (861) or remove it from (862)
// the archive database. Pin and label report into the task log; the
// database actions write none.
#include <strings.h>

#include <cstring>

#include "engine/api/actblocks_vdarc.h"
#include "engine/api/actcodes.h"
#include "engine/base/logfile.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_managevdarc.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "prim/byteorder.h"

namespace {

using VD_Arc::VDArcListItem;
using VD_ArcSupp::kVDArcTaskBanner;

constexpr uint32_t kSelectorLength = sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR);
static_assert(kSelectorLength == 2108);

// The archive a block's selector names, read again from its index file.
VDArcListItem* LookUp(CStubMan* man, const void* block, JRV_STATUS* rc) {
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = flags.password = true;
  *rc = JRV_OK;
  VDArcListItem* item = VD_Arc::VD_Arc_VDArcList_GetItem(
      man, nullptr, static_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(block), rc, flags);
  if (item && !item->arc) item = nullptr;
  if (!item && *rc == JRV_OK) *rc = JRV_E_BAD_PARAMETER;
  return item;
}

// The index path of an open archive, for the task line.
const char* IndexPath(const VDArcListItem* item) { return item->selector.file.path; }

JRV_STATUS Pin859(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_PinArc(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS Label860(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_ChangeArcLabel(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS AddToDb861(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_AddArcToArchiveDB(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS RemoveFromDb862(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_DeleteArcFromArchiveDB(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kManageHandlers[] = {
    {ActCode::pinVirtualDrivesArchive, &Pin859},
    {ActCode::changesVirtualDrivesArchiveLabel, &Label860},
    {ActCode::addVirtualDrivesArchiveToDatabase, &AddToDb861},
    {ActCode::deleteVirtualDrivesArchiveFromDatabase, &RemoveFromDb862},
};

}  // namespace

JRV_STATUS CStubMan::VD_PinArc(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_VD_ARCHIVE_PIN_INFO)))
    return rc;
  const bool pin = static_cast<_VD_ARCHIVE_PIN_INFO*>(block)->pin != 0;
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item = LookUp(this, block, &rc);
  if (!item) return rc;
  VD_ArcSupp::VDArcTaskLog task(this, "PinArc");
  CLogFile* log = task.Open();
  LogPrint(log, "%s\nPinArc, %s, archive path: %s\n", kVDArcTaskBanner, pin ? "pin" : "unpin",
           IndexPath(item));
  rc = VD_ArcSupp::VD_ArcSupp_ManageVDArc(
      this, item, pin ? VD_ArcSupp::VDArcManage_Pin : VD_ArcSupp::VDArcManage_Unpin, log, false,
      nullptr);
  task.Result(rc);
  return rc;
}

JRV_STATUS CStubMan::VD_ChangeArcLabel(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_VD_ARCHIVE_LABEL_INFO)))
    return rc;
  // The label is a text of its field: one cut at the field's end.
  char label[VD_ArcSupp::kVDArcLabelBytes];
  std::memcpy(label, static_cast<_VD_ARCHIVE_LABEL_INFO*>(block)->label, sizeof label);
  label[sizeof label - 1] = '\0';
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item = LookUp(this, block, &rc);
  if (!item) return rc;
  VD_ArcSupp::VDArcTaskLog task(this, "ChangeArcLabel");
  CLogFile* log = task.Open();
  LogPrint(log, "%s\nChangeArcLabel, archive path: %s\n", kVDArcTaskBanner, IndexPath(item));
  rc = VD_ArcSupp::VD_ArcSupp_ManageVDArc(this, item, VD_ArcSupp::VDArcManage_ChangeLabel, log,
                                          false, label);
  task.Result(rc);
  return rc;
}

JRV_STATUS CStubMan::VD_AddArcToArchiveDB(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kSelectorLength)) return rc;
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item = LookUp(this, block, &rc);
  if (!item) return rc;
  _STUB_FILE_INFO file;
  std::memcpy(&file, &item->selector.file, sizeof file);
  file.path[sizeof file.path - 1] = '\0';
  SFI_CheckPath(&file);
  uint32_t error = 0;
  CPartition* part = SFI_GetOmvlPart(&file, &error);
  if (error == 0 && !VD_ArcSupp::VD_ArcSupp_ArchiveDB_AddVDArc(
                        item->arc, part, file.path, &file.credentials, false, false, this, 0))
    error = JRV_E_OPERATION_FAILED;
  explicit_bzero(&file.credentials, sizeof file.credentials);
  return error;
}

JRV_STATUS CStubMan::VD_DeleteArcFromArchiveDB(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kSelectorLength)) return rc;
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* item = LookUp(this, block, &rc);
  if (item) {
    VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(item->arc);
    return JRV_OK;
  }
  // An archive whose files are gone still leaves by its identifier; the
  // caller still learns that it could not be opened.
  VD_Arc::_VDGuid guid;
  guid.Set(le::get<uint64_t>(static_cast<const uint8_t*>(block)));
  if (guid.Value() != 0) VD_ArcSupp::VD_ArcSupp_ArchiveDB_RemoveVDArc(&guid);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdmanage_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdmanage_handlers{kManageHandlers};
