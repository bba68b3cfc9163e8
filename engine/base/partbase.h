// SPDX-License-Identifier: GPL-2.0-or-later
// A partition as the layers below the disk model see it: the facts that
// the logs print, the lock-enable counter, and the loan of the partition's
// volume RW block. The engine's partition object (CPartition, engine/stub1)
// derives from it; the foundation and the disk layer name only this class,
// so they never include the model.
#pragma once
#include <cstdint>

#include "engine/base/container.h"

class CDiskBase;

// The slot number of a partition without an MBR slot.
inline constexpr uint8_t PART_NO_SLOT = 7;
namespace OMVL {
class CRWBlock;
}

// The convenient loan of a partition's volume RW block
// (GetVolumeRWBlock(const RWBlockLoan&)).
struct RWBlockLoan {
  bool readOnly = false;  // lent for reading only
  bool lock = false;      // the partition is locked for the loan (for writing unless readOnly)
};

class CPartitionBase : public CContainer {
 public:
  enum get_path_by_part_mode : int {
    PATH_AS_IS = 0,
    PATH_WITH_SLASH = 1,     // ends in "/"
    PATH_WITHOUT_SLASH = 2,  // a trailing "/" removed
  };

  // A live object of one of the partition types; the static form also
  // accepts null.
  bool Valid() const { return CBaseObj::Valid() && IsPartObj(); }
  static bool Valid(const CPartitionBase* part) { return part && part->Valid(); }

  // The disk that holds the partition, or null (the last error is then set).
  CDiskBase* GetDisk() { return DiskOfPartition(); }
  // The logical partitions of the extended partition that this partition
  // records, or that it is itself: the first for null, null after the last.
  CPartitionBase* GetLogicalPartition(CPartitionBase* after) { return LogicalAfter(after); }

  virtual uint32_t GetDiskNumber() = 0;
  virtual uint32_t GetPartRelativeNumber() = 0;
  // The partition's number on its disk as the logs name it.
  virtual uint32_t GetPartNumber() = 0;
  // Sectors of the partition object's disk.
  virtual uint64_t GetStart() = 0;
  virtual uint64_t GetEnd() = 0;
  virtual uint64_t GetEndEx() = 0;  // the sector after the last
  virtual uint64_t GetSize() = 0;
  virtual uint64_t GetFSSize() = 0;
  virtual uint64_t GetUsedSize() = 0;
  virtual uint64_t GetCylinder(uint64_t sector) = 0;
  virtual uint8_t GetSide(uint64_t sector) = 0;
  virtual uint8_t GetSector(uint64_t sector) = 0;

  virtual uint8_t GetType() = 0;        // the MBR type byte, 0 when none
  virtual uint8_t GetSlotNumber() = 0;  // PART_NO_SLOT without a slot
  virtual uint32_t GetClusterSize() = 0;
  virtual uint32_t GetFSType() = 0;
  virtual const char* GetLogFsName() = 0;  // six characters
  virtual const char* GetLabel() = 0;
  virtual uint16_t GetLetter() = 0;  // 0 when none
  virtual uint64_t GetMaxFileSizeBytes() = 0;
  virtual bool GetMountPathByPart(char* buffer, get_path_by_part_mode mode) = 0;

  virtual bool IsPrimary() = 0;
  virtual bool IsExtended() = 0;
  virtual bool IsFreeSpace() = 0;
  virtual bool IsFormatted() = 0;
  // An NTFS file system; a formatted FAT file system of any width.
  virtual bool IsNTFS() = 0;
  virtual bool IsFAT() = 0;
  virtual bool IsBootable() = 0;
  virtual bool IsHidden() = 0;
  virtual bool IsOmvlRequired(int, int forWrite) = 0;

  // The lock-enable counter: raised for as long as writers need the
  // partition kept from other use. Return the new value.
  virtual int EnableLock() = 0;
  virtual int DisableLock() = 0;

  // Loans of the volume RW block; every successful loan ends with exactly
  // one ReleaseVolumeRWBlock. Null on failure, with the last error set.
  virtual OMVL::CRWBlock* GetVolumeRWBlock(uint32_t flags) = 0;
  virtual OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan& loan) = 0;
  virtual void ReleaseVolumeRWBlock() = 0;

 protected:
  explicit CPartitionBase(uint32_t type) : CContainer(type) {}

  virtual CDiskBase* DiskOfPartition() = 0;
  virtual CPartitionBase* LogicalAfter(CPartitionBase* after) = 0;
};
