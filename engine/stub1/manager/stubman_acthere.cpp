// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's own handlers: navigation between steps and apply, direct
// sector transfers, object handles and identifiers, the computer's disk
// list, the action-feature table; and the one list that installs them,
// with the disk and partition handlers of stubact_*.cpp, into the handler
// column of the action table.
#include <cstring>

#include "engine/api/actblocks_manager.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/base/platformlink.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

namespace {

using blockfield::Get;
using blockfield::Put;

// The engine version's block: 52 bytes, two words set.
constexpr uint32_t kVersionBlockSize = 52, kVersionMajorAt = 16, kVersionMinorAt = 40;

// The block of the direct sector transfers. The buffer address is 64 bits wide here
// (it was a 32-bit word in older hosts), so the block is 185 bytes.
constexpr uint32_t kDirectDisk = 0, kDirectFirst = 8, kDirectCount = 16, kDirectBuffer = 177;
constexpr uint32_t kDirectBlockSize = kDirectBuffer + 8;
// Largest single direct transfer: 64 MiB of 512-byte sectors.
constexpr uint32_t kDirectMaxSectors = 128 * 1024;

}  // namespace

JRV_STATUS CStubMan::BuildPCHandleAct(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(PCHandle__)) return JRV_E_NOT_SUPPORTED;
  auto* record = static_cast<PCHandle__*>(block);
  std::memset(record, 0, sizeof *record);
  CComputer* computer = GetComputer();
  if (!computer) return JRV_OK;
  uint32_t count = 0;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) ++count;
  count &= 0xFF;
  const uint32_t limit = GetLayout()->maximumDrivesToShow;
  if (limit != 0 && limit < count) count = limit;
  if (count > kPcHandleDisks) count = kPcHandleDisks;
  record->diskCount = static_cast<uint8_t>(count);
  uint32_t slot = 0;
  for (CDisk* d = computer->GetFirstDisk(); d && slot < count; d = computer->GetNextDisk(d), ++slot)
    record->disks[slot] = HandleOf(d);
  if (CPartition* sys = GetSysPart()) {
    record->sysPart = HandleOf(sys);
    record->sysLetter = static_cast<uint8_t>(sys->GetLetter());
  }
  if (CPartition* bk = GetBkPart()) record->bkPart = HandleOf(bk);
  return JRV_OK;
}

// Sector transfers limited to the disks of the disk table (whole-disk
// blocks of this model), to whole sectors inside the disk, and refused
// while writing is off.
JRV_STATUS CStubMan::DirectSectorsAct(bool write, void* block, uint32_t length) {
  if (!block || length < kDirectBlockSize) return JRV_E_NOT_SUPPORTED;
  CBaseObj* o = ObjectFromHandle(Get<uint64_t>(block, kDirectDisk));
  if (!CBaseObj::Valid(o) || !o->IsDiskObj()) return JRV_E_BAD_PARAMETER;
  auto* disk = static_cast<CDisk*>(o);
  CComputer* computer = GetComputer();
  if (!computer || disk->GetComputer() != computer) return JRV_E_BAD_PARAMETER;
  const uint64_t first = Get<uint64_t>(block, kDirectFirst);
  const uint32_t count = Get<uint32_t>(block, kDirectCount);
  // The caller lives in this process and hands its buffer by address.
  void* buffer = reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      Get<uint64_t>(block, kDirectBuffer));
  const uint64_t sectors = disk->GetSize();
  if (!buffer || count == 0 || count > kDirectMaxSectors || first >= sectors ||
      count > sectors - first)
    return JRV_E_BAD_PARAMETER;
  if (write) {
    if (!CBaseObj::IsWriteEnable()) return JRV_E_PROTECTED;
    return disk->DirectWrite(first, count, buffer);
  }
  return disk->DirectRead(first, count, buffer);
}

