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
// Gives back a block of GetRWBlock and unlocks its partition; a block no
// partition holds is ignored.
void ReleaseRWBlock(void* block);
