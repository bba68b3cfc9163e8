// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/baseobj.h"

#include <new>

#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"

uint32_t g_IDsCounter = 1;
int CBaseObj::m_writeEnable = 0;
int CBaseObj::m_lockEnable = 0;

CBaseObj::CBaseObj(uint32_t type)
    : m_liveMarker(kLiveMarker),
      m_type(type),
      m_reserved(0),
      m_originalID(g_IDsCounter++),
      m_originalObject(this),
      m_stubMan(nullptr),
      m_container(nullptr),
      m_lastError(JRV_OK) {
  RegisterObjectHandle(this);
}

CBaseObj::~CBaseObj() {
  UnregisterObjectHandle(this);
  // Volatile so that the compiler keeps the store although the object's
  // lifetime ends here: Valid() on a stale pointer relies on it.
  *static_cast<volatile uint32_t*>(&m_liveMarker) = 0;
  // The comments go in reverse order of construction, second then first,
  // by the members' own destructors.
}

JRV_STATUS CBaseObj::GetLastError() { return m_lastError; }

bool CBaseObj::IsLockEnable() { return m_lockEnable > 0; }

JRV_STATUS CBaseObj::Wipe(_WIPEPARAMS*) { return JRV_E_NOT_SUPPORTED; }
JRV_STATUS CBaseObj::Wipe(_WIPE_PARAMETERS*) { return JRV_E_NOT_SUPPORTED; }
JRV_STATUS CBaseObj::GetWipeEstimationTime(_WIPE_PARAMETERS*, long long&) {
  return JRV_E_NOT_SUPPORTED;
}
JRV_STATUS CBaseObj::ArcRestore(CArchive*, float, float) { return JRV_E_NOT_SUPPORTED; }

JRV_STATUS CBaseObj::SetComment(_OBJECT_COMMENT* rec) { return m_comment.Set(rec); }
JRV_STATUS CBaseObj::SetComment2(_OBJECT_COMMENT* rec) { return m_comment2.Set(rec); }
JRV_STATUS CBaseObj::GetComment(_OBJECT_COMMENT* rec) { return m_comment.Get(rec); }
JRV_STATUS CBaseObj::GetComment2(_OBJECT_COMMENT* rec) { return m_comment2.Get(rec); }

namespace {

using GetFn = JRV_STATUS (CBaseObj::*)(_OBJECT_COMMENT*);

// One pass of CopyComments: read the source's comment through `get`
// (growing the buffer once when told the size) and store it through `set`.
JRV_STATUS CopyOneComment(CBaseObj* source, GetFn get, CBaseObj* target, GetFn set) {
  _OBJECT_COMMENT rec{};
  uint8_t* buffer = nullptr;
  JRV_STATUS st = (source->*get)(&rec);
  if (st == JRV_E_NO_MEMORY) {
    buffer = new (std::nothrow) uint8_t[rec.Length];
    if (!buffer) return JRV_E_NO_MEMORY;
    rec.Data = buffer;
    st = (source->*get)(&rec);
  }
  if (st == JRV_OK) st = (target->*set)(&rec);
  delete[] buffer;
  rec.Data = nullptr;
  rec.Length = 0;
  return st;
}

}  // namespace

JRV_STATUS CBaseObj::CopyComments(CBaseObj* source) {
  if (!source) return JRV_E_BAD_PARAMETER;
  // A failed first comment does not stop the second; the second decides.
  CopyOneComment(source, &CBaseObj::GetComment, this, &CBaseObj::SetComment);
  return CopyOneComment(source, &CBaseObj::GetComment2, this, &CBaseObj::SetComment2);
}

JRV_STATUS CBaseObj::GetID(ObjID_tag*) { return JRV_E_NOT_SUPPORTED; }

CBaseObj* CBaseObj::GetObjByID(ObjID_tag*) {
  m_lastError = JRV_E_NOT_SUPPORTED;
  return nullptr;
}

CStubMan* CBaseObj::GetStubMan() { return m_stubMan; }
void CBaseObj::SetStubMan(CStubMan* man) { m_stubMan = man; }
void CBaseObj::SetContainer(CContainer* container) { m_container = container; }

JRV_STATUS CBaseObj::CheckLock(uint32_t) { return JRV_OK; }

JRV_STATUS CBaseObj::ArcBackup(CNewArchive*, CNewArchive*, float, float) {
  return JRV_E_NOT_SUPPORTED;
}

uint64_t CBaseObj::GetBackupSizeBytes(void*) { return 0; }

uint64_t CBaseObj::ArcPredictArchiveSize(uint8_t, uint8_t, CNewArchive*) { return 0; }

bool CBaseObj::IsPhysical() const {
  CStubManBase* man = CStubManBase::Of(m_stubMan);
  return man && man->Valid() && !man->IsVirtual();
}
