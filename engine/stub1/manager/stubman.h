// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the operation manager. The root manager works on the real
// disks; every further manager is a step, a copy of its parent's model on
// which actions are simulated before they are applied. The class is built
// up over several files, one concern each (stubman*.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/container.h"
#include "engine/base/enginestate.h"
#include "engine/base/stubmanbase.h"
#include "engine/stub1/model/comp.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

class CLogFile;
namespace Logger {
class CMailLogger;
}
struct _blkpg_list;
namespace BadBlockMap {
class CBadBlockMaps;
}
class CPartition;
class CDisk;
class CJrvRestartSaver;
struct OperationInfo;
struct RedistributionPlan;
struct _STUBACTION;
struct _PROGRESS_OPERATION_LIST;
struct _STUB_FILE_INFO;
struct _NetCredentials;
enum class ActCode : uint32_t;
namespace FDISK {
class CDiskRWBlock;
class IFDiskItem;
class IFDiskManager;
}  // namespace FDISK
struct ObjID_tag;
template <class T>
class PtrsList;

class CStubMan : public CStubManBase {
 public:
  // The root manager: opens the disks of the disk table (none with
  // STUBINIT_NO_DISKS, read-only with STUBINIT_READ_ONLY) and builds the
  // model. *error: 0x11000 when a root manager exists already.
  CStubMan(uint32_t flags, JRV_STATUS* error);
  // A step over parent: a copy of its model on which actions are recorded.
  CStubMan(CStubMan& parent, JRV_STATUS* error);
  ~CStubMan() override;

  // Chain of steps.
  JRV_STATUS GetNextMan(CStubMan** out);
  JRV_STATUS GetPrevMan(CStubMan** out);
  CStubMan* GetFirstMan();
  CStubMan* GetLastMan();
  bool IsDetached() const { return m_detached != 0; }

  // The model from the partition-table library's item tree.
  JRV_STATUS RebuildComputer(bool progress);
  void DestroyComputer();
  JRV_STATUS AddComputer(CComputer** out);
  JRV_STATUS BuildComputer(FDISK::IFDiskItem* item, CBaseObj* parent,
                           FDISK::IFDiskManager* manager);
  FDISK::IFDiskManager* GetFDiskManager() const { return m_fdisk; }

  // Virtual drives (stubman_vhd.cpp). Adds one disk per block (by its disk
  // number) to computer through a partition-table manager of its own.
  JRV_STATUS stubAddVHD(CComputer* computer, uint32_t count, FDISK::CDiskRWBlock** blocks);
  // The disks of listed drives into a computer (null: this manager's, and
  // then into every open step too while writing is on) and out again.
  JRV_STATUS stubConnectVHD(uint32_t count, FDISK::CDiskRWBlock** blocks, CComputer* computer);
  JRV_STATUS stubDisconnectVHDs(uint32_t count, FDISK::CDiskRWBlock** blocks, bool thisManagerOnly,
                                CComputer* computer);
  // One drive's disk out; the drive leaves the drive list once no
  // manager's computer holds it.
  JRV_STATUS stubDisconnectVHD(CDisk* disk, bool thisManagerOnly, CComputer* computer);
  // Raises the re-initialisation request when the model holds dynamic
  // virtual drives: more than one after connecting, any after
  // disconnecting.
  void CheckNeedReInitStub_AfterConnectOrDisconnectVHD(bool connected);
  CDisk* GetDiskByNumber(uint32_t number);

  // The front door of every numbered action (stubman_actcodes.cpp).
  JRV_STATUS ActCodes(int32_t code, void* block, uint32_t length);

