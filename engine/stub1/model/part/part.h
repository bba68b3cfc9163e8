// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: one slot of a disk in the model: an allocated partition, a
// free block, the extended partition of an MBR disk, a logical partition
// inside it, or a dynamic volume. The concrete kinds (basic volume,
// dynamic volume, extended partition) derive from it; this class holds
// what every kind shares: the table parameters, the cached information
// record, the file-system object, the locks and the volume access.
//
// Positions are absolute sectors of the disk, the last one inclusive.
// The class is built up over several files, one concern each (part*.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/fscodes.h"
#include "engine/api/gpttypes.h"
#include "engine/base/container.h"
#include "engine/base/partbase.h"
#include "engine/fdisk/layout.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/model/part/gptname.h"
#include "prim/byteorder.h"
#include "prim/guid.h"
#include "prim/ptrslist.h"

class CDisk;
class CComputer;
class CExtendedPartition;
class CFileSystem;
class CJrvRestartSaver;
struct _PROGRESS_RW_STATISTIC;
struct _GET_ARCHIVE_INFO;
struct _MOUNT_PARAMS;
struct MaskItem;
class COmvlLogFile;
struct _NetCredentials;
struct _STUB_FILE_INFO;
class CStubMan;
namespace OMVL {
class CRWBlock;
class COMVL;
class CFileSystem;
}  // namespace OMVL
namespace polder {
struct imgref_;
}  // namespace polder
namespace FDISK {
class CVolumeRWBlock;
class IFDiskItem;
}  // namespace FDISK

// The 16-byte MBR and extended-boot-record table entry.
using t_PartitionInfo = FDISK::MbrPartitionEntry;

// Flags byte of tag_Partition.
enum : uint8_t {
  PART_FLAG_FREE = 0x01,
  PART_FLAG_PRIMARY = 0x02,   // in the primary area, not inside the extended partition
  PART_FLAG_BOOTABLE = 0x04,  // MBR boot indicator, or the EFI system partition on GPT
  PART_FLAG_ERROR = 0x08,     // the entry is unreadable or inconsistent
  PART_FLAG_EBIOS = 0x10,
  PART_SLOT_SHIFT = 5,  // bits 5-7: MBR slot 0-3, or PART_NO_SLOT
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

// The allowed actions of a disk or partition: four words of bits.
struct ACT_FLAGS {
  le::U32 word[4];
};
#pragma pack(pop)
static_assert(sizeof(tag_Partition) == 34);
static_assert(offsetof(tag_Partition, firstSector) == 9);
static_assert(offsetof(tag_Partition, flags) == 25);
static_assert(sizeof(ACT_FLAGS) == 16);

// Bits of the allowed actions, numbered within their word.
inline constexpr int ACT_W0_MOVE = 9,  // word 0: the partition can move
    ACT_W0_RESIZE = 16,                // word 0: the partition can be resized
    ACT_W1_REDISTRIBUTE = 19;          // word 1: it has a partner, and the partner and the
                                       // partitions between can be moved and resized

// The file-system facts of a model built by hand (tools and tests), which
// SetFsFacts puts into the information record in place of a file-system
// read.
struct PartFsFacts {
  uint8_t fsType = FS_FAT16;  // FS_*; meaningful only when formatted
  bool formatted = false;
  uint64_t fsSize = 0;       // sectors; 0 means "the partition's size"
  uint64_t usedSize = 0;     // sectors
  uint32_t clusterSize = 0;  // sectors per cluster, 0 when unknown
  uint32_t sysDrive = 0;     // platform partition code: disk x 256 + partition number
};

// What GetInfo adds to the record beyond the partition's own facts.
struct InfoOptions {
  bool windowsCheck = false;      // look for a Windows installation (the Windows word)
  bool redistribution = false;    // the allowed actions as the redistribution check asks
  bool reportBackupKist = false;  // the hidden backup partition's file system as FS_BACKUP_KIST
};

// The options of a resize, each a type of its own, so that no two can
// trade places in a call.
enum class ResizeOptionTestSurface : uint8_t { No, Yes };  // read-test the sectors grown into
enum class ResizeOptionChangeRegistry : uint8_t {
  No,
  Yes,  // correct Windows' records of the volume once it has its new extent
};
enum class ResizeOptionOpenProgress : uint8_t { No, Yes };  // the resize brackets its own progress
// The live methods work on a volume the running system keeps mounted, the
// offline one through the file-system library.
enum class ResizeOptionHotResize : uint8_t {
  OfflineOnly,
  LiveFirst,  // a live method where one is available, else offline
  LiveOnly,   // a mounted volume that must stay mounted
};
// An option of the resize from a condition: OptionIf<ResizeOptionTestSurface>(asked).
template <class Option>
constexpr Option OptionIf(bool on) {
  return on ? Option::Yes : Option::No;
}

// What FixFS does beyond checking the file system.
struct FixFsOptions {
  bool fixErrors = false;  // repair what the check finds
  bool checkBads = false;  // also read-test the clusters for bad sectors
  bool automatic = false;  // the engine's own check before a change, not one the user asked for
};

// How Format goes about it.
struct FormatOptions {
  bool surfaceTest = false;  // a full pass over the surface while formatting, not a quick format
  bool confirm = false;      // warn the user while the step is recorded
  // The table is left for the caller to commit: a partition made for a
  // copy is named on the disk only once its data is there.
  bool deferCommit = false;
};

// How far IsBackupKistBoot looks beyond the partition's own label.
struct BackupKistBootQuery {
  bool checkNeighbours = false;  // it must also follow the hidden backup partition
  bool askComputer = false;      // and no other boot partition may follow that one
};

// Where a new partition goes in its free block, and what is done to it
// (CDisk::CreatePartition, CExtendedPartition::CreatePartition).
// Where the blocks of a sector-by-sector backup count their start from.
enum class ArcBlockStart { partition, disk };

// How the file-system library restores an archived file system.
enum class ArcLibraryCopy { wholeFileSystem, fileByFile };

// How a partition archive is restored onto a partition.
struct ArcRestoreOptions {
  bool throughLibrary = false;  // the file-system library writes the archived file system
  ArcLibraryCopy libraryCopy = ArcLibraryCopy::wholeFileSystem;
  bool fixWindows = true;  // registry and boot corrections, the search for a bootable Windows
};

struct PartitionPlacement {
  bool correctEnd = false;    // move the end onto the disk's alignment
  bool atBlockStart = false;  // with no start given: at the block's start, else against its end
  bool clearBoot = false;     // clear the new partition's boot record while the step is applied
};

// What a partition lock asks for (CPartition::Lock).
struct LockOptions {
  bool write = false;  // claim the device for writing, not only count the lock
  bool force = false;  // take the volume from its other users when it is busy (not the system's)
};

// How a write lock treats a volume that others still use (LockToWrite):
// Plain asks the user what to do, Forced takes it from them at once
// (never the system volume).
enum class WriteLock : uint8_t { Plain, Forced };

// What IsLockRequired asks about a lock of the given kind.
struct LockQuery {
  bool write = false;  // a write lock; the answer is the same for a read lock
  // Asks more: whether the volume is also in use (mounted, or in a virtual
  // disk image), so that the platform must be asked for it.
  bool inUse = false;
};

// Whether LockUnLockVHD takes or gives back the partition's range.
enum class VhdRangeLock : uint8_t { Unlock, Lock };

// What a copy asks of the source's reading while it is in use
// (GetHotProcessingMode); the answer does not depend on it here.
struct HotModeQuery {
  bool allSectors = false;     // every sector is copied, not only the used ones
  bool resize = false;         // the copy is resized on the way
  bool snapshot = false;       // a snapshot may be used
  uint32_t hotBackupMode = 0;  // the request's hot-backup choice
};

// Volume access flags of the RW-block loans.
enum : uint32_t {
  VOLACC_PLAIN = 0x00000001,
  VOLACC_VSS = 0x00000002,
  VOLACC_FREEZE = 0x00000004,
  VOLACC_READ_ONLY = 0x10000000,
  VOLACC_LOCKED = 0x20000000,  // the loan locked the partition; its release unlocks
};

// Flags of CheckLock.
enum : uint32_t {
  CHECKLOCK_ALTERNATIVES = 0x01,  // a snapshot, hot backup or freeze may do instead
  CHECKLOCK_WRITE = 0x02,
  CHECKLOCK_ALWAYS = 0x08,  // even while locking is not enabled
  CHECKLOCK_HOT_BACKUP = 0x10,
  CHECKLOCK_SNAPSHOT = 0x20,
  CHECKLOCK_FREEZE = 0x40,
};

// The answers to the critical question asked when a volume cannot be
// locked for writing (CRITANS_CANNOT_LOCK).
enum : int32_t {
  LOCK_ANSWER_FORCE = 1,
  LOCK_ANSWER_RETRY = 2,
};

struct _DEDUP_BASE_INFO;
struct _ADJUST_OS_INFO;
struct _BITLOCKER_PART_UNLOCK_INFO;

class CPartition : public CPartitionBase {
 public:
  // The partition an object of the model is; null for null, a destroyed
  // object or one of another kind.
  static CPartition* FromObject(CBaseObj* obj) {
    return CBaseObj::Valid(obj) && obj->IsPartObj() ? static_cast<CPartition*>(obj) : nullptr;
  }

