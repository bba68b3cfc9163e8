// SPDX-License-Identifier: GPL-2.0-or-later
// The root of the partition tree: one child per disk (GPT or MBR), then
// the dynamic-disk and LVM2 groups found on those disks.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/items/item.h"

namespace FDISK {

class CDynGroups;
class CLvmVgs;

class CComputerItem final : public CItem {
 public:
  CComputerItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);
  ~CComputerItem() override;

  CItem* GetNext() override { return nullptr; }
  CItem* GetPrev() override { return nullptr; }
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;

  // Reads every disk's table and makes its item; a disk that cannot be read
  // is left out. Two disks with one disk number fail the scan.
  uint32_t BuildTree(CDiskRWBlock* const* disks, uint32_t count);
  // Replaces a disk item after a table of another style was written.
  uint32_t ChangeDiskType(CDiskRWBlock* disk, CItem* oldItem, uint32_t diskNumber);

  // The dynamic-disk groups and the LVM2 volume groups read with the tree
  // (null when there are none).
  CDynGroups* DynGroups() const { return m_dynGroups; }
  CLvmVgs* LvmSet() const { return m_lvm; }

 private:
  // Makes the disk item for a layout of its style and builds its children;
  // null when the style has no item kind here or memory ran out (*status
  // then tells which).
  CItem* MakeDiskItem(CDiskRWBlock* disk, uint32_t diskNumber, const DISK_INFORMATION* info,
                      DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t* status);
  void DropGroups();
  // Reads the dynamic-disk and LVM2 groups of the disks just read (disk i
  // has numbers[i]; dynamic[i] set for a dynamic-disk candidate), makes
  // their group items and drops the basic items of the disks they took.
  uint32_t BuildVolumeGroups(CDiskRWBlock* const* disks,
                             DRIVE_LAYOUT_INFORMATION_EX* const* layouts,
                             const DISK_INFORMATION* infos, const uint32_t* numbers,
                             CDiskRWBlock* const* dynamic, uint32_t count);
  CItem* BasicDiskItem(CDiskRWBlock* disk);

  CDynGroups* m_dynGroups;
  CLvmVgs* m_lvm;
  uint32_t m_disks;
  uint32_t m_dynamicCandidates;
  uint32_t m_gptDisks;
  uint32_t m_aptDisks;
  uint32_t m_lvmCandidates;
};

// No used entry (GPT: zero type GUIDs, MBR: zero type bytes; any other
// style counts as empty).
bool IsEmpty(const DRIVE_LAYOUT_INFORMATION_EX* layout);
// The table of a Windows dynamic disk: one LDM data (adjacent pieces
// joined) and one LDM metadata partition on GPT, or type 0x42 among only
// the types such a disk keeps on MBR.
bool IsDynamic(const DRIVE_LAYOUT_INFORMATION_EX* layout);

// The metadata areas that the dynamic-disk and LVM2 groups of the tree keep
// on one disk, added to extents.
uint32_t AddGroupExtents(CComputerItem* root, uint32_t diskNumber, FDISK_EXTENTS* extents,
                         uint32_t capacity);

}  // namespace FDISK
