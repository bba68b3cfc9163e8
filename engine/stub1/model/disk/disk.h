// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the model of one whole disk. It holds the disk's parameters, its
// two geometries, its partition style and identity, and owns the list of
// its top-level partition objects in disk order: allocated partitions,
// free blocks and at most one extended partition, which holds the logical
// partitions itself. The class is built up over several files, one
// concern each (disk*.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/api/diskinfo.h"
#include "engine/base/container.h"
#include "engine/base/diskbase.h"
#include "engine/platform/disks/dprms.h"
#include "engine/stub1/model/part/part.h"
#include "prim/guid.h"

class CComputer;
class CPartition;
class CExtendedPartition;
class CStubMan;
class CJrvRestartSaver;
struct _PROGRESS_RW_STATISTIC;
struct BootIniDisk;
struct _DISK_EXTENTS_INFO;
struct RWBLOCK_PERFORMANCE_INFO;
struct _ADJUST_OS_INFO;
struct _DEDUP_BASE_INFO;
template <class T>
class PtrsList;
namespace FDISK {
class CDiskRWBlock;
class CSectorZero;
class IFDiskItem;
class IFDiskManager;
struct RETAIN_DISK;
}  // namespace FDISK
namespace OMVL {
class CRWBlock;
}
namespace layoutplan {
struct Fix;
struct Plan;
}  // namespace layoutplan
class VIMRWBlock;
struct _PRIMARY_SLOTS;
struct _MOVE_PARTITION_INFO;
struct _DISK_LAYOUT;

// Lock flags of the disk's partition locks.
enum : uint32_t {
  DISKLOCK_WRITE = 0x2,           // else a read lock
  DISKLOCK_EMULATE_BACKUP = 0x4,  // the hidden backup partition gets an emulated lock
};

enum : uint32_t {
  DISK_STYLE_MBR = 0,
  DISK_STYLE_GPT = 1,
  DISK_STYLE_APT = 0x80,  // Apple partition map
};

// Bits of the disk flags word (dprms_::flags) beyond those of dprms.h.
enum : uint32_t {
  DISK_FLAG_OFFLINE = 0x004,
  DISK_FLAG_HOTPLUG = 0x008,
  DISK_FLAG_WD_ADV = 0x010,        // advanced-format drive
  DISK_FLAG_WD_ALIGN = 0x020,      // the drive aligns itself
  DISK_FLAG_VHD_PHYSICAL = 0x200,  // a disk of the remote agent
  DISK_FLAG_THROTTLE = 0x400,
  DISK_FLAG_SSD = 0x1000,
  DISK_FLAG_SSD_WIPE = 0x2000,  // the wipe may trim it
};

inline constexpr uint32_t kLvmUuidSize = 40;

// The BIOS-style number (0x80 + disk number) of the disk whose first track
// holds the restart saver's head area, else 0.
extern uint32_t g_RestartDrv;
// What GetUniqueMbrID answers when every draw was taken.
inline constexpr uint32_t kNoUniqueMbrId = 0xBBAABBAA;
// The tag of the legacy restart record in sector 0: "Tovk".
inline constexpr uint32_t kLegacyRestartTag = 0x6B766F54;

// The EPR placement settings "EPR to cylinder start" and "EPR Offset
// (Sectors)" as the engine start read them; a new disk takes them.
extern int g_EPRToCylinderStart;
extern uint32_t g_EPROffset;

// A disk geometry as the model keeps it.
// How DeletePartition goes about it.
struct DeleteOptions {
  bool ask = false;      // put the questions to the user (only while a step is simulated)
  bool prepare = false;  // lock and dismount the partition first
};

// How a partition move (CPartitionMove) goes about it.
struct MoveOptions {
  bool dropSmallShift = false;   // a shift of less than a cylinder is not made
  bool correctRegistry = false;  // correct Windows' records of the volume once it has moved
  bool warmlix = false;          // move a volume the running system keeps mounted
};

struct DiskGeometry {
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t sectorsPerTrack = 0;
  uint32_t bytesPerSector = 0;
  uint64_t totalSectors = 0;
};

// How IsDiskUnique asks the computer for disks of the same identity
// (passed on to CComputer::GetDiskByID).
struct DiskUniqueQuery {
  bool emptyOnly = false;          // by number, only an empty disk is a match
  bool stopAfterIdentity = false;  // no further identity is tried after one the disk holds
};

// What AlignPartitionToGeometry may do.
struct GeometryAlignOptions {
  bool live = false;  // the volume is moved while in use: nothing moves on this platform
};

class CDisk : public CDiskBase {
 public:
  CDisk();
  ~CDisk() override;

  JRV_STATUS GetID(ObjID_tag* id) override;

  // --- Building and copying (disk_create.cpp) ---
  // From a disk item of the partition-table library; the partitions are
  // added afterwards (AddPartition with their items).
  virtual JRV_STATUS Create(CComputer* computer, FDISK::IFDiskItem* item,
                            FDISK::IFDiskManager* manager);
  // The step copy of source for computer.
  virtual JRV_STATUS CreateCopy(CComputer* computer, CDisk* source);
  virtual JRV_STATUS CopyParams(CDisk* source);
  virtual JRV_STATUS CopyLayout(CDisk* source);
  // Deletes every partition object and clears what points into them.
  void DeletePartitionsList();
  void GetDiskParams(dprms_* params) const override { GetDiskParams(params, nullptr); }
  void GetDiskParams(dprms_* params, _DISK_INFO* info) const;
  FDISK::CDiskRWBlock* GetDiskRWBlock() const { return m_diskRW; }
  VIMRWBlock* GetRwbxRWBlock() const { return m_internalRW; }
  FDISK::IFDiskItem* GetFDiskItem() const { return m_item; }
  // The disk's partition-table manager, else the operation manager's.
  FDISK::IFDiskManager* GetFDisk();

