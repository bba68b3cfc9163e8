// SPDX-License-Identifier: GPL-2.0-or-later
// A partitioned disk in the tree, whatever its table style: the disk and
// its geometry, the control codes every style answers alike, and the edits
// of its entries: growing, creating and deleting partitions.
//
// The edits hold the rules the styles share; a style (the GPT, MBR and
// Apple map disk items) supplies hooks: how positions round, how its own
// table is read, checked and written, and the facts in TableStyle where the
// styles' rules part. The edits change only table entries and the tree;
// data and file systems are the callers'.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/items/item.h"

namespace FDISK {

class CTablePartItem;

// What sets a table style's rules apart, fixed for the style.
struct TableStyle {
  const char* unit;  // source unit named in failure traces
  // Code 269 reads the kind of partition it is asked about.
  bool rangeByVolumeType;
};

class CTableDiskItem : public CItem {
 public:
  CTableDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                 CDiskRWBlock* disk, uint32_t diskIndex, const DISK_INFORMATION* info,
                 const TableStyle& style);

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override { return m_disk; }

  // The edits (tablegrow.cpp, tableedit.cpp).
  uint32_t GrowPartition(CTablePartItem* item, uint64_t length);
  uint32_t CreatePartition(CTablePartItem* freeItem, const FDISK_CREATE_VOLUME_BASIC* request,
                           PARTITION_INFORMATION_EX* created);
  uint32_t DeletePartition(CTablePartItem* item);

  // What may be created in a free block: the kinds (268) and the size
  // range of one kind (269).
  virtual void GetCreateVolume(CTablePartItem* freeItem, FDISK_GET_CREATE_VOLUME* answer) = 0;
  virtual uint32_t GetCreateVolume(CTablePartItem* freeItem, uint32_t volumeType,
                                   FDISK_GET_CREATE_VOLUME_BASIC* answer) = 0;
  // Writes the partitions of the tree as the disk's table.
  virtual uint32_t WriteDriveLayout() = 0;
  // FDISK_E_TABLE_CHANGED when the disk's table is no longer the one the tree shows.
  virtual uint32_t CheckDriveLayout() = 0;
  // The disk areas that hold the table.
  virtual uint32_t GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t size) = 0;
  // The style's alignment of a byte position.
  virtual uint64_t AlignTowardsDiskStart(uint64_t position) const = 0;
  virtual uint64_t AlignTowardsDiskEnd(uint64_t position) const = 0;

  const TableStyle& Style() const { return m_style; }
  const DISK_INFORMATION& Info() const { return m_info; }
  uint32_t DiskNumber() const { return m_info.DiskNumber; }
  uint32_t BytesPerSector() const { return m_info.BytesPerSector; }
  uint8_t SectorShift() const { return m_sectorShift; }
  uint64_t DiskSize() const;
  uint64_t TrackBytes() const { return m_trackBytes; }
  uint64_t CylinderBytes() const { return m_cylinderBytes; }

 protected:
  // Hooks of the edits.
  //
  // 87 with a trace when the item (or the whole disk) must not be changed;
  // what names the change in the trace.
  virtual uint32_t RefuseChange(const CTablePartItem* item, const char* what) const = 0;
  // The end of the area a child at the item's level lies in.
  virtual uint64_t AreaEnd(CTablePartItem* item) = 0;
  // After the disk grew the item's partition: re-reads the table and gives
  // the partition's new length when it is to be taken.
  virtual uint32_t FindGrownLength(CTablePartItem* item, uint64_t current, bool* found,
                                   uint64_t* grown) = 0;
  // Whether a partition of the request's kind may be made in the free block.
  virtual uint32_t AdmitCreation(CTablePartItem* freeItem,
                                 const FDISK_CREATE_VOLUME_BASIC* request) = 0;
  // The request's offset into a free block, rounded to shift bytes: how
  // far the new partition's start moves and how long a free block is left
  // in front of it (0: the gap belongs to no item).
  virtual void SplitOffset(uint64_t shift, uint64_t* startShift, uint64_t* leading) const = 0;
  // Where a new partition of this kind may start at the earliest.
  virtual uint64_t CreationStart(CTablePartItem* freeItem, uint32_t volumeType,
                                 uint64_t start) const = 0;
  // The end of a new partition of size bytes from start, rounded.
  virtual uint64_t CreationEnd(uint64_t start, uint64_t size) const = 0;
  // 87 when the table cannot hold a new partition of this extent.
  virtual uint32_t CheckCreatedExtent(uint64_t start, uint64_t length) const;
  // Turns the free item into the new partition; nothing changes on failure.
  virtual uint32_t MakePartition(CTablePartItem* freeItem, uint32_t volumeType, uint64_t start,
                                 uint64_t length) = 0;
  // Turns a deleted partition into a free block in place.
  virtual void MakeFree(CTablePartItem* item) = 0;
  // A new free block, in no list yet, at the level of like.
  virtual CTablePartItem* NewFreeBlock(const CTablePartItem* like, uint64_t start,
                                       uint64_t length) = 0;

  // Hooks of the control codes.
  virtual uint32_t InfoSize() const = 0;
  virtual void FillInfo(FDISK_ITEM* info) const = 0;
  // Code 257 after the children are released: read the table, build anew.
  virtual uint32_t Rebuild() = 0;
  // The codes only the style answers.
  virtual uint32_t StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                              uint32_t outSize, uint32_t* returned) = 0;

  const TableStyle& m_style;
  CDiskRWBlock* m_disk;
  uint32_t m_diskIndex;
  DISK_INFORMATION m_info;
  uint8_t m_sectorShift;
  uint32_t m_cylinderBytes;
  uint32_t m_trackBytes;

 private:
  uint32_t DiskIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                     uint32_t* returned);
};

}  // namespace FDISK
