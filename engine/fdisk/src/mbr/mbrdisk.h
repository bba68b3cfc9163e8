// SPDX-License-Identifier: GPL-2.0-or-later
// The classic PC partition table: the master boot record in sector 0 and
// the chain of extended boot records, as the MBR view of dlrecords.h (one
// group of four entries per table sector).
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/fdisk/dlrecords.h"

namespace OMVL {
class CMemoryManager;
class CRWBlock;
}  // namespace OMVL

namespace FDISK {

// 440 bytes of x86 code that loads the active partition's boot sector.
extern const uint8_t s_MbrBootCode[440];

// Fills the view from the disk, replacing the buffer when it is too small.
// Malformed tables are no error: the view then ends where the chain broke.
uint32_t ReadPartitionTable(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                            const DISK_INFORMATION* info, DRIVE_LAYOUT_INFORMATION** buffer,
                            uint32_t* size);
// The view's last table links back to a table already in the view: the
// chain on disk loops, and the reader ended it there.
bool ChainLinksBack(const DRIVE_LAYOUT_INFORMATION* view);
// Stores the slots flagged for rewriting; 87 and nothing written when such
// a slot's start or length does not fit the 32-bit sector fields.
uint32_t WritePartitionTable(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                             const DISK_INFORMATION* info, const DRIVE_LAYOUT_INFORMATION* layout);

// A new non-zero disk signature.
uint32_t GetNewSignature(CDiskRWBlock* disk);
// Puts the boot code into sector 0 when forced or when sector 0 holds no
// 0x55AA signature.
uint32_t CreateMbrBootCode(OMVL::CRWBlock* block, OMVL::CMemoryManager* mm, bool force);
// Zeroes three sectors at a sector-aligned byte offset.
uint32_t ClearBoot(OMVL::CRWBlock* block, OMVL::CMemoryManager* mm, uint64_t offset);

// An empty MBR table with fresh boot code and a new signature; or, with a
// table given, that table and its signature. The boot code is written
// first, into the sector as it stands (its table, a GPT's protective one,
// still valid), and the new table after it in one write: a disk converted
// from a GPT holds a valid table at every write.
// Types of vendor partitions that survive formatting an MBR disk and stay
// outside the region of a dynamic disk.
bool IsVendorType(uint8_t type);
uint32_t FormatMbrBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                               const DISK_INFORMATION* info,
                               const DRIVE_LAYOUT_INFORMATION* table = nullptr);
// An empty table of the style the disk has now (MBR keeps vendor entries).
uint32_t FormatBasicDiskInt(CDiskRWBlock* disk, OMVL::CMemoryManager* mm,
                            const DISK_INFORMATION* info);

}  // namespace FDISK
