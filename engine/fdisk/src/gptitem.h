// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT disk in the partition tree: the disk item and, below it in disk
// order, its partitions and the free blocks between them. The items edit
// the table entries only; data and file systems are the callers' business.
#pragma once
#include <cstdint>

#include "engine/fdisk/blocks/diskinformation.h"
#include "engine/fdisk/src/dlrecords.h"
#include "engine/fdisk/src/item.h"

namespace FDISK {

class CGptPartItem;

class CGptDiskItem final : public CItem {
 public:
  CGptDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CDiskRWBlock* disk,
               uint32_t diskIndex, const DISK_INFORMATION* info);
  ~CGptDiskItem() override;

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override { return m_disk; }

  // Builds the children from a GPT layout sorted by start.
  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  // Writes the partitions of the tree as the disk's GPT.
  uint32_t WriteDriveLayout();
  // 0x80040406 when the disk's table is no longer the one the tree shows.
  uint32_t CheckDriveLayout();
  // With checking set nothing changes: *answer receives the rounded and
  // bounded change (the limits when request is null).
  uint32_t ResizeAndMovePartition(CGptPartItem* item, const FDISK_RESIZE_MOVE* request,
                                  bool checking, FDISK_RESIZE_MOVE* answer);
  uint32_t GrowPartition(CGptPartItem* item, uint64_t length);
  uint32_t CreatePartition(CGptPartItem* freeItem, const FDISK_CREATE_VOLUME_BASIC* request,
                           PARTITION_INFORMATION_EX* created);
  uint32_t DeletePartition(CGptPartItem* item);

  // A partition may be added: the table has a free slot, and a hybrid MBR
  // has room for its mirror.
  bool CanCreatePartition() const;
  uint32_t GetFreePartitionNumber();
  CGptPartItem* GetPartition2(uint64_t start, uint64_t length);
  uint64_t AlignTowardsDiskStart(uint64_t position) const;
  uint64_t AlignTowardsDiskEnd(uint64_t position) const;
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size);

  const DISK_INFORMATION& Info() const { return m_info; }
  uint32_t DiskNumber() const { return m_info.DiskNumber; }
  uint32_t BytesPerSector() const { return m_info.BytesPerSector; }
  uint8_t SectorShift() const { return m_sectorShift; }
  uint64_t DiskSize() const;
  uint64_t UsableStart() const { return m_gpt.StartingUsableOffset; }
  uint64_t UsableEnd() const;
  bool IsRetained() const { return m_retained != 0; }

 private:
  uint32_t ReadLayout();
  uint32_t EnsureLayout();
  uint32_t EnsureLayoutSize(uint32_t count);
  uint32_t ReadMbrView();
  // The hybrid MBR follows the partitions about to be written.
  uint32_t UpdateRetainedMbr(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  uint32_t UpdateRetainedMirror(uint64_t start, uint64_t length, uint64_t newStart,
                                uint64_t newLength);
  // 87 with a trace when item is marked as error: nothing may change it.
  uint32_t RefuseFaulty(const CGptPartItem* item, const char* what) const;
  // Marks the partitions that overlap another or leave the usable area.
  void MarkFaultyPartitions();
  // The end of the last partition before item and the start of the first
  // one after it, whatever lies between (free blocks, small gaps).
  uint64_t EndOfPartitionsBefore(const CGptPartItem* item) const;
  uint64_t StartOfPartitionsAfter(const CGptPartItem* item) const;
  CGptPartItem* AddChild(const PARTITION_INFORMATION_EX* record, uint32_t* status);
  CGptPartItem* NewFreeItem(uint64_t start, uint64_t length);
  uint32_t PartitionChildren() const;
  uint32_t DiskIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned);

  DRIVE_LAYOUT_INFORMATION_EX* m_layout;
  DRIVE_LAYOUT_INFORMATION* m_mbrView;
  uint32_t m_layoutSize;
  uint32_t m_mbrViewSize;
  uint8_t m_sectorShift;
  uint32_t m_cylinderBytes;
  uint32_t m_trackBytes;
  CDiskRWBlock* m_disk;
  uint32_t m_diskIndex;
  DISK_INFORMATION m_info;
  DRIVE_LAYOUT_INFORMATION_GPT m_gpt;
  uint32_t m_retained;
};

class CGptPartItem final : public CItem {
 public:
  CGptPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override;

  // Takes the record; the item is no longer marked as error.
  void Init(const PARTITION_INFORMATION_EX* record);
  bool IsFree() const;
  // A partition that overlaps another or leaves the usable area. It is
  // shown as the disk holds it and written back unchanged; no resize,
  // move, grow or delete touches it, and its block is read-only.
  bool IsError() const { return m_error; }
  void MarkError(bool on) { m_error = on; }
  PARTITION_INFORMATION_EX& Record() { return m_record; }
  const PARTITION_INFORMATION_EX& Record() const { return m_record; }
  uint64_t Start() const { return m_record.StartingOffset; }
  uint64_t Length() const { return m_record.PartitionLength; }
  uint64_t End() const { return Start() + Length(); }

  CGptPartItem* PrevSibling() { return static_cast<CGptPartItem*>(GetPrev()); }
  CGptPartItem* NextSibling() { return static_cast<CGptPartItem*>(GetNext()); }

 private:
  CGptDiskItem* Disk() { return static_cast<CGptDiskItem*>(GetParent()); }

  PARTITION_INFORMATION_EX m_record;
  bool m_error;
};

// Attribute bit 60 of a GPT entry: the partition is read-only.
inline constexpr uint64_t kGptAttributeReadOnly = 1ull << 60;

}  // namespace FDISK
