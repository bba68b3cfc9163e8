// SPDX-License-Identifier: GPL-2.0-or-later
// After a whole disk came back: a disk whose MBR slots start nothing (no
// active partition, or only the hidden backup partition) gets the restored
// Windows that can start as its active partition.
#pragma once

class CDisk;

namespace diskrestore {

// Changes only the active mark and the hidden type of partitions in the
// model; the caller's commit writes them. Nothing when the disk is not
// write-enabled or has no MBR slots in use.
void MakeRestoredWindowsActive(CDisk& disk);

}  // namespace diskrestore
