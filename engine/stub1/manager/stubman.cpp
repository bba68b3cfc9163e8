// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/manager/stubman.h"

#include <cstring>

#include "engine/archtable/tablefield.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actfeatures.h"
#include "engine/stub1/arc/arclookup.h"
#include "engine/stub1/arc/backupindexhost_stub.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/recoverylink.h"
#include "engine/stub1/recovery/zvrkistcleanup.h"
#include "engine/stub1/services/enginesettings.h"

CStubMan* CStubMan::m_pMan = nullptr;

namespace {

// The layers below the manager ask it through CStubManBase (and the
// settings ask for the feature table); these are its answers, installed
// when this code is loaded, before any engine call.
bool InstallAnswers() {
  CStubManBase::InstallHooks({
      [] { return static_cast<CStubManBase*>(CStubMan::m_pMan); },
      [](CStubMan* man) { return static_cast<CStubManBase*>(man); },
      [] { return EngineSettings::GetLayout(); },
      [](uint32_t code) { return CStubMan::IsActPhysical(code); },
      []() -> ActsFeatures* { return getActsFeatures(false); },
  });
  // The settings load the feature table's flags only into a table that
  // exists already, and save them only from one.
  EngineSettings::SetFeatureTableLookup([]() -> ActsFeatures* { return getActsFeatures(true); });
  // The model's delete of the hidden backup partition takes the recovery
  // environment off through the partition's own manager.
  g_recoveryLink.beforeKistGoes = [](CPartition* part) {
    if (CStubMan* man = part->GetStubMan()) ZVR_TakeOffBeforeKistGoes(man, part);
  };
  // The archive code finds archives through the list of open archives.
  g_openArchiveLink.getHandle = [](CStubMan* man, const ObjID_tag& partId,
                                   const polder::imgref_* ref, const char* password,
                                   const _NetCredentials* credentials, int check) {
    return man->ArcGetHandle(partId, ref, password, credentials, check);
  };
  g_openArchiveLink.getParent = [](CStubMan* man, CArchive* archive) {
    return man->ArcGetParent(archive);
  };
  // An archive whose index records changed is dropped from the list of
  // open archives, with its members.
  InstallDropOpenArchive([](uint32_t guidLow, uint32_t guidHigh, const char* indexLocation) {
    if (CStubMan::m_pMan) CStubMan::m_pMan->ArcDeleteFromList({guidLow, guidHigh}, indexLocation);
  });
  return true;
}

}  // namespace

// The name the linker is told to keep (engine/stub1/CMakeLists.txt).
extern "C" {
extern const bool vx_stub1_answers_base;
const bool vx_stub1_answers_base = InstallAnswers();
}

CStubMan::CStubMan(CStubMan* parent) : m_pParentStep(parent) {}

bool CStubMan::IsVirtual() const { return m_pParentStep != nullptr && m_forcePhysical == 0; }

CStubMan* stubGetMan(uint64_t handle) {
  if (handle == 0) return CStubMan::m_pMan;
  CBaseObj* obj = ObjectFromHandle(handle);
  if (!CBaseObj::Valid(obj) || obj->GetObjType() != OBJ_TYPE_STUBMAN) return nullptr;
  return static_cast<CStubMan*>(obj);
}
