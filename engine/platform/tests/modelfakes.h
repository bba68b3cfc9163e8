// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-ins for the disk model as the disk layer sees it (CDiskBase,
// CPartitionBase): a disk with a parameter record that refuses direct
// transfers and counts them, and a partition whose answers the test sets.
// The model's own answers are tested with the model (engine/stub1).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/diskbase.h"
#include "engine/base/partbase.h"
#include "engine/platform/disks/dprms.h"
#include "mirel/errorcodes.h"

namespace modelfake {

// Gives tests a disk and a partition made of plain public fields: the test fills the fields, and
// the overrides either answer from them or return fixed values. Disk takes its sector size, its
// size and its virtual flag from one parameter record, so the getters and GetDiskParams agree with
// each other. Partition takes its extent from first and last, and its mount answers from
// mountPath. The two are linked only by the partition's disk pointer, which the test sets itself;
// the disk reports no partitions, so a walk that starts at the disk finds nothing.
class Disk : public CDiskBase {
 public:
  dprms_ params{};
  uint32_t number = 0;
  int directReads = 0;
  int directWrites = 0;

  uint32_t GetDiskNumber() const override { return number; }
  uint32_t GetMbrID() override { return 0; }
  // A record left at zero still gives 512, so a caller that divides by the sector size works with
  // a default-built disk.
  uint32_t GetSectorSize() const override { return params.blockSize ? params.blockSize : 512; }
  uint64_t GetSize() const override { return params.sectors; }
  uint64_t GetCHSSize(bool) const override { return 0; }
  uint64_t GetCylinders() const override { return 0; }
  uint32_t GetHeads() const override { return 0; }
  uint32_t GetTrackSize() const override { return 0; }
  uint64_t GetCylinder(uint64_t) const override { return 0; }
  uint8_t GetSide(uint64_t) const override { return 0; }
  uint8_t GetSector(uint64_t) const override { return 0; }
  void GetDiskParams(dprms_* out) const override {
    if (out) *out = params;
  }
  bool IsMBR() const override { return true; }
  bool IsGPT() const override { return false; }
  bool IsAPT() const override { return false; }
  bool IsDynamic() const override { return false; }
  bool IsLvm() const override { return false; }
  bool IsRetained() const override { return false; }
  bool IsRemovable() const override { return false; }
  bool IsHotplug() const override { return false; }
  bool IsOnline() const override { return true; }
  bool IsVHD() const override { return (params.flags & DPRM_FLAG_VIRTUAL) != 0; }
  // The count goes up before the failure is returned, so a test can tell a transfer that was tried
  // and refused from one that was never tried. The buffer is left untouched.
  JRV_STATUS DirectRead(uint64_t, uint32_t, void*) override {
    ++directReads;
    return JRV_E_DISK_IO;
  }
  JRV_STATUS DirectWrite(uint64_t, uint32_t, const void*) override {
    ++directWrites;
    return JRV_E_DISK_IO;
  }
  CPartitionBase* GetFirstPartition() override { return nullptr; }
  CPartitionBase* GetOver2TbRemainderPartition() override { return nullptr; }
  CPartitionBase* GetPrimaryPartByNumber(uint32_t) override { return nullptr; }
  CPartitionBase* GetLogicalPartByNumber(uint32_t) override { return nullptr; }
  CPartitionBase* GetPartByStart(uint64_t) override { return nullptr; }

 protected:
  CPartitionBase* PartitionAfter(CPartitionBase*) override { return nullptr; }
};

class Partition : public CPartitionBase {
 public:
  explicit Partition(uint32_t type = OBJ_TYPE_BASIC_VOLUME) : CPartitionBase(type) {}

  // Not owned. DiskOfPartition hands it out as it is, so it stays null until the test sets it.
  CDiskBase* disk = nullptr;
  uint64_t first = 0;
  // The last sector belongs to the partition. With first 2048 and last 4095, GetEndEx gives 4096
  // and GetSize gives 2048.
  uint64_t last = 0;
  std::string mountPath;         // empty: not mounted by the system
  uint64_t maxFileSize = ~0ull;  // no limit
  int lockEnable = 0;            // the lock-enable counter

  uint32_t GetDiskNumber() override { return 0; }
  uint32_t GetPartRelativeNumber() override { return 0; }
  uint32_t GetPartNumber() override { return 0; }
  uint64_t GetStart() override { return first; }
  uint64_t GetEnd() override { return last; }
  uint64_t GetEndEx() override { return last + 1; }
  // The default fields, both 0, describe a partition of one sector and not an empty one. With last
  // below first the unsigned result wraps, except that last == first - 1 gives 0.
  uint64_t GetSize() override { return last - first + 1; }
  uint64_t GetFSSize() override { return GetSize(); }
  uint64_t GetUsedSize() override { return 0; }
  uint64_t GetCylinder(uint64_t) override { return 0; }
  uint8_t GetSide(uint64_t) override { return 0; }
  uint8_t GetSector(uint64_t) override { return 0; }
  uint8_t GetType() override { return 0x07; }
  uint8_t GetSlotNumber() override { return PART_NO_SLOT; }
  uint32_t GetClusterSize() override { return 0; }
  uint32_t GetFSType() override { return 0; }
  const char* GetLogFsName() override { return "      "; }
  const char* GetLabel() override { return ""; }
  uint16_t GetLetter() override { return 0; }
  uint64_t GetMaxFileSizeBytes() override { return maxFileSize; }
  // A null buffer only asks whether the partition is mounted. Otherwise the buffer must hold the
  // path, a possible extra slash and the terminator, since no size is passed. When not mounted, an
  // empty string is written and false returned.
  bool GetMountPathByPart(char* buffer, get_path_by_part_mode mode) override {
    const bool mounted = !mountPath.empty();
    if (!buffer) return mounted;
    std::string path = mountPath;
    // The mounted check must come first, because back() on an empty string is undefined. With
    // PATH_WITH_SLASH "/mnt/a" becomes "/mnt/a/", while "/" stays as it is.
    if (mounted && mode == PATH_WITH_SLASH && path.back() != '/') path += '/';
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return mounted;
  }
  bool IsPrimary() override { return true; }
  bool IsExtended() override { return false; }
  bool IsFreeSpace() override { return false; }
  bool IsFormatted() override { return true; }
  bool IsNTFS() override { return false; }
  bool IsFAT() override { return false; }
  bool IsBootable() override { return false; }
  bool IsHidden() override { return false; }
  // As the model answers for a partition that is never frozen: writers go
  // through the file-system library unless the system mounted it.
  bool IsOmvlRequired(int, int forWrite) override { return !forWrite || mountPath.empty(); }
  // Both calls return the new count. Nothing stops it at zero, so an unmatched DisableLock shows
  // up as -1.
  int EnableLock() override { return ++lockEnable; }
  int DisableLock() override { return --lockEnable; }
  OMVL::CRWBlock* GetVolumeRWBlock(uint32_t) override { return nullptr; }
  OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan&) override { return nullptr; }
  void ReleaseVolumeRWBlock() override {}

 protected:
  CDiskBase* DiskOfPartition() override { return disk; }
  CPartitionBase* LogicalAfter(CPartitionBase*) override { return nullptr; }
};

}  // namespace modelfake
