// SPDX-License-Identifier: GPL-2.0-or-later
// How a handler finds the disk or partition its block names. A handle is
// an id of the engine-wide handle table, never an address: a stale one
// resolves to nothing. It must also name an object of this context's own
// model; a handle of another step's (or the real disks') model is foreign
// here and would let a simulated action reach objects it must not touch.
#include "engine/stub1/actions/actioncontext.h"

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"

namespace {

// The error of a failed identifier look-up; never 0.
JRV_STATUS LookupError(CActionContext* man) {
  const JRV_STATUS rc = man->GetLastError();
  return rc != JRV_OK ? rc : JRV_E_BAD_OBJECT_TYPE;
}

template <class T>
bool IsKind(const CBaseObj* o);
template <>
bool IsKind<CDisk>(const CBaseObj* o) {
  return o->IsDiskObj();
}
template <>
bool IsKind<CPartition>(const CBaseObj* o) {
  return o->IsPartObj();
}

template <class T, class Own>
T* Resolve(CActionContext* man, const void* block, uint32_t handleAt, bool checked,
           JRV_STATUS* error, Own own) {
  const uint64_t handle = blockfield::Get<uint64_t>(block, handleAt);
  if (handle != 0) {
    if (T* found = own(handle)) return found;
    // The plain form takes a nonzero handle as it is: one that names
    // nothing here is refused, never looked past.
    if (!checked) {
      *error = JRV_E_BAD_OBJECT_TYPE;
      return nullptr;
    }
  }
  const ObjID_tag id = blockfield::Get<ObjID_tag>(block, handleAt + 8);
  CBaseObj* o = man->GetObjByID(&id, 0, nullptr);
  if (!o) {
    *error = LookupError(man);
    return nullptr;
  }
  if (!CBaseObj::Valid(o) || !IsKind<T>(o)) {
    *error = JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  return static_cast<T*>(o);
}

}  // namespace

CDisk* CActionContext::OwnDisk(uint64_t handle) {
  CBaseObj* o = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(o) || !o->IsDiskObj()) return nullptr;
  auto* disk = static_cast<CDisk*>(o);
  CComputer* computer = GetComputer();
  return computer && disk->GetComputer() == computer ? disk : nullptr;
}

CPartition* CActionContext::OwnPartition(uint64_t handle) {
  CBaseObj* o = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) return nullptr;
  auto* part = static_cast<CPartition*>(o);
  CDisk* disk = part->GetDisk();
  CComputer* computer = GetComputer();
  return computer && CBaseObj::Valid(disk) && disk->GetComputer() == computer ? part : nullptr;
}

CPartition* CActionContext::PartitionIn(const void* block, uint32_t handleAt, bool checked,
                                        JRV_STATUS* error) {
  return Resolve<CPartition>(this, block, handleAt, checked, error,
                             [this](uint64_t h) { return OwnPartition(h); });
}

CDisk* CActionContext::DiskIn(const void* block, uint32_t handleAt, bool checked,
                              JRV_STATUS* error) {
  return Resolve<CDisk>(this, block, handleAt, checked, error,
                        [this](uint64_t h) { return OwnDisk(h); });
}

CPartition* CActionContext::ChangedPartitionIn(void* block, uint32_t length, uint32_t minLength,
                                               uint32_t handleAt, _STUBACTION* stored,
                                               JRV_STATUS* error) {
  if ((*error = actdispatch::BlockRefusal(block, length, minLength)) != JRV_OK) return nullptr;
  PrepareStubActForCommit(stored);
  return PartitionIn(block, handleAt, true, error);
}

CDisk* CActionContext::ChangedDiskIn(void* block, uint32_t length, uint32_t minLength,
                                     _STUBACTION* stored, JRV_STATUS* error) {
  if ((*error = actdispatch::BlockRefusal(block, length, minLength)) != JRV_OK) return nullptr;
  PrepareStubActForCommit(stored);
  return DiskIn(block, 0, false, error);
}
