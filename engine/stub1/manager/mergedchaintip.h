// SPDX-License-Identifier: GPL-2.0-or-later
// The member of a merged archive that a restore onto one chosen partition
// takes. A merge makes one compound archive of a partition's full backup
// and its increments; restored as a whole, each member goes back onto the
// disk it was taken from. Aimed at a partition, the set means the state
// its newest increment holds: the member no other member is the base of.
#pragma once

#include "mirel/errorcodes.h"

class CArchive;

namespace restoreplan {

// That member, when every member of `compound` is a partition archive of
// one chain of increments with a single newest end; else null (the
// members of a backup of several objects each keep their own place).
CArchive* MergedChainTip(CArchive* compound);

// The member takes the compound archive's restore parameters (the
// requested start, size and flags the caller gave) as its own.
JRV_STATUS HandOverParameters(CArchive* compound, CArchive* member);

}  // namespace restoreplan
