// SPDX-License-Identifier: GPL-2.0-or-later
// LVM2 volume groups in the partition tree: group → its visible logical
// volumes, then its free runs of extents; volume → segments; segment →
// the runs (or, for mirrors, the leg volumes) it is made of; run → the
// disk-side physical volume. The records are binding: the disk model reads
// them from the item information.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/src/items/item.h"
#include "prim/byteorder.h"

namespace FDISK {

// Lays out the packed records that describe LVM2 objects and the tree items that stand for them.
// Each item class holds a plain pointer to the reader's object of its level. Group, volume and
// segment items declare BuildTree, the run and disk items Init; the volume and disk items also
// override CreateRWBlock. Volumes, segments and runs belong to the loaded group and not to the
// items, so an item must not use its pointer once the group is gone.
class CLvmVg;
class CLvmLv;
class CLvmLe;
class CLvmPe;
class CLvmDev;

#pragma pack(push, 1)
// Byte packing makes the layout the plain sum of its fields, here 4 + 32 + 40 = 76. Adding,
// resizing or reordering a field moves the bytes for whoever reads the record.
struct LVM_GROUP_INFORMATION {
  le::U32 Status;
  char Name[32];
  char Id[40];
};
// Id comes before Name here, the other way round from the group record, so the two cannot share
// offsets.
struct LVM_VOLUME_INFORMATION {
  le::U64 Size;  // bytes
  le::U32 Status;
  char Id[40];  // the volume's part of its identifier
  char Name[32];
};
struct LVM_LV_SEGMENT_INFORMATION {
  le::U32 Type;
  le::U32 StartExtent;
  le::U32 ExtentCount;
  le::U32 StripeSize;  // sectors
};
// The two 64-bit fields come first, which puts DiskIndex at 8 + 8 = 16, the offset asserted below.
struct LVM_PE_SEGMENT_INFORMATION {
  le::U64 FirstSector;  // 512-byte sectors from the start of the disk
  le::U64 Sectors;
  le::U32 DiskIndex;
  le::U32 FirstExtent;
  le::U32 ExtentCount;
  char PvId[40];
  char PvName[32];
};
// PvStart and PvSize count the disk's own sectors, while FirstSector in the run record counts
// 512-byte ones. On a disk with 4096-byte sectors a position of 1 MiB is 256 here and 2048 there.
struct LVM_DISK_RECORD {
  DISK_INFORMATION Disk;
  le::U64 PvStart;  // disk sectors
  le::U64 PvSize;   // disk sectors
  le::U32 DiskIndex;
  le::U32 Gpt;
  char PvId[40];
};
#pragma pack(pop)

static_assert(sizeof(LVM_GROUP_INFORMATION) == 76);
static_assert(sizeof(LVM_VOLUME_INFORMATION) == 84);
static_assert(sizeof(LVM_LV_SEGMENT_INFORMATION) == 16);
static_assert(sizeof(LVM_PE_SEGMENT_INFORMATION) == 100);
static_assert(offsetof(LVM_PE_SEGMENT_INFORMATION, DiskIndex) == 16);
// PvStart to PvId take 8 + 8 + 4 + 4 + 40 = 64 bytes, which leaves 148 for DISK_INFORMATION. A
// change of size in that struct therefore stops the build here.
static_assert(sizeof(LVM_DISK_RECORD) == 212);

// Each of these sizes is the record plus four bytes, 80 for a group and 216 for a disk, and
// follows the struct through sizeof.
inline constexpr uint32_t kLvmGroupInfoSize = 4 + sizeof(LVM_GROUP_INFORMATION);
inline constexpr uint32_t kLvmVolumeInfoSize = 4 + sizeof(LVM_VOLUME_INFORMATION);
inline constexpr uint32_t kLvmSegmentInfoSize = 4 + sizeof(LVM_LV_SEGMENT_INFORMATION);
inline constexpr uint32_t kLvmRunInfoSize = 4 + sizeof(LVM_PE_SEGMENT_INFORMATION);
inline constexpr uint32_t kLvmDiskInfoSize = 4 + sizeof(LVM_DISK_RECORD);

class CLvmGroupItem final : public CItem {
 public:
  CLvmGroupItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmVg* vg);
  ~CLvmGroupItem() override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t BuildTree();
  void Drop();

  OMVL::list_head m_link;  // self-linked while no one lists the item
  CLvmVg* m_vg;
};

class CLvmLvItem final : public CItem {
 public:
  CLvmLvItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmLv* lv);
  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t BuildTree();
  void Drop();
  CLvmLv* Volume() const { return m_lv; }

 private:
  uint32_t Extents(void* out, uint32_t outSize, uint32_t* returned);
  uint32_t MapSectors(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned);
  CLvmLv* m_lv;
};

class CLvmLeItem final : public CItem {
 public:
  CLvmLeItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmLe* segment);
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t BuildTree();
  void Drop();

 private:
  // Deleted with its own volume, or earlier with a volume that lists the segment among its users.
  CLvmLe* m_segment;
};

class CLvmPeItem final : public CItem {
 public:
  CLvmPeItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmPe* run);
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t Init();
  void Drop();

 private:
  CLvmPe* m_run;
};

class CLvmDiskItem final : public CItem {
 public:
  CLvmDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmDev* dev);
  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override { return m_rw; }
  uint32_t Init();
  void Drop();

 private:
  CDiskRWBlock* m_rw;
  CLvmDev* m_dev;
  LVM_DISK_RECORD m_record;
  uint8_t m_sectorShift;
};

}  // namespace FDISK