  // --- Adding partitions (disk_add.cpp) ---
  // From an item below the disk item (model building): kinds 3, 4 and 14.
  virtual JRV_STATUS AddPartition(FDISK::IFDiskItem* item, CPartition** out);
  // From table parameters: a new object inserted by its start.
  virtual JRV_STATUS AddPartition(tag_Partition* params, CPartition** out);
  // An existing object inserted by its start.
  virtual JRV_STATUS AddPartition(CPartition* part);
  virtual JRV_STATUS CopyPrimaryList(CDisk* source);
  // The file systems and mount points of every partition.
  virtual JRV_STATUS GetFileSystems();
  // An MBR disk without partitions may hold one volume on the whole disk.
  virtual JRV_STATUS TestDiskAsSuperFloppy();
  virtual JRV_STATUS CreateNoMBRPartition();

  // --- Primary slots (disk_slots.cpp) ---
  bool AreMbrSlotsUsed();
  JRV_STATUS AddPartitionSlot(CPartition* part);
  JRV_STATUS DeletePrimarySlotByPart(CPartition* part);
  JRV_STATUS DeletePrimarySlotByNum(uint8_t number);
  CPartition* GetPartitionSlot(uint8_t slot) const {
    return slot < 4 ? m_primarySlots[slot] : nullptr;
  }
  uint8_t GetUsedSlots() const { return m_usedSlots; }
  uint8_t GetMbrSlotCount() const { return m_mbrSlotCount; }
  void SetMbrSlotCount(uint8_t count) { m_mbrSlotCount = count; }
  // The sector for an extended boot record inside [start, end]; mode 2
  // places it at the end, any other mode at the start.
  virtual uint64_t SetEPRPosition(uint64_t start, uint64_t end, uint32_t mode);
  // On (1): the disk's alignment of extended boot records is not applied,
  // a logical partition's boot record goes right before it.
  void SetNoTreatToEPRAlignment(int on) { m_noEprAlignment = on ? 1 : 0; }

  // --- Identity ---
  uint32_t GetDiskNumber() const override { return m_diskNumber; }
  uint32_t GetDiskBIOSNumber() const { return m_diskNumber + 128; }
  const _GUID* GetDiskGUID() const { return &m_diskGuid; }
  const char* GetDiskLvmUUID() const { return m_lvmUuid; }
  void SetDiskGUID(const _GUID* guid);
  void SetDiskLvmUUID(const char* uuid);  // 40 characters
  // The signature at byte 440 of sector 0; 0 without an MBR or when the
  // sector cannot be read.
  uint32_t GetMbrID() override;
  // The signature Windows names the disk by: the MBR's, also while a
  // restart record stands in sector 0.
  uint32_t GetWindowsDiskSignature();
  // 1 when the disk, or a disk of the same number, is in the list.
  int IsDiskInList(PtrsList<CDisk>* list);

  // --- Information (disk_info.cpp) ---
  // Refreshes the disk information record and copies it out when given.
  virtual JRV_STATUS GetInfo(_DISK_INFO* out);
  const _DISK_INFO& CachedInfo() const { return m_info; }
  uint32_t GetPrimaryNumber();
  uint32_t GetLogicalNumber();
  uint32_t GetPartitionsNumber() { return GetPrimaryNumber() + GetLogicalNumber(); }
  // kind 0 bootable, 1 system, 2 small Windows system partition.
  bool DoesContainPart(int kind, CPartition** out);
  bool IsEmpty();
  bool DoesContainUnaligned();

  // The computer when it is valid; else last error 0x1100F and null.
  virtual CComputer* GetComputer();
  const DiskGeometry& GetPhysicalGeometry() const { return m_physical; }
  const DiskGeometry& GetWorkingGeometry() const { return m_working; }

  // --- Style and flags ---
  bool IsMBR() const override { return m_style == DISK_STYLE_MBR; }
  bool IsGPT() const override { return m_style == DISK_STYLE_GPT; }
  bool IsAPT() const override { return m_style == DISK_STYLE_APT; }
  uint32_t GetPartitionStyle() const { return m_style; }
  bool IsMBRAbsent() const { return m_mbrAbsent != 0; }
  bool IsDynamic() const override { return m_dynamic != 0; }
  bool IsDynamicNative() const { return m_dynamicNative != 0; }
  void SetDynamicNative(int on = 1) { m_dynamicNative = on ? 1 : 0; }
  bool IsLvm() const override { return m_lvm != 0; }
  bool IsRetained() const override { return m_retained != 0; }
  bool IsLocked() const { return m_locked != 0; }
  bool IsRemovable() const override { return Flag(DPRM_FLAG_REMOVABLE); }
  bool IsOnline() const override { return !Flag(DISK_FLAG_OFFLINE); }
  bool IsHotplug() const override { return Flag(DISK_FLAG_HOTPLUG); }
  bool IsWDAdv() const { return Flag(DISK_FLAG_WD_ADV); }
  bool IsWDAlign() const { return Flag(DISK_FLAG_WD_ALIGN); }
  bool IsReadOnly() const { return Flag(DPRM_FLAG_READ_ONLY); }
  bool IsVHD() const override { return Flag(DPRM_FLAG_VIRTUAL); }
  bool IsVHD_Physical() const { return Flag(DISK_FLAG_VHD_PHYSICAL); }
  bool IsVHD_Vendor(uint32_t type) const;
  bool IsThrottle() const { return Flag(DISK_FLAG_THROTTLE); }
  bool IsSSD() const { return Flag(DISK_FLAG_SSD); }
  bool IsSSD_Wipe() const { return Flag(DISK_FLAG_SSD_WIPE); }
  bool IsEBIOS() const { return true; }
  bool IsOver2Tb() const;
  bool IsCoreStorage() const { return m_coreStorage != 0; }
  bool IsBoundariesCorrectionEnabled() const { return m_boundaryCorrection != 0; }
  void SetBoundariesCorrectionEnabled(int on) { m_boundaryCorrection = on ? 1 : 0; }
  // A logical partition is in error: the layout must not be committed.
  void SetLogicalError(int on) { m_logicalError = on ? 1 : 0; }
  bool HasLogicalError() const { return m_logicalError != 0; }
  void SetMbrConversionAllowed(int on) { m_mbrConversionAllowed = on ? 1 : 0; }
  bool IsMbrConversionAllowed() const { return m_mbrConversionAllowed != 0; }
  bool IsGptConversionAllowed() const { return m_gptConversionAllowed != 0; }
  const _VIRTUAL_DRIVE_LOCATOR* GetVhdLocator() const;

