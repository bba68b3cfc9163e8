// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: one slot of a disk in the model: an allocated partition, a
// free block, the extended partition of an MBR disk, a logical partition
// inside it, or a dynamic volume. The concrete kinds (basic volume,
// dynamic volume, extended partition) derive from it; this class holds
// what every kind shares.
//
// Positions are absolute sectors of the disk, the last one inclusive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/container.h"
#include "engine/base/partbase.h"
#include "engine/platform/disks/dprms.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

class CDisk;
class CComputer;
class CExtendedPartition;
struct _PARTITION_INFO;
namespace OMVL {
class CRWBlock;
}
namespace FDISK {
class CVolumeRWBlock;
}

// Flags byte of tag_Partition.
enum : uint8_t {
  PART_FLAG_FREE = 0x01,
  PART_FLAG_PRIMARY = 0x02,   // in the primary area, not inside the extended partition
  PART_FLAG_BOOTABLE = 0x04,  // MBR boot indicator, or the EFI system partition on GPT
  PART_FLAG_ERROR = 0x08,     // the entry is unreadable or inconsistent
  PART_FLAG_EBIOS = 0x10,
  PART_SLOT_SHIFT = 5,        // bits 5-7: MBR slot 0-3, or PART_NO_SLOT
};

// File-system type codes of the partition information.
enum : uint8_t {
  FS_FAT16 = 0,
  FS_FAT12 = 1,
  FS_FAT32 = 2,
  FS_HPFS = 3,
  FS_NTFS = 4,
  FS_EXT2 = 5,
  FS_LSWAP = 6,
  FS_LSWAP2 = 7,
  FS_EXT3 = 8,
  FS_REISER = 9,
  FS_BACKUP_KIST = 22,
  FS_HFSPLUS = 23,
  FS_EXT4 = 24,
  FS_EXFAT = 25,
  FS_REFS = 26,
  FS_XFS = 27,
};

#pragma pack(push, 1)
// A partition's table parameters, as the disk and the extended partition
// hand them over when they make partitions. The neighbour links are the
// handle-table ids of the neighbouring partitions (0 for none), so the
// record keeps its 32-bit layout.
struct tag_Partition {
  uint8_t type;  // MBR type byte; 0 for a free block; 1 for a GPT partition
  le::U16 startCylinder;
  uint8_t startHead;
  uint8_t startSector;
  le::U16 endCylinder;
  uint8_t endHead;
  uint8_t endSector;
  le::U64 firstSector;
  le::U64 lastSector;
  uint8_t flags;  // PART_FLAG_* and the slot bits
  le::U32 next;
  le::U32 prev;
};
#pragma pack(pop)
static_assert(sizeof(tag_Partition) == 34);
static_assert(offsetof(tag_Partition, firstSector) == 9);
static_assert(offsetof(tag_Partition, flags) == 25);

// The file-system facts that the partition information record carries.
// Until that record is built they are set directly by whoever knows them.
struct PartFsFacts {
  uint8_t fsType = FS_FAT16;  // FS_*; meaningful only when formatted
  bool formatted = false;
  uint64_t fsSize = 0;        // sectors; 0 means "the partition's size"
  uint64_t usedSize = 0;      // sectors
  uint32_t clusterSize = 0;   // sectors per cluster, 0 when unknown
  uint32_t sysDrive = 0;      // platform partition code: disk x 256 + partition number
};

// Volume access flags of the RW-block loans.
enum : uint32_t {
  VOLACC_PLAIN = 0x00000001,
  VOLACC_VSS = 0x00000002,
  VOLACC_FREEZE = 0x00000004,
  VOLACC_READ_ONLY = 0x10000000,
  VOLACC_LOCKED = 0x20000000,  // the loan locked the partition; its release unlocks
};

// The engine's own type GUID of the hidden backup partition.
extern const _GUID twlbcGUID;

class CPartition : public CPartitionBase {
 public:
  explicit CPartition(uint32_t type);
  ~CPartition() override;

  JRV_STATUS GetID(ObjID_tag* id) override;
  bool IsPhysical() const override;
  bool IsLockEnable() override;

  // Binds the partition to a valid disk with the given table parameters
  // (null keeps the current ones). 0 or JRV_E_NO_SUCH_DISK.
  virtual JRV_STATUS Create(CDisk* disk, tag_Partition* params);

