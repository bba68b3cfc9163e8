// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/items/computeritem.h"

#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/fdisk/src/apt/aptitem.h"
#include "engine/fdisk/src/gpt/gptitem.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/mbr/mbritem.h"

namespace FDISK {

namespace {

// Types a Windows dynamic MBR disk keeps beside its 0x42 partitions.
bool IsDynamicCompanionType(uint8_t type) {
  // IsDynamicMbr tests 0x42 before it asks here, so 0x42 is not in the list.
  switch (type) {
    case 0x00:
    case 0x05:
    case 0x0F:
    case 0x0A:
    case 0x27:
    case 0x84:
    case 0xA0:
    case 0xDE:
    case 0x12:
    case 0xFE:
      return true;
    default:
      return false;
  }
}

// Counts runs of LDM data partitions rather than entries, and wants exactly one run and one
// metadata partition. Joining looks at entries in layout order; BuildTree calls this after
// MakeDiskItem has sorted a GPT layout.
bool IsDynamicGpt(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  uint32_t data = 0;
  uint32_t meta = 0;
  uint32_t lastData = 0;
  uint64_t dataEnd = 0;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (IsGuidEqual(e.Gpt.PartitionType, GptType::LdmData)) {
      // A data entry that starts where the last one ended extends its run: 100 MiB at offset 1 MiB
      // followed by an entry at 101 MiB counts as 1. With a gap between them data becomes 2 and
      // the disk is not dynamic.
      if (data && e.StartingOffset == dataEnd) {
        _FDiskTrace("Merge Ldm partitions %u and %u\n", lastData, i);
      } else {
        ++data;
      }
      lastData = i;
      dataEnd = e.StartingOffset + e.PartitionLength;
    } else if (IsGuidEqual(e.Gpt.PartitionType, GptType::LdmMetadata)) {
      ++meta;
    }
  }
  if (data || meta) _FDiskTrace("Looks like dynamic gpt: LdmData %u, LdmMeta %u\n", data, meta);
  return data == 1 && meta == 1;
}

// One type outside the companion list rules the disk out, whatever came before it: 0x42 with 0x07
// gives false. Companion types alone, or no entries, give false too, as no 0x42 was seen.
bool IsDynamicMbr(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  bool dynamic = false;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const uint8_t type = layout->Entry(i).Mbr.PartitionType;
    if (type == 0x42)
      dynamic = true;
    else if (!IsDynamicCompanionType(type))
      return false;
  }
  return dynamic;
}

// Scratch arrays of one scan, one entry per disk of the array.
struct ScanArrays {
  // Free releases the arrays and also the layouts they point to, but not the disks.
  CDiskRWBlock** dynamicCandidates = nullptr;
  CDiskRWBlock** lvmCandidates = nullptr;
  DRIVE_LAYOUT_INFORMATION_EX** layouts = nullptr;
  DISK_INFORMATION* infos = nullptr;
  uint32_t* numbers = nullptr;

  bool Allocate(OMVL::CMemoryManager* mm, uint32_t count) {
    dynamicCandidates = Zeroed<CDiskRWBlock*>(mm, count);
    lvmCandidates = Zeroed<CDiskRWBlock*>(mm, count);
    layouts = Zeroed<DRIVE_LAYOUT_INFORMATION_EX*>(mm, count);
    infos = Zeroed<DISK_INFORMATION>(mm, count);
    numbers = Zeroed<uint32_t>(mm, count);
    if (!dynamicCandidates || !lvmCandidates || !layouts || !infos || !numbers) return false;
    // 0xFFFFFFFF stands for a disk whose number was not read. Left at 0, a skipped disk would
    // clash with the real disk 0 in BuildTree's duplicate check.
    std::memset(numbers, 0xFF, sizeof(uint32_t) * count);
    return true;
  }
  void Free(OMVL::CMemoryManager* mm, uint32_t count) {
    // The layouts go before the array that holds them. The test covers a failed Allocate, where
    // the array may be missing.
    if (layouts)
      for (uint32_t i = 0; i < count; ++i) DlFree(mm, layouts[i]);
    DlFree(mm, dynamicCandidates);
    DlFree(mm, lvmCandidates);
    DlFree(mm, layouts);
    DlFree(mm, infos);
    DlFree(mm, numbers);
  }

  template <class T>
  static T* Zeroed(OMVL::CMemoryManager* mm, uint32_t count) {
    // A count of 0 still asks for one element, because a request for 0 bytes may come back null
    // and would look like a lack of memory.
    const size_t bytes = sizeof(T) * (count ? count : 1);
    void* p = mm->Malloc(bytes);
    if (p) std::memset(p, 0, bytes);
    return static_cast<T*>(p);
  }
};

}  // namespace

