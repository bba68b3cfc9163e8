// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS boot code refresh: the engine's stored boot code replaces bytes
// 84 to 4,135 of an NTFS volume's 8 KiB boot region (the parameter block
// with the volume's geometry and serial number stays), and the backup boot
// sector at the volume's end receives the updated first sector. Nothing is
// written when the code is already there.
#pragma once
#include <cstdint>

namespace OMVL {
class CRWBlock;
class CMemoryManager;
}  // namespace OMVL

inline constexpr uint32_t kNtfsBootRegionBytes = 8192, kNtfsBootCodeAt = 84,
                          kNtfsBootCodeSize = 4052;
inline constexpr uint32_t kNtfs2KBootCodeSize = 3072;  // blocks 1 on, of SetNTFS2KBootCode

// The stored boot code (ntfsbootcode.cpp).
extern const uint8_t NtfsBootCode[kNtfsBootCodeSize];
// Whether the stored code starts the installed Windows loader. The engine
// carries none that does: the model's partitions never have it written
// over their own, which a placeholder would make unbootable.
inline constexpr bool kNtfsBootCodeStartsLoader = false;

// Kinds of boot code asked for; both select the one stored code.
enum NTFS_BOOT_CODE_TYPE : uint32_t { NTFS_BOOT_CODE_DEFAULT = 0, NTFS_BOOT_CODE_VISTA = 1 };

// 0, OMVL_E_BAD_PARAMETER for another type, OMVL_E_NO_MEMORY, or the
// block's error for the boot region; a backup sector that cannot be
// refreshed is no error. Sectors above 4,096 bytes are refused.
uint32_t UpdateNtfsBoot(OMVL::CRWBlock* volume, OMVL::CMemoryManager* mm, uint32_t type);
// The OEM identifier at byte 3 is "NTFS    " or "BKFS    ".
bool CheckNtfsSignature(const void* bootSector);
