// SPDX-License-Identifier: GPL-2.0-or-later
// The Apple map disk item: building its children from a layout, writing
// them back as the disk's map, and its control codes.
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/apt/aptitem.h"
#include "engine/fdisk/src/apt/aptmap.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "engine/fdisk/src/items/itemanswers.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

// One size range serves every kind of entry.
constexpr TableStyle kAptStyle = {kAptItemUnit, false};

}  // namespace

CAptDiskItem::CAptDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                           CDiskRWBlock* disk, uint32_t diskIndex, const DISK_INFORMATION* info)
    : CTableDiskItem(mm, parent, manager, disk, diskIndex, info, kAptStyle),
      m_layout(nullptr),
      m_layoutSize(0),
      m_mapDiskSize(0) {}

CAptDiskItem::~CAptDiskItem() { DlFree(m_mm, m_layout); }

uint64_t CAptDiskItem::MapEnd() const {
  // Block 0 comes from outside: space it claims past the disk is no space.
  const uint64_t disk = DiskSize();
  return m_mapDiskSize < disk ? m_mapDiskSize : disk;
}

uint64_t CAptDiskItem::AlignTowardsDiskStart(uint64_t position) const {
  return RoundDown(position, m_info.BytesPerSector);
}

uint64_t CAptDiskItem::AlignTowardsDiskEnd(uint64_t position) const {
  return RoundUp(position, m_info.BytesPerSector);
}

uint32_t CAptDiskItem::ReadLayout() {
  const uint32_t status = GetDriveLayoutExInt(m_disk, m_mm, &m_info, &m_layout, &m_layoutSize);
  if (status) FDISK_UNIT_ERROR(kAptItemUnit, status);
  return status;
}

uint32_t CAptDiskItem::EnsureLayoutSize(uint32_t count) {
  return EnsureBuffer(m_mm, &m_layout, &m_layoutSize, DriveLayoutExSize(count), kAptItemUnit);
}

CAptPartItem* CAptDiskItem::NewFreeItem(uint64_t start, uint64_t length) {
  PARTITION_INFORMATION_EX record;
  std::memset(&record, 0, sizeof record);
  record.PartitionStyle = PARTITION_STYLE_APT;
  record.StartingOffset = start;
  record.PartitionLength = length;
  std::memcpy(record.Apt.Type, kAptFreeType, sizeof kAptFreeType);
  auto* item = CItem::New<CAptPartItem>(m_mm, nullptr, m_manager);
  if (item) item->Init(&record);
  return item;
}

uint32_t CAptDiskItem::BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (!layout || layout->PartitionStyle != PARTITION_STYLE_APT) {
    FDISK_UNIT_ERROR(kAptItemUnit, OMVL::OMVL_E_BAD_PARAMETER);
    return OMVL::OMVL_E_BAD_PARAMETER;
  }
  m_mapDiskSize = layout->Apt.DiskSize;
  const uint64_t mapEnd = MapEnd();
  uint64_t cursor = 0;
  // Every used entry gets an item, also one past the map's end: the tree
  // is what gets written back, and an entry left out would be lost.
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (e.PartitionStyle != PARTITION_STYLE_APT || IsPartitionEmpty(&e, m_mm)) continue;
    const uint64_t start = e.StartingOffset;
    const uint64_t gapEnd = start < mapEnd ? start : mapEnd;
    if (gapEnd > cursor && gapEnd - cursor > kMiB) {
      CAptPartItem* gap = NewFreeItem(cursor, gapEnd - cursor);
      if (!gap) {
        FDISK_UNIT_ERROR(kAptItemUnit, 2);
        return FDISK_E_NO_MEMORY;
      }
      gap->LinkInto(this, nullptr);
    }
    auto* item = CItem::New<CAptPartItem>(m_mm, this, m_manager);
    if (!item) {
      FDISK_UNIT_ERROR(kAptItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    PARTITION_INFORMATION_EX record;
    std::memcpy(&record, &e, sizeof record);
    // Only partitions made by this tree have their first sectors cleared.
    record.RewritePartition = 0;
    item->Init(&record);
    const uint64_t end = start + static_cast<uint64_t>(e.PartitionLength);
    if (end > cursor) cursor = end;
  }
  if (mapEnd >= cursor && mapEnd - cursor >= kMiB) {
    CAptPartItem* gap = NewFreeItem(cursor, mapEnd - cursor);
    if (!gap) {
      FDISK_UNIT_ERROR(kAptItemUnit, 2);
      return FDISK_E_NO_MEMORY;
    }
    gap->LinkInto(this, nullptr);
  }
  MarkFaultyPartitions();
  SetChanged(false);
  return FDISK_OK;
}

void CAptDiskItem::MarkFaultyPartitions() {
  const uint64_t mapEnd = MapEnd();
  for (CItem* c = m_firstChild; c; c = c->GetNext()) {
    auto* p = static_cast<CAptPartItem*>(c);
    if (p->IsFree()) continue;
    bool faulty = p->Length() == 0 || p->Start() < kAptBlockSize || p->End() > mapEnd;
    for (CItem* d = m_firstChild; d && !faulty; d = d->GetNext()) {
      auto* q = static_cast<CAptPartItem*>(d);
      if (q == p || q->IsFree()) continue;
      faulty = p->Start() < q->End() && q->Start() < p->End();
    }
    p->MarkError(faulty);
    if (faulty)
      _FDiskTrace("Apt entry %u [0x%llx, 0x%llx) overlaps another or leaves the disk\n",
                  p->Number(), static_cast<unsigned long long>(p->Start() >> m_sectorShift),
                  static_cast<unsigned long long>(p->End() >> m_sectorShift));
  }
}

