// SPDX-License-Identifier: GPL-2.0-or-later
// A partition or a free block of a partitioned disk, whatever its table
// style: its extent, its window on the disk and the control codes 256 to
// 276, which every style answers alike. The table work is its disk item's
// (CTableDiskItem); the few answers that differ are hooks of the style.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/src/items/item.h"

namespace FDISK {

class CTableDiskItem;

class CTablePartItem : public CItem {
 public:
  CTablePartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);

  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override;

  // The extent and kind of the item, read from the style's record.
  virtual uint64_t Start() const = 0;
  virtual uint64_t Length() const = 0;
  uint64_t End() const { return Start() + Length(); }
  virtual bool IsFree() const = 0;
  virtual uint32_t Number() const = 0;
  virtual void SetExtent(uint64_t start, uint64_t length) = 0;
  // A table edit keeps the record aside first and puts it back when the
  // write fails, so that the tree stays as the disk is.
  virtual void SaveRecord() = 0;
  virtual void RestoreRecord() = 0;
  // The record as a style-independent entry.
  virtual void GetRecordEx(PARTITION_INFORMATION_EX* entry) const = 0;

  CTablePartItem* PrevPart() { return static_cast<CTablePartItem*>(GetPrev()); }
  CTablePartItem* NextPart() { return static_cast<CTablePartItem*>(GetNext()); }

 protected:
  // The disk item that does the table work; null without one.
  virtual CTableDiskItem* TableDisk() = 0;
  virtual uint32_t InfoSize() const = 0;
  virtual void FillInfo(FDISK_ITEM* info) const = 0;
  // Writing through the item's window is refused.
  virtual bool IsLocked() const { return false; }
  // Code 273.
  virtual bool CanDelete() = 0;
  // Code 257: the item's children are released; a style may build anew.
  virtual uint32_t Refresh();
  // Codes only the style answers; 87 by default.
  virtual uint32_t StyleIoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                              uint32_t outSize, uint32_t* returned);

 private:
  uint32_t PartIoCtl(CTableDiskItem* disk, uint32_t code, const void* in, uint32_t inSize,
                     void* out, uint32_t outSize, uint32_t* returned);
};

// The record-keeping half of a partition item over a layout record of type
// R (one with StartingOffset, PartitionLength and PartitionNumber).
template <class R>
class CTableRecordItem : public CTablePartItem {
 public:
  using CTablePartItem::CTablePartItem;

  uint64_t Start() const override { return m_record.StartingOffset; }
  uint64_t Length() const override { return m_record.PartitionLength; }
  uint32_t Number() const override { return m_record.PartitionNumber; }
  void SetExtent(uint64_t start, uint64_t length) override {
    m_record.StartingOffset = start;
    m_record.PartitionLength = length;
  }
  void SaveRecord() override { std::memcpy(&m_saved, &m_record, sizeof m_saved); }
  void RestoreRecord() override { std::memcpy(&m_record, &m_saved, sizeof m_record); }

  R& Record() { return m_record; }
  const R& Record() const { return m_record; }

 protected:
  R m_record;
  R m_saved;
};

}  // namespace FDISK
