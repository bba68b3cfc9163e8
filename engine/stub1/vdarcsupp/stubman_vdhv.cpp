// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: Hyper-V machines and snapshot backups. There is no Hyper-V host
// and no volume snapshot service on this platform: the backups, the
// increment and the restore of a machine, the snapshot backup and the
// machine query answer JRV_E_NOT_SUPPORTED. The snapshot tree (849) is
// built from the machine list the caller puts into its block; the list's
// offset and count come from outside and are checked against the block
// before a record is read, and nothing is written past the output area.
#include <cstring>
#include <vector>

#include "engine/api/actblocks_vdarchv.h"
#include "engine/api/actcodes.h"
#include "engine/base/guarded.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/vdarc/vdarchv.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvhost.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvmachine.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvparts.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_hvsnapshots.h"
#include "prim/ptrslist.h"

namespace {

constexpr uint32_t kTreeAt = offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, items);
constexpr uint32_t kListHead = offsetof(_QUERY_HV_MACHINES, items);

// The caller's machine list at `at` inside the block: its head and every
// record it counts must lie inside.
JRV_STATUS ReadMachineList(const uint8_t* block, uint32_t length, uint32_t at,
                           std::vector<_HV_MACHINE_ITEM_INFO>* list) {
  if (at < kTreeAt || uint64_t{at} + kListHead > length) return JRV_E_BAD_PARAMETER;
  const uint32_t count = le::u32(block + at);
  if (uint64_t{at} + kListHead + uint64_t{count} * kHvMachineItemSize > length)
    return JRV_E_PARAM_TOO_SMALL;
  list->resize(count);
  if (count) std::memcpy(list->data(), block + at + kListHead, size_t{count} * kHvMachineItemSize);
  return JRV_OK;
}

JRV_STATUS SnapshotTree(uint8_t* block, uint32_t length) {
  const uint32_t listAt = le::u32(block + offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, listOffset));
  if (listAt == 0) return JRV_E_BAD_PARAMETER;
  std::vector<_HV_MACHINE_ITEM_INFO> list;
  if (JRV_STATUS rc = ReadMachineList(block, length, listAt, &list)) return rc;
  GUID id;
  std::memcpy(&id, block + offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, id), sizeof id);
  std::vector<_HV_MACHINE_ITEM_INFO> tree;
  if (JRV_STATUS rc = VD_ArcSuppHv::VD_ArcSuppHv_GetSnapshotsList(list, &id, &tree)) return rc;
  // The count first, so that a caller can make room for a second call.
  le::put(block + offsetof(_QUERY_HV_MACHINE_SNAPSHOTS, count), static_cast<uint32_t>(tree.size()));
  if (listAt < kTreeAt + uint64_t{tree.size()} * kHvMachineItemSize) return JRV_E_PARAM_TOO_SMALL;
  std::memcpy(block + kTreeAt, tree.data(), tree.size() * kHvMachineItemSize);
  return JRV_OK;
}

CStubMan* ManagerOf(CActionContext* context) { return dynamic_cast<CStubMan*>(context); }

