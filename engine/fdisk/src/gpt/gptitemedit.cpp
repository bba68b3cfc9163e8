// SPDX-License-Identifier: GPL-2.0-or-later
// The GPT side of the table edits: which partitions are not to be changed,
// how new entries round (whole sectors) and how the table takes a new,
// grown or deleted entry. Only entries change; the data is the callers'.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/diskrwioctl.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/gpt/gptitem.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

uint32_t CGptDiskItem::RefuseChange(const CTablePartItem* item, const char* what) const {
  const auto* p = static_cast<const CGptPartItem*>(item);
  if (!p->IsError()) return FDISK_OK;
  _FDiskTrace("Partition %u overlaps another or leaves the usable area: it is not %s\n",
              p->Number(), what);
  FDISK_UNIT_ERROR(kGptItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CGptDiskItem::FindGrownLength(CTablePartItem* item, uint64_t, bool* found,
                                       uint64_t* grown) {
  if (const uint32_t status = ReadLayout()) return status;
  for (uint32_t i = 0; i < m_layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = m_layout->Entry(i);
    if (IsGuidZero(e.Gpt.PartitionType) || e.StartingOffset != item->Start() ||
        e.PartitionNumber != item->Number())
      continue;
    *found = true;
    *grown = e.PartitionLength;
    break;
  }
  return FDISK_OK;
}

uint32_t CGptDiskItem::AdmitCreation(CTablePartItem*, const FDISK_CREATE_VOLUME_BASIC*) {
  const uint32_t n = PartitionChildren();
  if (n >= kGptEntries) {
    FDISK_UNIT_ERROR(kGptItemUnit, 40);
    return FDISK_E_TOO_MANY_PARTITIONS;
  }
  if (m_retained && n > 3) {
    FDISK_UNIT_ERROR(kGptItemUnit, 31);
    return FDISK_E_TOO_MANY_RETAINED;
  }
  return FDISK_OK;
}

void CGptDiskItem::SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const {
  // The start always moves; a gap of up to a cylinder belongs to no item.
  *startShift = shift;
  *leading = shift > m_cylinderBytes ? shift : 0;
}

uint64_t CGptDiskItem::CreationStart(CTablePartItem*, uint32_t, uint64_t start) const {
  return start < m_trackBytes ? m_trackBytes : start;
}

uint64_t CGptDiskItem::CreationEnd(uint64_t start, uint64_t size) const {
  return AlignTowardsDiskStart(SaturatingEnd(start, size));
}

uint32_t CGptDiskItem::MakePartition(CTablePartItem* freeItem, uint32_t, uint64_t start,
                                     uint64_t length) {
  auto* item = static_cast<CGptPartItem*>(freeItem);
  PARTITION_INFORMATION_EX record;
  std::memcpy(&record, &item->Record(), sizeof record);
  record.StartingOffset = start;
  record.PartitionLength = length;
  std::memcpy(&record.Gpt.PartitionType, &GptType::BasicData, sizeof(GUID));
  std::memset(record.Gpt.Name, 0, sizeof record.Gpt.Name);
  for (uint32_t i = 0; i < 20 && EfiBasicDataName[i]; ++i) record.Gpt.Name[i] = EfiBasicDataName[i];
  // Every partition needs an identity of its own: the hybrid MBR and the
  // systems that mount it tell partitions apart by it.
  uint8_t id[16] = {};
  uint32_t returned = 0;
  if (m_disk->IoCtl(DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, id, sizeof id, &returned) == 0 &&
      returned >= sizeof id)
    std::memcpy(&record.Gpt.PartitionId, id, sizeof id);
  record.PartitionNumber = GetFreePartitionNumber();
  record.RewritePartition = 1;
  item->Init(&record);
  return FDISK_OK;
}

void CGptDiskItem::MakeFree(CTablePartItem* item) {
  PARTITION_INFORMATION_EX& r = static_cast<CGptPartItem*>(item)->Record();
  std::memset(&r.Gpt, 0, sizeof r.Gpt);
  r.PartitionNumber = 0;
}

CTablePartItem* CGptDiskItem::NewFreeBlock(const CTablePartItem*, uint64_t start, uint64_t length) {
  return NewFreeItem(start, length);
}

void CGptDiskItem::GetCreateVolume(CTablePartItem*, FDISK_GET_CREATE_VOLUME* answer) {
  // Offered only where creating would be accepted.
  const uint8_t primary = CanCreatePartition() ? 1 : 0;
  const FDISK_GET_CREATE_VOLUME can = {1, 0, primary, 0, 0, 0};
  std::memcpy(answer, &can, sizeof can);
}

uint32_t CGptDiskItem::GetCreateVolume(CTablePartItem* freeItem, uint32_t,
                                       FDISK_GET_CREATE_VOLUME_BASIC* answer) {
  const bool can = freeItem->IsFree() && freeItem->Length() >= kMiB && CanCreatePartition();
  answer->MinSize = can ? kMiB : 0;
  answer->MaxSize = can ? freeItem->Length() : 0;
  return FDISK_OK;
}

}  // namespace FDISK
