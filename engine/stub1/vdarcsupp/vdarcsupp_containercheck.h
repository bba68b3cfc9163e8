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
// its code, "Checking archive file 'X' ... Failed" and a line that says
// what is wrong with X in `log` (may be null) and the engine log.
// `password` is the archive's (at most 256 characters are used). A step
// that does not write answers 0 without opening any.
JRV_STATUS VD_ArcSupp_CheckContainers(CStubMan* man, const char* password,
                                      PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators, CLogFile* log);

// What VD_ArcSupp_TestContainers does with each container, in every step
// (a planned one too).
enum class ContainerTest {
  Open,  // opened read-only and closed again
  Walk,  // opened, and walked as the check walks it
};

// Each container of `locators` tested: the first that fails is named in
// `log` and the engine log, with what is wrong when its code says
// (JRV_E_CONTAINER_HEADER_DAMAGED for a file whose header the image
// library cannot read), and its code is the answer. A restore opens each
// before anything else is done with the archive, and walks them to say
// which one it was when their connection fails.
JRV_STATUS VD_ArcSupp_TestContainers(const char* password,
                                     PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators, ContainerTest test,
                                     CLogFile* log);

}  // namespace VD_ArcSupp
