// SPDX-License-Identifier: GPL-2.0-or-later
// The dispatcher behind stubAct: every action is stored while writing is
// off (when it is physical), routed by code range, and its result written
// into the stored record so that apply skips what failed in simulation.
//
// The caller's block is untrusted: every code's minimum length is checked
// against the length the caller gave before any field is read, a null
// block is refused, and every handle in a block is resolved through the
// engine-wide handle table, so a stale or foreign one finds nothing.
#include <cstring>

#include "engine/base/handles.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/stub1/actfeatures.h"
#include "engine/stub1/actdispatch.h"
#include "engine/api/objid.h"
#include "engine/stub1/comp.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/diskinfo.h"
#include "engine/stub1/extended.h"
#include "engine/stub1/part.h"
#include "engine/stub1/storedaction.h"
#include "engine/stub1/blockfield.h"
#include "engine/stub1/stubman.h"

namespace {

using blockfield::Get;
using blockfield::Put;

// The live object of that kind behind a handle, or null.
CDisk* DiskOf(uint64_t handle) {
  CBaseObj* o = ObjectFromHandle(handle);
  return CBaseObj::Valid(o) && o->IsDiskObj() ? static_cast<CDisk*>(o) : nullptr;
}

CPartition* PartOf(uint64_t handle) {
  CBaseObj* o = ObjectFromHandle(handle);
  return CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

// The identifier at `at`, copied out of the block.
ObjID_tag IdAt(const void* block, uint32_t at) { return Get<ObjID_tag>(block, at); }

}  // namespace

namespace actdispatch {

bool IsStepNavigation(int32_t code) { return code >= 258 && code <= 261; }

int32_t RangeOf(int32_t code) {
  if (code < 0 || code >= 880) return -1;
  if (code < 128) return 0;
  if (code < 256) return 1;
  if (code < 512) return 2;
  if (code < 768) return 3;
  if (code < 800) return 4;
  if (code < 832) return 5;
  return 6;
}

// Codes whose handlers belong to later parts of the engine: they answer
// "not implemented" after their length rule, so that a host learns the
// difference between a wrong block and a missing feature. The list
// shrinks as handlers arrive.
const PendingCode* FindPending(int32_t code) {
  static const PendingCode kPending[] = {
      // disk actions
      {1, 8621}, {9, 3110}, {20, 676}, {22, 188},
      {23, 8621}, {26, 345}, {27, 3110}, {28, 3686}, {29, 3110},
      {30, 6155}, {31, 6171}, {32, 8621}, {33, 345}, {34, 6155}, {35, 168},
      // partition actions
      {130, 2589}, {145, 2589}, {146, 2589}, {147, 4337}, {152, 8621}, {153, 8621}, {162, 2589},
      {167, 349}, {175, 2589}, {176, 2589}, {177, 2589}, {178, 180}, {180, 2621},
      {182, 168}, {187, 186}, {188, 8621}, {189, 2007}, {190, 34},
      {191, 223}, {192, 164}, {193, 30},
      // steps, archives, virtual drives
      {269, 203}, {299, 337}, {303, 172}, {304, 223},
      // second-generation partition actions
      {513, 188}, {514, 188}, {515, 6455}, {516, 6310}, {517, 6310}, {519, 172}, {521, 190},
      {522, 190}, {524, 4}, {525, 184}, {530, 8}, {531, 12}, {532, 4},
      {533, 4}, {535, 4}, {537, 168}, {538, 40}, {539, 3110}, {540, 3110}, {542, 210},
      {545, 268}, {546, 208}, {548, 3891}, {549, 3891},
      // boot manager and recovery environment
      {769, 3404}, {770, 2110}, {771, 2110}, {772, 289}, {773, 289}, {776, 5824}, {777, 5824},
      {778, 5824}, {779, 5824}, {780, 5824}, {782, 5824}, {783, 5824},
      // virtual-container backups
      {833, 3045}, {834, 2769}, {835, 2174}, {848, 1372}, {849, 1392}, {850, 2174}, {851, 2174},
      {852, 8641}, {853, 4977}, {854, 2629}, {855, 28}, {856, 29}, {857, 2108}, {858, 2108},
      {859, 2112}, {860, 2620}, {861, 2108}, {862, 2108}, {863, 2108}, {864, 8361}, {865, 20},
      {866, 20}, {867, 2108}, {868, 2108}, {869, 28}, {870, 2196}, {871, 4997}, {872, 3136},
  };
  for (const PendingCode& p : kPending)
    if (p.code == code) return &p;
  return nullptr;
}

namespace {
struct Installed {
  int32_t code;
  ActHandler handler;
};
Installed g_handlers[64];
}  // namespace

ActHandler InstallHandler(int32_t code, ActHandler handler) {
  for (Installed& i : g_handlers)
    if (i.handler && i.code == code) {
      ActHandler old = i.handler;
      i.handler = handler;
      return old;
    }
  for (Installed& i : g_handlers)
    if (!i.handler) {
      i = {code, handler};
      return nullptr;
    }
  return nullptr;
}

ActHandler FindHandler(int32_t code) {
  for (const Installed& i : g_handlers)
    if (i.handler && i.code == code) return i.handler;
  return nullptr;
}

bool IsArchiveCode(int32_t code) {
  static const int32_t kArchive[] = {272, 273, 274, 278, 279, 280, 281, 282, 283,
                                     292, 294, 297, 306, 307, 312, 318, 319, 320,
                                     321, 324, 326, 328, 337, 345, 347};
  for (int32_t c : kArchive)
    if (c == code) return true;
  return false;
}

}  // namespace actdispatch

bool CStubMan::IsActNeedReInitStub(uint32_t code) {
  switch (code) {
    case 1: case 26: case 30: case 32: case 35: case 178: case 183: case 192: case 272: case 274:
    case 281: case 291: case 303: case 513:
      return true;
    default:
      return code >= 833 && code <= 839;
  }
}

JRV_STATUS CStubMan::ActCodes(int32_t code, void* block, uint32_t length) {
  JRV_STATUS status = JRV_OK;
  _STUBACTION* stored = nullptr;
  if (!CBaseObj::IsWriteEnable() && code >= 0 && IsActPhysical(static_cast<uint32_t>(code))) {
    stored = StoreAction(code, block, length);
    if (!stored) status = m_lastError;
  }
  BrkClear();
  // Only physical actions are logged; the others may end this manager
  // (an apply or a closed step deletes it), so nothing touches it after.
  const bool logged = code >= 0 && IsActPhysical(static_cast<uint32_t>(code));
  if (status == JRV_OK) {
    if (logged) LogAction(code, stored ? stored->params : block, stored ? stored->length : length, 0, 0);
    status = Route(code, block, length, stored);
    if (logged) LogAction(code, nullptr, 0, status, 1);
  }
  if (stored) stored->result = static_cast<int32_t>(status);
  return status;
}

JRV_STATUS CStubMan::Route(int32_t code, void* block, uint32_t length, _STUBACTION* stored) {
  switch (code) {
    case 17: return GetDiskInfoAct(block, length);
    case 129: return GetPartitionHandleAct(block, length);
    case 174: return GetPartitionInfoAct(block, length);
    case 386: return BuildPCHandleAct(block, length);
    default: break;
  }
  if (actdispatch::IsArchiveCode(code)) return JRV_E_NOT_IMPLEMENTED;
  const int32_t range = actdispatch::RangeOf(code);
  if (range < 0) return JRV_E_NOT_SUPPORTED;
  if (JRV_STATUS here = ServeHere(code, block, length, stored); here != kNotHere) return here;
  if (JRV_STATUS h = ServeHandlers(code, block, length, stored); h != kNotHere) return h;
  if (const actdispatch::PendingCode* p = actdispatch::FindPending(code)) {
    if (!block) return JRV_E_BAD_PARAMETER;
    if (length < p->minLength) return JRV_E_PARAM_TOO_SMALL;
    if (actdispatch::ActHandler h = actdispatch::FindHandler(code)) return h(this, block, length, stored);
    return JRV_E_NOT_IMPLEMENTED;
  }
  // Unlisted codes of the disk and partition ranges do nothing; elsewhere
  // they are unknown.
  return range <= 1 ? JRV_OK : JRV_E_NOT_SUPPORTED;
}

JRV_STATUS CStubMan::GetDiskInfoAct(void* block, uint32_t length) {
  if (!block || length < sizeof(_DISK_INFO)) return block ? JRV_E_NOT_SUPPORTED : JRV_E_BAD_PARAMETER;
  auto* info = static_cast<_DISK_INFO*>(block);
  CDisk* disk = DiskOf(Get<uint64_t>(block, 4));
  if (!disk && Get<uint64_t>(block, 4) == 0) {
    const ObjID_tag id = IdAt(block, 12);
    CBaseObj* o = GetObjByID(&id, 0, nullptr);
    if (CBaseObj::Valid(o) && o->IsDiskObj()) disk = static_cast<CDisk*>(o);
  }
  if (!disk) return JRV_E_NO_SUCH_DISK;
  const JRV_STATUS rc = disk->GetInfo(info);
  // The record is filled all the same: it describes the disk as this
  // program saw it, which another program may be changing right now.
  dprms_ params{};
  disk->GetDiskParams(&params);
  if (rc == JRV_OK && DiskIsBusy(params.driveCode)) return JRV_E_DISK_BUSY;
  return rc;
}

JRV_STATUS CStubMan::GetPartitionHandleAct(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < 44) return JRV_E_PARAM_TOO_SMALL;
  Put<uint64_t>(block, 32, 0);
  CDisk* disk = DiskOf(Get<uint64_t>(block, 24));
  if (!disk) return JRV_E_NO_SUCH_DISK;
  if (!disk->IsOnline()) return JRV_E_INCOMPATIBLE_DATA;
  const uint32_t flags = Get<uint32_t>(block, 40);
  const uint64_t start = Get<uint64_t>(block, 8), sector = Get<uint64_t>(block, 16);
  CPartition* part = nullptr;
  bool numbered = false;
  if (start != 0 || (flags & 1)) {
    part = disk->GetPartByStart(start);
    numbered = true;
  } else if (sector != 0 || (flags & 2)) {
    part = disk->GetPartByAddress(sector);
    if (!part) part = disk->GetPartByAddress(disk->GetNextCylinderStart(sector));
    numbered = true;
  } else if (Get<uint32_t>(block, 0) != 0) {
    part = disk->GetPrimaryPartByNumber(Get<uint32_t>(block, 4));
  } else if (CExtendedPartition* ext = disk->GetExtended()) {
    part = ext->GetPartByNumber(Get<uint32_t>(block, 4));
  } else {
    return JRV_E_INCOMPATIBLE_DATA;
  }
  if (!part) return JRV_E_INCOMPATIBLE_DATA;
  if (numbered) Put<uint32_t>(block, 4, part->GetPartRelativeNumber());
  Put<uint64_t>(block, 32, HandleOf(part));
  return JRV_OK;
}

JRV_STATUS CStubMan::GetPartitionInfoAct(void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_PARTITION_INFO)) return JRV_E_NOT_SUPPORTED;
  CPartition* part = PartOf(Get<uint64_t>(block, 4));
  if (!part) {
    const ObjID_tag id = IdAt(block, 12);
    CBaseObj* o = GetObjByID(&id, 0, nullptr);
    if (CBaseObj::Valid(o) && o->IsPartObj()) part = static_cast<CPartition*>(o);
  }
  if (Get<uint64_t>(block, 168) == 0) {
    const ObjID_tag id = IdAt(block, 176);
    CBaseObj* o = GetObjByID(&id, 0, nullptr);
    if (CBaseObj::Valid(o) && o->IsDiskObj()) Put<uint64_t>(block, 168, HandleOf(o));
  }
  if (!part) return JRV_E_INCOMPATIBLE_DATA;
  return part->GetInfo(static_cast<_PARTITION_INFO*>(block), 0, 1, 1);
}