  // ==== Layout editing, partition creation, locks, slots, surface test,
  // fix-ups and allowed actions ====
  // --- Layout editing (disk_edit.cpp) ---
  // A delete the user asked for (options.ask set) while the step is applied also removes, once the
  // table without the partition is on the disk (the next commit), the
  // Windows boot entries that point to it (DeletedBootEntries below).
  virtual JRV_STATUS DeletePartition(CPartition* part, const DeleteOptions& options);
  // The index-th allocated top-level entry, 0-based.
  virtual JRV_STATUS DeletePartition(uint32_t index);
  virtual JRV_STATUS DeleteExtended();
  virtual void DeleteAllPartitions(int dismount);
  virtual JRV_STATUS MakePartitionPrimary(CPartition* part);
  // replay: a recorded conversion is replayed (no checks, no slot release).
  virtual JRV_STATUS MakePartitionLogical(CPartition* part, int replay);
  // The form that shrinks the last logical partition to make room.
  virtual JRV_STATUS MakePartitionLogical2(CPartition* part);
  virtual JRV_STATUS CreateExtended(uint64_t start, uint64_t size);

  // --- Partition creation and undelete (disk_partcreate.cpp) ---
  // start 0 chooses: the block's start with placement.atBlockStart, else its end.
  virtual JRV_STATUS CreatePartition(uint8_t type, uint64_t start, uint64_t size, CPartition* block,
                                     CPartition** out, const PartitionPlacement& placement);
  virtual JRV_STATUS CreatePartition1(uint8_t type, uint64_t start, uint64_t size, CPartition** out,
                                      int clearBoot);
  // While the step is applied, the Windows installations of the disk get
  // boot entries for a Windows found on the partition brought back.
  virtual JRV_STATUS UndeletePartition(uint8_t type, uint64_t start, uint64_t size,
                                       CPartition* block, CPartition** out);

  // --- Boot entries of deleted partitions (disk_deletedboot.cpp) ---
  // The places of deleted partitions whose boot entries go at the next
  // commit that writes.
  struct DeletedBootEntries {
    CComputer* computer = nullptr;
    uint32_t diskMbrID = 0;
    uint64_t startBytes = 0;
    bool byGuid = false;  // the boot store names the partition by its GUIDs
    _GUID diskGuid{};
    _GUID partGuid{};
  };
  // Taken from a partition the user deletes, before it goes: the place
  // its Windows boot entries name; false when it carries no Windows boot
  // data.
  static bool DeletedBootEntriesOf(CPartition* part, DeletedBootEntries* out);
  // After a commit that wrote the table: the noted entries are removed
  // from every boot store of the computer, and forgotten.
  void RemoveDeletedBootEntries();

  // --- Locks (disk_locks.cpp) ---
  // DISKLOCK_* flags; the system volume is locked last and unlocked first.
  static JRV_STATUS Lock(uint32_t flags, PtrsList<CPartition>* list);
  static JRV_STATUS UnLock(PtrsList<CPartition>* list);
  // 1 when some listed partition cannot be locked as asked, else 0.
  static int CheckLock(uint32_t flags, PtrsList<CPartition>* list);
  // The nesting lock of the whole disk.
  JRV_STATUS Lock(uint32_t flags);
  JRV_STATUS UnLock();
  JRV_STATUS CheckLock(uint32_t flags) override;

  // --- Primary slots (disk_slots.cpp) ---
  JRV_STATUS GetPrimarySlots(_PRIMARY_SLOTS* slots);
  JRV_STATUS SetPrimarySlots(_PRIMARY_SLOTS* slots);
  // The slot 0-3 holding the partition, or PART_NO_SLOT.
  uint8_t GetPartitionSlot(CPartition* part) const;
  uint32_t GetBootIniPartitionNumber(CPartition* part);

  // --- Surface test and disk services (disk_surface.cpp) ---
  // first and count 0 test the whole disk; *found becomes 1 when bad
  // sectors were found.
  virtual JRV_STATUS TestSurface(uint64_t first, uint64_t count, int* found);
  void Flush();
  void Dismount();
  void Eject() {}

