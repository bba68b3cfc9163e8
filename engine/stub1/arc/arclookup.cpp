// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arclookup.h"

#include <cstring>

#include "engine/base/stubmanbase.h"
#include "polder/imgref.h"

OpenArchiveLink g_openArchiveLink;

namespace arclookup {

CArchive* GetArcHandle(CStubMan* man, const ObjID_tag& partId, const polder::imgref_* ref,
                       const char* password, const _NetCredentials* credentials, int check,
                       JRV_STATUS* error) {
  CStubManBase* base = CStubManBase::Of(man);
  if (!g_openArchiveLink.getHandle || !CStubManBase::Valid(base)) {
    if (error) *error = JRV_E_NO_STUB_MANAGER;
    return nullptr;
  }
  CArchive* found = g_openArchiveLink.getHandle(man, partId, ref, password, credentials, check);
  if (!found && error) {
    *error = base->GetLastError();
    // A look-up that failed without saying why must not read as success.
    if (*error == JRV_OK) *error = JRV_E_INTERNAL;
  }
  return found;
}

CArchive* GetParent(CStubMan* man, CArchive* archive) {
  if (!g_openArchiveLink.getParent || !CStubManBase::Valid(CStubManBase::Of(man))) return nullptr;
  return g_openArchiveLink.getParent(man, archive);
}

ObjID_tag LocationOf(const polder::imgref_* ref) {
  ObjID_tag id{};
  static_assert(sizeof id <= sizeof ref->location);
  std::memcpy(&id, ref->location, sizeof id);
  return id;
}

}  // namespace arclookup
