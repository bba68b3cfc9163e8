// SPDX-License-Identifier: GPL-2.0-or-later
// An MBR disk in the partition tree: the disk item; below it primary
// partitions, at most one extended partition and free blocks in disk
// order; below the extended partition its logical partitions and free
// blocks. Positions are bytes; the alignment unit is the cylinder.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/items/tablediskitem.h"
#include "engine/fdisk/src/items/tablepartitem.h"

namespace FDISK {

class CMbrPartItem;
struct SCO_INFORMATION;

// Counts of non-free items: top-level ones (the extended partition
// included), extended ones among them, and children of top-level items.
struct MBR_LAYOUT_INFO {
  uint32_t Partitions;
  uint32_t Extended;
  uint32_t Logical;
};

class CMbrDiskItem final : public CTableDiskItem {
 public:
  CMbrDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CDiskRWBlock* disk,
               uint32_t diskIndex, const DISK_INFORMATION* info);
  ~CMbrDiskItem() override;

  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION* layout);
  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  void GetBasicLayoutInfo(MBR_LAYOUT_INFO* info);
  uint32_t CheckTree();
  uint32_t CheckDriveLayout() override;
  uint32_t WriteDriveLayout() override;
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) override;
  // Cylinders.
  uint64_t AlignTowardsDiskEnd(uint64_t position) const override;
  uint64_t AlignTowardsDiskStart(uint64_t position) const override;
  uint32_t SetPartitionType(CMbrPartItem* item, uint8_t type);
  void GetCreateVolume(CTablePartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer) override;
  uint32_t GetCreateVolume(CTablePartItem* freeBlock, uint32_t volumeType,
                           FDISK_GET_CREATE_VOLUME_BASIC* answer) override;
  // Where CreatePartition puts a new partition of this type that would
  // start at start in the free block: past the first track (cylinder for
  // an extended partition), and for a logical partition past its boot
  // record.
  uint64_t CreationStart(CTablePartItem* freeBlock, uint32_t volumeType,
                         uint64_t start) const override;
  uint32_t GetFreePrimarySlot(uint32_t* slot);

  bool CanBeSuperFloppy();
  uint32_t GetNewPartNum(const DRIVE_LAYOUT_INFORMATION* layout) const;
  CMbrPartItem* GetPartition2(uint64_t start, uint64_t length, bool topLevel);

  uint32_t Signature() const { return m_signature; }
  // The table on disk is damaged in a way the tree cannot show (a chain of
  // boot records that loops back): nothing on this disk is changed, and
  // nothing is offered for creation.
  bool IsLayoutFaulty() const { return m_faulty; }
  // Re-reads the MBR view into the layout buffer.
  uint32_t ReadLayout();
  const DRIVE_LAYOUT_INFORMATION* Layout() const { return m_layout; }

 private:
  // Hooks of the edits.
  uint32_t RefuseChange(const CTablePartItem* item, const char* what) const override;
  uint64_t AreaEnd(CTablePartItem* item) override;
  uint32_t FindGrownLength(CTablePartItem* part, uint64_t current, bool* found,
                           uint64_t* grown) override;
  uint32_t AdmitCreation(CTablePartItem* freeItem,
                         const FDISK_CREATE_VOLUME_BASIC* request) override;
  void SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const override;
  uint64_t CreationEnd(uint64_t start, uint64_t size) const override;
  uint32_t CheckCreatedExtent(uint64_t start, uint64_t length) const override;
  uint32_t MakePartition(CTablePartItem* freeItem, uint32_t volumeType, uint64_t start,
                         uint64_t length) override;
  void MakeFree(CTablePartItem* item) override;
  CTablePartItem* NewFreeBlock(const CTablePartItem* like, uint64_t start,
                               uint64_t length) override;
  // Hooks of the control codes.
  uint32_t InfoSize() const override { return kMbrDiskItemInfoSize; }
  void FillInfo(FDISK_ITEM* info) const override;
  uint32_t Rebuild() override;
  uint32_t StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override;
  // FDISK_IOCTL_SET_ALIGNMENT.
  uint32_t SetAlignment(const void* in, uint32_t inSize);

  CMbrPartItem* AddItem(CItem* parent, const PARTITION_INFORMATION* record, uint32_t slot,
                        bool topLevel, uint32_t* status);
  // A primary in which the slice search found a division table, with its
  // slice items (scoitem.cpp).
  uint32_t AddScoItem(const PARTITION_INFORMATION* record, uint32_t slot,
                      const SCO_INFORMATION& sco);
  CMbrPartItem* NewFreeItem(CItem* parent, uint64_t start, uint64_t length, bool topLevel);
  uint32_t EnsureLayoutSize(uint32_t count);
  uint32_t FillExtendedGroups(CMbrPartItem* extended, uint32_t* groups);

  DRIVE_LAYOUT_INFORMATION* m_layout;
  uint32_t m_layoutSize;
  uint32_t m_signature;
  bool m_faulty;
};

// Not final: a partition holding SCO slices is one too (CScoItem).
class CMbrPartItem : public CTableRecordItem<PARTITION_INFORMATION> {
 public:
  CMbrPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CMbrDiskItem* disk);

  // Builds the children of the extended partition from the entries that
  // follow the four primary ones.
  uint32_t BuildTree(const PARTITION_INFORMATION* entries, uint32_t count);
  void Init(const PARTITION_INFORMATION* record, uint32_t slot, bool topLevel);

  bool IsFree() const override { return m_record.PartitionType == 0; }
  bool IsExtended() const { return IsContainerPartition(m_record.PartitionType); }
  bool IsTopLevel() const { return m_topLevel; }
  uint32_t Slot() const { return m_slot; }
  void SetSlot(uint32_t slot) { m_slot = slot; }
  CMbrDiskItem* DiskItem() const { return m_disk; }
  // The slot is part of what a failed write puts back.
  void SaveRecord() override;
  void RestoreRecord() override;
  void GetRecordEx(PARTITION_INFORMATION_EX* entry) const override;

  CMbrPartItem* PrevSibling() { return static_cast<CMbrPartItem*>(GetPrev()); }
  CMbrPartItem* NextSibling() { return static_cast<CMbrPartItem*>(GetNext()); }
  CMbrPartItem* FirstChild() { return static_cast<CMbrPartItem*>(GetChild()); }

 private:
  CTableDiskItem* TableDisk() override { return m_disk; }
  uint32_t InfoSize() const override { return kMbrPartItemInfoSize; }
  void FillInfo(FDISK_ITEM* info) const override;
  // 1 unless the disk's table is faulty or this is an extended partition
  // that holds logical ones.
  bool CanDelete() override;
  // The extended partition builds its children anew.
  uint32_t Refresh() override;
  // 266 and 267: the type byte.
  uint32_t StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override;

  uint32_t m_slot;
  uint32_t m_savedSlot;
  CMbrDiskItem* m_disk;
  bool m_topLevel;
};

// The first used entry with exactly this start and length (entries 0 to 3
// for the top level, 4 and later otherwise).
PARTITION_INFORMATION* GetPartition(DRIVE_LAYOUT_INFORMATION* layout, uint64_t start,
                                    uint64_t length, bool topLevel);
// The same by start and partition number, recognised entries only.
PARTITION_INFORMATION* GetPartition(DRIVE_LAYOUT_INFORMATION* layout, uint64_t start,
                                    uint32_t number, bool topLevel);

}  // namespace FDISK
