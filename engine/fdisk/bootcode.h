// SPDX-License-Identifier: GPL-2.0-or-later
// Boot code put into sector 0 and the first track from outside the table
// commit: a restore of an archive's boot records, a boot program's
// installer, the way back to sectors saved before either. What those
// sectors bring is code; sector 0 keeps the disk's own table and disk
// signature, so that what the disk holds stays reachable, unless the
// caller hands over a table the library formed (TakeMbrTable). Every write
// of the first track by the layers above goes through here.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/sectordevice.h"
#include "engine/fdisk/mbrrecord.h"

namespace FDISK {

// `sector`, a sector 0 that code comes in, takes the disk signature, the
// table and the boot signature of `current`, the disk's own sector 0 (its
// bytes from kMbrSignatureOffset up to 512).
void KeepDiskTable(uint8_t* sector, const uint8_t* current);
// `sector` takes the bytes in front of the table (kMbrTableOffset: the
// code, the words a boot program keeps in it and the disk signature) from
// `from`; its table and signature stay.
void TakeBootArea(uint8_t* sector, const uint8_t* from);

// Writes sector 0 as the caller formed it (see above); the device's status.
uint32_t WriteBootSector(CSectorDevice& disk, const uint8_t* sector);

// Writes `count` sectors of the first track from `first` on. A run that
// holds sector 0 keeps `current`'s table there first (KeepDiskTable), in
// `bytes`; without `current` it is refused (FDISK_E_INVALID_PARAMETER)
// before anything is written. The device's status.
uint32_t WriteBootTrack(CSectorDevice& disk, uint64_t first, uint32_t count, uint8_t* bytes,
                        const uint8_t* current);

}  // namespace FDISK
