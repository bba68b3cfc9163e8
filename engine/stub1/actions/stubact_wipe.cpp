// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe actions: the custom wipe (269), the numbered wipe (542), the
// model update after trimmed regions (525), the table of wipe methods
// (530) and the estimate of a wipe's duration (531). They install
// themselves in the dispatcher when this code is loaded. No address
// crosses their blocks: objects are named by handles of the engine's
// table, methods by their numbers.
//
// A recorded wipe only checks its object while a step is simulated (and,
// for a whole-object custom wipe, asks the host once): the disk is
// written when the step is applied.
#include <algorithm>
#include <cstring>

#include "engine/api/actblocks_disk.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/handles.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/disks/badblocks.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/wipe/diskwipe.h"
#include "engine/stub1/wipe/partwipe.h"
#include "engine/wiper/wipefactory.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

constexpr uint32_t kConfirmValue = 0x10000;
// _WIPEPARAMS flags as the action gives them.
constexpr uint8_t kWhole = 0x01, kFreeOnly = 0x04, kTrim = 0x10;
[[maybe_unused]] constexpr uint8_t kVerify = 0x02;
// Word 0 of the action flags.
constexpr uint32_t kAllowWhole269 = 1u << 2, kAllowFree269 = 1u << 4, kAllowTrim = 1u << 7,
                   kAllowAll542 = 1u << 3, kAllowFree542 = 1u << 5, kAllowSsd = 1u << 6;

// The object at +0 (handle) / +8 (identifier), plain form: the identifier
// is used only for a handle of 0.
CBaseObj* ObjectIn(CActionContext* man, const void* block, JRV_STATUS* error) {
  const auto* b = static_cast<const uint8_t*>(block);
  const uint64_t handle = le::get<uint64_t>(b);
  if (handle != 0) {
    CBaseObj* o = ObjectFromHandle(handle);
    if (!CBaseObj::Valid(o)) *error = JRV_E_BAD_PARAMETER;
    return CBaseObj::Valid(o) ? o : nullptr;
  }
  ObjID_tag id;
  std::memcpy(&id, b + 8, sizeof id);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) *error = man->GetLastError();
  return o;
}

bool IsDisk(CBaseObj* o) { return o->GetObjType() == OBJ_TYPE_DISK; }

// The wipe of a disk or of a partition object; what any other object
// answers itself.
template <class Request>
JRV_STATUS WipeObject(CBaseObj* o, Request* params) {
  if (auto* disk = dynamic_cast<CDisk*>(o)) return CDiskWipe(*disk).Wipe(params);
  if (auto* part = dynamic_cast<CPartition*>(o)) return CPartitionWipe(*part).Wipe(params);
  return o->Wipe(params);
}

JRV_STATUS EstimateObjectWipe(CBaseObj* o, _WIPE_PARAMETERS* params, long long& time) {
  if (auto* disk = dynamic_cast<CDisk*>(o))
    return CDiskWipe(*disk).GetWipeEstimationTime(params, time);
  if (auto* part = dynamic_cast<CPartition*>(o))
    return CPartitionWipe(*part).GetWipeEstimationTime(params, time);
  return o->GetWipeEstimationTime(params, time);
}

JRV_STATUS ActionWord(CBaseObj* o, uint32_t* word) {
  ACT_FLAGS flags{};
  const JRV_STATUS rc = IsDisk(o) ? static_cast<CDisk*>(o)->GetActionFlags(&flags)
                                  : static_cast<CPartition*>(o)->GetActionFlags(&flags, 0);
  *word = flags.word[0];
  return rc;
}

// The bad-block maps on, in retry mode, for the length of one wipe.
class BadBlocksForWipe {
 public:
  BadBlocksForWipe() : m_maps(BadBlockSlot::Current()) {
    if (!m_maps) return;
    m_enabled = m_maps->enabled();
    m_retry = m_maps->mustRetry();
    m_maps->setEnabled(true);
    m_maps->setMustRetry(true);
  }
  ~BadBlocksForWipe() {
    if (!m_maps) return;
    m_maps->setEnabled(m_enabled);
    m_maps->setMustRetry(m_retry);
  }