  enum hotProcessingModes : int {
    HOT_PROCESSING_NONE = 0,
    HOT_PROCESSING_FREEZE = 3,
  };

  explicit CPartition(uint32_t type);
  ~CPartition() override;

  JRV_STATUS GetID(ObjID_tag* id) override;
  bool IsPhysical() const override;
  bool IsLockEnable() override;
  JRV_STATUS CheckLock(uint32_t flags) override;

  // --- Building (part_fdisk.cpp) ---
  // Binds the partition to a valid disk with the given table parameters
  // (null keeps the current ones) and refreshes the information record.
  // 0 or JRV_E_NO_SUCH_DISK.
  virtual JRV_STATUS Create(CDisk* disk, tag_Partition* params);
  // From an item of the partition-table library: an MBR entry or a GPT
  // entry. Both return Create's result.
  virtual JRV_STATUS InitFDiskData(CDisk* disk, FDISK::IFDiskItem* item,
                                   const FDISK::MBR_PART_INFORMATION& entry);
  virtual JRV_STATUS InitFDiskData(CDisk* disk, FDISK::IFDiskItem* item,
                                   const FDISK::PARTITION_INFORMATION_EX& entry);
  // Reads the file-system facts of the volume into the information record.
  virtual JRV_STATUS InitFileSystemData();
  // Makes this object the step copy of source inside the disk copy.
  virtual JRV_STATUS CreateCopy(CDisk* disk, CPartition* source);
  // Takes one reference on the item (the caller released any held before).
  virtual void SetFDiskItem(FDISK::IFDiskItem* item);
  FDISK::IFDiskItem* GetFDiskItem() const { return m_item; }
  // The layout commit re-binds partitions to the items of the table it
  // wrote: the binding is dropped, the cached entry replaced.
  void ReleaseFDiskItem();
  // Brings the model back in step with the table after an entry change.
  JRV_STATUS NotifyChanged();
  void SetTableEntry(const FDISK::PARTITION_INFORMATION_EX& entry) { m_tableEntry = entry; }
  // The raw 16-byte entry kept for a partition whose entry is in error;
  // all zero when none was kept.
  const uint8_t* GetSavedMbrEntry() const { return m_rawMbrEntry; }
  virtual JRV_STATUS GetInfoEx(const FDISK::PARTITION_INFORMATION_EX** entry);
  virtual JRV_STATUS GetParams(tag_Partition* params);
  virtual JRV_STATUS SetParams(tag_Partition* params);
  virtual JRV_STATUS AlignNeighbours();
  virtual JRV_STATUS ReinitInfo(bool quiet);
  // No other allocated partition of the disk has the GUID (own GUID when
  // null; skipOwn leaves this partition out when the GUID is its own).
  bool IsGUIDUnique(const _GUID* guid, int skipOwn);

