// SPDX-License-Identifier: GPL-2.0-or-later
// CBasicVolume: the partition object of every ordinary partition and free
// block: primaries and free blocks of MBR, GPT and Apple-map disks, and the
// logical partitions and free blocks inside an MBR extended partition.
#pragma once
#include "engine/stub1/model/part/part.h"

class CBasicVolume : public CPartition {
 public:
  JRV_STATUS Wipe(_WIPEPARAMS* params) override { return WipeByRequest(params); }
  JRV_STATUS Wipe(_WIPE_PARAMETERS* params) override { return WipeByRequest(params); }
  using CPartition::Wipe;
  CBasicVolume();
  ~CBasicVolume() override = default;

  // A live object of a partition kind (6, 7 or 8).
  bool Valid() const;
  static bool Valid(const CBasicVolume* part) { return part && part->Valid(); }

  using CPartition::Create;
  using CPartition::CreateCopy;
  using CPartition::InitFDiskData;
  // On a dynamic disk a basic partition must lie outside the dynamic area.
  JRV_STATUS Create(CDisk* disk, tag_Partition* params) override;
  JRV_STATUS CreateCopy(CDisk* disk, CPartition* source) override;
  JRV_STATUS InitFileSystemData() override;
  // The MBR type byte and GPT type GUID from the file system (partbas_typeid.cpp).
  JRV_STATUS CorrectPartIDByFSType() override;
  // Formats with the request's FSType, label and cluster size
  // (partbas_format.cpp): recorded, the model only; applied, on disk.
  JRV_STATUS Format(_PARTITION_INFO* request, uint8_t versionClass, int quick, int confirm) override;
  // The logical forms: bound to the extended partition and its disk.
  virtual JRV_STATUS Create(CExtendedPartition* ext, tag_Partition* params);
  virtual JRV_STATUS InitFDiskData(CExtendedPartition* ext, FDISK::IFDiskItem* item,
                                   const FDISK::MBR_PART_INFORMATION& entry);
  virtual JRV_STATUS CreateCopy(CExtendedPartition* ext, CPartition* source);

 private:
  // The passes of Format.
  JRV_STATUS RecordFormat(_PARTITION_INFO* request, int confirm);
  JRV_STATUS ApplyFormat(_PARTITION_INFO* request, uint8_t versionClass, int quick);
  void ApplyBootAndHidden(const _PARTITION_INFO* request, CDisk* disk);
};