 private:
  BadBlockMap::CBadBlockMaps* m_maps;
  bool m_enabled = false;
  bool m_retry = false;
};

// The report's description of the object, before the wipe.
void Describe(CBaseObj* o, bool signAtStart, t_WipeResult* r) {
  if (IsDisk(o)) {
    auto* disk = static_cast<CDisk*>(o);
    r->diskNumber = disk->GetDiskNumber();
    r->firstSector = signAtStart ? 1 : 0;
    r->sectorCount = disk->GetSize() - (signAtStart ? 1 : 0);
    return;
  }
  auto* part = static_cast<CPartition*>(o);
  r->isPartition = 1;
  r->diskNumber = part->GetDiskNumber();
  r->partNumber = part->GetPartNumber();
  r->isExtended = part->IsExtended() ? 1 : 0;
  r->isLogical = part->IsPrimary() ? 0 : 1;
  r->firstSector = part->GetStart();
  r->sectorCount = part->GetSize();
}

// A text field copied into a shorter or equal one: what fits before its
// last byte, the rest zero.
template <size_t To, size_t From>
void CopyCut(char (&to)[To], const char (&from)[From]) {
  std::memset(to, 0, To);
  std::memcpy(to, from, std::min(strnlen(from, From), To - 1));
}

void DescribeDisk(CBaseObj* o, t_WipeResult* r) {
  CDisk* disk = IsDisk(o) ? static_cast<CDisk*>(o) : static_cast<CPartition*>(o)->GetDisk();
  if (!disk) return;
  _DISK_INFO info{};
  if (disk->GetInfo(&info) != JRV_OK) return;
  r->mbrSignature = static_cast<uint32_t>(info.mbrSignature);
  r->diskBytes = disk->GetSize() * disk->GetSectorSize();
  // The texts are cut to their fields, the last byte kept for the zero.
  CopyCut(r->serial, info.serialNumber);
  CopyCut(r->model, info.model);
}

// After a whole wipe of a partition: its disk committed and, for a basic
// volume or an extended partition, marked for the boot.ini correction.
JRV_STATUS AfterWholePartitionWipe(CBaseObj* o, bool real) {
  auto* part = static_cast<CPartition*>(o);
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_OK;
  if (o->GetObjType() == OBJ_TYPE_BASIC_VOLUME || o->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION)
    disk->BootIni_SetCorrect(1);
  return real ? CTableCommit(*disk).Commit() : JRV_OK;
}

