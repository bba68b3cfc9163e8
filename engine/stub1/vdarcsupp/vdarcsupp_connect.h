// SPDX-License-Identifier: GPL-2.0-or-later
// The archive actions' way to connect the containers of an archive: all
// drives of the list at once, each drive's disk collected in list order
// and each step reported into the task log.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CStubMan;
class CDisk;
class CLogFile;
struct _VIRTUAL_DRIVES_INFO;

namespace VD_ArcSupp {

// Connects the `count` drives of `drives` to the manager's computer;
// disks[i] receives the disk of drive i. `log` may be null; with
// `logEach` every connected drive gets its line, with `endWithBlankLine`
// a blank line follows a success. Drives connected before a failure stay
// connected: the caller disconnects what it needs. A count above the
// list's own is refused before anything is connected.
JRV_STATUS VD_ArcSupp_ConnectVHDs(CStubMan* man, _VIRTUAL_DRIVES_INFO* drives, CDisk** disks,
                                  uint32_t count, CLogFile* log, bool endWithBlankLine,
                                  bool logEach);

}  // namespace VD_ArcSupp
