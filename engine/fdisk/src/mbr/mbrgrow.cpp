// SPDX-License-Identifier: GPL-2.0-or-later
// The MBR side of growing and creating: the area a primary or logical
// partition lies in, and the entry the disk grew.
#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/mbr/mbritem.h"

namespace FDISK {

uint64_t CMbrDiskItem::AreaEnd(CTablePartItem* item) {
  auto* p = static_cast<CMbrPartItem*>(item);
  return p->IsTopLevel() ? DiskSize() : static_cast<CMbrPartItem*>(p->GetParent())->End();
}

uint32_t CMbrDiskItem::FindGrownLength(CTablePartItem* part, uint64_t current, bool* found,
                                       uint64_t* grown) {
  auto* item = static_cast<CMbrPartItem*>(part);
  if (const uint32_t status = ReadLayout()) return status;
  // Only an entry that did grow is taken.
  const PARTITION_INFORMATION* entry =
      GetPartition(m_layout, item->Start(), item->Number(), item->IsTopLevel());
  if (!entry || static_cast<uint64_t>(entry->PartitionLength) <= current) return FDISK_OK;
  *found = true;
  *grown = entry->PartitionLength;
  return FDISK_OK;
}

}  // namespace FDISK
