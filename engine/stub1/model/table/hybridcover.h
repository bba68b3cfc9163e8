// SPDX-License-Identifier: GPL-2.0-or-later
// The 0xEE entry from sector 1 of a hybrid MBR and the partition it stands
// for. Tools do not agree where it ends: the engine ends it with the EFI
// system partition, gdisk with the sector before the first mirror. Both
// stand for the partition they cover last, as long as nothing but free
// space lies between its end and theirs.
#pragma once
#include <cstdint>

class CDisk;
class CPartition;

// The partition a cover ending at `last` stands for, or null when its end
// lies inside a partition or in front of the first one.
CPartition* HybridCoverOwner(CDisk& disk, uint64_t last);
