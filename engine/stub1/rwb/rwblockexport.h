// SPDX-License-Identifier: GPL-2.0-or-later
// Block devices of the real disks' partitions and of archives, handed to
// code in the same process outside the action codes, and taken back. They
// work on the root manager and give null (or nothing) when the engine is
// not running.
#pragma once
#include <cstdint>

#include "engine/api/volumehandle.h"

namespace OMVL {
class CRWBlock;
}

// The 8-byte identifier of an archive.
using IMAGE_GUID = uint64_t;

// The partition the selector names, locked, and its volume RW block; null
// when there is none. The lock stays until ReleaseRWBlock.
OMVL::CRWBlock* GetRWBlock(const t_VolumeHandle* selector);
// Gives back a block of GetRWBlock and unlocks its partition; a block no
// partition holds is ignored.
void ReleaseRWBlock(void* block);
// Opens the archive (by reference, text and identifier; on the volume of
// that disk and volume number when onPartition) and returns its RW block,
// or 0; *archive receives the archive's handle.
void* GetArcRWBlock(unsigned long long* archive, IMAGE_GUID id, const char* reference,
                    const char* text, unsigned int disk, unsigned int volume, int onPartition);
void ReleaseArcRWBlock(void* block, unsigned long long archive);