  // --- Post-operation fix-ups (disk_fixups.cpp) ---
  // Setting a flag has effect only while writing is on; the answer is the
  // disk number, or 0 when a set was ignored.
  uint32_t BootIni_SetCorrect(int correct);
  uint32_t LinuxBoot_SetCorrect(int correct);
  uint32_t LdmImport_SetCorrect(int correct);
  bool IsBootIniCorrectSet() const;
  int LinuxBoot_CorrectErrors();
  // The boot.ini repair of the disk when its flag is set or force is
  // non-zero (disk_bootini.cpp); 1 when a BOOT.INI was written. The flag
  // is cleared in every case.
  int BootIni_CorrectErrors(int force);
  // The disk as the boot.ini model sees it: its partitions in disk order
  // with their ARC numbers (disk_bootini.cpp).
  BootIniDisk BootIniView();
  int LdmImport_CorrectErrors();
  JRV_STATUS CheckFS(uint32_t index);
  JRV_STATUS Online() { return JRV_OK; }
  JRV_STATUS Throttle(int on, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  static uint8_t m_Disks_BootIniCorrectFlag[127];
  static uint8_t m_Disks_LinuxBootCorrectFlag[127];
  static uint8_t m_Disks_LdmImportCorrectFlag[127];

  // --- Allowed actions (disk_actionflags.cpp) ---
  enum diskActionFlag : int {
    DISK_ACTION_COPY = 1,
    DISK_ACTION_VC_BACKUP = 2,
    DISK_ACTION_VC_INCREMENT = 3,
    DISK_ACTION_VC_RESTORE = 4,
    DISK_ACTION_5 = 5,
    DISK_ACTION_VC_REARRANGE = 6,
  };
  virtual JRV_STATUS GetActionFlags(ACT_FLAGS* flags);
  bool IsActionEnable(diskActionFlag action);
  bool CanCreateNewPart(int* otherFlag);
  bool CanCreateNewPartDueToMacHfsResize(CPartition** hfsPartition);
  virtual bool IsCHSValid();
  // ==== end of the editing block ====

  // --- What the layout commit (CTableCommit, model/table/tablecommit.h)
  // asks of the disk ---
  virtual JRV_STATUS UpdateProperties() { return JRV_OK; }
  virtual bool IsCommitSupported() { return !IsDynamic(); }
  // No hold, no logical partition in error and no CoreStorage volume.
  bool IsCommitEnabled() const { return m_commitHold == 0 && !m_logicalError && !m_coreStorage; }
  // Commits are held back while the hold count is not 0: enable lowers
  // it, disable raises it; calls nest. Returns the new count.
  int EnableCommit(int enable) {
    m_commitHold += enable ? -1 : 1;
    return m_commitHold;
  }
  int GetCommitHoldCount() const { return m_commitHold; }
  // The hybrid state a commit that leaves a partition out may have to go
  // back to: kept before it, restored when the partition comes back.
  void KeepRetainedState() { m_savedRetained = m_retained; }
  void RestoreRetainedState() { m_retained = m_savedRetained; }
  virtual int IsCommitWaitVolume() { return 1; }
  void SetCoreStorageVolume(int on) { m_coreStorage = on ? 1 : 0; }
  uint64_t GetActiveMbrEntryStart() const { return m_activeMbrEntry[0]; }
  uint64_t GetActiveMbrEntryLength() const { return m_activeMbrEntry[1]; }
  void SetActiveMbrEntry(uint64_t start, uint64_t length) {
    m_activeMbrEntry[0] = start;
    m_activeMbrEntry[1] = length;
  }
  // The extended partition when there is a valid one, else null (and,
  // unlike GetExtended, no last error).
  CExtendedPartition* ValidExtended() const;

  // --- Speeds (disk_throughput.cpp) ---
  // The sectors per second written and read that the one measurement of
  // this disk found (CDiskSpeed); false before it.
  bool GetKnownSpeeds(uint64_t* write, uint64_t* read) const {
    if (!m_performanceKnown) return false;
    *write = m_performance[0];
    *read = m_performance[1];
    return true;
  }
  void RememberSpeeds(uint64_t write, uint64_t read) {
    m_performance[0] = write;
    m_performance[1] = read;
    m_performanceKnown = true;
  }
  // Whether a copy between this disk and `other` (none: within this disk)
  // gains by reading and writing at once: only between two devices.
  int IsAsyncReasonable(CDisk* other);

  // Identity: the MBR ID at byte 440 of sector 0 and the disk GUID.
  virtual uint32_t SetMbrID(uint32_t mbrId, int commit);
  // Never 0 nor a restart tag; 0xBBAABBAA when none is found.
  virtual uint32_t GetUniqueMbrID();
  virtual int IsMbrIDUnique(uint32_t mbrId, int skipOwn);
  virtual void FixEmptyMbrID(int includeGpt);
  virtual int IsGUIDUnique(const _GUID* guid, int skipOwn);
  virtual int IsDiskUnique(const DiskUniqueQuery& query, PtrsList<CDisk>* list, CDisk** duplicate);
  virtual int IsUefiBoot() { return IsGPT() && !IsRetained(); }
  virtual int IsUefiBootAbleZvrInstall() { return 0; }
  // The head area of the restart saver may be used; sets g_RestartDrv.
  virtual int IsRestartBufferEnable();
  // Whether a move on this disk keeps a restart record (the settings'
  // fail-safe mode, a table kind the record can stand beside). Where the
  // record finds no room, the move is refused rather than run unprotected.
  int IsRestartRecordEnable();

  // The working geometry the partition-table library's item aligns to.
  // Without an item or on another style nothing changes.
  JRV_STATUS PassGeometryToFDiskItem();
  // Moves the partition so that its start (plus offset) lies on a cylinder
  // boundary of the given geometry, shrinking it when the room behind is
  // short; the working geometry is put back and the layout committed.
  virtual JRV_STATUS AlignPartitionToGeometry(CPartition* part, uint32_t heads,
                                              uint32_t sectorsPerTrack, int offset,
                                              const GeometryAlignOptions& options);

  // The redistribution walk (CRedistributionWalk) of the left partition to
  // newSize sectors, kept here for InstallNewOs, which makes Windows its
  // room with the walk's only-left resize; every other caller runs the walk.
  virtual JRV_STATUS RedistributePartitions(CPartition* left, unsigned long long newSize,
                                            int onlyLeft);

  // The second partition, which follows the first, merged into it: its
  // files move into `folder` of the first volume (UTF-8; null or empty:
  // its root), but for what the exclusion masks name (a multi-string;
  // null: none), and the first partition grows over the second's place
  // (CPartitionMerge, engine/stub1/move/partitionmerge.h).
  virtual JRV_STATUS MergePartitions(CPartition* first, CPartition* second, const char* folder,
                                     const char* masks);
  // The partition cut in two: it keeps its place and firstLength sectors,
  // a new FAT volume labelled "SPLITVOL" gets a new partition behind it,
  // and the files `moving` names (a multi-string; null: none), but for
  // what `leftOut` names, move into it; usedInFirst (bytes, 0: in
  // proportion) divides the used space in the model. The new partition
  // comes back through made when given (CPartitionSplit,
  // engine/stub1/move/partitionsplit.h).
  virtual JRV_STATUS SplitPartition(CPartition* part, CPartition** made, uint64_t firstLength,
                                    uint64_t usedInFirst, const char* moving, const char* leftOut);

  // --- The hybrid MBR (disk_hybrid.cpp), conversion between the MBR and
  // GPT styles (disk_convert.cpp), the layout check and repair
  // (disk_layoutcheck.cpp) ---
  virtual JRV_STATUS ConvertToBasicMbr(uint8_t primaryCount, int fixup);
  virtual JRV_STATUS ConvertToBasicGpt(int fixup);
  virtual JRV_STATUS GetConvertGptToMbrMinPrimaries(uint8_t* count);
  virtual JRV_STATUS Retain(int fixup);
  virtual JRV_STATUS ModifyLayout(const _DISK_LAYOUT* layout);
  virtual JRV_STATUS CheckLayout(int repair);
  // Makes the disk hybrid with this slot assignment (slot 0 the EFI system
  // partition); the model follows what the library wrote.
  virtual JRV_STATUS RetainEx(const FDISK::RETAIN_DISK* record, int fixup);
  // The hybrid entries away: the MBR becomes protective only.
  virtual JRV_STATUS ConvertUnretainGptByFDiskLib(int report);
  virtual JRV_STATUS ConvertRetainedGptToBasicMbr(uint8_t primaryCount, int fixup);
  // The library formats the disk as an empty table of the other style; the
  // MBR form keeps the disk signature, the GPT form loads the usable range.
  // With a table, the library writes it (four slots) in place of an empty
  // one, signature included.
  virtual JRV_STATUS ConvertBasicGptToBasicMbrByFDiskLib(
      const FDISK::DRIVE_LAYOUT_INFORMATION* table = nullptr);
  virtual JRV_STATUS ConvertBasicMbrToBasicGptByFDiskLib(int report);
  // Zeroes what an old GPT or dynamic-disk database left outside every
  // partition; oldFirstUsable is the first usable sector of the old table.
  virtual JRV_STATUS EraseGptLdmSectors(const uint64_t& oldFirstUsable);
  // The MBR type byte a mirror of this GPT partition gets.
  uint8_t GetHybridMbrType(CPartition* part);
  // The sectors a GPT needs at each end of this disk.
  uint64_t GetGptReserve() const;
  // --- Disk backup (engine/stub1/arc/diskbackup*.cpp) ---
  // The container of a disk archive, or of a master-boot-record,
  // first-track or partition-layout archive: header, handle records,
  // references of the children, comment; created and open for writing.
  virtual JRV_STATUS ArcCreate(CNewArchive* arc);
  // The whole backup into `arc` (the base archive and the range are not
  // used: progress runs 0..100).
  JRV_STATUS ArcBackup(CNewArchive* arc, CNewArchive* base, float low, float high) override;
  // Bytes a backup with these parameters (a _BACKUP_INFO, may be null) is
  // expected to read.
  uint64_t GetBackupSizeBytes(void* params) override;
  uint64_t ArcPredictArchiveSize(uint8_t level, uint8_t type, CNewArchive* base) override;
  // Prepares the child archive object of one partition (or of the free
  // space, `part` a free block) from the parent's parameters.
  virtual JRV_STATUS SubArcFillBackupInfo(CNewArchive* child, CNewArchive* parent,
                                          CPartition* part);
  // The container of a one-to-one image's free-space archive.
  virtual JRV_STATUS FreeSpaceArcCreate(CNewArchive* arc, CPartition* freeBlock);
  // Adapts a copy of the disk archive's reference into the free-space
  // archive's (kind 11, name "xxxxDD00.f00"); null does nothing.
  virtual void FormNameForFreeSpace(void* ref);
  // The index block of a disk archive; 0x100A4 for archives the index
  // cannot follow (discs, ftp, sftp, pipes).
  virtual JRV_STATUS DiskFillBackupIndexBlock(CArchive* arc);

  // --- Boot records and partition-layout archives (engine/stub1/arc/diskboot*.cpp) ---
  // The archive is created and open for sequential writing.
  virtual JRV_STATUS ArcBackupMBR(CArchive* arc);
  virtual JRV_STATUS ArcBackupFirstTrack(CArchive* arc);
  virtual JRV_STATUS ArcBackupPartsLayout(CArchive* arc);
  // The archive is open for sequential reading at its first block.
  virtual JRV_STATUS ArcRestoreMBR(CArchive* arc);
  virtual JRV_STATUS ArcRestoreFirstTrack(CArchive* arc);
  virtual JRV_STATUS ArcRestorePartsLayout(CArchive* arc);
  // The sector of the next extended boot record named by the last link
  // entry of a valid boot sector, relative to `base`; 0 when none.
  virtual uint64_t GetNextEPRPosition(uint64_t base, const uint8_t* sector);

  // --- Disk restore (engine/stub1/arc/diskrestore*.cpp) ---
  using CBaseObj::ArcRestore;
  // Restores a disk archive (or one of the three small kinds) onto this
  // disk; the range is not used: progress runs 0..100.
  JRV_STATUS ArcRestore(CArchive* arc, float low, float high) override;
  // Re-creates and restores the partitions of an opened disk archive.
  virtual JRV_STATUS ArcRestoreDisk(CArchive* arc, int spread);
  // Writes every block of an archive at its absolute sector.
  virtual JRV_STATUS ArcFillDisk(CArchive* arc, float low, float high);

  // --- The boot code of sector 0 (disk_mbrcode.cpp) ---
  virtual JRV_STATUS UpdateMBR(int force);
  // Adapts the Windows installations on every partition to new physical
  // (physical nonzero) or virtual hardware (disk_p2changes.cpp); report and
  // text as CPartition::MakeP2Changes takes them. The first failure; 0
  // when no partition holds Windows (the user is told).
  virtual JRV_STATUS MakeP2Changes(int physical, _ADJUST_OS_INFO* options, void* report,
                                   const char* text);
  virtual JRV_STATUS PreserveMBR();
  virtual JRV_STATUS SubstituteMBR(const uint8_t* code);
  // Makes room for a new Windows partition and puts an NTFS volume
  // "Windows" on it (disk_installnewos.cpp): wholeDisk, over the whole
  // disk (made MBR); else behind the Mac volume, shrunk so that `size`
  // sectors follow it.
  virtual JRV_STATUS InstallNewOs(int wholeDisk, uint64_t size);
  // Adds the blocks of each partition of the disk, logical ones included,
  // to the block dedup store (disk_dedup.cpp); the first failure ends it.
  virtual JRV_STATUS DedupBaseUpdate(_DEDUP_BASE_INFO* request);

  // --- Sizes and geometry (disk_geometry.cpp), in sectors of the disk ---
  uint32_t GetSectorSize() const override;  // 512 when none is recorded
  uint64_t GetSize() const override { return m_size; }
  uint64_t GetEnd() const { return m_size - 1; }
  uint64_t GetCHSSize(bool physical) const override;
  uint64_t GetFirstUsableSector() const { return m_firstUsable; }
  uint64_t GetLastUsableSector() const { return m_lastUsable; }
  uint64_t GetUsableSize() const { return m_lastUsable + 1; }
  uint64_t GetMinSize();
  uint64_t GetEFISize() const;
  uint64_t GetBootLoaderSize();
  uint64_t GetMinimalPartitionSize() const;
  uint32_t GetCylinderSize() const { return m_working.heads * m_working.sectorsPerTrack; }
  uint32_t GetTrackSize() const override { return m_working.sectorsPerTrack; }
  uint32_t GetHeads() const override { return m_working.heads; }
  uint64_t GetCylinders() const override { return m_working.cylinders; }
  uint64_t GetLastCylinder() const { return GetCylinders(); }
  uint64_t GetAbsoluteSector(uint64_t cylinder, uint32_t head, uint32_t sector) const;
  // Chooses the working geometry by the settings' alignment mode: the
  // physical one (legacy) or 2 heads of 1 MiB tracks (Vista); the
  // inheritance mode takes legacy when every partition is aligned so.
  virtual JRV_STATUS SetupLogicalGeometry();
  // Sets the working geometry's heads and sectors per track; with both
  // non-zero its cylinders follow from the disk's total sectors.
  void SetGeometry(uint32_t heads, uint32_t sectorsPerTrack);
  // Cylinder by the working geometry; head and 1-based sector in track by
  // the physical one.
  uint64_t GetCylinder(uint64_t sector) const override;
  uint64_t GetPhysicalCylinder(uint64_t sector) const;
  uint8_t GetSide(uint64_t sector) const override;
  uint8_t GetSector(uint64_t sector) const override;
  // All three by the physical geometry; false (outputs untouched) when it
  // is empty or an output is null.
  bool GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head, uint8_t* sectorInTrack) const;
  uint64_t GetCylinderStart(uint64_t sector) const;
  uint64_t GetNextCylinderStart(uint64_t sector) const;
  uint64_t GetCylinderEnd(uint64_t sector) const;
  uint64_t GetPrevCylinderEnd(uint64_t sector) const;
  uint64_t CorrectExtendedStart(uint64_t sector) const;
  uint64_t CorrectPrimaryStart(uint64_t sector) const;
  uint64_t CorrectLogicalStart(uint64_t sector);
  uint64_t CorrectPartitionEnd(uint64_t sector) const;