  // --- The information record (part_info.cpp) ---
  // Refreshes the cached record and copies it out when info is given.
  virtual JRV_STATUS GetInfo(_PARTITION_INFO* info, const InfoOptions& options = {});
  // Takes the fields a request may change back into the object.
  virtual JRV_STATUS CorrectInfo(_PARTITION_INFO* info);
  // The partition's allowed actions (part_actions.cpp): 0, 0x10022 without
  // a disk (all words 0), or the first error of a rule or of a neighbour
  // asked during the redistribution check.
  virtual JRV_STATUS GetActionFlags(ACT_FLAGS* flags, int redistribution);
  enum partActionFlag : int {
    ACTION_FS_AWARE_COPY = 1,
    ACTION_MAKE_PRIMARY = 2,
    ACTION_MAKE_LOGICAL = 3,
    ACTION_READ_4 = 4,
    ACTION_READ_5 = 5,
    ACTION_MOVE = 6,
    ACTION_RESIZE = 7,
    ACTION_BACKUP = 8,
    ACTION_INCREMENTAL_BACKUP = 9,
    ACTION_RESTORE = 10,
    ACTION_FILE_ACCESS = 11,
  };
  bool IsActionEnable(partActionFlag action);
  // The restriction rules: each only clears bits; 0x1100A for a null
  // record, 0x10022 when it needs the disk and there is none.
  virtual JRV_STATUS ApplyBackupKist(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyReadOnly(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyNoPhysicalPartition(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyMsrOemEtc(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyMbrAbsent(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyCommitDisabled(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyFsOptChanged(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyDynamicDisk(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyBitlockerRestrictions(ACT_FLAGS* flags);
  virtual JRV_STATUS ApplyCoreStorageRestrictions(ACT_FLAGS* flags);
  static const char* GetLdmPartTypeDesc(uint32_t layout);
  static const char* GetLvmPartTypeDesc(uint32_t type);
  static const char* GetGptPartTypeDesc(const _GUID* type);
  static uint8_t GetSerialNumberBytes(uint32_t fsType);
  static uint8_t GetLabelSymbols(uint32_t fsType);
  // The cached record as the last GetInfo left it.
  const _PARTITION_INFO& CachedInfo() const { return m_info; }

  // --- Neighbours and numbers ---
  // The neighbour in the same list: the disk's for a primary, the extended
  // partition's for a logical. Null after the last, and null with the last
  // error set when the partition has no disk or extended partition.
  virtual CPartition* GetNextPartition();
  virtual CPartition* GetPrevPartition();
  uint32_t GetDiskNumber() override;
  virtual uint32_t GetDiskBIOSNumber();
  uint32_t GetPartNumber() override;
  uint32_t GetPartRelativeNumber() override;
  virtual uint32_t GetVolumeNumber();
  // What Linux calls the partition (5 for the first logical); 0 when none.
  virtual uint32_t GetLinuxNumber();
  // A primary's first sector; for a logical the distance from its
  // extended boot record when that record's place is known, else the
  // disk's sectors per track.
  virtual uint64_t GetRelativeSector();
  // The sector of this logical partition's extended boot record, when its
  // place is known for where the partition starts now: kept by
  // SetEPRSector, else the entry the table was read with. 0 when not known
  // (a primary, a partition made or moved since).
  uint64_t GetEPRSector();
  // Keeps `sector` as the place of this logical partition's boot record
  // while the partition starts where it does now; 0 forgets it.
  void SetEPRSector(uint64_t sector);

  // --- Volume access (part_volume.cpp) ---
  // Loans of the partition's volume RW block, shared by every borrower of
  // the same access kind (VOLACC_*). Each successful loan is ended by one
  // ReleaseVolumeRWBlock; the last one closes the block. Null with the last
  // error set when no block can be lent.
  OMVL::CRWBlock* GetVolumeRWBlock(uint32_t flags) override;
  // The convenient form: the lock form locks the partition for the loan.
  OMVL::CRWBlock* GetVolumeRWBlock(const RWBlockLoan& loan) override;
  void ReleaseVolumeRWBlock() override;
  virtual JRV_STATUS CreateVolumeRWBlock(uint32_t flags);
  uint32_t GetVolumeRWBlockRefsNumber() const {
    return static_cast<uint32_t>(m_rwBlockRefs.size());
  }
  void InformOMVL_PartRWBlock_Destroy();
  // The file-system library's volume object over the volume RW block;
  // shared and counted like the block.
  virtual OMVL::COMVL* GetVolumeOMVL(uint32_t flags);
  virtual void ReleaseVolumeOMVL();
  virtual OMVL::CRWBlock* CreateVssRWBlock();
  // What a snapshot of the volume would be taken with (its writers): no
  // snapshots exist on this platform, so nothing is kept.
  void SetVssRWBlockParameters(void* /*snapshot*/, const char* /*writers*/, void* /*reserved*/) {}
  // The used-cluster bitmap: cluster count, the bits, their number.
  virtual JRV_STATUS CreateVolumeBitmap(uint64_t* clusters, uint8_t** bits, uint64_t* count);
  virtual JRV_STATUS GetVolumeBitmap(uint64_t* clusters, uint8_t** bits, uint64_t* count);
  virtual void ReleaseVolumeBitmap();
  // Sectors of the disk (absolute numbers) through the disk; 0x10022
  // without a disk. PartWrite writes nothing while writing is off.
  virtual JRV_STATUS PartRead(uint64_t sector, uint32_t count, void* buffer,
                              _PROGRESS_RW_STATISTIC* stat);
  virtual JRV_STATUS PartWrite(uint64_t sector, uint32_t count, void* buffer,
                               _PROGRESS_RW_STATISTIC* stat);
  // Sectors relative to the partition's start, bounded by its size.
  virtual JRV_STATUS DirectRead(uint64_t sector, uint32_t count, void* buffer);
  virtual JRV_STATUS DirectWrite(uint64_t sector, uint32_t count, const void* buffer);
  virtual bool IsProtectedByBitlocker();
  virtual bool IsBitlockerUnlocked();
  virtual JRV_STATUS DisableBitlockerProtection() { return JRV_OK; }
  // No partition kind can unlock a BitLocker volume on this platform: the
  // request is refused, never taken for done.
  virtual JRV_STATUS UnlockBitlocker(_BITLOCKER_PART_UNLOCK_INFO* /*request*/) {
    return JRV_E_NOT_IMPLEMENTED;
  }
  void ResetBitlockerFlags() {
    m_bitlocker = -1;
    m_bitlockerUnlocked = -1;
  }
  // Clears an NTFS journal that must be replayed, under a write lock.
  JRV_STATUS ClearNtfsJournal();
  virtual uint16_t GetNTFSVersion();
  virtual JRV_STATUS SetNTFSVersion(uint16_t version);
  uint16_t GetOmvlNtfsVersion(OMVL::COMVL* volume);

  // --- Locks (part_lock.cpp) ---
  // Counted partition locks. The platform is asked only at the first lock
  // and the last unlock, and only for a volume in use (mounted, or in a
  // virtual disk image).
  virtual JRV_STATUS Lock(const LockOptions& options);
  virtual JRV_STATUS UnLock();
  virtual JRV_STATUS UnLockEx();
  virtual JRV_STATUS LockToWrite(WriteLock how);
  virtual JRV_STATUS LockToWriteEx() { return LockToWrite(WriteLock::Plain); }
  virtual JRV_STATUS LockToRead() { return Lock(LockOptions{}); }
  virtual bool IsLockRequired(const LockQuery& query);
  virtual bool IsLocked() const { return m_lockCount != 0; }
  virtual bool IsLockedToRead() const { return m_lockCount != 0; }
  virtual bool CanSafelyUnlock();
  // The lock's options are passed on for a back-end that would use them.
  virtual JRV_STATUS LockUnLockVHD(VhdRangeLock action, const LockOptions& options);
  virtual JRV_STATUS EmulateLock();
  virtual JRV_STATUS EmulateUnLock();
  virtual JRV_STATUS InformRestart() { return JRV_OK; }
  void EnableInformRestart() { m_informRestart = 1; }
  void DisableInformRestart() { m_informRestart = 0; }
  JRV_STATUS GetHotProcessingMode(hotProcessingModes& mode, const HotModeQuery& query);
  virtual bool IsWarmlixUsing(uint64_t* start, uint64_t* size);
  virtual bool IsVssPrepared() { return false; }
  virtual bool IsVssSupported() { return false; }
  virtual bool IsHBSupported() { return false; }
  // An HFS+ system volume that the settings let the engine freeze.
  virtual bool IsFreezeFsSupported();
  // Raise or lower the lock-enable counter of the physical partition;
  // return the new value, 0 without a physical partition.
  int EnableLock() override;
  int DisableLock() override;
  uint32_t GetLockCount() const { return m_lockCount; }
  // A lock held for one scope (part_autolock.h).
  class CAutoLock;

  // --- Disk and kind ---
  // Null with last error 0x11008 without a disk, 0x11009 for a dead disk.
  virtual CDisk* GetDisk();
  virtual CComputer* GetComputer();
  bool IsFreeSpace() override { return (m_params.flags & PART_FLAG_FREE) != 0; }
  bool IsPrimary() override { return (m_params.flags & PART_FLAG_PRIMARY) != 0; }
  bool IsBootable() override { return (m_params.flags & PART_FLAG_BOOTABLE) != 0; }
  virtual bool IsError() { return (m_params.flags & PART_FLAG_ERROR) != 0; }
  virtual void MarkError(int on);
  bool IsExtended() override;
  // The partition has an entry in the MBR (on GPT: in the hybrid MBR).
  virtual bool IsRetained() { return GetSlotNumber() != PART_NO_SLOT; }
  bool IsFormatted() override;
  virtual bool IsSystem();
  // With refresh, asks the platform for the mount path first.
  virtual bool IsMounted(int refresh);
  bool IsOmvlRequired(int, int checkMounted) override;
  virtual bool IsProcessOneToOne(bool fsAware);
  virtual bool IsRestartRequiredForDynamic() { return false; }
  virtual bool IsReadOnly();
  virtual bool IsMBR();
  virtual bool IsGPT();
  virtual bool IsAPT();
  virtual bool IsVHD();
  virtual bool IsVHD_Physical();
  // The GUID of the container archive at the partition's start, in two
  // halves (both 0 when there is none); archive, when given, receives that
  // archive or null.
  virtual JRV_STATUS VHD_GetArcQbfGuid(uint32_t* low, uint32_t* high, void** archive);
  virtual bool IsGptProtective();
  virtual bool IsGptRecovery();
  virtual bool IsGptEfi();
  virtual bool IsAppleBoot();
  // A small Windows system partition.
  virtual bool IsMsr();
  virtual bool IsOEM();
  // Neither OEM, MSR nor a type the engine knows.
  virtual bool IsOther();
  virtual bool IsSupported();
  static bool IsSupported(uint8_t type);
  static bool IsMountable(uint8_t fsType);
  static bool IsOmvlMountable(uint8_t fsType);
  virtual bool IsFreezed() { return m_frozen != 0; }
  virtual bool IsDynamic() { return false; }
  virtual bool IsLvm() { return false; }
  virtual bool IsBackupKist() { return m_backupKist != 0; }
  static bool IsBackupKist(CPartition* part);
  // Whether the mounted file system of `part` (a partition with a mount
  // path) or of `path` (a local or network folder) can be opened.
  static bool IsLiveFsAvailable(CPartition* part, const char* path);
  // Opens the mounted file system of `part`, at the place the system's
  // mount table names, or else the local folder `path`, through the file-
  // system library: read only when `readOnly` (a copy's source), else for
  // writing. `credentials` are not used: network folders are not reached.
  // `onSystem`, when given, tells whether a folder opened for writing lies
  // on the running system's volume. 0 may still leave *fs null; LIVEFS::
  // FreeLiveFs ends the object.
  static JRV_STATUS CreateLiveFs(CPartition* part, OMVL::CFileSystem** fs, int readOnly,
                                 COmvlLogFile* log, const char* path, _NetCredentials* credentials,
                                 CStubMan* manager, int* onSystem);
  virtual bool IsPieceOf(CPartition* part) { return part && part == this; }
  bool IsCoreStoragePhysicalVolume() const { return m_coreStorageKind == 1; }
  bool IsCoreStorageLogicalVolume() const { return m_coreStorageKind == 2; }
  uint32_t GetCoreStorageKind() const { return m_coreStorageKind; }
  void SetCoreStorage(uint32_t kind, const char* groupName, const char* groupUuid,
                      const char* volumeName, const char* volumeUuid);
  // The CoreStorage identifiers as text ("" when none).
  const char* GetCoreStorageVolumeUuid() const { return m_csVolumeUuid; }
  const char* GetCoreStorageGroupUuid() const { return m_csGroupUuid; }

  // --- File system ---
  uint32_t GetFSType() override;
  bool IsNTFS() override { return GetFSType() == FS_NTFS; }
  virtual bool IsExFAT() { return GetFSType() == FS_EXFAT; }
  virtual bool IsReFS() { return GetFSType() == FS_REFS; }
  virtual bool IsXFS() { return GetFSType() == FS_XFS; }
  virtual bool IsHFS() { return GetFSType() == FS_HFSPLUS; }
  virtual bool IsLSWAP() { return GetFSType() == FS_LSWAP || GetFSType() == FS_LSWAP2; }
  virtual bool IsExt2FS() { return GetFSType() == FS_EXT2; }
  virtual bool IsExt3FS() { return GetFSType() == FS_EXT3; }
  virtual bool IsExt4FS() { return GetFSType() == FS_EXT4; }
  virtual bool IsExtFS() { return IsExt2FS() || IsExt3FS() || IsExt4FS(); }
  virtual bool IsFAT32() { return GetFSType() == FS_FAT32; }
  virtual bool IsFAT16() { return GetFSType() == FS_FAT16; }
  bool IsFAT() override;
  virtual bool IsFsChkNeeded() { return m_checkNeeded != 0; }
  virtual void SetFsChkNeeded(int on) { m_checkNeeded = on ? 1 : 0; }
  // The last check of the volume noted that an interrupted resize left it
  // marked.
  bool IsResizeInterruptedNoted() const { return m_resizeInterruptedNoted; }
  // The last check of the volume found clusters marked in use that no
  // file owns, or $MFTMirr one copy of $MFT's own record behind, and
  // nothing else: what a cut write leaves.
  bool IsOnlyLeakNoted() const { return m_onlyLeakNoted; }
  virtual bool IsFsDirty() { return m_dirty != 0; }
  virtual void SetFsDirty(int on) { m_dirty = on ? 1 : 0; }
  CFileSystem* GetFileSystem() const { return m_fileSystem; }
  CFileSystem* GetPhysicalFileSystem() const;
  virtual JRV_STATUS SetPhysicalFileSystem(CFileSystem* fs);
  // The library's kind of the open volume (type bits).
  uint32_t GetOmvlFsKind() const { return m_omvlFsKind; }

  // --- Types (part_types.cpp) ---
  uint8_t GetType() override { return m_params.type; }
  virtual uint8_t SetType(uint8_t type);
  // The MBR type byte; unhidden unless OEM or the hidden backup partition,
  // and in its hidden form when asked and the partition is hidden.
  virtual uint8_t GetPartType(bool hiddenForm);
  // Sets the type byte, refreshes the record's type and supported bit and,
  // on an MBR or hybrid disk, commits the layout.
  virtual JRV_STATUS SetPartType(uint8_t type);
  virtual uint8_t CorrectFatType();
  virtual uint8_t GetCorrectedTypeByType(uint8_t type);
  virtual uint8_t GetTypeByFSType(uint32_t fsType);
  virtual const _GUID* GetTypeByFSTypeGPT(uint32_t fsType);
  // The six-character name of the logs.
  const char* GetLogFsName() override;
  static const char* GetLogFsName(uint8_t fsType);

  // --- Active, hidden and bootable (part_boot.cpp) ---
  virtual JRV_STATUS SetActivePartition(uint32_t active);
  virtual JRV_STATUS HidePartition();
  virtual JRV_STATUS UnHidePartition();
  bool IsHidden() override;
  virtual bool IsHideEnable();
  static bool IsHidden(uint8_t type) { return type != GetTypeUnHidden(type); }
  static uint8_t GetTypeHidden(uint8_t type);
  static uint8_t GetTypeUnHidden(uint8_t type);
  virtual JRV_STATUS MakeBootable(int ask);
  virtual JRV_STATUS MakeNotBootable(int ask);
  virtual uint64_t GetGPTAttributes() { return m_gptAttributes; }
  // 0x12002 unless the partition lies on a GPT disk.
  virtual JRV_STATUS SetGPTAttributes(uint64_t attributes);
  // The name of the partition's GPT entry: read with the entry, given to
  // a copy with the source's type, written by the commit (empty: the
  // commit names the entry by its type).
  GptName gptName;
  uint64_t GetLastCylinder();

  // --- Entries and bounds (part_entry.cpp) ---
  virtual uint64_t CorrectNewStart(uint64_t start, uint64_t low);
  virtual uint64_t CorrectNewEnd(uint64_t end, uint64_t);
  virtual JRV_STATUS SetStartEnd(uint64_t start, uint64_t end, int commit);
  virtual void FormPartitionEntry(t_PartitionInfo* entry, uint8_t type, int bootable,
                                  uint64_t start, uint32_t relative, uint64_t size);

  // --- Format (part_format.cpp) ---
  virtual JRV_STATUS FormatBuiltIn(uint8_t fsType, uint8_t* label, uint32_t clusterSize, int quick);
  static bool GetFormatOmvlSdkOptions(CPartition* part, uint8_t fsType, void* options,
                                      uint8_t versionClass);
  virtual bool GetFormatOmvlSdkParams(uint8_t fsType, uint32_t* minCluster, uint32_t* maxCluster,
                                      uint32_t* cluster);
  virtual JRV_STATUS FormatOmvlSdk(uint8_t fsType, uint8_t* label, uint32_t clusterSize, int quick,
                                   bool& supported, uint8_t versionClass);
  virtual JRV_STATUS Format(_PARTITION_INFO* info, uint8_t versionClass,
                            const FormatOptions& options);
  virtual void MarkUnformatted() {}
  // The volume kinds that support them replace these.
  virtual JRV_STATUS ConvertFileSystem(_PARTITION_INFO*, const char*) {
    return JRV_E_NOT_SUPPORTED;
  }
  virtual JRV_STATUS Undelete(_PART_UNDEL*) { return JRV_E_NOT_SUPPORTED; }
  virtual JRV_STATUS FindDeletedPart(_PART_FIND_DELETED*) { return JRV_E_NOT_SUPPORTED; }

  // --- Sizes and limits (part_limits.cpp) ---
  uint64_t GetSize() override { return GetEnd() - GetStart() + 1; }
  uint64_t GetStart() override { return m_params.firstSector; }
  uint64_t GetEnd() override { return m_params.lastSector; }
  uint64_t GetEndEx() override { return GetEnd() + 1; }
  uint64_t GetUsedSize() override;
  uint64_t GetFSSize() override;
  virtual void SetVolumeSize(const uint64_t& size);
  virtual uint64_t GetVolumeSize() { return GetSize(); }
  virtual void SetVolumeFSSize(const uint64_t& size);
  virtual uint64_t GetVolumeFSSize() { return GetFSSize(); }
  virtual void SetVolumeUsedSize(const uint64_t& size);
  virtual uint64_t GetVolumeUsedSize();
  virtual uint64_t GetMinSize(CDisk* disk, int align);
  virtual uint64_t GetMinSizeWithSaveFS();
  virtual uint64_t GetCoreStoragePhysicalVolumeMinSize();
  virtual uint64_t GetMaxSize();
  virtual uint64_t GetMaxFSSize(bool fat32Limit);
  static uint64_t GetMaxFSSize(int formatted, uint8_t fsType, uint32_t sectorsPerCluster,
                               uint32_t sectorSize);
  static uint32_t GetMaxSectorsPerCluster(uint32_t sectorSize);
  // A FAT32 volume of the new size must become FAT16; a FAT16 volume of
  // the new size (sectors) must become FAT32.
  bool IsConvertToFat16Required(uint64_t newSize);
  static bool IsConvertToFat32Required(uint64_t newSize, uint32_t sectorsPerCluster,
                                       uint32_t sectorSize);
  virtual uint64_t GetMinFSSize(CDisk* disk);
  uint32_t GetClusterSize() override;
  uint64_t GetMaxFileSizeBytes() override;
  virtual bool IsResizeEnable();
  virtual bool IsMoveEnable();
  // The common precondition of every resize method, and the offline resize
  // through the file-system library.
  virtual bool IsResizeAvailableInGeneral();
  virtual bool IsResizeAvailableByOMVL(const uint64_t& size);
  // A CoreStorage physical volume that hosts one simple group.
  virtual bool IsResizeAvailableByAppleDiskManagment(const uint64_t& size);
  // The live methods, on a volume the running system keeps mounted.
  virtual bool IsResizeAvailableByAppleIOCTL(const uint64_t& size);
  virtual bool IsResizeAvailableByVDS(const uint64_t&) { return false; }
  virtual bool IsResizeAvailableByIOCTL(const uint64_t&) { return false; }
  // The cached record follows a resize (CPartitionResize): its size, with
  // the largest size it had and the logical file system's record; its
  // file-system type when a FAT volume changes kind; its size alone when a
  // failed resize leaves the partition as the disk has it.
  void UpdateCachedSize(uint64_t newSize, uint64_t oldSize);
  void SetCachedSize(uint64_t size) { m_info.Size = size; }
  void SetCachedFsType(uint8_t fsType) { m_info.FSType = fsType; }

  // --- Table entry (part_fdisk.cpp) ---
  // The GUIDs, attributes and name of a GPT entry the partition had before
  // it was taken out of the table: its entry is written back with them.
  void TakeGptIdentity(const FDISK::PARTITION_INFORMATION_GPT& gpt, uint32_t number);

  // --- Label, serial, letter, mount path (part_label.cpp) ---
  const char* GetLabel() override;
  virtual JRV_STATUS SetLabel(const uint8_t* label);
  void SetLabel(const char* label) { SetLabel(reinterpret_cast<const uint8_t*>(label)); }
  // Trims a label in place (259 bytes) to the type's length, whole
  // characters only.
  static void CorrectLabelSize(uint8_t fsType, char* label);
  virtual const uint8_t* GetSerialNumber();
  virtual JRV_STATUS SetSerialNumber(const uint8_t* serial);
  bool IsSerialNumberReceived() const { return m_serialReceived != 0; }
  // The drive letter's character code, or 256 when the platform has none.
  uint16_t GetLetter() override;
  virtual void SetLetter(uint16_t deviceCode);
  virtual uint16_t GetLetterFromSystem();
  uint16_t GetLockedLetter() const { return m_lockedLetter; }
  uint16_t GetStoredLetter() const { return m_storedLetter; }
  void SetStoredLetter(uint16_t letter) { m_storedLetter = letter; }
  bool GetMountPathByPart(char* buffer, get_path_by_part_mode mode) override;
  // The text the file-system library's path scheme addresses the volume
  // by, "omv://diskD.partV.partlogL.primaryYES-OR-NO", cut to size bytes:
  // 0, JRV_E_BAD_PARAMETER for a null buffer, or GetInfo's error.
  virtual JRV_STATUS GetOmvPath(char* buffer, uint32_t size);
  const char* GetMountPath() const { return m_mountPath; }
  virtual JRV_STATUS SetVolumeName(const char16_t* name);
  virtual JRV_STATUS SetVolumeSymLink(const char16_t* link);
  const char16_t* GetVolumeNameNt() const { return m_volumeNameNt; }
  const char16_t* GetVolumeNameWin32() const { return m_volumeNameWin32; }
  const char16_t* GetVolumeSymLink() const { return m_volumeSymLink; }
  // Folders of NTFS volumes mounted inside this one: none are known here,
  // the list stays empty.
  virtual JRV_STATUS GetNtfsMountDirs(PtrsList<char>*) { return JRV_OK; }

  // Writes the label the library reports (8-bit text for FAT and Ext,
  // UTF-16 otherwise) into a 259-byte label field as UTF-8.
  void ConvertOmvlLabel(uint8_t fsType, char* dest, const void* buffer);

  // --- Label and serial changes on disk (part_labelchange.cpp) ---
  // Whether the type takes a label; *code := JRV_E_BAD_LABEL for a FAT
  // label with a character FAT refuses.
  static bool IsFsTypeSupportLabel(uint8_t fsType, const uint8_t* label, uint32_t* code);
  // The record's VolumeLabel (shortened in place) becomes the volume's
  // label; the model keeps the old one when the volume refuses it.
  virtual JRV_STATUS ChangeLabel(_PARTITION_INFO* info);
  // Writes a new 16-byte serial number into the volume.
  virtual JRV_STATUS ChangeSerialNumber(const uint8_t* serial);
  // Formats this partition with the file system the source has.
  virtual JRV_STATUS FormatAsPart(CPartition* source, const FormatOptions& options = {});

  // --- Mounting (part_mount.cpp) ---
  // Mounts the volume at the request's path, or unmounts it; the mount
  // path field follows. A file system the platform cannot mount is not
  // an error.
  virtual JRV_STATUS Mount(_MOUNT_PARAMS* request, int correctRegistry);
  // The letter form: no letters here, nothing to do.
  virtual JRV_STATUS Mount(uint16_t letter, int, int, int);
  // Mounts an unmounted volume at "/mnt/disk/<device name>".
  virtual JRV_STATUS AutoMount();

  // --- Exclusion masks (part_masks.cpp) ---
  // Brings one user mask to a path inside this volume and appends it to
  // the list unless it names another volume, a file every copy skips, or
  // one already there.
  static JRV_STATUS AddMaskToMasksListForOmvl(const char* mask, CPartition* part,
                                              PtrsList<MaskItem>* list, int recursive);
  // The two multi-string mask lists as one list for the library (encoding
  // 2: UTF-16, else UTF-8), new[]; *out untouched when no mask remains.
  virtual JRV_STATUS GetMasksListForOmvl(const char* masks, const char* additional, const char*,
                                         int, void** out, char encoding, uint32_t* size,
                                         int recursive);
  // A new[] UTF-8 copy of a path from an exclusion file; a path that is
  // not UTF-8 is taken as the host's multibyte text (empty when that does
  // not convert either). Null when out of memory.
  static char* DuplicateExcludePath(const char* path);

  // --- Volume information and file exclusions (part_volinfo.cpp) ---
  // Clears a file's clusters (path UTF-8, inside the volume) from the
  // cached used-cluster bitmap, so that a copy skips its content; without
  // force only where a file-system-aware copy is allowed.
  virtual JRV_STATUS ExcludeFileContentFromBitmap(const char* path, int force);
  // The byte offset in the volume of a file's first cluster (the name in
  // the library's encoding); offset may be null.
  virtual JRV_STATUS GetFileVolumeOffset(const char* path, char encoding, uint64_t* offset);
  // The cluster geometry: from the library for a formatted volume of a
  // file system it reads (partType untouched then), else from the
  // information record (the record's size in sectors as the clusters when
  // it names no cluster size).
  virtual JRV_STATUS GetVolumeInfo(uint32_t& partType, uint64_t& clusterZero, uint32_t& clusterSize,
                                   uint64_t& clusters, uint64_t& used);

  // --- Size estimates (part_estimate.cpp) ---
  // How small (bytes) the partition's content becomes with the masked
  // files left out (targetFsType 0), or converted to targetFsType; the two target
  // values go to the library unchanged. 0 with *size untouched when no
  // mask is given or a file-system-aware copy is not allowed.
  virtual JRV_STATUS GetEstimateMinSize(uint8_t targetFsType, uint32_t value1, uint32_t value2,
                                        const char* masks, const char* secondMasks, const char*,
                                        int excludeMode, uint64_t* size);
  // The sizes in bytes of the two parts of a split: what stays (less the
  // left-out files) and the new partition that takes the moving files;
  // JRV_E_NO_DISK_SPACE when both and a cylinder exceed the partition.
  virtual JRV_STATUS GetEstimateSplitMinSize(const char* moving, const char* leftOut,
                                             uint64_t* stays, uint64_t* moves);

  // --- Archive size prediction (part_predict.cpp) ---
  // The bytes an archive of the partition is expected to take at that
  // compression level, by the predict type (PREDICT_*; any other value a
  // trial backup without a limit on its sampled runs); `base` is the base
  // archive a trial's increment would extend (may be null). A partition
  // copied one-to-one is always measured whole at the fixed ratio.
  uint64_t ArcPredictArchiveSize(uint8_t level, uint8_t type, CNewArchive* base) override;
  // The predict type that suits the partition: a trial for the file systems
  // whose used clusters a backup reads, the fixed ratio for the others.
  virtual uint8_t GetPredictType();
  // The size a backup with these parameters (a _BACKUP_INFO, may be null)
  // is expected to reach, in bytes.
  uint64_t GetBackupSizeBytes(void* params) override;
  // The part of the data left after compression at `level`, in thousandths
  // (levels past the table count as uncompressed).
  static uint32_t CompressedPerMille(uint8_t level);
  // The sectors `usedSectors` shrink to at `level`.
  static uint64_t CompressedSectors(uint64_t usedSectors, uint8_t level);

  // --- Partition backup (part_backup*.cpp) ---
  // Backs the partition up into `arc`: a new full archive, or an increment
  // of `base` when one is given (opened and closed here).
  JRV_STATUS ArcBackup(CNewArchive* arc, CNewArchive* base, float low, float high) override;
  // Stores the volume by its used clusters (less the exclusions) into
  // `receiver`; `paramsFrom` (null: the receiver) gives the backup
  // parameters of the file tree and the index file.
  virtual JRV_STATUS ArcFillArchive(CNewArchive* receiver, CNewArchive* paramsFrom, float low,
                                    float high);
  // Stores every sector of the volume; block starts counted from the
  // partition's first sector or from the disk's.
  virtual JRV_STATUS ArcFillArchive1(CNewArchive* arc, ArcBlockStart start, float low, float high);
  // The archive files the archive database knows on this partition, as
  // zero-terminated texts closed by an empty one (null when none).
  virtual JRV_STATUS GetArchiveLibraryFileList(char** list);
  // Removes the folder the block names and everything in it: on the host
  // when the partition is mounted there (inside its mount point), else
  // inside its volume through the file-system library (arcdeletefolder.cpp).
  virtual JRV_STATUS ArcDeleteFolder(const _STUB_FILE_INFO* folder);
  // A continuous increment (arc/part_cdpfill.cpp): every used block of
  // this volume whose bytes differ from `target`'s (the differencing
  // container over the task's latest one) is written into it. No change
  // record of the task is kept here, so the difference is found by
  // comparing; without a target the answer is JRV_E_CDP_NO_CHANGE_RECORD, the call
  // for a new full base. The task name and the exclude masks are not read:
  // a difference copy leaves nothing out that the base holds.
  virtual JRV_STATUS ArcFillArchiveCDP(CPartition* target, void* log, const char* taskName,
                                       const char* excludeMasks);
  // "Can't get CDP bitmap 'cause selected task does not exist. New CDP
  // task was queued.": the fill's call for a new full base.
  // An increment of the opened `base` into the new archive `arc`.
  virtual JRV_STATUS ArcBackupIncrement(CNewArchive* arc, CNewArchive* base, float low, float high);

  // --- Partition restore (part_restore*.cpp) ---
  using CBaseObj::ArcRestore;
  // Restores a partition archive onto this partition, block by block or
  // through the file-system library, then brings the model and the disk
  // up to date.
  virtual JRV_STATUS ArcRestore(CArchive* arc, const ArcRestoreOptions& options, float low,
                                float high);
  virtual JRV_STATUS ArcRestoreFill(CArchive* arc, float low, float high);
  // Restore onto the archive's own volume (manager/part_arcrestoretoitself.cpp):
  // the file-system library keeps the archive's files out of the way of
  // the restored clusters and the archive is read through a hidden-area
  // reference; carried on after a restart through the legacy restart
  // record when the archive comes with such a reference.
  virtual JRV_STATUS ArcRestoreToItSelf(CArchive* arc);
  virtual JRV_STATUS ArcFillPartition(CArchive* arc, float low, float high);
  // The same; `beforeFirstWrite`, when given, runs once just before the
  // first block is written (the archive opened and its fit checked), and
  // its failure ends the restore with nothing written.
  JRV_STATUS ArcFillBlocks(CArchive* arc, float low, float high,
                           const std::function<JRV_STATUS()>& beforeFirstWrite);
  // The file-system library mounts the archive and writes its file system
  // onto the partition: file by file, or the file system as a whole.
  virtual JRV_STATUS ArcRestoreOmvl(CArchive* arc, ArcLibraryCopy copy, float low, float high);
  // Deletes from the restored file system what the archive's old excludes
  // file names, when the restore parameters ask for it.
  virtual JRV_STATUS OldExcludesCompatibility_ArcExcludeFiles(CArchive* arc);
  virtual JRV_STATUS OldExcludesCompatibility_ExcludeSelectedFilesFromFS(PtrsList<MaskItem>* list);

 private:
  // The steps of ArcRestore after the data is in place.
  JRV_STATUS UpdateRestoredModel(const _PARTITION_INFO& archived);
  void UpdateRestoredTable(uint64_t archivedFlags, bool fixWindows);
  void CorrectRestoredWindows(CArchive* arc, const _GET_ARCHIVE_INFO& info);
  // The two ways of ArcRestoreOmvl.
  JRV_STATUS ArcRestoreOmvlFiles(CArchive* arc, const _GET_ARCHIVE_INFO& info, float low,
                                 float high);
  JRV_STATUS ArcRestoreOmvlFs(CArchive* arc, const _GET_ARCHIVE_INFO& info, float low, float high);
  // The partition's last error after a volume block was refused, else an
  // internal error.
  JRV_STATUS VolumeBlockError();

 public:
  // --- Sub-archive names (part_arcname.cpp) ---
  // Turns the parent archive's reference, in place, into the reference of
  // this partition's sub-archive, with the short-names setting; 0, or
  // JRV_E_BAD_PARAMETER with the record unchanged.
  virtual JRV_STATUS ArcFormNameFromParent(polder::imgref_* ref);
  // The naming rule itself: "back0102.p00" with short names, else
  // "backup_0102p.000" (disk 1, relative number 2, a primary partition).
  static JRV_STATUS ArcFormNameFromParent(polder::imgref_* ref, bool primary, bool extended,
                                          uint32_t disk, uint32_t relative, bool shortNames);

  // --- Plain accessors ---
  uint8_t GetSlotNumber() override { return m_params.flags >> PART_SLOT_SHIFT; }
  virtual void SetSlotNumber(uint8_t slot);
  virtual uint32_t GetCylinderSize();
  virtual uint32_t GetSectorSize();
  virtual CPartition* GetPhysicalPartition() const { return m_physical; }
  virtual void SetPhysicalPartition(CPartition* part) { m_physical = part; }
  virtual JRV_STATUS SetVolumeGUID(const _GUID* guid);
  virtual const _GUID* GetVolumeGUID() { return &m_volumeGuid; }
  // The Windows volume name ("\\?\Volume{<guid>}\") of a partition of a
  // GPT disk, made of its partition GUID, which is the volume's GUID there;
  // empty where the name is not known (an MBR partition: its volume GUID
  // lies only in the registry of the system that mounted it).
  virtual std::u16string GetVolumeNameWin32();
  virtual JRV_STATUS SetVolumeTypeGUID(const _GUID* guid);
  virtual const _GUID* GetVolumeTypeGUID() { return &m_volumeTypeGuid; }
  virtual void ExcludeFromCommit(int on) { m_excludedFromCommit = static_cast<uint32_t>(on); }
  bool IsExcludedFromCommit() const { return m_excludedFromCommit != 0; }
  bool IsFreeSpaceFdiskCreated() const { return m_fdiskCreated != 0; }
  void SetFreeSpaceFdiskCreated() { m_fdiskCreated = 1; }
  void EnableDirectWrite() { m_directWrite = 1; }
  void DisableDirectWrite() { m_directWrite = 0; }
  bool IsDirectWriteEnable() const { return m_directWrite != 0; }
  virtual JRV_STATUS Flush(uint8_t) { return JRV_OK; }
  // The check before a resize or move, by the settings' check policy.
  virtual JRV_STATUS CheckFS();
  // The file-system check, and its repair on request.
  virtual JRV_STATUS FixFS(const FixFsOptions& options);

  // (Wiping is CPartitionWipe, wipe/partwipe.h.)
  // Reads every sector of the volume; *found := 1 when some are bad.
  virtual JRV_STATUS TestSurface(int* found);
  // A compressed copy of the file system's structures for support, into a
  // file of the engine's logs folder.
  virtual JRV_STATUS DumpFS(const char* path, CPartition* target);
  // The same under a generated name, after a check found cross-linked
  // allocations; every failure is silent.
  virtual void DumpFSAuto();
  virtual JRV_STATUS Dismount();
  // Clears the first sectors of the partition (file-system signatures).
  virtual JRV_STATUS ClearBootRecord();
  // Fits an NTFS or FAT boot sector and its backup to the partition's
  // place: geometry, hidden sectors, checksum.
  virtual JRV_STATUS CorrectBootRecord();
  // Refreshes the NTFS boot code after a copy, a restore or a split; a
  // non-zero argument takes the cluster size and the NTFS test from the
  // mounted volume (part_ntfsboot.cpp).
  virtual JRV_STATUS UpdateNtfsBoot(int readVolumeInfo);
  // The NT 2000 form: the boot code of the blocks after the boot sector.
  virtual JRV_STATUS SetNTFS2KBootCode();
  // No file lookup through the partition here: always 0.
  virtual int IsExists(const char16_t* path);
  // Hot copy is not offered: 0x1100B.
  virtual JRV_STATUS PartHotCopy(CPartition* target, int, int, uint8_t, float, float);

  // Geometry of a sector of the partition's disk; 0 without a disk.
  uint64_t GetCylinder(uint64_t sector) override;
  uint8_t GetSide(uint64_t sector) override;
  uint8_t GetSector(uint64_t sector) override;
  bool GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head, uint8_t* sectorInTrack);
  uint64_t GetCylinderStart(uint64_t sector);
  uint64_t GetCylinderEnd(uint64_t sector);
  uint64_t GetNextCylinderStart(uint64_t sector);
  uint64_t GetPrevCylinderEnd(uint64_t sector);

  // For a logical partition, the extended partition that holds it; an
  // extended partition names itself.
  CExtendedPartition* GetExtendedPartition() const { return m_extended; }
  void SetExtendedPartition(CExtendedPartition* ext) { m_extended = ext; }
  // The disk link without the checks of GetDisk.
  void SetDiskLink(CDisk* disk) { m_disk = disk; }

  // --- The hidden backup partition and its boot partition (part_backupkist.cpp) ---
  // A FAT partition labelled "BKBOOT" on a disk that boots by UEFI; with
  // checkNeighbours it must also follow the hidden backup partition (or,
  // with askComputer, no other boot partition may follow that one).
  virtual bool IsBackupKistBoot(const BackupKistBootQuery& query);
  // For the hidden backup partition: its boot partition (null when none),
  // and the disk that boot partition lies on (own disk otherwise).
  virtual CPartition* GetBkBootPart();
  virtual CDisk* GetBkBootDisk();
  // The partition whose Windows boot entries must be corrected when this
  // one is deleted or wiped; null when none.
  virtual CPartition* GetRegCorrectPartOnDelete();
  // Turns the partition into the hidden backup partition (NTFS, type mark,
  // optional boot-sector signature); label null or empty gives "BK".
  virtual JRV_STATUS ConvertToBK(const uint8_t* label);
  // Marks the boot status file of every Windows installation on the volume
  // (part_bootstat.cpp); nothing when doIt is 0.
  virtual JRV_STATUS CorrectBootStatFile(int doIt);
  // Corrects the Windows registries for the partition's former extent
  // (bytes).
  virtual JRV_STATUS Reg_Correct_PartMovRsz(uint64_t oldStartBytes, uint64_t oldSizeBytes);
  // This system keeps no list of the files a volume has open.
  virtual int GetOpenedFiles() { return 0; }

  // --- Defragmentation and the cluster map (part_defrag.cpp) ---
  // An NTFS or FAT volume through the library with the request's sort
  // flags; an unformatted one is left alone (0), another kind refused.
  virtual JRV_STATUS Defragment(_DEFRAGMENT_PARAMS* request);
  virtual JRV_STATUS DefragmentMFT(_DEFRAGMENT_PARAMS* request);
  virtual JRV_STATUS CompactMFT(_COMPACT_MFT_PARAMS* request);
  // The packed map of the cluster usage into the caller's buffer;
  // JRV_E_PARAM_TOO_SMALL with the size needed when it does not fit.
  virtual JRV_STATUS GetClustersMap(_GET_CLUSTERS_MAP* map);

  // --- Format confirmations (part_checkwarning.cpp) ---
  // Asks the user to confirm a destructive action (516: format) with the
  // new file-system type; 0 to go on, JRV_E_BROKEN_BY_USER when refused,
  // JRV_E_BAD_PARTITION_ID without a disk, or GetInfo's error.
  virtual JRV_STATUS CheckWarning(uint32_t action, uint8_t newFsType);
  // Brings the MBR type byte and GPT type GUID in line with the file
  // system (the volume kinds that own a table entry replace it).
  virtual JRV_STATUS CorrectPartIDByFSType() { return JRV_E_NOT_SUPPORTED; }

  // --- Format and conversion information (part_formatinfo.cpp) ---
  // W0 bits 24 and 20 for the file systems that can be formatted and
  // checked; JRV_E_BAD_PARAMETER for a null record.
  static JRV_STATUS GetFormatFlags(uint32_t fsType, ACT_FLAGS* flags);
  // The default format parameters of the record's FSType for this
  // partition; JRV_E_UNKNOWN_FS_TYPE when the library cannot format it.
  virtual JRV_STATUS GetFormatInfo(_PARTITION_INFO* info);
  // GetFormatInfo and the file-system kinds the volume may be converted to.
  virtual JRV_STATUS GetConvertInfo(_PARTITION_INFO* info);
  // The partitions a Windows installation on this partition needs to start
  // (part_dependences.cpp): new[] items by first sector, ended by a zero
  // item; null when none. disks: those searched besides the own (null:
  // every disk of the computer).
  virtual _PART_DEPENDENCES_ITEM* GetDependences(PtrsList<CDisk>* disks);
  // The Windows word of the volume, probed once; the word when the probe
  // completed, else 0.
  uint32_t GetWindowsVersionOffline(uint32_t* out);
  // Adds the volume's blocks to the block dedup store (part_dedup.cpp).
  // 0 while writing is off; JRV_E_UNKNOWN_FS_TYPE for a volume that is
  // copied sector by sector.
  virtual JRV_STATUS DedupBaseUpdate(_DEDUP_BASE_INFO* request);
  // Adapts the Windows installations on the volume to new physical
  // (physical nonzero) or virtual hardware (part_p2changes.cpp). report,
  // when given with options, is a PtrsList<_AJUST_OS_INFO_REPORT_ITEM>
  // that gets one item per installation tried; *found := 1 when one was
  // tried; text names the virtual adaptation's own action file. 0 while
  // writing is off; else 0 or the first error.
  virtual JRV_STATUS MakeP2Changes(int physical, _ADJUST_OS_INFO* options, void* report, int* found,
                                   const char* text);

  // Hand-built models (tools and tests): facts that a scan reads from the
  // platform and the file-system library.
  void SetMountPath(const char* path);
  void SetFreezed(int frozen) { m_frozen = frozen ? 1 : 0; }
  void SetFsFacts(const PartFsFacts& facts);
  PartFsFacts GetFsFacts();

 protected:
  // The stages of GetActionFlags.
  void PartitionBaseActions(ACT_FLAGS* flags, CDisk* disk);
  void StyleActions(ACT_FLAGS* flags, CDisk* disk);
  JRV_STATUS RedistributionAction(ACT_FLAGS* flags, CDisk* disk);

  CDiskBase* DiskOfPartition() override;
  CPartitionBase* LogicalAfter(CPartitionBase* after) override;

  // The next or previous allocated partition at the same level.
  CPartition* NextNotFree();
  CPartition* PrevNotFree();
  void MarkDamagedFileSystem(OMVL::CRWBlock* block);
  // Ends the loans a file-system read took; returns rc.
  JRV_STATUS ReleaseAfterRead(OMVL::COMVL* volume, OMVL::CRWBlock* block, JRV_STATUS rc);
  // Asks question 289 for this partition; the answer.
  int32_t AskCannotLock();

  uint8_t m_serial[16] = {};
  uint32_t m_serialReceived = 0;
  uint32_t m_excludedFromCommit = 0;
  char m_label[259] = {};
  char m_mountPath[256] = {};
  _PARTITION_INFO m_info{};
  // The smallest size the file system allows (sectors; 0 while unknown), as
  // its last reading found it. The record's own minimum is rewritten by
  // every refresh with the partition's aligned minimum, which aligned again
  // would creep up by a cylinder at each refresh.
  uint64_t m_fsMinSize = 0;
  CFileSystem* m_fileSystem = nullptr;
  tag_Partition m_params{};
  uint8_t m_rawMbrEntry[16] = {};
  uint32_t m_lockCount = 0;
  uint32_t m_writeMarker = 0;
  int32_t m_partLockEnable = 0;  // lock-enable counter of this partition
  uint32_t m_frozen = 0;
  uint32_t m_checkNeeded = 1;
  bool m_resizeInterruptedNoted = false;
  bool m_onlyLeakNoted = false;
  uint32_t m_dirty = 0;
  uint16_t m_ntfsVersion = 0;
  uint16_t m_storedLetter = 0;
  uint16_t m_lockedLetter = 0;
  uint32_t m_backupKist = 0;
  uint32_t m_informRestart = 1;
  uint32_t m_directWrite = 1;
  uint32_t m_labelRead = 0;
  uint32_t m_fdiskCreated = 0;
  CDisk* m_disk = nullptr;
  dprms_ m_diskParams{};
  CExtendedPartition* m_extended = nullptr;
  uint32_t m_volumeAccessFlags = 0;
  FDISK::CVolumeRWBlock* m_volumeRWBlock = nullptr;
  std::vector<uint32_t> m_rwBlockRefs;  // the flags of each loan, in loan order
  OMVL::COMVL* m_volume = nullptr;
  uint32_t m_omvlFsKind = 0;
  uint8_t* m_volumeBitmap = nullptr;
  uint32_t m_lockedForWrite = 0;
  char m_lockedDevice[256] = {};  // the device the platform claimed for the lock
  char16_t* m_volumeNameNt = nullptr;
  char16_t* m_volumeNameWin32 = nullptr;
  char16_t* m_volumeSymLink = nullptr;
  _GUID m_volumeGuid{};
  _GUID m_volumeTypeGuid{};
  FDISK::IFDiskItem* m_item = nullptr;
  CPartition* m_physical = nullptr;
  FDISK::PARTITION_INFORMATION_EX m_tableEntry{};
  // The boot record place given by SetEPRSector and the start it holds for.
  uint64_t m_eprSector = 0;
  uint64_t m_eprSectorFor = 0;
  uint64_t m_gptAttributes = 0;
  int32_t m_hotProcessing = -1;
  int32_t m_bitlocker = -1;
  int32_t m_bitlockerUnlocked = -1;
  uint32_t m_coreStorageKind = 0;
  char m_csGroupName[128] = {};
  char m_csGroupUuid[40] = {};
  char m_csVolumeName[128] = {};
  char m_csVolumeUuid[40] = {};

 private:
  // A master-file-table control of the library under a write lock.
  JRV_STATUS RunMftControl(uint32_t code, uint32_t flags);
  // Tells the volume manager, destroys the block and thaws its freeze.
  void CloseVolumeRWBlock();
};

// Names the boot sector of a hidden backup partition "BKFS    " and stores
// the checksum of its first twenty words at offset 80 (512 bytes).
void WriteBackupKistSignature(uint8_t* sector);
