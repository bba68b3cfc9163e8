// SPDX-License-Identifier: GPL-2.0-or-later
// CTableCommit: after a table is written, the library re-reads it and every
// partition of the model is bound to the item of its entry again, with
// the entry as the table now holds it.
#include <cstring>

#include "engine/base/errmap.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disk_commit.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "prim/guid.h"

namespace {

uint32_t ItemInfo(FDISK::IFDiskItem* item, FDISK::FDISK_ITEM* info) {
  std::memset(info, 0, sizeof *info);
  return item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info, nullptr);
}

}  // namespace

// The partition item after item in the library's tree: into an extended
// partition, and out of it after its last logical partition.
FDISK::IFDiskItem* FDisk_GetNextPartitionItem(FDISK::IFDiskItem* item) {
  if (!item) return nullptr;
  FDISK::FDISK_ITEM info;
  if (ItemInfo(item, &info) != 0) return item->GetNext();
  switch (static_cast<uint32_t>(info.Type)) {
    case FDISK::FDISK_ITEM_MBR_EXTENDED:
      if (FDISK::IFDiskItem* child = item->GetChild()) return child;
      return item->GetNext();
    case FDISK::FDISK_ITEM_MBR_LOGICAL:
      if (FDISK::IFDiskItem* next = item->GetNext()) return next;
      return item->GetParent() ? item->GetParent()->GetNext() : nullptr;
    default:
      return item->GetNext();
  }
}

JRV_STATUS CTableCommit::UpdatePartitionsFDiskItems() {
  CDisk& disk = m_disk;
  FDISK::IFDiskItem* diskItem = disk.GetFDiskItem();
  if (!diskItem) return JRV_OK;
  for (CPartition* p = disk.GetFirstPartitionEx(); p; p = disk.GetNextPartitionEx(p))
    p->ReleaseFDiskItem();
  if (CExtendedPartition* extended = disk.ValidExtended()) extended->ReleaseFDiskItem();

  if (const uint64_t length = disk.GetActiveMbrEntryLength()) {
    CPartition* active = disk.GetPartByStart(disk.GetActiveMbrEntryStart());
    if (!active || active->GetSize() != length) disk.SetActiveMbrEntry(0, 0);
  }

  const uint32_t raw = diskItem->IoCtl(FDISK::FDISK_IOCTL_REFRESH, nullptr, 0, nullptr, 0, nullptr);
  if (raw != 0) return MapOMVLError(raw);
  // The library's rebuild may have re-read the table into items that
  // align by the physical geometry again.
  disk.PassGeometryToFDiskItem();

  const uint32_t ss = disk.GetSectorSize();
  JRV_STATUS st = JRV_OK;
  for (FDISK::IFDiskItem* item = diskItem->GetChild(); item && st == JRV_OK;
       item = FDisk_GetNextPartitionItem(item)) {
    FDISK::FDISK_ITEM info;
    if (const uint32_t rc = ItemInfo(item, &info)) {
      st = MapOMVLError(rc);
      break;
    }
    const uint32_t kind = info.Type;
    uint64_t start = 0, length = 0;
    bool gpt = false;
    switch (kind) {
      case FDISK::FDISK_ITEM_MBR_PRIMARY:
      case FDISK::FDISK_ITEM_MBR_LOGICAL:
      case FDISK::FDISK_ITEM_MBR_EXTENDED: {
        const FDISK::PARTITION_INFORMATION& e = info.MbrPartition.Partition;
        if (kind != FDISK::FDISK_ITEM_MBR_EXTENDED && e.PartitionType == 0) continue;
        start = e.StartingOffset;
        length = e.PartitionLength;
        break;
      }
      case FDISK::FDISK_ITEM_GPT_PARTITION:
        if (prim::IsEmptyGUID(&info.GptPartition.Gpt.PartitionType)) continue;
        start = info.GptPartition.StartingOffset;
        length = info.GptPartition.PartitionLength;
        gpt = true;
        break;
      case FDISK::FDISK_ITEM_SCO:  // the model holds no object for it
        continue;
      default:
        st = JRV_E_INTERNAL;
        continue;
    }
    CPartition* p = disk.GetPartByStart(start / ss);
    if (!p || p->GetSize() != length / ss) continue;
    p->SetFDiskItem(item);
    if (gpt) {
      p->SetTableEntry(info.GptPartition);
      p->gptName = GptName::Of(info.GptPartition.Gpt);
      p->SetVolumeGUID(&info.GptPartition.Gpt.PartitionId);
      p->SetVolumeTypeGUID(&info.GptPartition.Gpt.PartitionType);
      continue;
    }
    const FDISK::PARTITION_INFORMATION& e = info.MbrPartition.Partition;
    FDISK::PARTITION_INFORMATION_EX entry;
    std::memset(&entry, 0, sizeof entry);
    entry.PartitionStyle = FDISK::PARTITION_STYLE_MBR;
    entry.StartingOffset = e.StartingOffset;
    entry.PartitionLength = e.PartitionLength;
    entry.PartitionNumber = e.PartitionNumber;
    entry.RewritePartition = e.RewritePartition;
    entry.Mbr.PartitionType = e.PartitionType;
    entry.Mbr.BootIndicator = e.BootIndicator;
    entry.Mbr.RecognizedPartition = e.RecognizedPartition;
    entry.Mbr.HiddenSectors = e.HiddenSectors;
    p->SetTableEntry(entry);
  }
  return st;
}