  // --- Sector access (disk_geometry.cpp) ---
  // DiskWrite writes nothing while the engine-wide write switch is off.
  JRV_STATUS DirectRead(uint64_t first, uint32_t count, void* buffer) override;
  JRV_STATUS DirectWrite(uint64_t first, uint32_t count, const void* buffer) override;
  JRV_STATUS DiskRead(uint64_t first, uint32_t count, void* buffer, _PROGRESS_RW_STATISTIC* stat);
  JRV_STATUS DiskWrite(uint64_t first, uint32_t count, const void* buffer,
                       _PROGRESS_RW_STATISTIC* stat);

  // --- The partition list (disk_list.cpp) ---
  // The list walk is the top-level list; "NotFree" skips free blocks; "Ex"
  // walks the logical partitions in place of the extended partition. All
  // give null at the end.
  CPartition* GetFirstPartition() override;
  CPartition* GetLastPartition();
  CPartition* GetNextPartition(CPartition* part);
  CPartition* GetPrevPartition(CPartition* part);
  CPartition* GetNextNotFreePartition(CPartition* part);
  CPartition* GetPrevNotFreePartition(CPartition* part);
  CPartition* GetFirstNotFreePartition();
  CPartition* GetLastNotFreePartition();
  CPartition* GetFirstPartitionEx();
  CPartition* GetLastPartitionEx();
  CPartition* GetNextPartitionEx(CPartition* part);
  CPartition* GetPrevPartitionEx(CPartition* part);
  CPartition* GetFirstNotFreePartitionEx();
  CPartition* GetNextNotFreePartitionEx(CPartition* part);
  CPartition* GetPrevNotFreePartitionEx(CPartition* part);
  CPartition* GetLastNotFreePartitionEx();
  // flags bit 0: the Ex form; bit 1: the not-free form.
  CPartition* GetFirstPartition(uint32_t flags);
  CPartition* GetLastPartition(uint32_t flags);
  CPartition* GetNextPartition(CPartition* part, uint32_t flags);
  CPartition* GetPrevPartition(CPartition* part, uint32_t flags);
  virtual JRV_STATUS CreateFreeBlock(uint64_t first, uint64_t last, CPartition** out);
  void SetSizes(uint64_t first, uint64_t last, tag_Partition* params) const;
  // The first or the last sector alone, with its CHS fields.
  void SetStartParams(uint64_t first, tag_Partition* params) const;
  void SetEndParams(uint64_t last, tag_Partition* params) const;
  void DeleteFreeBlocksList();
  // Rebuilds the free blocks of the disk and marks partitions that are
  // empty, overhang the disk or overlap another as errors.
  JRV_STATUS CorrectPartitionsList();
  // The rebuild, then the reconciliation with the on-disk table of a
  // dynamic disk or of a GPT disk with a hybrid MBR (disk_listex.cpp).
  JRV_STATUS CorrectPartitionsListEx();
  JRV_STATUS AllignPrimaryList();
  // A free block over [first, last] for a partition placed by a plan, in
  // `out`: the block that holds both ends, or one made over the area and
  // the free blocks it meets. Refused (no free space) when the area leaves
  // the usable sectors or meets an entry that is not a model free block.
  JRV_STATUS FreeBlockForPlacement(uint64_t first, uint64_t last, CPartition** out);
  uint8_t GetExtendedType(uint64_t start, uint64_t size) const;
  bool DoesAreaHaveIntersection(uint64_t first, uint64_t last);
  static uint8_t Log2(uint32_t n);

