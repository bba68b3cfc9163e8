// SPDX-License-Identifier: GPL-2.0-or-later
// The check a volume passes before it is resized or moved, with the one
// finding that change may mend itself.
#pragma once

#include "mirel/errorcodes.h"

class CPartition;

// CPartition::CheckFS, except that an NTFS volume whose only finding is
// clusters marked in use that no file owns has them freed first and is
// checked again. A file write cut short leaves such clusters (a Windows
// record corrected when the power went: the hive's new cluster taken in
// the bitmap before its file named it), as does an NTFS shrink cut between
// a move's record and the bitmap; Windows' own check frees them the same
// way. A merge or a split cut between $MFT's own record and its copy in
// $MFTMirr leaves the copy behind, which the repair's mount rewrites from
// $MFT; that finding goes the same way. So does a FAT32 volume whose
// backup boot sector is one write behind its boot sector, which a resize
// cut between the two leaves and the repair writes from the boot sector.
// Any other finding is the answer, and nothing is written.
JRV_STATUS CheckFSFreeingLeakedClusters(CPartition* part);
