// SPDX-License-Identifier: GPL-2.0-or-later
// The Apple map side of the table edits: which entries are not to be
// changed, how a new entry rounds (whole sectors, to the nearest sector
// after half a cylinder), and how the map takes a new or deleted entry.
// Only entries change; the data is the callers'.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/apt/aptitem.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

uint32_t CAptDiskItem::RefuseChange(const CTablePartItem* item, const char* what) const {
  const auto* p = static_cast<const CAptPartItem*>(item);
  if (std::strcmp(what, "grown") == 0) {
    // The map has no code that grows a partition to what the disk found.
    FDISK_UNIT_ERROR(kAptItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (!p->IsError() && !p->IsMap()) return FDISK_OK;
  _FDiskTrace("Apt entry %u is the map itself, overlaps another or leaves the disk: it is not %s\n",
              p->Number(), what);
  FDISK_UNIT_ERROR(kAptItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CAptDiskItem::FindGrownLength(CTablePartItem*, uint64_t, bool* found, uint64_t*) {
  *found = false;
  return FDISK_OK;
}

uint32_t CAptDiskItem::AdmitCreation(CTablePartItem*, const FDISK_CREATE_VOLUME_BASIC*) {
  // The map's own entry counts.
  if (PartitionChildren() >= kAptMaxEntries) {
    FDISK_UNIT_ERROR(kAptItemUnit, 40);
    return FDISK_E_TOO_MANY_PARTITIONS;
  }
  return FDISK_OK;
}

void CAptDiskItem::SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const {
  // An offset below one cylinder is ignored: the partition starts at the
  // block's start. A larger one leaves a free block in front.
  if (shift < m_cylinderBytes) {
    *startShift = 0;
    *leading = 0;
  } else {
    *startShift = shift;
    *leading = shift;
  }
}

uint64_t CAptDiskItem::CreationStart(CTablePartItem*, uint32_t, uint64_t start) const {
  // Nothing is placed in the disk's first track, which holds the map.
  const uint64_t first = m_trackBytes > kAptMapBytes ? m_trackBytes : kAptMapBytes;
  return start < first ? first : start;
}

uint64_t CAptDiskItem::CreationEnd(uint64_t start, uint64_t size) const {
  return AlignTowardsDiskStart(SaturatingEnd(SaturatingEnd(start, size), m_cylinderBytes / 2));
}

uint32_t CAptDiskItem::CheckCreatedExtent(uint64_t start, uint64_t length) const {
  // The map counts in 32-bit blocks of 512 bytes.
  if (start + length < kAptLimitBytes) return FDISK_OK;
  FDISK_UNIT_ERROR(kAptItemUnit, 1);
  return FDISK_E_INVALID_PARAMETER;
}

uint32_t CAptDiskItem::MakePartition(CTablePartItem* freeItem, uint32_t, uint64_t start,
                                     uint64_t length) {
  auto* item = static_cast<CAptPartItem*>(freeItem);
  PARTITION_INFORMATION_EX record;
  std::memcpy(&record, &item->Record(), sizeof record);
  record.StartingOffset = start;
  record.PartitionLength = length;
  std::memset(&record.Apt, 0, sizeof record.Apt);
  std::memcpy(record.Apt.Name, "Halvern Drive", sizeof "Halvern Drive");
  std::memcpy(record.Apt.Type, "Apple_HFS", sizeof "Apple_HFS");
  record.PartitionNumber = GetFreePartitionNumber();
  record.RewritePartition = 1;
  item->Init(&record);
  return FDISK_OK;
}

void CAptDiskItem::MakeFree(CTablePartItem* item) {
  PARTITION_INFORMATION_EX& r = static_cast<CAptPartItem*>(item)->Record();
  std::memset(&r.Apt, 0, sizeof r.Apt);
  std::memcpy(r.Apt.Type, kAptFreeType, sizeof kAptFreeType);
  r.PartitionNumber = 0;
}

CTablePartItem* CAptDiskItem::NewFreeBlock(const CTablePartItem*, uint64_t start, uint64_t length) {
  return NewFreeItem(start, length);
}

void CAptDiskItem::GetCreateVolume(CTablePartItem*, FDISK_GET_CREATE_VOLUME* answer) {
  // Bytes 1 and 3-5 are the caller's: only a basic primary entry is made.
  answer->Basic = 1;
  answer->Primary = PartitionChildren() < kAptMaxEntries ? 1 : 0;
}

uint32_t CAptDiskItem::GetCreateVolume(CTablePartItem* freeItem, uint32_t,
                                       FDISK_GET_CREATE_VOLUME_BASIC* answer) {
  answer->MinSize = kMiB;
  answer->MaxSize = freeItem->Length();
  return FDISK_OK;
}

}  // namespace FDISK