uint32_t CAptDiskItem::PartitionChildren() const {
  uint32_t n = 0;
  for (CItem* c = m_firstChild; c; c = c->GetNext())
    if (!static_cast<CAptPartItem*>(c)->IsFree()) ++n;
  return n;
}

CAptPartItem* CAptDiskItem::GetPartition2(uint64_t start, uint64_t length) {
  for (CItem* c = m_firstChild; c; c = c->GetNext()) {
    auto* p = static_cast<CAptPartItem*>(c);
    if (p->Start() == start && p->Length() == length) return p;
  }
  return nullptr;
}

uint32_t CAptDiskItem::GetFreePartitionNumber() {
  for (uint32_t number = 1;; ++number) {
    bool taken = false;
    for (CItem* c = m_firstChild; c && !taken; c = c->GetNext()) {
      auto* p = static_cast<CAptPartItem*>(c);
      taken = !p->IsFree() && p->Record().PartitionNumber == number;
    }
    if (!taken) return number;
  }
}

uint32_t CAptDiskItem::GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) {
  // The map area: block 0 and the entry blocks.
  const uint32_t capacity = FdiskExtentsCapacity(size);
  if (capacity == 0) return FDISK_E_INSUFFICIENT_BUFFER;
  extents->Count = 1;
  extents->Extent(0).Start = 0;
  extents->Extent(0).Length = kAptMapBytes;
  return FDISK_OK;
}

void CAptDiskItem::FillInfo(FDISK_ITEM* info) const {
  info->Type = FDISK_ITEM_APT_DISK;
  std::memcpy(&info->AptDisk.Disk, &m_info, sizeof m_info);
  info->AptDisk.MapDiskSize = m_mapDiskSize;
}

uint32_t CAptDiskItem::WriteDriveLayout() {
  const uint32_t n = PartitionChildren();
  if (n > kAptMaxEntries) return FDISK_E_INVALID_PARAMETER;
  const uint64_t mapDiskSize = m_layout && m_layout->PartitionStyle == PARTITION_STYLE_APT
                                   ? static_cast<uint64_t>(m_layout->Apt.DiskSize)
                                   : m_mapDiskSize;
  if (const uint32_t status = EnsureLayoutSize(n)) return status;
  std::memset(m_layout, 0, m_layoutSize);
  m_layout->PartitionStyle = PARTITION_STYLE_APT;
  m_layout->PartitionCount = n;
  m_layout->Apt.DiskSize = mapDiskSize;
  uint32_t i = 0;
  for (CItem* c = m_firstChild; c; c = c->GetNext()) {
    auto* p = static_cast<CAptPartItem*>(c);
    if (p->IsFree()) continue;
    PARTITION_INFORMATION_EX& e = m_layout->Entry(i++);
    std::memcpy(&e, &p->Record(), sizeof e);
    e.PartitionStyle = PARTITION_STYLE_APT;
    e.RewritePartition = 1;
    if (p->Record().RewritePartition) (void)ClearBoot(m_disk, m_mm, p->Start());
  }
  _FDiskTrace("\nSet new drivelayout...\n");
  TraceLayoutEx(m_layout, m_diskIndex, m_sectorShift);
  const uint32_t status = SetDriveLayoutExInt(m_disk, m_mm, &m_info, m_layout);
  if (status) FDISK_UNIT_ERROR(kAptItemUnit, status);
  return status;
}

uint32_t CAptDiskItem::CheckDriveLayout() {
  if (const uint32_t status = ReadLayout()) return status;
  bool match = m_layout->PartitionStyle == PARTITION_STYLE_APT;
  for (uint32_t i = 0; match && i < m_layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = m_layout->Entry(i);
    if (e.PartitionStyle != PARTITION_STYLE_APT) {
      match = false;
    } else if (!IsPartitionEmpty(&e, m_mm)) {
      // A partition that appeared in a free block must not be taken for
      // free space: writing the tree would drop it.
      CAptPartItem* item = GetPartition2(e.StartingOffset, e.PartitionLength);
      match = item && !item->IsFree();
    }
  }
  for (CItem* c = m_firstChild; match && c; c = c->GetNext()) {
    auto* p = static_cast<CAptPartItem*>(c);
    if (!p->IsFree()) match = GetPartitionEx(m_layout, p->Start(), p->Length(), m_mm) != nullptr;
  }
  if (match) return FDISK_OK;
  FDISK_UNIT_ERROR(kAptItemUnit, 34);
  return FDISK_E_TABLE_CHANGED;
}

uint32_t CAptDiskItem::Rebuild() {
  if (const uint32_t status = ReadLayout()) return status;
  SortLayoutEx(m_layout, m_mm);
  return BuildTree(m_layout);
}

uint32_t CAptDiskItem::StyleIoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                                  uint32_t* returned) {
  switch (code) {
    case FDISK_IOCTL_CAN_CONVERT_TO_MBR:
    case FDISK_IOCTL_CAN_CONVERT_TO_GPT:
      return PutU32(out, outSize, returned, 1);
    case FDISK_IOCTL_CAN_CONVERT_TO_APT:
    case FDISK_IOCTL_CAN_CONVERT_TO_BASIC:
    case FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC:
      return PutU32(out, outSize, returned, 0);
    case FDISK_IOCTL_CONVERT_TO_MBR:
      return ConvertDisk(this, FormatMbrBasicDiskInt, m_disk, &m_info, m_diskIndex, kAptItemUnit);
    case FDISK_IOCTL_CONVERT_TO_GPT:
      return ConvertDisk(this, FormatGptBasicDiskInt, m_disk, &m_info, m_diskIndex, kAptItemUnit);
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

}  // namespace FDISK
