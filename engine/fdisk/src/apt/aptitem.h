// SPDX-License-Identifier: GPL-2.0-or-later
// A disk with an Apple partition map in the partition tree: the disk item
// and, below it in disk order, the map's own entry, the partitions and the
// free blocks between them. The items edit map entries only; data and file
// systems are the callers' business.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/items/tablediskitem.h"
#include "engine/fdisk/src/items/tablepartitem.h"

namespace FDISK {

class CAptPartItem;

class CAptDiskItem final : public CTableDiskItem {
 public:
  CAptDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CDiskRWBlock* disk,
               uint32_t diskIndex, const DISK_INFORMATION* info);
  ~CAptDiskItem() override;

  // Builds the children from an Apple map layout sorted by start.
  uint32_t BuildTree(const DRIVE_LAYOUT_INFORMATION_EX* layout);
  uint32_t WriteDriveLayout() override;
  uint32_t CheckDriveLayout() override;
  uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) override;
  // Sectors.
  uint64_t AlignTowardsDiskStart(uint64_t position) const override;
  uint64_t AlignTowardsDiskEnd(uint64_t position) const override;
  void GetCreateVolume(CTablePartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer) override;
  uint32_t GetCreateVolume(CTablePartItem* freeItem, uint32_t volumeType,
                           FDISK_GET_CREATE_VOLUME_BASIC* answer) override;

  uint32_t GetFreePartitionNumber();
  CAptPartItem* GetPartition2(uint64_t start, uint64_t length);
  // The end of the area the map describes: the size its block 0 records,
  // never past the disk itself.
  uint64_t MapEnd() const;

 private:
  // Hooks of the edits.
  uint32_t RefuseChange(const CTablePartItem* item, const char* what) const override;
  uint64_t AreaEnd(CTablePartItem*) override { return MapEnd(); }
  uint32_t FindGrownLength(CTablePartItem* item, uint64_t current, bool* found,
                           uint64_t* grown) override;
  uint32_t AdmitCreation(CTablePartItem* freeItem,
                         const FDISK_CREATE_VOLUME_BASIC* request) override;
  void SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const override;
  uint64_t CreationStart(CTablePartItem* freeItem, uint32_t volumeType,
                         uint64_t start) const override;
  uint64_t CreationEnd(uint64_t start, uint64_t size) const override;
  uint32_t CheckCreatedExtent(uint64_t start, uint64_t length) const override;
  uint32_t MakePartition(CTablePartItem* freeItem, uint32_t volumeType, uint64_t start,
                         uint64_t length) override;
  void MakeFree(CTablePartItem* item) override;
  CTablePartItem* NewFreeBlock(const CTablePartItem* like, uint64_t start,
                               uint64_t length) override;
  // Hooks of the control codes.
  uint32_t InfoSize() const override { return kAptDiskItemInfoSize; }
  void FillInfo(FDISK_ITEM* info) const override;
  uint32_t Rebuild() override;
  uint32_t StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned) override;

  uint32_t ReadLayout();
  uint32_t EnsureLayoutSize(uint32_t count);
  // Marks the entries that overlap another or leave the map's area.
  void MarkFaultyPartitions();
  CAptPartItem* NewFreeItem(uint64_t start, uint64_t length);
  uint32_t PartitionChildren() const;

  DRIVE_LAYOUT_INFORMATION_EX* m_layout;
  uint32_t m_layoutSize;
  uint64_t m_mapDiskSize;
};

class CAptPartItem final : public CTableRecordItem<PARTITION_INFORMATION_EX> {
 public:
  CAptPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);

  // Takes the record; the item is no longer marked as error.
  void Init(const PARTITION_INFORMATION_EX* record);
  bool IsFree() const override;
  void GetRecordEx(PARTITION_INFORMATION_EX* entry) const override;
  // An entry that overlaps another or leaves the map's area: shown as the
  // disk holds it, never resized, moved or deleted, its block read-only.
  bool IsError() const { return m_error; }
  void MarkError(bool on) { m_error = on; }
  // The map's own entry, which no edit touches.
  bool IsMap() const;

 private:
  CTableDiskItem* TableDisk() override { return static_cast<CAptDiskItem*>(GetParent()); }
  uint32_t InfoSize() const override { return kAptPartItemInfoSize; }
  void FillInfo(FDISK_ITEM* info) const override;
  bool IsLocked() const override { return m_error; }
  bool CanDelete() override { return !m_error && !IsMap(); }

  bool m_error;
};

}  // namespace FDISK
