// SPDX-License-Identifier: GPL-2.0-or-later
// Sizes in statements are KiB. Blocks carry sectors, whose size is the
// disk's: halving the count is right only for 512-byte sectors and would
// give an eighth of the size on a disk of 4,096-byte sectors.
#include "engine/scriptgen/genscript.h"
#include "engine/scriptgen/scriptmodel.h"

uint64_t CGenScript::SizeInKiB(const ObjID_tag& id, uint64_t sectors) const {
  uint32_t sectorSize = 512;
  if (model)
    if (const uint32_t s = model->SectorSize(id.diskNumber)) sectorSize = s;
  return sectors * (sectorSize / 512) >> 1;
}
