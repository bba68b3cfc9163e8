// SPDX-License-Identifier: GPL-2.0-or-later
// Windows detection: which Windows a partition holds, as the WINVER_FLAGS
// word the partition information record carries.
#pragma once
#include <cstdint>

#include "engine/boot/winversion.h"

class CPartitionBase;

// The access of a partition's volume block for reading in the mode the
// partition already uses.
inline constexpr uint32_t kVolumeForReading = 0x10000000;

// With a null or empty root every folder of the volume's root is probed
// ("MININT" left out), otherwise that folder alone; the newest Windows
// kind found wins, the first one met on a tie. 0 when the partition could
// not be probed (no NTFS or FAT volume, no volume block); kWinProbed set
// after every probe that ran.
WINVER_FLAGS CheckContainWindows(CPartitionBase* partition, const char* root);

// Whether the volume holds a BCD store ("/Boot/BCD" or
// "/EFI/Microsoft/Boot/BCD").
bool VolumeHasBcdStore(void* volume);
