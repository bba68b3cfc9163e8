// SPDX-License-Identifier: GPL-2.0-or-later
// Choosing an archive file with the user's help (see also
// CArchive::GetArcFileToRead).
#pragma once
#include "mirel/errorcodes.h"

class CArchive;
class CStubMan;
struct _NetCredentials;
namespace polder {
struct imgref_;
}

// Asks the host to choose the archive file for a reference until it gives
// one with the extension the reference had, that the reference can take;
// the reference is changed to it. The network credentials handed to the
// host are the archive's, else the given ones; those the host edits are
// taken by the archive, else copied into `credentials`. 0, or 0x10091 when
// the user cancels.
JRV_STATUS ArcStub1GetFileToRead(polder::imgref_* ref, CStubMan* man, CArchive* archive,
                                 _NetCredentials* credentials);