JRV_STATUS CStubMan::StepAct(ActCode code, void* block, uint32_t length) {
  if (!block || length < sizeof(_STEP_HANDLE)) return JRV_E_PARAM_TOO_SMALL;
  CStubMan* out = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (code == ActCode::openStep)
    rc = OpenStep(&out);
  else if (code == ActCode::closeStep)
    rc = CloseStep(&out);
  else if (code == ActCode::getPreviousStep)
    rc = GetPrevMan(&out);
  else
    rc = GetNextMan(&out);
  if (rc == JRV_OK) static_cast<_STEP_HANDLE*>(block)->handle = out ? HandleOf(out) : 0;
  return rc;
}

JRV_STATUS CStubMan::ApplyRebootAct(void* block, uint32_t length) {
  CStubMan* out = nullptr;
  const JRV_STATUS rc = ApplyStepReboot(&out);
  if (block && length >= sizeof(_STEP_HANDLE)) static_cast<_STEP_HANDLE*>(block)->handle = 0;
  return rc;
}

JRV_STATUS CStubMan::ObjectHandleAct(void* block, uint32_t length) {
  if (!block || length < sizeof(_OBJECT_ID_QUERY)) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_OBJECT_ID_QUERY*>(block);
  ObjID_tag id;
  std::memcpy(&id, &query->id, sizeof id);
  CBaseObj* o = GetObjByID(&id, 0, nullptr);
  query->handle = CBaseObj::Valid(o) ? HandleOf(o) : 0;
  return JRV_OK;
}

JRV_STATUS CStubMan::ObjectIdAct(void* block, uint32_t length) {
  if (!block || length < sizeof(_OBJECT_ID_QUERY)) return JRV_E_PARAM_TOO_SMALL;
  auto* query = static_cast<_OBJECT_ID_QUERY*>(block);
  CBaseObj* o = ObjectFromHandle(query->handle);
  if (!CBaseObj::Valid(o)) return JRV_OK;
  ObjID_tag id;
  std::memset(&id, 0, sizeof id);
  const JRV_STATUS rc = GetObjID(o, &id);
  if (rc == JRV_OK) std::memcpy(&query->id, &id, sizeof id);
  return rc;
}

JRV_STATUS CStubMan::DataLossAct(void* block, uint32_t length) {
  if (!block || length < sizeof(_DATA_LOSS_STATE)) return JRV_E_PARAM_TOO_SMALL;
  static_cast<_DATA_LOSS_STATE*>(block)->enabled = static_cast<uint32_t>(IsDataLossEnable());
  return JRV_OK;
}

// The table's address goes to the host, which lives in this process.
JRV_STATUS CStubMan::ActFeaturesAct(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(void*)) return JRV_E_PARAM_TOO_SMALL;
  ActsFeatures* table = getActsFeatures(false);
  std::memcpy(block, &table, sizeof table);
  return JRV_OK;
}

namespace {

JRV_STATUS EngineVersionAct(void* block, uint32_t length) {
  if (!block || length < kVersionBlockSize) return JRV_E_NOT_SUPPORTED;
  std::memset(block, 0, kVersionBlockSize);
  Put<uint32_t>(block, kVersionMajorAt, 1);
  Put<uint32_t>(block, kVersionMinorAt, 2);
  return JRV_OK;
}

}  // namespace

