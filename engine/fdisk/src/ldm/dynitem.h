// SPDX-License-Identifier: GPL-2.0-or-later
// Windows dynamic-disk groups in the partition tree: group → volumes →
// plexes → component partitions → the dynamic disk that holds each. The
// items hold no data of their own; they point into the group's object
// model and answer through the access functions.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/src/items/item.h"
#include "engine/fdisk/src/ldm/ldmapi.h"

namespace FDISK {

class CLdmDataBase;
class CLdmVolume;
class CLdmPlex;
class CLdmPartition;
class CLdmDisk;

#pragma pack(push, 1)
// The payload of a dynamic disk's FDISK_ITEM.
struct DYN_DISK_RECORD {
  DISK_INFORMATION Disk;  // zero when the disk is not connected
  LDM_DISK_INFO Ldm;
};
#pragma pack(pop)
static_assert(sizeof(DYN_DISK_RECORD) == 284);
static_assert(offsetof(DYN_DISK_RECORD, Ldm) == 148);

// Bytes an item's information takes (the kind and its record).
inline constexpr uint32_t kDynGroupInfoSize = 4 + sizeof(LDM_GROUP_INFO);
inline constexpr uint32_t kDynVolumeInfoSize = 4 + sizeof(LDM_VOLUME_INFO);
inline constexpr uint32_t kDynPlexInfoSize = 4 + sizeof(LDM_PLEX_INFO);
inline constexpr uint32_t kDynPartInfoSize = 4 + sizeof(LDM_PART_INFO);
inline constexpr uint32_t kDynDiskInfoSize = 4 + sizeof(DYN_DISK_RECORD);

class CDynGroupItem final : public CItem {
 public:
  CDynGroupItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t Init(CLdmDataBase* db);
  uint32_t BuildTree();
  // Ends the item and what it holds, whatever its count.
  void Drop();

 private:
  CLdmDataBase* m_db;
  LDM_GROUP_INFO m_info;
};

class CDynVolumeItem final : public CItem {
 public:
  CDynVolumeItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);
  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t Init(CLdmVolume* volume);
  uint32_t BuildTree();
  void Drop();

 private:
  uint32_t Resize(const void* in, uint32_t inSize, void* out, uint32_t outSize, bool test,
                  uint32_t* returned);
  uint32_t Extents(void* out, uint32_t outSize, uint32_t* returned);
  uint32_t MapSectors(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* returned);

  CLdmVolume* m_volume;
  LDM_VOLUME_INFO m_info;
};

class CDynPlexItem final : public CItem {
 public:
  CDynPlexItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t Init(CLdmPlex* plex);
  uint32_t BuildTree();
  void Drop();

 private:
  CLdmPlex* m_plex;
};

class CDynPartItem final : public CItem {
 public:
  CDynPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);
  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  uint32_t Init(CLdmPartition* partition);
  uint32_t BuildTree();
  void Drop();

 private:
  CLdmPartition* m_partition;
};

class CDynDiskItem final : public CItem {
 public:
  CDynDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager);
  uint32_t CreateRWBlock(CVolumeRWBlock** block, bool readOnly) override;
  uint32_t IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                 uint32_t* returned) override;
  uint32_t GetInfo(FDISK_ITEM* info) override;
  CDiskRWBlock* GetDiskRWBlock() override { return m_rw; }
  uint32_t Init(CLdmDisk* disk);
  // The disk holds no volume component.
  bool IsFree();
  void Drop();

  const DYN_DISK_RECORD& Record() const { return m_record; }
  uint32_t SectorShift() const { return m_sectorShift; }

 private:
  CLdmDisk* m_disk;
  CDiskRWBlock* m_rw;
  uint32_t m_index;
  DYN_DISK_RECORD m_record;
  uint32_t m_sectorShift;
};

}  // namespace FDISK