JRV_STATUS BackupHv836(CActionContext* context, void* block, uint32_t length, _STUBACTION* stored) {
  CStubMan* man = ManagerOf(context);
  return man ? man->VD_BackupHv(block, length, stored) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS BackupHvIncrement837(CActionContext* context, void* block, uint32_t length,
                                _STUBACTION* stored) {
  CStubMan* man = ManagerOf(context);
  return man ? man->VD_BackupHvIncrement(block, length, stored) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS RestoreHv838(CActionContext* context, void* block, uint32_t length,
                        _STUBACTION* stored) {
  CStubMan* man = ManagerOf(context);
  return man ? man->VD_RestoreHv(block, length, stored) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS BackupVss839(CActionContext* context, void* block, uint32_t length,
                        _STUBACTION* stored) {
  CStubMan* man = ManagerOf(context);
  return man ? man->VD_BackupVss(block, length, stored) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS QueryMachines848(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  return CStubMan::VD_QueryHvMachines(block, length, 1);
}
JRV_STATUS Snapshots849(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  return CStubMan::VD_QueryHvMachineSnapshots(block, length);
}

// The manager asks a stored action which partitions it reads; the stored
// copy is not grown by these questions.
JRV_STATUS MachineParts(CStubMan* man, const _STUBACTION& stored, PtrsList<CPartition>* parts,
                        bool) {
  return VD_ArcSuppHv::VD_ArcSuppHv_GetBackupPartList(
      man, reinterpret_cast<const _BACKUP_HV_TO_VIRTUAL_DRIVES_INFO*>(stored.params), stored.length,
      parts, nullptr);
}
JRV_STATUS MachineIncrementParts(CStubMan* man, const _STUBACTION& stored,
                                 PtrsList<CPartition>* parts, bool) {
  return VD_ArcSuppHv::VD_ArcSuppHv_GetBackupIncrementPartList(
      man, reinterpret_cast<const _BACKUP_HV_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(stored.params),
      stored.length, parts, nullptr);
}
JRV_STATUS SnapshotBackupParts(CStubMan* man, const _STUBACTION& stored,
                               PtrsList<CPartition>* parts, bool) {
  return VD_ArcSupp::VD_ArcSupp_GetBackupVssPartList(
      man, reinterpret_cast<const _BACKUP_VSS_TO_VIRTUAL_DRIVES_INFO*>(stored.params),
      stored.length, parts, nullptr);
}

constexpr actdispatch::HandlerRow kHvHandlers[] = {
    {ActCode::backupHvToVirtual, &BackupHv836},
    {ActCode::backupHvIncToVirtual, &BackupHvIncrement837},
    {ActCode::restoreHvFromVirtual, &RestoreHv838},
    {ActCode::backupVssToVirtual, &BackupVss839},
    {ActCode::queryHvMachines, &QueryMachines848},
    {ActCode::queryHvMachineSnapshots, &Snapshots849},
};

// The part listers and the machine describer go in as the file is loaded;
// the handler table's rows keep the file in every program.
bool InstallHvListers() {
  CStubMan::InstallActionPartLister(Code(ActCode::backupHvToVirtual), &MachineParts);
  CStubMan::InstallActionPartLister(Code(ActCode::backupHvIncToVirtual), &MachineIncrementParts);
  CStubMan::InstallActionPartLister(Code(ActCode::backupVssToVirtual), &SnapshotBackupParts);
  VD_ArcHv::VD_ArcHv_SetMachineDescriber(&VD_ArcSuppHv::VD_ArcSuppHv_DescribeMachine);
  return true;
}
const bool kHvListersInstalled = InstallHvListers();

}  // namespace

JRV_STATUS CStubMan::VD_BackupHv(void*, uint32_t, _STUBACTION*) { return JRV_E_NOT_SUPPORTED; }

JRV_STATUS CStubMan::VD_BackupHvIncrement(void*, uint32_t, _STUBACTION*) {
  return JRV_E_NOT_SUPPORTED;
}

JRV_STATUS CStubMan::VD_RestoreHv(void*, uint32_t, _STUBACTION*) { return JRV_E_NOT_SUPPORTED; }

JRV_STATUS CStubMan::VD_BackupVss(void*, uint32_t, _STUBACTION*) { return JRV_E_NOT_SUPPORTED; }

JRV_STATUS CStubMan::VD_QueryHvMachines(void* block, uint32_t length, int) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_QUERY_HV_MACHINES)))
    return rc;
  return VD_ArcSuppHv::VD_ArcSuppHv_Host().QueryMachines(static_cast<_QUERY_HV_MACHINES*>(block),
                                                         length);
}

JRV_STATUS CStubMan::VD_QueryHvMachineSnapshots(void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_QUERY_HV_MACHINE_SNAPSHOTS)))
    return rc;
  return Guarded(JRV_E_NO_MEMORY, JRV_E_INTERNAL, [&]() -> JRV_STATUS {
    return SnapshotTree(static_cast<uint8_t*>(block), length);
  });
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdhv_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdhv_handlers{kHvHandlers};
