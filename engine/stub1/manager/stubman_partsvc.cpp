// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the partition that could not be locked for writing, kept by
// identifier so that the manager finds it again after the model changed.
#include <cstring>

#include "engine/api/objid.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/part.h"

JRV_STATUS CStubMan::SetLockedPartition(CPartition* part) {
  ObjID_tag id{};
  const JRV_STATUS rc = GetObjID(part, &id);
  std::memcpy(m_lockedPartition, &id, sizeof m_lockedPartition);
  return rc;
}

CPartition* CStubMan::GetLockedPartition() {
  ObjID_tag id;
  std::memcpy(&id, m_lockedPartition, sizeof id);
  if (id.objType == 0) return nullptr;
  CBaseObj* obj = GetObjByID(&id, 0, nullptr);
  return obj && obj->IsPartObj() ? static_cast<CPartition*>(obj) : nullptr;
}
