// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's hidden backup partition hides its kind: its boot sector
// carries the name "BKFS    " where an NTFS volume names itself, and at
// offset 80 the sum of its first twenty little-endian words (NTFS's own
// boot-sector sum), so that other systems leave it alone. The volume
// beneath is NTFS (or FAT, which never reads the name), and this library
// reads and writes it as such, keeping the name on the disk.
#pragma once
#include <cstddef>
#include <cstdint>

namespace omvl {

// The bytes of a boot sector the name and its sum span.
inline constexpr size_t kBackupNameBytes = 84;

// True when `sector` (at least kBackupNameBytes) carries the name with a
// sum that agrees: a name alone may be chance.
bool IsBackupNamed(const uint8_t* sector);
// The NTFS name in place of the backup partition's one, for readers that
// go by the name; false (nothing changed) when the sector is not so named.
bool ShowBackupNamedAsNtfs(uint8_t* sector);
// The backup partition's name and a fresh sum, over what an NTFS writer
// gave.
void KeepBackupName(uint8_t* sector);

}  // namespace omvl
