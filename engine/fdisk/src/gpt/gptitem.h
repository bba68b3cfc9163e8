// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT disk in the partition tree: the disk item and, below it in disk
// order, its partitions and the free blocks between them. The items edit
// the table entries only; data and file systems are the callers' business.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/items/tablediskitem.h"
#include "engine/fdisk/src/items/tablepartitem.h"

namespace FDISK {

class CGptPartItem;

class CGptDiskItem final : public CTableDiskItem {
 public:
  CGptDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CDiskRWBlock* disk,
               uint32_t diskIndex, const DISK_INFORMATION* info);
  ~CGptDiskItem() override;

  // Builds the children from a GPT layout sorted by start.
  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  uint32_t WriteDriveLayout() override;
  uint32_t CheckDriveLayout() override;
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) override;
  // Sectors.
  uint64_t AlignTowardsDiskStart(uint64_t position) const override;
  uint64_t AlignTowardsDiskEnd(uint64_t position) const override;
  // One kind, a primary partition, wherever CanCreatePartition holds.
  void GetCreateVolume(CTablePartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer) override;
  uint32_t GetCreateVolume(CTablePartItem* freeItem, uint32_t volumeType,
                           FDISK_GET_CREATE_VOLUME_BASIC* answer) override;

  // A partition may be added: the table has a free slot, and a hybrid MBR
  // has room for its mirror.
  bool CanCreatePartition() const;
  uint32_t GetFreePartitionNumber();
  CGptPartItem* GetPartition2(uint64_t start, uint64_t length);

  uint64_t UsableStart() const { return m_gpt.StartingUsableOffset; }
  uint64_t UsableEnd() const;
  bool IsRetained() const { return m_retained != 0; }

 private:
  // Hooks of the edits.
  uint32_t RefuseChange(const CTablePartItem* item, const char* what) const override;
  uint64_t AreaEnd(CTablePartItem*) override { return UsableEnd(); }
  uint32_t FindGrownLength(CTablePartItem* item, uint64_t current, bool* found,
                           uint64_t* grown) override;
  uint32_t AdmitCreation(CTablePartItem* freeItem,
                         const FDISK_CREATE_VOLUME_BASIC* request) override;
  void SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const override;
  uint64_t CreationStart(CTablePartItem* freeItem, uint32_t volumeType,
                         uint64_t start) const override;
  uint64_t CreationEnd(uint64_t start, uint64_t size) const override;
  uint32_t MakePartition(CTablePartItem* freeItem, uint32_t volumeType, uint64_t start,
                         uint64_t length) override;
  void MakeFree(CTablePartItem* item) override;
  CTablePartItem* NewFreeBlock(const CTablePartItem* like, uint64_t start,
                               uint64_t length) override;
  // Hooks of the control codes.
  uint32_t InfoSize() const override { return kGptDiskItemInfoSize; }
  void FillInfo(FDISK_ITEM* info) const override;
  uint32_t Rebuild() override;
  uint32_t StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override;

  uint32_t ReadLayout();
  uint32_t EnsureLayout();
  uint32_t EnsureLayoutSize(uint32_t count);
  uint32_t ReadMbrView();
  // The hybrid MBR follows the partitions about to be written.
  uint32_t UpdateRetainedMbr(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  // Marks the partitions that overlap another or leave the usable area.
  void MarkFaultyPartitions();
  CGptPartItem* AddChild(const PARTITION_INFORMATION_EX* record, uint32_t* status);
  CGptPartItem* NewFreeItem(uint64_t start, uint64_t length);
  uint32_t PartitionChildren() const;

  DRIVE_LAYOUT_INFORMATION_EX* m_layout;
  DRIVE_LAYOUT_INFORMATION* m_mbrView;
  uint32_t m_layoutSize;
  uint32_t m_mbrViewSize;
  DRIVE_LAYOUT_INFORMATION_GPT m_gpt;
  uint32_t m_retained;
};

class CGptPartItem final : public CTableRecordItem<PARTITION_INFORMATION_EX> {
 public:
  CGptPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);

  // Takes the record; the item is no longer marked as error.
  void Init(const PARTITION_INFORMATION_EX* record);
  bool IsFree() const override;
  void GetRecordEx(PARTITION_INFORMATION_EX* entry) const override;
  // A partition that overlaps another or leaves the usable area. It is
  // shown as the disk holds it and written back unchanged; no resize,
  // move, grow or delete touches it, and its block is read-only.
  bool IsError() const { return m_error; }
  void MarkError(bool on) { m_error = on; }

  CGptPartItem* PrevSibling() { return static_cast<CGptPartItem*>(GetPrev()); }
  CGptPartItem* NextSibling() { return static_cast<CGptPartItem*>(GetNext()); }

 private:
  CTableDiskItem* TableDisk() override { return static_cast<CGptDiskItem*>(GetParent()); }
  uint32_t InfoSize() const override { return kGptPartItemInfoSize; }
  void FillInfo(FDISK_ITEM* info) const override;
  // Writing into a partition that shares sectors with another would
  // change both.
  bool IsLocked() const override;
  bool CanDelete() override { return !m_error; }

  bool m_error;
};

// Attribute bit 60 of a GPT entry: the partition is read-only.
inline constexpr uint64_t kGptAttributeReadOnly = 1ull << 60;

}  // namespace FDISK