  // --- Look-ups and numbers (disk_lookup.cpp) ---
  // Part numbers count every element from 0 in the full walk (the extended
  // partition followed by its members); volume numbers count the allocated
  // partitions from 1.
  uint32_t GetMaxPrimariesNumber();
  uint32_t GetNotFreePartitionsNumber();
  uint32_t GetFreePartitionsNumber();
  virtual CPartition* GetPartByNumber(uint32_t number);
  CPartition* GetPrimaryPartByNumber(uint32_t number) override;
  CPartition* GetLogicalPartByNumber(uint32_t number) override;
  virtual uint32_t GetPartNumber(CPartition* part);
  virtual uint32_t GetVolumeNumber(CPartition* part);
  virtual uint32_t GetPrimaryVolumeNumber(CPartition* part);
  virtual uint32_t GetLogicalVolumeNumber(CPartition* part);
  virtual CPartition* GetVolumeByNumber(uint32_t number);
  virtual CPartition* GetPrimaryVolumeByNumber(uint32_t number);
  virtual CPartition* GetLogicalVolumeByNumber(uint32_t number);
  virtual CPartition* GetPartByLabel(const char* label);
  CPartition* GetPartByStart(uint64_t start) override;
  virtual CPartition* GetPartByAddress(uint64_t sector);
  virtual CPartition* GetPartByLetter(uint16_t letter);
  virtual CPartition* GetPartByPath(char* path, int rewrite);
  virtual CPartition* GetPartBySymLink(const char* link, const char** rest);
  virtual CPartition* GetPartByVhdSource();
  virtual CPartition* GetBkPart();
  virtual CPartition* GetBkBootPart(bool checkNeighbours);
  CPartition* GetOver2TbRemainderPartition() override { return m_over2Tb; }
  virtual const uint8_t* GetMountedLetters();
  // The valid extended partition; else last error 0x10014 and null.
  virtual CExtendedPartition* GetExtended();
  int FindEmptySlotForNewPartition();
  int IsStoragePool();

