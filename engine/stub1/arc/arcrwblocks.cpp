// SPDX-License-Identifier: GPL-2.0-or-later
// The lent archive block devices (arcrwblocks.h). The engine is called
// from one thread at a time; the table has no lock.
#include "engine/stub1/arc/arcrwblocks.h"

#include "engine/api/fdisk/volumerwblock.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/arc/lentids.h"

namespace arcrwblocks {

namespace {

CLentIds<FDISK::CVolumeRWBlock>& Lent() {
  static CLentIds<FDISK::CVolumeRWBlock> lent;
  return lent;
}

// The file-system library forgets the block before it goes, so that no
// volume of the library keeps reading through it.
void Release(FDISK::CVolumeRWBlock* block) {
  InformOMVLRWBlockDestroy(block);
  block->Destroy();
}

}  // namespace

uint32_t Lend(FDISK::CVolumeRWBlock* block) { return Lent().Lend(block); }

FDISK::CVolumeRWBlock* Find(uint32_t id) { return Lent().Find(id); }

uint32_t IdOf(const FDISK::CVolumeRWBlock* block) { return Lent().IdOf(block); }

bool Destroy(uint32_t id) {
  FDISK::CVolumeRWBlock* block = Lent().Take(id);
  if (!block) return false;
  Release(block);
  return true;
}

void DestroyAll() { Lent().TakeAll(&Release); }

}  // namespace arcrwblocks