JRV_STATUS Wipe269(CActionContext* man, void* block, uint32_t, _STUBACTION* stored) {
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CBaseObj* o = ObjectIn(man, block, &rc);
  if (!o) return rc;
  auto* params = static_cast<_WIPEPARAMS*>(block);
  const uint8_t flags = params->flags;
  if (man->IsVirtual() && (flags & kWhole)) {
    uint32_t value = kConfirmValue;
    if (!CallCritAns(CRITANS_WARNING, &value)) return JRV_E_BROKEN_BY_USER;
  }
  if (!CBaseObj::Valid(o) || !(IsDisk(o) || o->IsPartObj())) return JRV_E_BAD_PARAMETER;
  uint32_t word = 0;
  if ((rc = ActionWord(o, &word)) != JRV_OK) return rc;
  // The object wipes every sector only with bit 0; without it the wipe is
  // one of free space whether bit 2 says so or not, and needs that
  // permission like any other free-space wipe.
  const bool whole = (flags & kWhole) != 0;
  const bool freeSpace = !whole || (flags & kFreeOnly) != 0;
  if (whole && !(word & kAllowWhole269)) return JRV_E_NOT_SUPPORTED;
  if (freeSpace && !(word & kAllowFree269)) return JRV_E_NOT_SUPPORTED;
  if ((flags & kTrim) && !(word & kAllowTrim))
    return IsDisk(o) ? JRV_E_DISK_UNSUPPORTED : JRV_E_PART_UNSUPPORTED;
  if (freeSpace && (flags & kTrim)) return JRV_E_BAD_PARAMETER;

  const bool real = !man->IsVirtual();
  t_WipeResult report{};
  if (real) Describe(o, IsDisk(o) && params->writeReport != 0, &report);
  report.started = static_cast<uint64_t>(GetTime());
  {
    BadBlocksForWipe badBlocks;
    rc = WipeObject(o, params);
  }
  report.ended = static_cast<uint64_t>(GetTime());
  const bool partition = !IsDisk(o);
  if (rc == JRV_OK && (flags & kWhole) && partition) rc = AfterWholePartitionWipe(o, real);
  if (real) {
    DescribeDisk(o, &report);
    report.wholeObject = (flags & kWhole) ? 1 : 0;
    report.kind = (flags & kTrim) ? 2 : 1;
    report.groupPasses = params->groupPasses != 0 ? static_cast<uint32_t>(params->groupPasses) : 1;
    report.setCount = params->setCount;
    std::memcpy(report.patterns, params->patterns, 4);
    std::memcpy(report.passes, params->passes, 4);
    report.verify = params->verify;
    report.result = rc;
    CallCritAns(CRITANS_WIPE_REPORT, &report);
  }
  return rc;
}

JRV_STATUS Wipe542(CActionContext* man, void* block, uint32_t, _STUBACTION* stored) {
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CBaseObj* o = ObjectIn(man, block, &rc);
  if (!o) return rc;
  if (!CBaseObj::Valid(o) || !(IsDisk(o) || o->IsPartObj())) return JRV_E_BAD_PARAMETER;
  auto* params = static_cast<_WIPE_PARAMETERS*>(block);
  const auto* raw = static_cast<const uint8_t*>(block);
  const bool ssd = le::get<uint32_t>(raw + 178) != 0;
  const bool trim = le::get<uint32_t>(raw + 182) != 0;
  const bool all = params->wholeDisk != 0;
  const bool disk = IsDisk(o);
  uint32_t word = 0;
  if ((rc = ActionWord(o, &word)) != JRV_OK) return rc;
  const JRV_STATUS unsupported = disk ? JRV_E_DISK_UNSUPPORTED : JRV_E_PART_UNSUPPORTED;
  if (ssd && (!disk || !(word & kAllowSsd))) return unsupported;
  if (trim && !(word & kAllowTrim)) return unsupported;
  if (all && !(word & kAllowAll542)) return disk ? JRV_E_DISK_UNSUPPORTED : JRV_E_NOT_SUPPORTED;
  if (!all && !(word & kAllowFree542)) return disk ? JRV_E_DISK_UNSUPPORTED : JRV_E_NOT_SUPPORTED;
  if (trim && !all) return JRV_E_BAD_PARAMETER;

  const bool real = !man->IsVirtual();
  t_WipeResult report{};
  if (real) Describe(o, disk && le::get<uint32_t>(raw + 186) != 0 && all, &report);
  report.started = static_cast<uint64_t>(GetTime());
  {
    BadBlocksForWipe badBlocks;
    rc = WipeObject(o, params);
  }
  report.ended = static_cast<uint64_t>(GetTime());
  if (rc == JRV_OK && all && !disk) rc = AfterWholePartitionWipe(o, real);
  if (real) {
    DescribeDisk(o, &report);
    report.wholeObject = (all || ssd) ? 1 : 0;
    report.kind = trim ? 2 : 0;
    if (!trim) {
      _WIPE_ALGORITHM* table = nullptr;
      uint32_t count = 0;
      const uint32_t method = params->method;
      if (GetAvailableWipeMethods(&table, count) == 0)
        for (uint32_t i = 0; i < count; ++i)
          if (static_cast<uint32_t>(table[i].id) == method) report.methodEntry = i + 1;
    }
    report.verify = le::get<uint16_t>(raw + 168);
    report.result = rc;
    CallCritAns(CRITANS_WIPE_REPORT, &report);
  }
  return rc;
}