  // The neighbour in the same list: the disk's for a primary, the extended
  // partition's for a logical. Null after the last, and null with the last
  // error set when the partition has no disk or extended partition.
  virtual CPartition* GetNextPartition();
  virtual CPartition* GetPrevPartition();

  // Not supported until the partition information record exists:
  // JRV_E_NOT_SUPPORTED.
  virtual JRV_STATUS GetInfo(_PARTITION_INFO* info, int, int, int);
  // Loans of the partition's volume RW block, shared by every borrower of
  // the same access kind (VOLACC_*). Each successful loan is ended by one
  // ReleaseVolumeRWBlock; the last one closes the block. Null with the last
  // error set when no block can be lent.
  OMVL::CRWBlock* GetVolumeRWBlock(uint32_t flags) override;
  // (readOnly, lock): the lock form locks the partition for the loan.
  OMVL::CRWBlock* GetVolumeRWBlock(int readOnly, int lock) override;
  void ReleaseVolumeRWBlock() override;
  virtual JRV_STATUS CreateVolumeRWBlock(uint32_t flags);
  uint32_t GetVolumeRWBlockRefsNumber() const {
    return static_cast<uint32_t>(m_rwBlockRefs.size());
  }
  void InformOMVL_PartRWBlock_Destroy();

  // Counted partition locks. The platform is asked only for a volume in use
  // (mounted or in a virtual disk image), which needs the information record.
  virtual JRV_STATUS Lock(int write, int force);
  virtual JRV_STATUS UnLock();
  virtual bool IsLockRequired(int, int inUse);
  bool IsLocked() const { return m_lockCount != 0; }
  // An HFS+ system volume that the settings let the engine freeze.
  bool IsFreezeFsSupported();

  virtual JRV_STATUS GetParams(tag_Partition* params);
  virtual JRV_STATUS SetParams(tag_Partition* params);

  // Null with last error 0x11008 without a disk, 0x11009 for a dead disk.
  virtual CDisk* GetDisk();
  virtual CComputer* GetComputer();

  bool IsFreeSpace() override { return (m_params.flags & PART_FLAG_FREE) != 0; }
  bool IsPrimary() override { return (m_params.flags & PART_FLAG_PRIMARY) != 0; }
  bool IsBootable() override { return (m_params.flags & PART_FLAG_BOOTABLE) != 0; }
  virtual bool IsError() { return (m_params.flags & PART_FLAG_ERROR) != 0; }
  bool IsHidden() override;
  virtual bool IsHideEnable();
  bool IsExtended() override;
  // The partition has an entry in the MBR (on GPT: in the hybrid MBR).
  virtual bool IsRetained() { return GetSlotNumber() != PART_NO_SLOT; }
  bool IsFormatted() override { return m_fs.formatted; }
  virtual bool IsSystem();
  // Whether the mount path is known; the refresh from the platform comes
  // with the information record.
  virtual bool IsMounted(int refresh);
  bool IsOmvlRequired(int, int forWrite) override;
  virtual bool IsMBR();
  virtual bool IsGPT();
  virtual bool IsAPT();
  virtual bool IsVHD();
  virtual bool IsFreezed() { return m_frozen != 0; }
  virtual bool IsDynamic() { return false; }
  virtual bool IsLvm() { return false; }
  virtual bool IsBackupKist() { return m_backupKist != 0; }
  virtual bool IsNTFS() { return GetFSType() == FS_NTFS; }
  virtual bool IsHFS() { return GetFSType() == FS_HFSPLUS; }
  virtual bool IsFAT32() { return GetFSType() == FS_FAT32; }
  virtual bool IsFAT16() { return GetFSType() == FS_FAT16; }
  virtual bool IsFAT();
  virtual void MarkError(int on);

