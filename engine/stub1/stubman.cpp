// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/stubman.h"

#include <cstring>

#include "engine/base/handles.h"

CStubMan* CStubMan::m_pMan = nullptr;

CStubMan::CStubMan(CStubMan* parent) : CContainer(OBJ_TYPE_STUBMAN), m_pParentStep(parent) {}

CStubMan::~CStubMan() {
  // Nobody may reach a dead root through the static pointer.
  if (m_pMan == this) m_pMan = nullptr;
}

bool CStubMan::Valid() const { return CBaseObj::Valid() && GetObjType() == OBJ_TYPE_STUBMAN; }

bool CStubMan::IsVirtual() const { return m_pParentStep != nullptr && m_forcePhysical == 0; }

void CStubMan::EnableWrite() {
  CBaseObj::m_writeEnable = 1;
  EnableLock();
}

void CStubMan::DisableWrite() {
  CBaseObj::m_writeEnable = 0;
  DisableLock();
}

int CStubMan::EnableLock() { return ++CBaseObj::m_lockEnable; }

int CStubMan::DisableLock() { return --CBaseObj::m_lockEnable; }

bool CStubMan::IsEmptyGUID(const _GUID* guid) {
  // Null counts as not empty, so a false answer does not prove there is a GUID to read.
  if (!guid) return false;
  static const uint8_t kZero[sizeof(_GUID)] = {};
  return std::memcmp(guid, kZero, sizeof(_GUID)) == 0;
}

bool CStubMan::AreGUIDsEqual(const _GUID* a, const _GUID* b) {
  // Two null pointers compare as unequal; both must point at a GUID before any bytes are read.
  return a && b && std::memcmp(a, b, sizeof(_GUID)) == 0;
}

bool CStubMan::IsWin32PathUnc(const char* path) {
  return path && path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\';
}

CStubMan* stubGetMan(uint64_t handle) {
  if (handle == 0) return CStubMan::m_pMan;
  CBaseObj* obj = ObjectFromHandle(handle);
  // The downcast below relies on this type check; a live object of another type yields null.
  if (!CBaseObj::Valid(obj) || obj->GetObjType() != OBJ_TYPE_STUBMAN) return nullptr;
  return static_cast<CStubMan*>(obj);
}
