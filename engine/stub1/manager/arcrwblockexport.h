// SPDX-License-Identifier: GPL-2.0-or-later
// Block devices of archives, handed to code in the same process and taken
// back. They go through the root manager's front door (the archive-handle
// and archive-block actions) and give null (or nothing) when the engine is
// not running. The partitions' blocks: engine/stub1/rwb/rwblockexport.h.
#pragma once
#include <cstdint>

#include "engine/api/actblocks_vdarc.h"

// Opens the archive (by reference, text and identifier; on the volume of
// that disk and volume number when onPartition) and returns its RW block,
// or 0; *archive receives the archive's handle.
void* GetArcRWBlock(unsigned long long* archive, IMAGE_GUID id, const char* reference,
                    const char* text, unsigned int disk, unsigned int volume, int onPartition);
void ReleaseArcRWBlock(void* block, unsigned long long archive);
