// SPDX-License-Identifier: GPL-2.0-or-later
// The faults of a read table as the item classes keep them, for callers
// that see only the item interface.
#include "engine/fdisk/itemfaults.h"

#include "engine/fdisk/src/gpt/gptitem.h"
#include "engine/fdisk/src/mbr/mbritem.h"

namespace FDISK {

bool IsGptEntryInError(IFDiskItem* item) {
  const auto* gpt = dynamic_cast<const CGptPartItem*>(item);
  return gpt && gpt->IsError();
}

bool IsMbrLayoutFaulty(IFDiskItem* item) {
  const auto* mbr = dynamic_cast<const CMbrDiskItem*>(item);
  return mbr && mbr->IsLayoutFaulty();
}

}  // namespace FDISK
