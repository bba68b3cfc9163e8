// SPDX-License-Identifier: GPL-2.0-or-later
// Growing a partition's table entry to what the disk grew it to, for every
// table style: the disk grows the partition (or asks for the tree to be
// written), the style reads back the new length, and a free block behind
// gives up the room taken.
#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/diskrwioctl.h"
#include "engine/fdisk/src/items/tablediskitem.h"
#include "engine/fdisk/src/items/tablepartitem.h"
#include "engine/fdisk/src/layout/dltrace.h"

namespace FDISK {

uint32_t CTableDiskItem::GrowPartition(CTablePartItem* item, uint64_t length) {
  const char* unit = m_style.unit;
  if (!item || item->IsFree()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (const uint32_t status = RefuseChange(item, "grown")) return status;
  const uint32_t number = item->Number();
  _FDiskTrace("Try to grow partition %u to %llu bytes\n", number,
              static_cast<unsigned long long>(length));
  const uint64_t start = item->Start();
  const uint64_t current = item->Length();
  if (length < current) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t newEnd = AlignTowardsDiskStart(SaturatingEnd(start, length));
  if (newEnd < start || newEnd - start < current) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }

  // The disk grows the partition itself, or says the tree is to be written.
  uint8_t in[12];
  le::put<uint32_t>(in, number);
  le::put<uint64_t>(in + 4, newEnd - start - current);
  uint8_t out[4] = {0, 0, 0, 0};
  uint32_t returned = 0;
  const uint32_t status =
      m_disk->IoCtl(DISKRW_IOCTL_GROW_PARTITION, in, sizeof in, out, sizeof out, &returned);
  if (status) {
    if (le::u32(out) != 0) return WriteDriveLayout();
    FDISK_UNIT_ERROR(unit, status);
    return status;
  }

  bool found = false;
  uint64_t grown = 0;
  if (const uint32_t read = FindGrownLength(item, current, &found, &grown)) return read;
  if (!found) return FDISK_OK;
  item->SetExtent(start, grown);
  NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  CTablePartItem* next = item->NextPart();
  if (!next || grown <= current) return FDISK_OK;
  if (!next->IsFree()) {
    FDISK_UNIT_ERROR(unit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t growth = grown - current;
  if (growth < next->Length()) {
    next->SetExtent(next->Start() + growth, next->Length() - growth);
    next->NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  } else {
    next->ReleaseAll(true, false);
  }
  return FDISK_OK;
}

}  // namespace FDISK