  // Steps (stubman_steps.cpp): record actions on a copy of the model, then
  // replay them on the real disks.
  JRV_STATUS OpenStep(CStubMan** out);
  JRV_STATUS CloseStep(CStubMan** out);
  JRV_STATUS ApplyStep();
  // An apply that ends in a restart: nothing is committed; the answer says
  // why no restart is possible on this platform. *out gets null.
  JRV_STATUS ApplyStepReboot(CStubMan** out);
  // The bracket around the commit of the chain (stubman_apply.cpp).
  JRV_STATUS ApplyStepEx(bool reboot);
  static void DoPostOperFixUp();
  JRV_STATUS RepartLinuxDrives();
  static bool DoesApplyEnable();
  uint32_t GetActionsCount();
  static bool IsRestartToBsAllowed(uint32_t* value);
  static bool IsRestartToZvrAllowed(uint32_t* value);
  // The restart error the available targets allow; with none, 0 for the
  // restart check and "no restart target" otherwise.
  static JRV_STATUS RestartTargetError(bool inRestartCheck);
  // Replays this step and, first, every step before it; *firstSkippedError
  // gets the first error that fault-tolerant mode went past.
  JRV_STATUS Commit(uint32_t* firstSkippedError);
  // The earlier stored action may be left out because the later one (the
  // first action of the next step) supersedes it.
  bool ShrinkMoveOperations(_STUBACTION* earlier, _STUBACTION* later, CStubMan* laterManager);
  bool IsActSupportSafeBreak(int32_t code, const void* block, uint32_t length);

  // Restart analysis (stubman_restart.cpp): whether the stored actions of
  // the chain up to this step can run now or only after a restart because
  // an object they change cannot be locked. lockedObjects, when given,
  // collects those objects (no two with the same identifier).
  JRV_STATUS IsRestartNeeded(PtrsList<CBaseObj>* lockedObjects);
  // Work after a restart (stubman_restartwork.cpp): an operation that a
  // crash interrupted is found on the disk (or on every disk when null),
  // the host is asked (question 4) and the operation finished (1), undone
  // (0) or left (any other answer). 1 when one was finished or undone.
  int DoRestartWork(CDisk* disk);
  static int DoesNoRestartWork() { return m_NoRestartWork; }
  // The restart log "restart.log" (stubman_restartlog.cpp): what a commit
  // that stopped for a restart leaves to do, and its replay on the root
  // manager in restart-log mode.
  JRV_STATUS FormRestartLog(void* recoveryBlock);
  JRV_STATUS DoRestartLog();
  static int DoesDoRestartLog() { return m_DoRestartLog; }
  static void SetDoRestartLog(int on) { m_DoRestartLog = on; }
  static void SetNoRestartWork(int on) { m_NoRestartWork = on; }
  int IsRestartNeededAct(_STUBACTION* stored, PtrsList<CBaseObj>* lockedObjects);
  _STUBACTION* GetActionList() const { return m_actions; }
  // A copy of a physical action into this step's list (stubman_stored.cpp);
  // null with the last error set (0 when the action is not stored).
  _STUBACTION* StoreAction(int32_t code, const void* block, uint32_t length);

  // Keeps one 32-bit value across restarts in sector 55 of the first disk
  // whose sector 55 is free or holds the value already (save: store
  // *value; else hand it back and clear it). 0, or JRV_E_NO_MEMORY.
  static JRV_STATUS SaveLoadPersistentData(uint32_t* value, int save);
  // The engine's version record (923 bytes) filled in; 0x1100A for null.
  static JRV_STATUS GetVersion(void* record);
  static bool IsActNeedReInitStub(uint32_t code);

  // A step (made from another manager) that is not forced to act
  // physically.
  bool IsVirtual() const override;
  void SetForcePhysical(int on) { m_forcePhysical = on ? 1u : 0u; }
  int IsForcePhysical() const { return m_forcePhysical != 0; }

