// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS boot sector and its copy in the volume's last sector: reading
// and checking it without mounting, and the fields a move or resize
// changes.
#pragma once
#include <cstdint>
#include <string>

#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

class BlockDev;

struct NtfsBootInfo {
  NTFS_BOOT_SECTOR raw;
  uint32_t sectorSize = 0;
  uint32_t clusterSize = 0;
  uint64_t sectors = 0;  // number_of_sectors: the copy lies in this sector
  uint64_t clusters = 0;
  uint64_t mftLcn = 0;
  uint64_t mftMirrLcn = 0;
};

// Decodes a boot sector; false when it is no NTFS boot sector or does not
// fit in devSize bytes (`why`, when given, then says what is wrong).
bool NtfsParseBoot(const NTFS_BOOT_SECTOR& raw, uint64_t devSize, NtfsBootInfo* info,
                   std::string* why = nullptr);
// 0, OMVL_E_UNKNOWN_FS or the read's error.
uint32_t NtfsReadBoot(const BlockDev& dev, NtfsBootInfo* info);
// Whether `copy` is the copy of boot sector `boot`: equal, but for the
// backup partition's name and its sum, which are the boot sector's alone
// (the copy keeps the NTFS name).
bool NtfsIsBootCopy(const NTFS_BOOT_SECTOR& boot, const NTFS_BOOT_SECTOR& copy);
// The copy of boot sector `info` in its sector, where that sector lies on
// the device and holds an NTFS boot sector (*found). Another tool may keep
// its copy elsewhere: a sector that holds anything else is not ours to
// write. 0 or the read's error.
uint32_t NtfsReadBootCopy(const BlockDev& dev, const NtfsBootInfo& info, NTFS_BOOT_SECTOR* copy,
                          bool* found);
// The sum that some tools keep at offset 0x50 over the first 80 bytes.
uint32_t NtfsBootChecksum(const NTFS_BOOT_SECTOR& raw);
// Which of the two boot sectors is written first. A volume that changes
// its size wants the copy first: it lies at the new end, where no tool
// looks until the boot sector itself names the new size. A boot sector
// that follows another table (a moved $MFT or $MFTMirr) wants the boot
// sector first, right after that table, and the copy at once after it.
enum class NtfsBootOrder { CopyFirst, BootFirst };

// Writes boot as the volume's boot sector and as its copy in sector
// copySector (none when 0 or beyond the device), in the given order, and
// flushes. A kept checksum stays true.
uint32_t NtfsWriteBoot(BlockDev& dev, NTFS_BOOT_SECTOR boot, uint64_t copySector,
                       NtfsBootOrder order = NtfsBootOrder::CopyFirst);
// The "hidden sectors" field (the volume's first sector on its disk) in
// the boot sector and its copy; 32 bits wide, so a start beyond keeps its
// low 32 bits.
uint32_t NtfsSetHiddenSectors(BlockDev& dev, uint64_t firstSector);

}  // namespace omvl