  uint64_t GetSize() override { return GetEnd() - GetStart() + 1; }
  uint64_t GetUsedSize() override;
  uint64_t GetFSSize() override;
  uint64_t GetStart() override { return m_params.firstSector; }
  uint64_t GetEnd() override { return m_params.lastSector; }
  uint64_t GetEndEx() override { return GetEnd() + 1; }
  uint8_t GetType() override { return m_params.type; }
  virtual uint8_t SetType(uint8_t type);
  uint32_t GetFSType() override { return m_fs.fsType; }
  const char* GetLabel() override { return m_label; }
  virtual void SetLabel(const char* label);
  // The drive letter's character code, or 256 when the platform has none.
  uint16_t GetLetter() override;
  uint8_t GetSlotNumber() override { return m_params.flags >> PART_SLOT_SHIFT; }
  virtual void SetSlotNumber(uint8_t slot);
  virtual uint32_t GetCylinderSize();
  uint32_t GetDiskNumber() override;
  virtual uint32_t GetDiskBIOSNumber();
  virtual uint32_t GetPartNumber();
  uint32_t GetPartRelativeNumber() override;
  virtual uint32_t GetVolumeNumber();
  uint32_t GetClusterSize() override { return m_fs.clusterSize; }
  uint64_t GetMaxFileSizeBytes() override;
  virtual uint32_t GetSectorSize();
  bool GetMountPathByPart(char* buffer, get_path_by_part_mode mode) override;
  virtual CPartition* GetPhysicalPartition() const { return m_physical; }
  virtual void SetPhysicalPartition(CPartition* part) { m_physical = part; }
  virtual JRV_STATUS SetVolumeGUID(const _GUID* guid);
  virtual const _GUID* GetVolumeGUID() { return &m_volumeGuid; }
  virtual JRV_STATUS SetVolumeTypeGUID(const _GUID* guid);
  virtual const _GUID* GetVolumeTypeGUID() { return &m_volumeTypeGuid; }
  virtual uint64_t GetGPTAttributes() { return m_gptAttributes; }
  // 0x12002 unless the partition lies on a GPT disk.
  virtual JRV_STATUS SetGPTAttributes(uint64_t attributes);

  // The six-character name of the logs.
  const char* GetLogFsName() override;
  static const char* GetLogFsName(uint8_t fsType);

  // Raise or lower the lock-enable counter of the physical partition;
  // return the new value, 0 without a physical partition.
  int EnableLock() override;
  int DisableLock() override;

  // Hide forms of an MBR type byte.
  static uint8_t GetTypeHidden(uint8_t type);
  static uint8_t GetTypeUnHidden(uint8_t type);
  static bool IsHidden(uint8_t type) { return type != GetTypeUnHidden(type); }
  static bool IsBackupKist(CPartition* part);

  // Geometry of a sector of the partition's disk; 0 without a disk.
  uint64_t GetCylinder(uint64_t sector) override;
  uint8_t GetSide(uint64_t sector) override;
  uint8_t GetSector(uint64_t sector) override;

  // For a logical partition, the extended partition that holds it; an
  // extended partition names itself.
  CExtendedPartition* GetExtendedPartition() const { return m_extended; }
  void SetExtendedPartition(CExtendedPartition* ext) { m_extended = ext; }

  // Facts that later subsystems will fill from the platform and the
  // file-system library.
  void SetMountPath(const char* path);
  void SetFreezed(int frozen) { m_frozen = frozen ? 1 : 0; }
  void SetFsFacts(const PartFsFacts& facts) { m_fs = facts; }
  const PartFsFacts& GetFsFacts() const { return m_fs; }

 protected:
  CDiskBase* DiskOfPartition() override;
  CPartitionBase* LogicalAfter(CPartitionBase* after) override;

  uint32_t m_serialReceived = 0;
  uint32_t m_excludedFromCommit = 0;
  char m_label[259] = {};
  char m_mountPath[256] = {};
  PartFsFacts m_fs;
  tag_Partition m_params{};
  uint32_t m_lockCount = 0;
  int32_t m_partLockEnable = 0;  // lock-enable counter of this partition
  uint32_t m_frozen = 0;
  uint32_t m_checkNeeded = 1;
  uint32_t m_dirty = 0;
  uint32_t m_backupKist = 0;
  CDisk* m_disk = nullptr;
  dprms_ m_diskParams{};
  CExtendedPartition* m_extended = nullptr;
  _GUID m_volumeGuid{};
  _GUID m_volumeTypeGuid{};
  CPartition* m_physical = nullptr;
  uint64_t m_gptAttributes = 0;
  FDISK::CVolumeRWBlock* m_volumeRWBlock = nullptr;
  uint32_t m_volumeAccessFlags = 0;
  std::vector<uint32_t> m_rwBlockRefs;  // the flags of each loan, in loan order
  uint32_t m_lockedForWrite = 0;

 private:
  // Tells the volume manager, destroys the block and thaws its freeze.
  void CloseVolumeRWBlock();
};
