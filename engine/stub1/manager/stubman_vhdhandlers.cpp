// SPDX-License-Identifier: GPL-2.0-or-later
// The handlers of the single virtual-drive actions: creating or opening a
// drive, its capacity, copy, conversion, merge and deletion. Each checks
// its block's length itself, since the answers for a wrong length are the
// actions' own, and the counts inside a block against that length.
#include <cstddef>
#include <cstring>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actionlog.h"
#include "engine/stub1/manager/stubman.h"

namespace {

CStubMan* VhdManagerOf(CActionContext* context) { return dynamic_cast<CStubMan*>(context); }

// Bit of the open flags of action 350: open or create only.
constexpr uint32_t kVdOpenNoConnect = 0x20;

// Exactly one record: its answers for another length are the action's.
template <typename Record>
Record* Exactly(void* block, uint32_t length) {
  return block && length == sizeof(Record) ? static_cast<Record*>(block) : nullptr;
}
// More than the record's fixed part.
template <typename Record>
Record* AtLeast(void* block, uint32_t length, uint32_t fixed) {
  return block && length > fixed ? static_cast<Record*>(block) : nullptr;
}

JRV_STATUS Open339(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* info = Exactly<_VIRTUAL_DRIVE_INFO>(block, length);
  CStubMan* man = VhdManagerOf(context);
  if (!info || !man) return JRV_E_BAD_PARAMETER;
  return man->CreateVHD(info, false, nullptr, false, false);
}

JRV_STATUS Connect350(CActionContext* context, void* block, uint32_t length, _STUBACTION* stored) {
  auto* info = Exactly<_VIRTUAL_DRIVE_INFO>(block, length);
  CStubMan* man = VhdManagerOf(context);
  if (!info || !man) return JRV_E_BAD_PARAMETER;
  std::memset(info->pluginReport, 0, sizeof info->pluginReport);
  const bool connect = (info->flags & kVdOpenNoConnect) == 0;
  const JRV_STATUS rc = man->CreateVHD(info, connect, stored, connect, true);
  // What an outside plug-in said of the failure joins the action's entry,
  // under the same switch as the entry itself.
  if (rc != JRV_OK && CStubMan::m_DoActionLog)
    actlog::WriteExternalError(man->ActionLog(), *info, !CBaseObj::IsWriteEnable());
  return rc;
}

JRV_STATUS Delete354(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* info = Exactly<_VIRTUAL_DRIVE_DELETE_INFO>(block, length);
  CStubMan* man = VhdManagerOf(context);
  if (!info || !man) return JRV_E_BAD_PARAMETER;
  return man->DeleteVHDPrepare(info);
}

JRV_STATUS Copy362(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* info = AtLeast<_VIRTUAL_DRIVE_COPY_INFO>(block, length, 4227);
  CStubMan* man = VhdManagerOf(context);
  if (!info || !man) return JRV_E_BAD_PARAMETER;
  return man->CopyVHD(info);
}

JRV_STATUS Convert363(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* info = AtLeast<_VIRTUAL_DRIVE_CONVERT_INFO>(block, length, 4620);
  CStubMan* man = VhdManagerOf(context);
  if (!info || !man) return JRV_E_BAD_PARAMETER;
  return man->ConvertVHD(info);
}

JRV_STATUS Merge368(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* info = Exactly<_VIRTUAL_DRIVE_MERGE_INFO>(block, length);
  CStubMan* man = VhdManagerOf(context);
  if (!info || !man) return JRV_E_BAD_PARAMETER;
  return man->MergeVHD(info);
}

// At least the fixed part (one handle), and room for every handle the block counts.
JRV_STATUS Capacity360(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (!block || length < sizeof(_VIRTUAL_DRIVE_CAPACITY)) return JRV_E_BAD_PARAMETER;
  auto* info = static_cast<_VIRTUAL_DRIVE_CAPACITY*>(block);
  const uint64_t need = kVirtualDriveCapacityHead + uint64_t{8} * info->count;
  if (need > length) return JRV_E_PARAM_TOO_SMALL;
  return CStubMan::GetVHDCapacity(info);
}

constexpr actdispatch::HandlerRow kVirtualDriveHandlers[] = {
    {ActCode::openVirtualDrive, &Open339},     {ActCode::connectVirtualDrive, &Connect350},
    {ActCode::deleteVirtualDrive, &Delete354}, {ActCode::getVirtualDriveCapacity, &Capacity360},
    {ActCode::copyVirtualDrive, &Copy362},     {ActCode::convertVirtualDrive, &Convert363},
    {ActCode::mergeVirtualDrive, &Merge368},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdcreate_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdcreate_handlers{kVirtualDriveHandlers};
