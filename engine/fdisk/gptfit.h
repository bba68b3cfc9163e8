// SPDX-License-Identifier: GPL-2.0-or-later
// What the partition-table library offers for a GPT copied from a disk of
// another size.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskrwblock.h"

namespace OMVL {
class CMemoryManager;
}

extern "C" {
// A GPT whose primary copy was made for a disk of another size refitted to
// this disk: the backup copy moves to its last blocks and the usable range
// ends in front of it; the entries stay. A table already made for this disk
// is left alone; 87 when an entry would lie past the new usable range, and
// then nothing is written.
uint32_t FitGptToDisk(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm);
// The backup copy of the source's GPT, refitted to the target (of the same
// block size), written at the target's end; nothing else is written. The
// source's first blocks may then follow it, their primary header fitted on
// the way (FitGptPrimaryInBlocks).
uint32_t WriteRefittedGptBackup(FDISK::CDiskRWBlock* source, FDISK::CDiskRWBlock* target,
                                OMVL::CMemoryManager* mm);
// A disk's first blockCount blocks of blockSize as read into `blocks` (the
// MBR, the primary GPT header and the entry array behind it), their header
// refitted in place to `disk` as FitGptToDisk refits it there: written
// onto that disk in one transfer, they never name the end of the disk they
// were read from. 87 when an entry would lie past the new usable range,
// when the table is not the standard one behind its header, the blocks do
// not hold its array or the disk's GPT blocks are of another size; the
// status of the check when the header or its array is not valid. Nothing
// is written to the disk, and a refusal leaves the blocks as they were.
uint32_t FitGptPrimaryInBlocks(void* blocks, uint32_t blockCount, uint32_t blockSize,
                               FDISK::CDiskRWBlock* disk);
// Writes nothing: 0 when the disk's GPT, refitted to a disk of totalBlocks
// of its own block size, still holds every entry; else 87 or the reason the
// primary copy could not be read.
uint32_t CheckGptFitsBlocks(FDISK::CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                            uint64_t totalBlocks);
}