  // Hand-built models (tools and tests; Create does the same from a disk
  // item).
  void SetDiskNumber(uint32_t number) { m_diskNumber = number; }
  void SetPartitionStyle(uint32_t style) { m_style = style; }
  // Takes the parameter record; the physical and working geometries and
  // the size follow from it.
  void SetDiskParams(const dprms_& params);
  void SetUsableSectors(uint64_t first, uint64_t last);
  void SetRetained(int on) { m_retained = on ? 1 : 0; }
  void SetDynamic(int on) { m_dynamic = on ? 1 : 0; }
  void SetLvm(int on) { m_lvm = on ? 1 : 0; }
  void SetMBRAbsent(int on) { m_mbrAbsent = on ? 1 : 0; }
  void SetComputer(CComputer* computer) { m_computer = computer; }
  // Appends a partition already bound to this disk at the end of the
  // top-level list, and records it as the extended partition when it is
  // one. No free blocks are made.
  JRV_STATUS AppendPartition(CPartition* part);
  // A free block beyond what the MBR can address; the disk owns it.
  void SetOver2TbRemainderPartition(CPartition* part);

 protected:
  CPartitionBase* PartitionAfter(CPartitionBase* part) override;

 private:
  bool Flag(uint32_t bit) const { return (static_cast<uint32_t>(m_params.flags) & bit) != 0; }
  CPartition* NextTop(CPartition* after);
  CPartition* PrevTop(CPartition* before);
  JRV_STATUS InitDiskParams();
  // A virtual drive's disk: the record's locator and container
  // description from the drive's own.
  void TakeDriveDescription();
  // Sector 0 carries a boot signature and used entries.
  bool HoldsUnreadableTable();
  // The disk item has a partition item of a used entry.
  static bool HasUsedEntryItems(FDISK::IFDiskItem* item);
  // Inserts a new top-level object by its start (disk_add.cpp).
  JRV_STATUS InsertByStart(CPartition* part, bool tailWhenBeyond);
  // The over-2 TB remainder after a rebuild.
  JRV_STATUS CorrectOver2TbRemainder();
  // Phases of GetActionFlags (disk_actionflags.cpp).
  void ActionFlagsOfBasicDisk(ACT_FLAGS* flags);
  void ActionFlagsOfDynamicDisk(ACT_FLAGS* flags);
  void ActionFlagsFromPartitions(ACT_FLAGS* flags);
  // Phases of CreatePartition (disk_partcreate.cpp).
  bool FitIntoBlock(CPartition* block, uint64_t& start, uint64_t size, int correctEnd,
                    uint64_t& end);
  // Phases of the conversions (disk_edit.cpp).
  JRV_STATUS PlaceAsLogical(CPartition* part, bool replay, uint64_t& start, uint64_t& end,
                            bool& move);
  JRV_STATUS WidenExtendedAround(CPartition* part);
  void StopBeingRetainedWhenNoHybridLeft();
  // Phases of the hybrid MBR and of the conversions (disk_hybrid.cpp,
  // disk_convert.cpp).
  JRV_STATUS RequestRetain(const FDISK::RETAIN_DISK* record);
  void FollowRetainedSlots(const FDISK::RETAIN_DISK* record);
  JRV_STATUS LockAllocatedPartitions();
  // The four MBR slots that take the place of a hybrid MBR.
  std::vector<uint8_t> HybridSuccessorTable();
  JRV_STATUS HybridToMbrTables(int fixup);
  JRV_STATUS ReattachDiskItem(uint32_t itemType);
  // Phases of the layout check and repair (disk_layoutcheck.cpp).
  JRV_STATUS CheckHybridLayout(bool repair);
  JRV_STATUS RepairLayout(const layoutplan::Plan& plan);
  JRV_STATUS RewriteMbrEntries(const layoutplan::Plan& plan);
  JRV_STATUS FollowMbrEntry(CPartition* part, uint32_t slot);
  JRV_STATUS AddMirroredPartition(const layoutplan::Fix& fix);
  void SettleErrorMarks();
  JRV_STATUS CorrectLastPartitionEnd();
  void ReleaseSlotOf(CPartition* part);
  void RefreshFileSystem(CPartition* part);

