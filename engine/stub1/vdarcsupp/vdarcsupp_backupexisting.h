// SPDX-License-Identifier: GPL-2.0-or-later
// An archive that already lies where a new backup is to be written: the
// planned step asks the user, the applied step removes it.
#pragma once

#include "mirel/errorcodes.h"

class CLogFile;
class CPartition;
class CStubMan;
struct _NetCredentials;

namespace VD_ArcSupp {

// An archive at indexPath may be replaced as it may be deleted: a pinned
// one gives JRV_E_VD_ARC_PINNED, a base with increments on it
// JRV_E_VD_CANT_DELETE (with their log lines into `log`, which may be
// null); nothing readable there, one that may go, or one whose chain does
// not read (no pin or increment known), 0. Writes nothing.
JRV_STATUS VD_ArcSupp_CheckVDArcReplaceable(CStubMan* man, CPartition* part, const char* indexPath,
                                            const _NetCredentials* credentials, CLogFile* log);

// Nothing readable as an archive at indexPath: 0 at once, no question.
// An archive that may not be deleted is refused as
// VD_ArcSupp_CheckVDArcReplaceable says, before any question. Otherwise,
// while writing is disabled, the host is asked to confirm the
// overwrite (a refusal gives JRV_E_BROKEN_BY_USER) and nothing changes;
// with writing enabled the archive is opened through the list of open
// archives and deleted as the archive's management deletes it
// (VD_ArcSupp_ManageVDArc): its reference marked deleted, its own files,
// database rows and list entry gone, other files in its folder kept; a
// pinned archive, one with an increment on it or one whose containers are
// connected is refused and left whole. The look-up's or the deletion's
// code.
JRV_STATUS VD_ArcSupp_DeleteVDArcIfExists(CStubMan* man, CPartition* part, const char* indexPath,
                                          const _NetCredentials* credentials);

}  // namespace VD_ArcSupp
