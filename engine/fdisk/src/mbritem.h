// SPDX-License-Identifier: GPL-2.0-or-later
// An MBR disk in the partition tree: the disk item; below it primary
// partitions, at most one extended partition and free blocks in disk
// order; below the extended partition its logical partitions and free
// blocks. Positions are bytes; the alignment unit is the cylinder.
#pragma once
#include <cstdint>

#include "engine/fdisk/blocks/diskinformation.h"
#include "engine/fdisk/src/dlrecords.h"
#include "engine/fdisk/src/item.h"

namespace FDISK {

class CMbrPartItem;

// Counts of non-free items: top-level ones (the extended partition
// included), extended ones among them, and children of top-level items.
struct MBR_LAYOUT_INFO {
  uint32_t Partitions;
  uint32_t Extended;
  uint32_t Logical;
};

class CMbrDiskItem final : public CItem {
 public:
  CMbrDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CDiskRWBlock* disk,
               uint32_t diskIndex, const DISK_INFORMATION* info);
  ~CMbrDiskItem() override;

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override { return m_disk; }

  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION* layout);
  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  void GetBasicLayoutInfo(MBR_LAYOUT_INFO* info);
  uint32_t CheckTree();
  uint32_t CheckDriveLayout();
  uint32_t WriteDriveLayout();
  uint32_t CreatePartition(CMbrPartItem* freeItem, const FDISK_CREATE_VOLUME_BASIC* request,
                           MBR_PART_INFORMATION* created);
  uint32_t DeletePartition(CMbrPartItem* item);
  uint32_t SetPartitionType(CMbrPartItem* item, uint8_t type);
  void GetCreateVolume(CMbrPartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer);
  uint32_t GetCreateVolume(CMbrPartItem* freeItem, uint32_t volumeType,
                           FDISK_GET_CREATE_VOLUME_BASIC* answer);
  // Where CreatePartition puts a new partition of this type that would
  // start at start in the free block: past the first track (cylinder for
  // an extended partition), and for a logical partition past its boot
  // record.
  uint64_t CreationStart(CMbrPartItem* freeItem, uint32_t volumeType, uint64_t start) const;
  uint32_t GetFreePrimarySlot(uint32_t* slot);
  uint32_t ResizeAndMovePartition(CMbrPartItem* item, const FDISK_RESIZE_MOVE* request,
                                  bool checking, FDISK_RESIZE_MOVE* answer);
  uint32_t GrowPartition(CMbrPartItem* item, uint64_t length);

  uint64_t AlignTowardsDiskEnd(uint64_t position) const;
  uint64_t AlignTowardsDiskStart(uint64_t position) const;
  bool CanBeSuperFloppy();
  uint32_t GetNewPartNum(const DRIVE_LAYOUT_INFORMATION* layout) const;
  CMbrPartItem* GetPartition2(uint64_t start, uint64_t length, bool topLevel);
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size);

  const DISK_INFORMATION& Info() const { return m_info; }
  uint32_t DiskNumber() const { return m_info.DiskNumber; }
  uint32_t BytesPerSector() const { return m_info.BytesPerSector; }
  uint8_t SectorShift() const { return m_sectorShift; }
  uint64_t DiskSize() const;
  uint64_t TrackBytes() const { return m_trackBytes; }
  uint64_t CylinderBytes() const { return m_cylinderBytes; }
  uint32_t Signature() const { return m_signature; }
  // The table on disk is damaged in a way the tree cannot show (a chain of
  // boot records that loops back): nothing on this disk is changed, and
  // nothing is offered for creation.
  bool IsLayoutFaulty() const { return m_faulty; }
  // Re-reads the MBR view into the layout buffer.
  uint32_t ReadLayout();
  const DRIVE_LAYOUT_INFORMATION* Layout() const { return m_layout; }

 private:
  CMbrPartItem* AddItem(CItem* parent, const PARTITION_INFORMATION* record, uint32_t slot,
                        bool topLevel, uint32_t* status);
  CMbrPartItem* NewFreeItem(CItem* parent, uint64_t start, uint64_t length, bool topLevel);
  uint32_t EnsureLayoutSize(uint32_t count);
  // 87 with a trace when the layout is faulty.
  uint32_t RefuseFaulty(const char* what) const;
  uint32_t FillExtendedGroups(CMbrPartItem* extended, uint32_t* groups);
  // The extent a resize or move leaves must keep the table sound.
  uint32_t CheckNewExtent(CMbrPartItem* item, uint64_t start, uint64_t length);
  void BoundLogical(CMbrPartItem* item, uint64_t* lower, uint64_t* upper, bool hasPrev,
                    bool hasNext);
  uint32_t DiskIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned);

  DRIVE_LAYOUT_INFORMATION* m_layout;
  uint32_t m_layoutSize;
  DISK_INFORMATION m_info;
  uint32_t m_signature;
  uint8_t m_sectorShift;
  uint32_t m_cylinderBytes;
  uint32_t m_trackBytes;
  CDiskRWBlock* m_disk;
  uint32_t m_diskIndex;
  bool m_faulty;
};

class CMbrPartItem final : public CItem {
 public:
  CMbrPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
               CMbrDiskItem* disk);

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override;

  // Builds the children of the extended partition from the entries that
  // follow the four primary ones.
  uint32_t BuildTree(const PARTITION_INFORMATION* entries, uint32_t count);
  void Init(const PARTITION_INFORMATION* record, uint32_t slot, bool topLevel);

  bool IsFree() const { return m_record.PartitionType == 0; }
  bool IsExtended() const { return IsContainerPartition(m_record.PartitionType); }
  bool IsTopLevel() const { return m_topLevel; }
  uint32_t Slot() const { return m_slot; }
  void SetSlot(uint32_t slot) { m_slot = slot; }
  PARTITION_INFORMATION& Record() { return m_record; }
  const PARTITION_INFORMATION& Record() const { return m_record; }
  uint64_t Start() const { return m_record.StartingOffset; }
  uint64_t Length() const { return m_record.PartitionLength; }
  uint64_t End() const { return Start() + Length(); }
  CMbrDiskItem* DiskItem() const { return m_disk; }

  CMbrPartItem* PrevSibling() { return static_cast<CMbrPartItem*>(GetPrev()); }
  CMbrPartItem* NextSibling() { return static_cast<CMbrPartItem*>(GetNext()); }
  CMbrPartItem* FirstChild() { return static_cast<CMbrPartItem*>(GetChild()); }

 private:
  PARTITION_INFORMATION m_record;
  uint32_t m_slot;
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