  CPartition* m_primarySlots[4] = {};
  uint8_t m_usedSlots = 0;
  uint32_t m_mbrAbsent = 0;
  uint8_t m_mbrSlotCount = 4;
  dprms_ m_params{};
  DiskGeometry m_physical;
  DiskGeometry m_working;
  uint32_t m_diskNumber = 0;
  uint32_t m_mbrConversionAllowed = 1;
  uint32_t m_gptConversionAllowed = 1;
  CExtendedPartition* m_extended = nullptr;
  uint32_t m_style = DISK_STYLE_MBR;
  uint32_t m_retained = 0;
  uint32_t m_savedRetained = 0;
  uint32_t m_logicalError = 0;
  uint32_t m_coreStorage = 0;
  uint32_t m_boundaryCorrection = 1;
  int32_t m_commitHold = 0;
  std::vector<DeletedBootEntries> m_deletedBootEntries;
  CComputer* m_computer = nullptr;
  _DISK_INFO m_info{};
  // The last successful speed measurement (write, read), when known.
  bool m_performanceKnown = false;
  uint64_t m_performance[2] = {};
  uint32_t m_dynamic = 0;
  uint32_t m_dynamicNative = 0;
  uint32_t m_locked = 0;
  uint64_t m_activeMbrEntry[2] = {};
  _GUID m_diskGuid{};
  char m_lvmUuid[kLvmUuidSize] = {};
  uint32_t m_lvm = 0;
  FDISK::CDiskRWBlock* m_diskRW = nullptr;
  FDISK::IFDiskItem* m_item = nullptr;
  FDISK::IFDiskItem* m_parentItem = nullptr;  // while a conversion replaces m_item
  VIMRWBlock* m_internalRW = nullptr;
  FDISK::IFDiskManager* m_manager = nullptr;
  CPartition* m_over2Tb = nullptr;
  uint32_t m_perfValid = 0;
  uint8_t m_perfInfo[16] = {};
  uint32_t m_noEprAlignment = 0;
  uint32_t m_eprToCylinderStart = 1;
  uint32_t m_eprOffset = 0;
  uint64_t m_size = 0;  // sectors; what the disk information reports as the size
  uint64_t m_firstUsable = 0;
  uint64_t m_lastUsable = 0;
  uint8_t m_mountedLetters[26] = {};
};

// The item after `part` in disk order, free blocks included: a top-level
// item's next sibling, or after the last member of the extended partition
// the item that follows it; null at the end. Callers descend into the
// extended partition themselves (engine/stub1/arc/diskbackup.cpp).
CPartition* GetNextPartition(CDisk* disk, CPartition* part);

// Feasibility of the style conversions (disk_actionflags.cpp).
bool CanConvertToBasicMbr(CDisk* disk, uint8_t primaryCount);
bool CanConvertToBasicGPT(CDisk* disk);
bool CanConvertToRetainedGPT(CDisk* disk);