// The lambdas are members' code: they reach the manager's private
// handlers, and each converts to the column's plain function type.
bool CStubMan::InstallOwnHandlers() {
  using Man = CStubMan;
  using Stored = _STUBACTION;
  struct Own {
    ActCode code;
    actdispatch::ActHandler handler;
  };
  static constexpr Own kOwn[] = {
      // Steps, apply and the dispatcher's own state.
      {ActCode::openStep,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->StepAct(ActCode::openStep, b, l); }},
      {ActCode::closeStep,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->StepAct(ActCode::closeStep, b, l); }},
      {ActCode::getPreviousStep,
       [](Man* m, void* b, uint32_t l, Stored*) {
         return m->StepAct(ActCode::getPreviousStep, b, l);
       }},
      {ActCode::getNextStep,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->StepAct(ActCode::getNextStep, b, l); }},
      {ActCode::applyStep, [](Man* m, void*, uint32_t, Stored*) { return m->ApplyStep(); }},
      {ActCode::applyStepWithReboot,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->ApplyRebootAct(b, l); }},
      {ActCode::checkApplyStep,
       [](Man*, void*, uint32_t, Stored*) -> JRV_STATUS { return JRV_OK; }},
      {ActCode::setBreak,
       [](Man*, void*, uint32_t, Stored*) -> JRV_STATUS {
         SetBreak();
         return JRV_OK;
       }},
      {ActCode::setBrokenOperation,
       [](Man*, void*, uint32_t, Stored*) -> JRV_STATUS {
         BrokenOp = 1;
         return JRV_OK;
       }},
      {ActCode::addCustomList,
       [](Man*, void* b, uint32_t l, Stored*) { return AddCustomList(b, l); }},
      {ActCode::flushLogs, [](Man* m, void*, uint32_t, Stored*) { return m->FlushLogs(); }},
      {ActCode::isDataLoss,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->DataLossAct(b, l); }},
      {ActCode::getVersion,
       [](Man*, void* b, uint32_t l, Stored*) { return EngineVersionAct(b, l); }},
      {ActCode::getActFeatures,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->ActFeaturesAct(b, l); }},
      // Sectors, objects and the computer.
      {ActCode::readDirect,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->DirectSectorsAct(false, b, l); }},
      {ActCode::writeDirect,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->DirectSectorsAct(true, b, l); }},
      {ActCode::getObjectHandle,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->ObjectHandleAct(b, l); }},
      {ActCode::getObjectID,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->ObjectIdAct(b, l); }},
      {ActCode::buildPcHandle,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->BuildPCHandleAct(b, l); }},
      // Disks and partitions (stubact_*.cpp).
      {ActCode::getDiskInfo,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetDiskInfoAct(b, l); }},
      {ActCode::getPartitionHandle,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetPartitionHandleAct(b, l); }},
      {ActCode::getPartitionInfo,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetPartitionInfoAct(b, l); }},
      {ActCode::updateMBR,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->UpdateMBR(b, l, s); }},
      {ActCode::getAddressInfo,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetAddressInfo(b, l); }},
      {ActCode::preserveMBR,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->PreserveMBR(b, l, s); }},
      {ActCode::getDiskHandle,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetDiskHandle(b, l); }},
      {ActCode::getDiskLayout,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->GetSetDiskLayout(false, b, l, s); }},
      {ActCode::setDiskLayout,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->GetSetDiskLayout(true, b, l, s); }},
      {ActCode::checkDiskLayout,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->CheckDiskLayout(b, l, s); }},
      {ActCode::checkFilesystem,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->CheckFS(b, l, s); }},
      {ActCode::setPartitionType,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->PartSetType(b, l, s); }},
      {ActCode::getPartitionIndex,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetPartIndex(b, l); }},
      {ActCode::getPrimarySlots,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetPrimarySlots(b, l); }},
      {ActCode::setPrimarySlots,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->SetPrimarySlots(b, l, s); }},
      {ActCode::checkAndRepairFileSystem,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->FixFS(b, l, s); }},
      {ActCode::correctBootRecord,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->CorrectBootRecord(b, l, s); }},
      {ActCode::getNeighbourPartition,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetNeighbourPartition(b, l); }},
      {ActCode::getRedistributeInfo,
       [](Man* m, void* b, uint32_t l, Stored*) { return m->GetRedistributeInfo(b, l); }},
      {ActCode::redistributePartition,
       [](Man* m, void* b, uint32_t l, Stored* s) { return m->RedistributePartitions(b, l, s); }},
  };
  for (const Own& own : kOwn) actdispatch::InstallHandler(own.code, own.handler);
  return true;
}
