// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/stubmanbase.h"

#include "engine/base/handles.h"

namespace {

// Until the operation manager installs its answers: no engine is running.
CStubManBase::Hooks g_hooks{};

}  // namespace

JRV_STATUS CStubManBase::GetObjID(CBaseObj* obj, ObjID_tag* id) {
  if (!obj) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::Valid(obj)) return JRV_E_BAD_OBJECT_TYPE;
  return obj->GetID(id);
}

JRV_STATUS CStubManBase::GetObjID(uint64_t handle, ObjID_tag* id) {
  return GetObjID(ObjectFromHandle(handle), id);
}

bool CStubManBase::IsWin32PathUnc(const char* path) {
  return path && path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\';
}

CStubManBase* CStubManBase::Root() { return g_hooks.root ? g_hooks.root() : nullptr; }

CStubManBase* CStubManBase::Of(CStubMan* man) {
  return man && g_hooks.of ? g_hooks.of(man) : nullptr;
}

t_Layout* CStubManBase::Settings() { return g_hooks.settings ? g_hooks.settings() : nullptr; }

bool CStubManBase::IsPhysicalAction(uint32_t code) {
  return g_hooks.isPhysicalAction && g_hooks.isPhysicalAction(code);
}

ActsFeatures* CStubManBase::ActionFeatures() {
  return g_hooks.actionFeatures ? g_hooks.actionFeatures() : nullptr;
}

void CStubManBase::InstallHooks(const Hooks& hooks) { g_hooks = hooks; }

CStubManBase::Hooks CStubManBase::CurrentHooks() { return g_hooks; }