bool IsEmpty(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  const uint32_t style = layout->PartitionStyle;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (style == PARTITION_STYLE_GPT && !IsGuidZero(e.Gpt.PartitionType)) return false;
    if (style == PARTITION_STYLE_MBR && e.Mbr.PartitionType != 0) return false;
  }
  return true;
}

bool IsDynamic(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  if (layout->PartitionStyle == PARTITION_STYLE_GPT) return IsDynamicGpt(layout);
  if (layout->PartitionStyle == PARTITION_STYLE_MBR) return IsDynamicMbr(layout);
  return false;
}

CComputerItem::CComputerItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager),
      m_dynGroups(nullptr),
      m_lvm(nullptr),
      m_disks(0),
      m_dynamicCandidates(0),
      m_gptDisks(0),
      m_aptDisks(0),
      m_lvmCandidates(0) {}

CComputerItem::~CComputerItem() { DropGroups(); }

uint32_t CComputerItem::GetInfo(FDISK_ITEM* info) {
  if (!info) return FDISK_E_INVALID_PARAMETER;
  std::memset(info, 0, kComputerItemInfoSize);
  info->Type = FDISK_ITEM_COMPUTER;
  info->Computer.Disks = m_disks;
  info->Computer.DynamicCandidates = m_dynamicCandidates;
  info->Computer.GptDisks = m_gptDisks;
  info->Computer.AptDisks = m_aptDisks;
  info->Computer.LvmCandidates = m_lvmCandidates;
  return FDISK_OK;
}

uint32_t CComputerItem::IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                              uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      if (!out || outSize < kComputerItemInfoSize) return FDISK_E_INSUFFICIENT_BUFFER;
      GetInfo(static_cast<FDISK_ITEM*>(out));
      *returned = kComputerItemInfoSize;
      return FDISK_OK;
    case FDISK_IOCTL_REFRESH: {
      // The items go first, as group items are built on the groups that DropGroups closes. The
      // true second flag keeps this item alive for the rebuild; the manager's DropTree passes
      // false to let the root go as well.
      ReleaseAll(true, true);
      DropGroups();
      const uint32_t status = BuildTree(m_manager->Disks(), m_manager->DiskCount());
      if (status) FDISK_UNIT_ERROR(kItemUnit, status);
      return status;
    }
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

// A style other than APT and GPT gets the MBR item. Both callers free the layout later and keep
// info in their own short-lived storage, so an item must copy what it needs of the two.
CItem* CComputerItem::MakeDiskItem(CDiskRWBlock* disk, uint32_t diskNumber,
                                   const DISK_INFORMATION* info,
                                   DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t* status) {
  *status = FDISK_OK;
  const uint32_t style = layout->PartitionStyle;
  if (style == PARTITION_STYLE_APT) {
    auto* item = CItem::New<CAptDiskItem>(m_mm, this, m_manager, disk, diskNumber, info);
    if (!item) {
      FDISK_UNIT_ERROR(kItemUnit, 2);
      *status = FDISK_E_NO_MEMORY;
      return nullptr;
    }
    SortLayoutEx(layout, m_mm);
    item->BuildTree(layout);
    ++m_aptDisks;
    return item;
  }
  if (style == PARTITION_STYLE_GPT) {
    auto* item = CItem::New<CGptDiskItem>(m_mm, this, m_manager, disk, diskNumber, info);
    if (!item) {
      FDISK_UNIT_ERROR(kItemUnit, 2);
      *status = FDISK_E_NO_MEMORY;
      return nullptr;
    }
    SortLayoutEx(layout, m_mm);
    item->BuildTree(layout);
    ++m_gptDisks;
    return item;
  }
  auto* item = CItem::New<CMbrDiskItem>(m_mm, this, m_manager, disk, diskNumber, info);
  if (!item) {
    FDISK_UNIT_ERROR(kItemUnit, 2);
    *status = FDISK_E_NO_MEMORY;
    return nullptr;
  }
  item->BuildTree(layout);
  return item;
}

