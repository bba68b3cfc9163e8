// SPDX-License-Identifier: GPL-2.0-or-later
// A disk as the layers below the disk model see it: its numbers and kind,
// its geometry, its parameter record, its partitions, and the direct
// transfers of a disk held in a virtual image. The engine's disk object
// (CDisk, engine/stub1) derives from it.
#pragma once
#include <cstdint>

#include "engine/base/container.h"
#include "engine/base/partbase.h"

struct dprms_;

class CDiskBase : public CContainer {
 public:
  bool Valid() const { return CBaseObj::Valid() && IsDiskObj(); }
  static bool Valid(const CDiskBase* disk) { return disk && disk->Valid(); }

  virtual uint32_t GetDiskNumber() const = 0;
  virtual uint32_t GetMbrID() = 0;
  virtual uint32_t GetSectorSize() const = 0;
  virtual uint64_t GetSize() const = 0;  // sectors
  virtual uint64_t GetCHSSize(bool physical) const = 0;
  virtual uint64_t GetCylinders() const = 0;
  virtual uint32_t GetHeads() const = 0;
  virtual uint32_t GetTrackSize() const = 0;
  virtual uint64_t GetCylinder(uint64_t sector) const = 0;
  virtual uint8_t GetSide(uint64_t sector) const = 0;
  virtual uint8_t GetSector(uint64_t sector) const = 0;
  // Copies the disk's parameter record (engine/platform/dprms.h).
  virtual void GetDiskParams(dprms_* params) const = 0;

  virtual bool IsMBR() const = 0;
  virtual bool IsGPT() const = 0;
  virtual bool IsAPT() const = 0;
  virtual bool IsDynamic() const = 0;
  virtual bool IsLvm() const = 0;
  virtual bool IsRetained() const = 0;
  virtual bool IsRemovable() const = 0;
  virtual bool IsHotplug() const = 0;
  virtual bool IsOnline() const = 0;
  virtual bool IsVHD() const = 0;  // held in a virtual image: use DirectRead and DirectWrite

  virtual JRV_STATUS DirectRead(uint64_t first, uint32_t count, void* buffer) = 0;
  virtual JRV_STATUS DirectWrite(uint64_t first, uint32_t count, const void* buffer) = 0;

  // The partitions in disk order: the first, the one after a partition
  // (null after the last).
  virtual CPartitionBase* GetFirstPartition() = 0;
  CPartitionBase* GetNextPartition(CPartitionBase* part) { return PartitionAfter(part); }
  virtual CPartitionBase* GetOver2TbRemainderPartition() = 0;
  virtual CPartitionBase* GetPrimaryPartByNumber(uint32_t number) = 0;
  virtual CPartitionBase* GetLogicalPartByNumber(uint32_t number) = 0;
  virtual CPartitionBase* GetPartByStart(uint64_t start) = 0;

 protected:
  CDiskBase() : CContainer(OBJ_TYPE_DISK) {}

  virtual CPartitionBase* PartitionAfter(CPartitionBase* part) = 0;
};
