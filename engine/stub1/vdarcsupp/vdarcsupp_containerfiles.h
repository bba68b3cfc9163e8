// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the container files an archive's index names are all there
// before any of them is opened: a missing one otherwise shows only as an
// open failure of the image library, with no word of which file it was.
#pragma once
#include "mirel/errorcodes.h"
#include "prim/ptrslist.h"

class CLogFile;
struct _VIRTUAL_DRIVE_LOCATOR;

namespace VD_ArcSupp {

// JRV_E_CONTAINER_MISSING for the first host file of `locators` that does
// not exist, with "the container file X is missing" in the engine log and
// in `log` (may be null). Files on a volume or a network are opened as
// they are, and answer for themselves.
JRV_STATUS VD_ArcSupp_CheckContainerFilesPresent(PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators,
                                                 CLogFile* log);

}  // namespace VD_ArcSupp
