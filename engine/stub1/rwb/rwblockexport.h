// SPDX-License-Identifier: GPL-2.0-or-later
// Block devices of the real disks' partitions, handed to code in the same
// process outside the action codes, and taken back. They work on the root
// manager's model and give null (or nothing) when the engine is not
// running. The archives' blocks come through the manager's front door
// (engine/stub1/manager/arcrwblockexport.h).
#pragma once
#include <cstdint>

#include "engine/api/volumehandle.h"

namespace OMVL {
class CRWBlock;
}

// The partition the selector names, locked, and its volume RW block; null
// when there is none. The lock stays until ReleaseRWBlock.
OMVL::CRWBlock* GetRWBlock(const t_VolumeHandle* selector);
// Gives back one loan of a block of GetRWBlock and takes back that loan's
// lock: a block lent twice (borrowers of the same kind share it) comes
// back twice. A block not lent, or with every loan back, is ignored.
void ReleaseRWBlock(void* block);
