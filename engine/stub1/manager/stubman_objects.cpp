// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's model and the identifiers that name its objects across
// managers.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"

// Turns an identifier into the live object it names in this manager's model, going down from
// computer to disk to partition. GetObjByID chooses the depth from the identifier's type: a
// computer type ends at the model head, a disk type at FindDisk, and a partition type goes on to
// FindPartition. The outcome is left in m_lastError, which a successful GetObjByID sets back to
// JRV_OK, so read it before the next look-up.
CComputer* CStubMan::GetComputer() {
  CBaseObj* model = GetHead();
  if (!CBaseObj::Valid(model) || !model->IsCompObj()) {
    m_lastError = JRV_E_INTERNAL;
    return nullptr;
  }
  return static_cast<CComputer*>(model);
}

namespace {

// The disk that the identifier's disk fields name, or null with the error.
CDisk* FindDisk(CComputer* computer, const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude,
                JRV_STATUS* error) {
  // The start values decide the error if the search leaves them alone: tried at 0 gives the
  // not-inited error. With tried set and unique still 1, the result is a plain miss, which is not
  // logged.
  int tried = 0;
  int unique = 1;
  // Outside restart-log replay a record without a matching identity falls
  // back to the disk of its number, empty or not.
  constexpr bool kRestartLogMode = false;
  CDisk* disk = computer->GetDiskByID(
      id,
      DiskIdQuery{
          .useNumber = kRestartLogMode, .emptyOnly = true, .acceptDuplicate = acceptFlag != 0},
      &tried, &unique, exclude, nullptr);
  if (disk) return disk;
  const uint32_t mbrId = id->mbrId;
  const uint32_t number = id->diskNumber;
  if (!tried) {
    *error = JRV_E_DISK_NOT_INITED;
    logprintf("\nGetDisk: Disk is not inited (MbrID = 0x%08X, Number = %u).\n", mbrId, number);
  } else if (unique) {
    *error = JRV_E_DISK_NOT_FOUND;
  } else {
    *error = JRV_E_DISK_COLLISION;
    logprintf("\nGetDisk: Disk is not unique (MbrID = 0x%08X, Number = %u).\n", mbrId, number);
  }
  return nullptr;
}

CBaseObj* FindPartition(CDisk* disk, const ObjID_tag* id, JRV_STATUS* error) {
  const uint64_t start = id->GetPartStart();
  // A start of zero means none was given. A start that matches no partition also falls through, so
  // the number decides in both cases.
  if (start != 0)
    if (CPartition* part = disk->GetPartByStart(start)) return part;
  if (id->partFlags & OBJID_PRIMARY) return disk->GetPrimaryPartByNumber(id->partNumber);
  CExtendedPartition* ext = disk->GetExtended();
  if (!ext) {
    *error = JRV_E_BAD_OBJECT_TYPE;
    return nullptr;
  }
  return ext->GetPartByNumber(id->partNumber);
}

}  // namespace

CBaseObj* CStubMan::GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) {
  if (!id) {
    m_lastError = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  JRV_STATUS error = JRV_OK;
  CBaseObj* result = nullptr;
  const uint32_t type = id->objType;
  if (IsPartObj(type) || IsDiskObj(type) || IsCompObj(type)) {
    CComputer* computer = GetComputer();
    if (!computer) return nullptr;  // GetComputer left its error
    if (IsCompObj(type)) {
      result = computer;
    } else if (CDisk* disk = FindDisk(computer, id, acceptFlag, exclude, &error)) {
      result = IsDiskObj(type) ? static_cast<CBaseObj*>(disk) : FindPartition(disk, id, &error);
    }
  }
  // Covers a type that is none of the three and a look-up that returned null without an error of
  // its own; the more exact codes from FindDisk are kept.
  if (!result && error == JRV_OK) error = JRV_E_BAD_OBJECT_TYPE;
  if (result && !CBaseObj::Valid(result)) error = JRV_E_BAD_OBJECT_TYPE;
  m_lastError = error;
  return result;
}
