// SPDX-License-Identifier: GPL-2.0-or-later
// The test of each container file of an archive, in disk order, as the
// image library walks it (and a QVHD container block by block against its
// checksums). The check of an archive runs it, and so does a restore
// before its first write: a damaged block found only while it is copied
// would leave a target half written, its table already replaced.
#pragma once
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CLogFile;
class CStubMan;
struct _VIRTUAL_DRIVE_LOCATOR;

namespace VD_ArcSupp {

// The first container of `locators` that fails its test ends the walk:
// its code, and "Checking archive file 'X' ... Failed" in `log` (may be
// null). `password` is the archive's (at most 256 characters are used).
// A step that does not write answers 0 without opening any.
JRV_STATUS VD_ArcSupp_CheckContainers(CStubMan* man, const char* password,
                                      PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators, CLogFile* log);

}  // namespace VD_ArcSupp