JRV_STATUS Trimmed525(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  PrepareStubActForCommit(stored);
  JRV_STATUS rc = JRV_OK;
  CBaseObj* o = ObjectIn(man, block, &rc);
  if (!o) return rc;
  if (!CDiskBase::Valid(dynamic_cast<CDiskBase*>(o))) return JRV_E_BAD_PARAMETER;
  auto* extents = static_cast<_DISK_EXTENTS_INFO*>(block);
  // The regions the block really holds.
  const uint64_t room = (length - sizeof(_DISK_EXTENTS_INFO)) / sizeof(_DISK_EXTENT);
  if (static_cast<uint32_t>(extents->count) > room) return JRV_E_PARAM_TOO_SMALL;
  return CDiskWipe(*static_cast<CDisk*>(o)).WipeTrim(extents);
}

// The rows go out as numbers: the method, its texts' message numbers and
// its pass counts. No address of the engine's table crosses the block.
JRV_STATUS Methods530(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  _WIPE_ALGORITHM* table = nullptr;
  uint32_t count = 0;
  const uint32_t rc = GetAvailableWipeMethods(&table, count);
  if (rc != 0) return rc;
  auto* b = static_cast<uint8_t*>(block);
  const uint64_t needed = sizeof(_WIPE_METHODS) + uint64_t{sizeof(_WIPE_METHOD)} * count;
  auto& head = *static_cast<_WIPE_METHODS*>(block);
  head.size = static_cast<uint32_t>(needed);
  head.count = count;
  if (length < needed) return JRV_OK;
  for (uint32_t i = 0; i < count; ++i) {
    _WIPE_METHOD row{};
    row.method = static_cast<uint32_t>(table[i].id);
    row.nameMessage = table[i].nameMessage;
    row.descriptionMessage = table[i].nameMessage + 1;
    row.verifiedPasses = table[i].verifiedPasses;
    row.passes = table[i].passes;
    std::memcpy(b + sizeof head + i * sizeof row, &row, sizeof row);
  }
  return JRV_OK;
}

// The object is found through the handle table alone: a handle that names
// no live object is refused without anything being read through it.
JRV_STATUS Estimate531(CActionContext*, void* block, uint32_t, _STUBACTION*) {
  auto& request = *static_cast<_WIPE_ESTIMATE*>(block);
  const uint32_t handle = request.handle;
  if (handle == 0) return JRV_E_BAD_PARAMETER;
  CBaseObj* o = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(o)) return JRV_E_BAD_PARAMETER;
  _WIPE_PARAMETERS wipe;
  std::memcpy(&wipe, &request.wipe, sizeof wipe);
  wipe.handle = handle;
  // The device's own erase ("WipeSSD", the word at 178) is a disk's only.
  if (wipe.tableOnly != 0 && !IsDisk(o)) return JRV_E_NOT_SUPPORTED;
  long long time = request.seconds;
  const JRV_STATUS rc = EstimateObjectWipe(o, &wipe, time);
  request.seconds = time;
  return rc;
}

constexpr actdispatch::HandlerRow kWipeHandlers[] = {
    {ActCode::wipe, &Wipe269},
    {ActCode::wipeAdvanced, &Wipe542},
    {ActCode::trimDiskRegions, &Trimmed525},
    {ActCode::getWipeParams, &Methods530},
    {ActCode::getWipeETA, &Estimate531},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_wipe_handlers;
constinit const actdispatch::HandlerRows vx_stub1_wipe_handlers{kWipeHandlers};
