// SPDX-License-Identifier: GPL-2.0-or-later
// The archive code finds archives it did not make itself (a child of a
// compound archive, a file the user chose) through the operation
// manager's list of open archives, so that the same archive is always the
// same object. The manager lies above the archive code: it fills in this
// link when its code is loaded (engine/stub1/manager/stubman.cpp), before
// any engine call. Until then no archive is found.
#pragma once
#include <cstdint>

#include "engine/api/objid.h"
#include "mirel/errorcodes.h"

class CArchive;
class CStubMan;
struct _NetCredentials;
namespace polder {
struct imgref_;
}

struct OpenArchiveLink {
  // The manager's look-up: the archive the reference names, whose files lie
  // in the partition of `partId` (none: a host file); null with the reason
  // in the manager's last error.
  CArchive* (*getHandle)(CStubMan* man, const ObjID_tag& partId, const polder::imgref_* ref,
                         const char* password, const _NetCredentials* credentials,
                         int check) = nullptr;
  // The manager's parent look-up: the archive an increment was made from,
  // or null.
  CArchive* (*getParent)(CStubMan* man, CArchive* archive) = nullptr;
};

extern OpenArchiveLink g_openArchiveLink;

namespace arclookup {

// The archive through the manager's list; null with the reason in *error
// (the manager's last error, or JRV_E_NO_STUB_MANAGER without a manager).
CArchive* GetArcHandle(CStubMan* man, const ObjID_tag& partId, const polder::imgref_* ref,
                       const char* password, const _NetCredentials* credentials, int check,
                       JRV_STATUS* error);

// The base archive of an increment through the manager's list; null when
// there is none, no manager or no link.
CArchive* GetParent(CStubMan* man, CArchive* archive);

// The location block of a reference.
ObjID_tag LocationOf(const polder::imgref_* ref);

}  // namespace arclookup
