// SPDX-License-Identifier: GPL-2.0-or-later
// The block devices over archived volumes that the archive actions hand to
// their callers (320) and take back (321). A caller holds the number the
// engine lent for its block, never the block's address.
#pragma once
#include <cstdint>

namespace FDISK {
class CVolumeRWBlock;
}

namespace arcrwblocks {

// The number the block is lent under; 0 when none is free.
uint32_t Lend(FDISK::CVolumeRWBlock* block);
// The block lent under the number, or null.
FDISK::CVolumeRWBlock* Find(uint32_t id);
// The number a lent block has, or 0.
uint32_t IdOf(const FDISK::CVolumeRWBlock* block);
// Takes the block lent under the number back and destroys it, telling the
// file-system library first; false when the number names no lent block.
bool Destroy(uint32_t id);
// Destroys every block still lent: at the engine's end, before the
// archives under them go.
void DestroyAll();

}  // namespace arcrwblocks