  // The model: the computer, the manager's only child. Null with last
  // error 0x10022 when there is none or it is not valid.
  CComputer* GetComputer() override;
  // The object of this manager's model that an identifier names, or null;
  // the outcome is left in the manager's last error.
  using CBaseObj::GetObjByID;
  CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) override;

  // Flushes the action log and, when that worked, the engine's three logs.
  JRV_STATUS FlushLogs();

  // The archive database (engine/archdb, through its binding): pointed at
  // its place from the settings and loaded, or with reload flushed and
  // loaded again; saved and released.
  JRV_STATUS InitArchiveDirectory(bool reload);
  void FreeArchiveDirectory();

  // Partition look-ups over the disks of the model, in disk order and each
  // disk's volume walk; null when none matches or there is no model.
  // The hidden backup partition.
  CPartition* GetBkPart();
  // The partition whose mount path holds the host path (compared without
  // case; the volume mounted at "/" is never found). With rewrite set the
  // path becomes the path inside that volume.
  CPartition* GetPartByPath(char* path, int rewrite);
  // The partition with that drive letter ('C' to 'Z', any case).
  CPartition* GetPartByLetter(uint16_t letter);
  // The running system's partition: the one with the drive letter the disk
  // layer reports for the system drive (none on this platform unless the
  // disk layer was given one); its disk when the partition is the system's.
  CPartition* GetSysPart();
  CDisk* GetSysDisk();
  // Nothing is filled on this platform; 0.
  static int GetBiosSystemID(char* buffer, uint32_t size);
  // "omvl://hardD/partitionN/rest" (or partstartS for the partition that
  // starts at sector S, or "(backup_kist)" for the backup partition), any
  // case, either separator: the partition, with the rest (from its
  // separator on) copied into rest when it fits restSize. Otherwise null,
  // with as much of the whole path as fits copied into rest.
  CPartition* GetPartByLayoutPath(const char* path, char* rest, uint32_t restSize);
  // The item's kind (FDISK_ITEM_*) is type; false for a null item or a
  // failed read.
  static bool CheckFDiskItemType(FDISK::IFDiskItem* item, uint32_t type);
  // The archive list's free and close (nothing while no list exists).
  void FreeArcsList();
  void CloseArcsList();
  // Every throttled disk of the model runs at full speed again.
  void UnThrottleDisks();

  // The partition that would not lock (stubman_partsvc.cpp).
  // Records the partition that could not be locked for writing (an
  // operation then needs a restart); GetLockedPartition finds it again.
  JRV_STATUS SetLockedPartition(CPartition* part);
  CPartition* GetLockedPartition();

  // File records (stubman_fileinfo.cpp). A record for a path inside the
  // partition (when given), else a host or network path.
  static void SFI_Create(CPartition* partition, const char* path,
                         const _NetCredentials* credentials, _STUB_FILE_INFO* info);
  // The partition of a volume-path record, null for a host path; error
  // gets the reason when the record names no partition.
  CPartition* SFI_GetOmvlPart(_STUB_FILE_INFO* info, uint32_t* error);
  // The partition that holds the file, for either kind of record.
  CPartition* SFI_GetPart(_STUB_FILE_INFO* info);
  // Switches the record to the form the partition's state needs (a host
  // path while the host mounts it, a volume path otherwise); 1 when it did.
  int SFI_CheckPath(_STUB_FILE_INFO* info);
  bool SFI_FileExists(_STUB_FILE_INFO* info);
  static bool IsNetCredentialsEmpty(const _NetCredentials* credentials);
  // Host path of a mounted partition into its identifier and the path
  // inside the volume (list: path holds several zero-ended entries).
  int Change_ObjID_To_OMVL(ObjID_tag* id, char* path, int list);
  // The reverse: the partition's mount path put in front of path.
  int Change_ObjID_To_NonOMVL(const ObjID_tag* id, char* path, uint32_t pathSize);

  // The action changes disks or files: it is stored in steps, replayed at
  // commit and kept in the restart log.
  static bool IsActPhysical(uint32_t code);
  // The name the action log gives an action (actnames.cpp): the engine's
  // own for the physical codes, the message library's comment otherwise
  // (null when it has none).
  static const char* getActLogName(uint32_t code);
  // The progress bracket of an operation this manager runs on its own.
  // Opening makes a progress object when there is none (createdStatistic),
  // gives it a one-operation list (*list, freed at the close), and makes a
  // step physical (forcedPhysical) and writing enabled (enabledWrite) for
  // the operation. Closing undoes what the flags record and, when the
  // opening made the progress object, tells the host how `error` ended the
  // operation and deletes the object. The flags start false, *list null.
  void OpenCloseProgress(bool open, bool* createdStatistic, bool* enabledWrite,
                         bool* forcedPhysical, _PROGRESS_OPERATION_LIST** list, uint32_t error,
                         uint32_t operation);

  // Process-wide services (stubman_services.cpp).
  // Bad-block maps for 256 disks, one per disk of the root's model that is
  // not dynamic; made once.
  static void InitBadBlockMaps();
  static void FreeBadBlockMaps();
  static BadBlockMap::CBadBlockMaps* BadBlockMaps() { return m_pBadBlockMaps; }
  // The disk I/O report: marks failed sectors bad (disk codes of 128 and
  // up are disk numbers plus 128); the map's current error run length.
  static uint32_t RegisterDiskIO(int disk, uint64_t start, uint64_t count, int error,
                                 int* mustRetry);
  // The mail logger is not made in this build.
  static void InitMailLogger();
  static void FreeMailLogger();
  static Logger::CMailLogger* mailLogger() { return m_pMailLog; }
  // The used partitions of the model for the kernel (null on any error);
  // the caller frees it.
  _blkpg_list* CreateBLKPGList();
  static void FreeBLKPGList(_blkpg_list** list);
  // Releases memory the engine placed in an output block of the code; only
  // memory the engine handed out (stub1MemAllocate) is released.
  static JRV_STATUS FreeStubMemory(uint32_t code, void* block, uint32_t length);

  // The action log (actionlog*.cpp). One entry per physical action: the
  // before-entry (after 0) with the block as the action had it and 0 or
  // the lock check's error, the after-entry (after non-zero) with the
  // action's result. The answer is for tests; callers ignore it.
  JRV_STATUS LogAction(int32_t code, const void* block, uint32_t length, uint32_t result,
                       int after);
  static CLogFile* GetActionLog() { return m_pActionLog; }
  // 0 while a dry run simulates actions that must leave no entries.
  static int m_DoActionLog;

  // The root manager, null while the engine is not started.
  static CStubMan* m_pMan;
  // The action log "stubact.log", null until the root manager makes it.
  static CLogFile* m_pActionLog;

 protected:
  // The bare manager: object type 3, no model, no links but its parent.
  explicit CStubMan(CStubMan* parent);

 private:
  JRV_STATUS OpenDisks(uint32_t flags);
  JRV_STATUS BuildFromDisks();
  void ReconnectVirtualDrives(bool progress);

  // Dispatch (stubman_actcodes.cpp): every code by the handler column of
  // its row. The manager's own handlers (stubman_acthere.cpp) sit in that
  // column like every other.
  JRV_STATUS Route(int32_t code, void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS StepAct(ActCode code, void* block, uint32_t length);
  JRV_STATUS ApplyRebootAct(void* block, uint32_t length);
  JRV_STATUS ObjectHandleAct(void* block, uint32_t length);
  JRV_STATUS ObjectIdAct(void* block, uint32_t length);
  JRV_STATUS DataLossAct(void* block, uint32_t length);
  JRV_STATUS ActFeaturesAct(void* block, uint32_t length);
  JRV_STATUS GetDiskInfoAct(void* block, uint32_t length);
  JRV_STATUS GetPartitionHandleAct(void* block, uint32_t length);
  JRV_STATUS GetPartitionInfoAct(void* block, uint32_t length);
  JRV_STATUS BuildPCHandleAct(void* block, uint32_t length);
  JRV_STATUS DirectSectorsAct(bool write, void* block, uint32_t length);

  // Action handlers of the disk and partition codes (stubact_*.cpp), each
  // given the caller's block (or the stored copy of a recorded action),
  // its length and the stored action or null; installed in the handler
  // column with the manager's own.

 public:
  // Puts the manager's handlers into the handler column of the action
  // table (engine/stub1/actions/actdispatch.h); done once, when the
  // dispatcher is loaded.
  static bool InstallOwnHandlers();
  // Objects named in a block (stubact_objects.cpp), for the manager's own
  // handlers and those installed in the dispatcher alike: the handle at
  // handleAt, the identifier behind it. checked: a handle of 0 or one that
  // names no live object of this manager's model is looked up by the
  // identifier; plain: only a handle of 0 is. Null with *error set when
  // nothing fits.
  CPartition* PartitionIn(const void* block, uint32_t handleAt, bool checked, JRV_STATUS* error);
  CDisk* DiskIn(const void* block, uint32_t handleAt, bool checked, JRV_STATUS* error);
  // The common start of a handler that changes one partition (disk): the
  // block refused when null or shorter than minLength, the stored copy's
  // handles turned into identifiers, the object resolved (partitions in
  // the checked form, disks in the plain one). Null with *error set.
  CPartition* ChangedPartitionIn(void* block, uint32_t length, uint32_t minLength,
                                 uint32_t handleAt, _STUBACTION* stored, JRV_STATUS* error);
  CDisk* ChangedDiskIn(void* block, uint32_t length, uint32_t minLength, _STUBACTION* stored,
                       JRV_STATUS* error);
  // The live object of this manager's model behind a handle, or null.
  CPartition* OwnPartition(uint64_t handle);
  CDisk* OwnDisk(uint64_t handle);

 private:
  // Redistribution (stubact_redistribute.cpp).
  JRV_STATUS GetRedistributeInfo(void* block, uint32_t length);
  JRV_STATUS RedistributePartitions(void* block, uint32_t length, _STUBACTION* stored);
  // Disk layout (stubact_layout.cpp).
  JRV_STATUS GetSetDiskLayout(bool set, void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS CheckDiskLayout(void* block, uint32_t length, _STUBACTION* stored);
  // File-system check and repair (stubact_fscheck.cpp).
  JRV_STATUS CheckFS(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS FixFS(void* block, uint32_t length, _STUBACTION* stored);
  // Partition attributes and boot records (stubact_partattr.cpp).
  JRV_STATUS PartSetType(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS GetPrimarySlots(void* block, uint32_t length);
  JRV_STATUS SetPrimarySlots(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS CorrectBootRecord(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS UpdateMBR(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS PreserveMBR(void* block, uint32_t length, _STUBACTION* stored);
  CDisk* MbrDiskIn(void* block, uint32_t length, _STUBACTION* stored, JRV_STATUS* error);
  // Model queries (stubact_queries.cpp).
  JRV_STATUS GetAddressInfo(void* block, uint32_t length);
  JRV_STATUS GetDiskHandle(void* block, uint32_t length);
  JRV_STATUS GetPartIndex(void* block, uint32_t length);
  JRV_STATUS GetNeighbourPartition(void* block, uint32_t length);

 public:
  // The locator of the partition a file record (_STUB_FILE_INFO) names,
  // written over the record's path; no action code reaches it.
  JRV_STATUS GetOmvPath(void* block, uint32_t length);

 private:
  // Phases of the work after a restart.
  int RestartWorkOnDisk(CDisk* disk);
  static bool IsRestartRecordForDisk(CDisk* disk, CJrvRestartSaver* saver,
                                     const OperationInfo& info);
  // True when the work is done (and the record gone, or, for a step of a
  // redistribution, speaking of the walk again); false leaves the record.
  bool ContinueInterrupted(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info,
                           const RedistributionPlan* plan);
  bool ContinueMove(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  bool ContinueResize(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  bool ContinueEntry(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  // False when the record cannot be undone and stays.
  bool UndoInterrupted(CDisk* disk, CJrvRestartSaver* saver, const OperationInfo& info);
  static bool IsMoveBeyondUndo(CJrvRestartSaver* saver, const OperationInfo& info);
  static CPartition* WriteRestartEntry(CDisk* disk, CJrvRestartSaver* saver, uint64_t first,
                                       uint64_t count, uint8_t type);
  static void PlaceRestartPartitionInHybrid(CDisk* disk, CPartition* part, uint8_t flags);
  static bool FinishRestartPartition(CDisk* disk, CPartition* part, uint8_t flags, uint8_t letter,
                                     uint64_t oldFirst, uint64_t oldCount, bool corrections);
  static int m_NoRestartWork;
  static int m_DoRestartLog;
  static BadBlockMap::CBadBlockMaps* m_pBadBlockMaps;
  static Logger::CMailLogger* m_pMailLog;

  CStubMan* m_pNextStep = nullptr;
  CStubMan* m_pParentStep = nullptr;
  int m_detached = 0;
  _STUBACTION* m_actions = nullptr;
  std::vector<FDISK::CDiskRWBlock*> m_diskBlocks;
  FDISK::IFDiskManager* m_fdisk = nullptr;
  uint32_t m_forcePhysical = 0;
  uint8_t m_lockedPartition[156] = {};  // ObjID_tag of the partition that would not lock
};

// A zero-filled byte array the engine hands out in an output block, or null;
// released by CStubMan::FreeStubMemory.
uint8_t* stub1MemAllocate(uint32_t length);
// Bad sectors in the range, from the root manager's map of the disk; the
// length of the first run found, -1 without a map.
int FindBadBlocks(int disk, uint64_t from, uint64_t count, uint64_t& foundStart,
                  uint64_t& foundCount);

// 0 names the root manager; any other handle names a live manager or
// nothing (null).
CStubMan* stubGetMan(uint64_t handle);