// Works in two passes: each readable disk gets its basic item, then BuildVolumeGroups replaces
// those of the disks that groups take. On failure the items made so far stay in the tree until it
// is released.
uint32_t CComputerItem::BuildTree(CDiskRWBlock* const* disks, uint32_t count) {
  m_disks = count;
  m_dynamicCandidates = m_gptDisks = m_aptDisks = m_lvmCandidates = 0;
  ScanArrays a;
  uint32_t result = FDISK_OK;
  if (!a.Allocate(m_mm, count)) {
    FDISK_UNIT_ERROR(kItemUnit, 2);
    a.Free(m_mm, count);
    return FDISK_E_NO_MEMORY;
  }
  for (uint32_t i = 0; i < count && result == FDISK_OK; ++i) {
    CDiskRWBlock* disk = disks[i];
    if (!disk) continue;
    DISK_INFORMATION& info = a.infos[i];
    uint32_t returned = 0;
    uint32_t status =
        disk->IoCtl(DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, &returned);
    if (status) {
      _FDiskTrace("Impossible to get drive info of disk %u from %u. Error 0x%x\n", i, count,
                  status);
      continue;
    }
    const uint32_t number = info.DiskNumber;
    for (uint32_t j = 0; j < i; ++j) {
      if (a.numbers[j] != number) continue;
      _FDiskTrace("At least disks %u and %u from %u have the same DiskN=%u\n", i, j, count, number);
      FDISK_UNIT_ERROR(kItemUnit, 1);
      result = FDISK_E_INVALID_PARAMETER;
      break;
    }
    // The break above leaves only the duplicate search; this one ends the scan.
    if (result) break;
    // Set before the layout is read, so a disk with an unreadable table still counts in the
    // duplicate check.
    a.numbers[i] = number;
    TraceDiskInfo(&info, number);

    uint32_t size = 0;
    status = GetDriveLayoutExInt(disk, m_mm, &info, &a.layouts[i], &size);
    if (status) {
      _FDiskTrace("Impossible to get drive layout of disk %u from %u. Error 0x%x\n", number, count,
                  status);
      DlFree(m_mm, a.layouts[i]);
      // Null marks the disk as unread for BuildVolumeGroups and keeps Free from releasing the
      // layout twice.
      a.layouts[i] = nullptr;
      continue;
    }
    TraceLayoutEx(a.layouts[i], number, info.BytesPerSector);
    MakeDiskItem(disk, number, &info, a.layouts[i], &status);
    if (status) {
      result = status;
      break;
    }
    // Comes after MakeDiskItem, since IsDynamic needs sorted GPT entries. An empty disk is a
    // candidate too; LdmDiskState later settles whether its basic item goes.
    if (IsEmpty(a.layouts[i]) || IsDynamic(a.layouts[i])) {
      a.dynamicCandidates[i] = disk;
      ++m_dynamicCandidates;
    }
  }
  if (result == FDISK_OK)
    result = BuildVolumeGroups(disks, a.layouts, a.infos, a.numbers, a.dynamicCandidates, count);
  // The arrays have to last through BuildVolumeGroups, which passes the layouts to the group
  // readers.
  a.Free(m_mm, count);
  return result;
}

// Takes what it needs from the old item, releases it, then reads the table now on the disk and
// makes a new item. Once the old item is released, a failed read leaves the disk without an item.
uint32_t CComputerItem::ChangeDiskType(CDiskRWBlock* disk, CItem* oldItem, uint32_t diskNumber) {
  FDISK_ITEM info;
  uint32_t returned = 0;
  uint32_t status =
      oldItem->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, &returned);
  if (status) {
    FDISK_UNIT_ERROR(kItemUnit, status);
    return status;
  }
  const uint32_t kind = info.Type;
  if (kind != FDISK_ITEM_MBR_DISK && kind != FDISK_ITEM_GPT_DISK && kind != FDISK_ITEM_APT_DISK) {
    FDISK_UNIT_ERROR(kItemUnit, 1);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Every kind's payload begins with the disk information.
  DISK_INFORMATION diskInfo;
  std::memcpy(&diskInfo, info.Raw, sizeof diskInfo);
  // The new item takes the old one's place among the disks.
  CItem* next = oldItem->GetNext();
  oldItem->ReleaseAll(true, false);
  // Lowered here because MakeDiskItem raises the count of the new style; the test for 0 keeps the
  // counts from wrapping. MBR disks have no count.
  if (kind == FDISK_ITEM_GPT_DISK && m_gptDisks) --m_gptDisks;
  if (kind == FDISK_ITEM_APT_DISK && m_aptDisks) --m_aptDisks;

  DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
  uint32_t size = 0;
  status = GetDriveLayoutExInt(disk, m_mm, &diskInfo, &layout, &size);
  if (status) {
    FDISK_UNIT_ERROR(kItemUnit, status);
    DlFree(m_mm, layout);
    return status;
  }
  SortLayoutEx(layout, m_mm);
  const uint32_t style = layout->PartitionStyle;
  // MakeDiskItem would give an unknown style an MBR item, so such a style is stopped here.
  if (style != PARTITION_STYLE_GPT && style != PARTITION_STYLE_MBR &&
      style != PARTITION_STYLE_APT) {
    FDISK_UNIT_ERROR(kItemUnit, 1);
  } else {
    uint32_t made = FDISK_OK;
    CItem* item = MakeDiskItem(disk, diskNumber, &diskInfo, layout, &made);
    // Moves the new item to the old place. With no next sibling the old item was last, and the new
    // one stays where New put it.
    if (item && next && next->GetParent() == this) item->LinkBefore(next);
  }
  DlFree(m_mm, layout);
  return FDISK_OK;
}

}  // namespace FDISK
