// SPDX-License-Identifier: GPL-2.0-or-later
// NTFS in a move up the disk that cuts the volume's tail off
// (core/tailcut.h): before the move, what the tail's plan cannot place is
// moved out as a shrink moves it (ntfs_resize.cpp, NtfsVolume::
// PrepareTailCut); after it, at the new place, the volume takes its new
// size and its records name the tail's clusters where the plan put them
// (here, NtfsVolume::FinishTailCut).
//
// Renaming a cluster touches only the records: the mapping pairs of the
// attributes are rewritten in place, so that nothing is allocated while
// the allocation must stay as the plan read it. An attribute whose new
// pairs would not fit in its record, and every run of the volume's own
// files, is moved out before the move instead. Crash order at the new
// place: the boot sectors take the new size (the copy first); the records
// are renamed and flushed, with $Bitmap as it was, so that a cut there
// finds the same plan again and renames the rest; only then does $Bitmap
// follow the files' clusters, which needs no plan (it is made from what
// the records name); the rest is what any resize finishes.
#pragma once
#include <cstdint>
#include <vector>

#include "compat/omvl/src/core/tailcut.h"
#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

class BlockDev;

// The driver's entries (FsDriver::PrepareTailCut, FinishTailCut).
uint32_t NtfsPrepareTailCut(BlockDev& dev, TailCut* cut, Progress* progress);
uint32_t NtfsFinishTailCut(BlockDev& moved, const TailCut& cut, Progress* progress);

// The records that name clusters of the tail [kept, ...), and the tail's
// runs that the volume's own files hold (those never move by renaming).
struct NtfsTailNames {
  std::vector<uint64_t> records;       // in order, of files other than the system's
  std::vector<ClusterRun> systemRuns;  // sorted, joined
};
uint32_t NtfsFindTailNames(ntfs_volume* vol, uint64_t kept, NtfsTailNames* names);

// Renames the tail's clusters in the records as `plan` places them.
// Checking, nothing is written, and `unfit` gets the tail runs of the
// attributes that could not be renamed in place (their record too full
// for the new runlist; an attribute with clusters that have no place yet
// is judged once they moved out); writing, such an attribute, or a
// cluster without a place, fails the call.
enum class NtfsRenameMode : uint8_t { Check, Write };
uint32_t NtfsRenameTail(ntfs_volume* vol, const std::vector<uint64_t>& records,
                        const TailPlan& plan, NtfsRenameMode mode, std::vector<ClusterRun>* unfit);

}  // namespace omvl
