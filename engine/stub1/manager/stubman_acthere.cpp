// SPDX-License-Identifier: GPL-2.0-or-later
// The actions the dispatcher carries out itself: navigation between steps
// and apply, direct sector transfers, object handles and identifiers, the
// computer's disk list, the action-feature table.
#include <cstring>

#include "engine/api/actblocks_manager.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/actions/storedaction.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"

namespace {

using blockfield::Get;
using blockfield::Put;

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

JRV_STATUS CStubMan::ServeHere(int32_t code, void* block, uint32_t length, _STUBACTION* stored) {
  (void)stored;
  const auto action = static_cast<ActCode>(code);
  switch (action) {
    case ActCode::openStep:
    case ActCode::closeStep:
    case ActCode::getPreviousStep:
    case ActCode::getNextStep: {
      if (!block || length < sizeof(_STEP_HANDLE)) return JRV_E_PARAM_TOO_SMALL;
      CStubMan* out = nullptr;
      JRV_STATUS rc = JRV_OK;
      if (action == ActCode::openStep)
        rc = OpenStep(&out);
      else if (action == ActCode::closeStep)
        rc = CloseStep(&out);
      else if (action == ActCode::getPreviousStep)
        rc = GetPrevMan(&out);
      else
        rc = GetNextMan(&out);
      if (rc == JRV_OK) static_cast<_STEP_HANDLE*>(block)->handle = out ? HandleOf(out) : 0;
      return rc;
    }
    case ActCode::applyStep:
      return ApplyStep();
    case ActCode::applyStepWithReboot: {
      CStubMan* out = nullptr;
      const JRV_STATUS rc = ApplyStepReboot(&out);
      if (block && length >= 8) Put<uint64_t>(block, 0, 0);
      return rc;
    }
    case ActCode::addCustomList:
      return AddCustomList(block, length);
    case ActCode::setBreak:
      SetBreak();
      return JRV_OK;
    case ActCode::readDirect:
    case ActCode::writeDirect:
      return DirectSectorsAct(action == ActCode::writeDirect, block, length);
    case ActCode::checkApplyStep:
      return JRV_OK;
    case ActCode::setBrokenOperation:
      BrokenOp = 1;
      return JRV_OK;
    case ActCode::getObjectHandle: {
      if (!block || length < sizeof(_OBJECT_ID_QUERY)) return JRV_E_PARAM_TOO_SMALL;
      auto* query = static_cast<_OBJECT_ID_QUERY*>(block);
      ObjID_tag id;
      std::memcpy(&id, &query->id, sizeof id);
      CBaseObj* o = GetObjByID(&id, 0, nullptr);
      query->handle = CBaseObj::Valid(o) ? HandleOf(o) : 0;
      return JRV_OK;
    }
    case ActCode::getObjectID: {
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
    case ActCode::isDataLoss:
      if (!block || length < sizeof(_DATA_LOSS_STATE)) return JRV_E_PARAM_TOO_SMALL;
      static_cast<_DATA_LOSS_STATE*>(block)->enabled = static_cast<uint32_t>(IsDataLossEnable());
      return JRV_OK;
    case ActCode::getVersion:
      if (!block || length < 52) return JRV_E_NOT_SUPPORTED;
      std::memset(block, 0, 52);
      Put<uint32_t>(block, 16, 1);
      Put<uint32_t>(block, 40, 2);
      return JRV_OK;
    case ActCode::flushLogs:
      return FlushLogs();
    case ActCode::getActFeatures: {
      // The table's address goes to the host, which lives in this process.
      if (!block) return JRV_E_BAD_PARAMETER;
      if (length < sizeof(void*)) return JRV_E_PARAM_TOO_SMALL;
      ActsFeatures* table = getActsFeatures(false);
      std::memcpy(block, &table, sizeof table);
      return JRV_OK;
    }
    default:
      return kNotHere;
  }
}
