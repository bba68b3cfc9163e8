// SPDX-License-Identifier: GPL-2.0-or-later
// The archive actions' way to connect the containers of an archive: all
// drives of the list at once, each drive's disk collected in list order
// and each step reported into the task log.
#pragma once
#include <cstdint>
#include <string>

#include "mirel/errorcodes.h"

class CStubMan;
class CDisk;
class CLogFile;
struct _VIRTUAL_DRIVES_INFO;
struct _VIRTUAL_DRIVE_LOCATOR;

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

// The base folder of the archive a container file belongs to: its own
// folder, or the one above it for a container in an increment's folder.
// Its parent (the base's or an earlier increment's container) lies in
// there, so opening the container may follow its parent path into it.
// Empty for a locator that is no host file.
std::string VD_ArcSupp_ArchiveFolderOf(const _VIRTUAL_DRIVE_LOCATOR& locator);

}  // namespace VD_ArcSupp
