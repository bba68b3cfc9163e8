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
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

class CArcList;
class CArchive;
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
struct _STUBACTION;
struct _PROGRESS_OPERATION_LIST;
struct _STUB_FILE_INFO;
struct _VIRTUAL_DRIVE_CAPACITY;
struct _VIRTUAL_DRIVE_INFO;
struct _VIRTUAL_DRIVE_COPY_INFO;
struct _VIRTUAL_DRIVE_CONVERT_INFO;
struct _VIRTUAL_DRIVE_MERGE_INFO;
struct _VIRTUAL_DRIVE_DELETE_INFO;
struct _NetCredentials;
struct _VIRTUAL_DRIVE_LOCATOR;
struct _VIRTUAL_DRIVES_INFO;
struct _VIRTUAL_DRIVE_REMOVE_INFO;
struct _VIRTUAL_MACHINE_CREATE_CONFIG;
struct _EXTERNAL_ERROR;
class VIMRWBlock;
namespace OMVL {
class CRWBlock;
}
enum class ActCode : uint32_t;
namespace FDISK {
class CDiskRWBlock;
class IFDiskItem;
class IFDiskManager;
}  // namespace FDISK
struct ObjID_tag;
namespace polder {
struct imgref_;
}
namespace ArchiveDirectory {
struct ARC_GUID;
}
struct _BACKUP_INFO;
struct _RESTORE_INFO;
struct _GET_ARCHIVE_INFO;
template <class T>
class PtrsList;

// Whether the restore planning may put questions to the host (else a
// question's case is decided without one).
enum class RestoreQuestions { notAsked, asked };

// The manager is also the context its action handlers run in
// (actions/actioncontext.h), the host of the work after a restart
// (restart/restarthost.h) and of the copy operations (copy/copyhost.h).
class CStubMan : public CStubManBase,
                 public CActionContext,
                 public IRestartHost,
                 public ICopyHost,
                 public IVDArcHost {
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
  FDISK::IFDiskManager* GetFDiskManager() const override { return m_fdisk; }

  // Virtual drives (stubman_vhd.cpp). Adds one disk per block (by its disk
  // number) to computer through a partition-table manager of its own.
  JRV_STATUS stubAddVHD(CComputer* computer, uint32_t count, FDISK::CDiskRWBlock** blocks);
  // The disks of listed drives into a computer (null: this manager's, and
  // then into every open step too while writing is on) and out again.
  // While a step is planned (writing off), a drive joining this manager's
  // own computer first gets the work after a restart that an interrupted
  // operation left on it, and its disk is read anew when that work ran.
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
  // The work after a restart on the disks of the blocks just added to
  // computer; when it did any, their disks are read anew.
  JRV_STATUS RestartPassOnDrives(CComputer* computer, uint32_t count, FDISK::CDiskRWBlock** blocks);

  // Connecting and disconnecting virtual drives (stubman_vhdconnect.cpp).
  // A null computer is this manager's: only then are the open steps, the
  // commit of the drives and the engine's re-initialisation involved.
  // The drive a locator names among the listed ones, and a drive opened
  // by its locator (engine/stub1/vdrive/drivebylocator.h).
  static FDISK::CDiskRWBlock* SearchRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator,
                                                     OMVL::CRWBlock** image);
  static JRV_STATUS OpenVIMRWBlockByLocator(const _VIRTUAL_DRIVE_LOCATOR* locator, uint32_t flags,
                                            uint32_t imageLimit, const void* text,
                                            uint32_t textSize, VIMRWBlock** out,
                                            _EXTERNAL_ERROR* error);
  // Every drive of the list becomes a disk of the computer, each locator
  // receiving its disk's handle. Drives not yet listed are opened and
  // listed; a failure takes out again every drive and reference the call
  // took. The caller vouches that the record holds `count` locators.
  JRV_STATUS ConnectVHDs(_VIRTUAL_DRIVES_INFO* drives, CComputer* computer, _STUBACTION* stored,
                         bool reInitCheck);
  // The virtual drive the record names (by locator, else by handle, else
  // by identifier) leaves the computer, and the drive list once no
  // manager holds it. Nothing found: 0. A disk that is not a virtual
  // drive is refused (JRV_E_BAD_PARAMETER) and stays.
  JRV_STATUS DisconnectVHD(_VIRTUAL_DRIVE_REMOVE_INFO* info, CComputer* computer,
                           _STUBACTION* stored, bool reInitCheck);
  JRV_STATUS DisconnectVHD(CDisk* disk, CComputer* computer);
  // Each non-null disk is tried; the first failure is the answer.
  JRV_STATUS DisconnectVHDs(CDisk** disks, uint32_t count);
  // Actions 352 and 351: the caller's block checked against its length.
  JRV_STATUS ConnectVHDsAct(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS DisconnectVHDAct(void* block, uint32_t length, _STUBACTION* stored);
  // The computers that the open virtual-container archives connected
  // their containers to are released, the archives kept: a new drive may
  // take a disk number such a computer holds.
  void ReleaseOpenArchiveComputers();

  // Creating virtual drives and sizing them (stubman_vhdcreate.cpp,
  // stubman_vhdcapacity.cpp). The limits of a container type in sectors
  // (either out pointer may be null).
  static JRV_STATUS GetVHDLimits(uint32_t containerType, uint64_t* minSectors,
                                 uint64_t* maxSectors);
  // The capacity a container needs for the partitions the block names.
  static JRV_STATUS GetVHDCapacity(_VIRTUAL_DRIVE_CAPACITY* info);
  // One drive opened or created from the block (mode VDOP_CONNECT or
  // VDOP_CREATE), described into it and, with `connect`, made a disk of
  // this manager's computer. `stored` (may be null) is the action's stored
  // copy, which learns what the drive is; `ask` puts the FAT question.
  JRV_STATUS CreateVHD(_VIRTUAL_DRIVE_INFO* info, bool connect, _STUBACTION* stored,
                       bool reInitCheck, bool ask);
  // Whole drives (stubman_vhdcopy.cpp, stubman_vhdmerge.cpp,
  // stubman_vhddelete.cpp): they act only while writing is enabled, but
  // the conversion, which reads its source in the planned step too.
  JRV_STATUS CopyVHD(_VIRTUAL_DRIVE_COPY_INFO* info);
  JRV_STATUS ConvertVHD(_VIRTUAL_DRIVE_CONVERT_INFO* info);
  JRV_STATUS MergeVHD(_VIRTUAL_DRIVE_MERGE_INFO* info);
  JRV_STATUS DeleteVHDPrepare(_VIRTUAL_DRIVE_DELETE_INFO* info);
  JRV_STATUS CheckVHD(_VIRTUAL_DRIVE_INFO* info);

  // Actions 358 and 361 (stubman_vdvmconfig.cpp): the configuration of the
  // machine the request describes, its hard disks first given the
  // identifiers of the containers they name (unless the request says
  // VMCFG_NAME_GUIDS). `length` bounds every read of the request.
  struct VMConfigOptions {
    bool buildOnly = false;  // build and check it, write nothing
    bool noCdrom = false;    // no CD-ROM drive is added to a machine without one
  };
  JRV_STATUS CreateVMConfig(_VIRTUAL_MACHINE_CREATE_CONFIG* request, uint32_t length,
                            const VMConfigOptions& options);
  // Action 369 (stubman_vdbootfix.cpp): the drive the block names is
  // connected, the Windows systems on it get their boot records, registry
  // references, boot stores and boot.ini files corrected, and the drive is
  // disconnected again.
  JRV_STATUS BootfixVHD(void* block, uint32_t length, _STUBACTION* stored);

  // Action 833 (stubman_vdbackup.cpp): disks or partitions into a new
  // archive of virtual containers. The dispatcher gives no log and neither
  // flag; a caller's log (not closed here) carries the task's lines without
  // its frame. With `hyperv` the machine's identifier is required.
  JRV_STATUS VD_Backup(void* block, uint32_t length, _STUBACTION* stored, CLogFile* log,
                       bool snapshot, bool hyperv, const GUID* machine);
  // Action 834 (stubman_vdbackupincrement.cpp): an increment of an open
  // archive into differencing containers over its parent's. `disks` (may
  // be null) are passed over when the sources are looked for; `flag` turns
  // the dedup of the partition descriptors off.
  JRV_STATUS VD_BackupIncrement(void* block, uint32_t length, _STUBACTION* stored, CLogFile* log,
                                PtrsList<CDisk>* disks, bool flag);
  // The partitions a stored archive action reads, for GetActionObjects:
  // the action's own file installs its lister, as it lies above the
  // manager. Returns the lister it replaced.
  using ActionPartLister = JRV_STATUS (*)(CStubMan* man, const _STUBACTION& stored,
                                          PtrsList<CPartition>* parts, bool skipFiles);
  static ActionPartLister InstallActionPartLister(int32_t code, ActionPartLister lister);
  // Action 371 (stubman_vdcdp.cpp): one run of a continuous-increment
  // task, its own "cdp.log" task log: a differencing container over the
  // task's latest container holding what changed, or, when there is none
  // to build on, a new base slot with a full copy of the volume.
  JRV_STATUS MakeIncrementCDP(void* block, uint32_t length, _STUBACTION* stored);
  // Action 835 (stubman_vdrestore.cpp): disks or partitions restored from
  // an archive of virtual containers; and what such a restore would
  // change, asked beforehand: the archive disks its items touch (850) and
  // the real partitions it changes (851).
  JRV_STATUS VD_Restore(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS VD_RestoreGetChangedDisksNumber(void* block, uint32_t length);
  JRV_STATUS VD_RestoreGetChangedPartsNumber(void* block, uint32_t length);

  // The front door of every numbered action (stubman_actcodes.cpp).
  JRV_STATUS ActCodes(int32_t code, void* block, uint32_t length) override;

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
  // Replays this step and, first, every step before it; *firstSkippedError
  // gets the first error that fault-tolerant mode went past.
  JRV_STATUS Commit(uint32_t* firstSkippedError);
  // The earlier stored action may be left out because the later one (the
  // first action of the next step) supersedes it.
  bool ShrinkMoveOperations(_STUBACTION* earlier, _STUBACTION* later, CStubMan* laterManager);
  bool IsActSupportSafeBreak(int32_t code, const void* block, uint32_t length) override;

  // The manager as the restart operations (engine/stub1/restart) use it
  // (stubman_restarthost.cpp); the members above and below that it names
  // are marked override.
  IRestartHost* ParentStep() override;
  IRestartHost* NextStep() override;
  bool IsSupersededByNextStep(_STUBACTION* last) override;
  IRestartHost* StepOf(CDisk* disk) override;
  // Per action code (stubman_actionobjects.cpp): the object the stored
  // action changes or reads first, the second object of a two-object
  // action, and further objects appended to list (which then owns none)
  // with *listFlag set to 1. Writes only the outputs the code has; the
  // caller clears source and target first. value 0 lists the file-copy
  // items of a selective disk copy too; 1 leaves them out.
  int GetActionObjects(_STUBACTION* stored, CBaseObj** source, CBaseObj** target, int* listFlag,
                       PtrsList<CBaseObj>* list, int value) override;
  bool HasHostAnswers() override;
  void RunPostOperationFixUps() override;
  void RebuildEngine() override;
  _STUBACTION* GetActionList() const override { return m_actions; }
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
  void SetForcePhysical(int on) override { m_forcePhysical = on ? 1u : 0u; }
  int IsForcePhysical() const override { return m_forcePhysical != 0; }

  // The model: the computer, the manager's only child. Null with last
  // error 0x10022 when there is none or it is not valid.
  CComputer* GetComputer() override;
  // The object of this manager's model that an identifier names, or null;
  // the outcome is left in the manager's last error.
  using CBaseObj::GetObjByID;
  CBaseObj* GetObjByID(const ObjID_tag* id, int acceptFlag, PtrsList<CDisk>* exclude) override;
  // The outcome of the last look-up, for the handlers as for every object.
  JRV_STATUS GetLastError() override { return CStubManBase::GetLastError(); }
  // A disk named in a block, for the copy operations as for the handlers.
  CDisk* DiskIn(const void* block, uint32_t handleAt, bool checked, JRV_STATUS* error) override {
    return CActionContext::DiskIn(block, handleAt, checked, error);
  }

  // Flushes the action log and, when that worked, the engine's three logs.
  JRV_STATUS FlushLogs() override;

  // The archive database (engine/archdb, through its binding): pointed at
  // its place from the settings and loaded, or with reload flushed and
  // loaded again; saved and released.
  JRV_STATUS InitArchiveDirectory(bool reload) override;
  void FreeArchiveDirectory();

  // Partition look-ups over the disks of the model, in disk order and each
  // disk's volume walk; null when none matches or there is no model.
  // The hidden backup partition.
  CPartition* GetBkPart() override;
  // The partition whose mount path holds the host path (compared without
  // case; the volume mounted at "/" is never found). With rewrite set the
  // path becomes the path inside that volume.
  CPartition* GetPartByPath(char* path, int rewrite) override;
  // The partition with that drive letter ('C' to 'Z', any case).
  CPartition* GetPartByLetter(uint16_t letter) override;
  // The running system's partition: the one with the drive letter the disk
  // layer reports for the system drive (none on this platform unless the
  // disk layer was given one); its disk when the partition is the system's.
  CPartition* GetSysPart() override;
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
  // The list of open archives: every listed archive deleted (the list
  // stays, empty), or every listed archive's files closed; nothing while
  // no list exists.
  void FreeArcsList();
  void CloseArcsList();
  // Every throttled disk of the model runs at full speed again.
  void UnThrottleDisks();

  // The archive actions (stubman_actarc.cpp): each code's rule on its
  // block, then the code's own answer or the handler that owns it. Codes
  // that are not archive actions do nothing and answer 0.
  JRV_STATUS ActArc(int32_t code, void* block, uint32_t length, _STUBACTION* stored);
  // The handlers of the archive actions (stubman_archandlers.cpp). Each
  // refuses a null block (0x1100A) and one shorter than its record
  // (0x1101A) first. Every object's own archive work keeps its name.
  using CBaseObj::ArcBackup;
  using CBaseObj::ArcPredictArchiveSize;
  using CBaseObj::ArcRestore;
  JRV_STATUS ArcRestore(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS ArcCheckRestore(void* block, uint32_t length);
  // The restore planning: where and how `archive` is restored onto the
  // target (a disk, a partition, or null for a compound archive or a
  // restore as is), then the restore itself. `info` (may be null) receives
  // the restored partition at offset 12.
  JRV_STATUS ArcRestore(CBaseObj* target, CArchive* archive, _RESTORE_INFO* info,
                        RestoreQuestions questions);
  JRV_STATUS ArcBackup(void* block, uint32_t length, _STUBACTION* stored);
  // check: the archive is validated and its index block consulted.
  JRV_STATUS ArcGetHandle(void* block, uint32_t length, _STUBACTION* stored, int check);
  JRV_STATUS ArcMerge(void* block, uint32_t length, _STUBACTION* stored);
  // Snapshot-storage registration (546): the marker file of a snapshot
  // storage in a partition's folder (stubman_dbhstorage.cpp).
  JRV_STATUS RegisterDBHStorage(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS ArcCheckIntegrity(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS ArcPredictArchiveSize(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS ArcDeleteArchive(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS ArcRearrange(void* block, uint32_t length);
  JRV_STATUS ArcCloseFile(void* block, uint32_t length);
  JRV_STATUS ArcQueryPartDependences(void* block, uint32_t length);
  JRV_STATUS ArcDeleteFolder(void* block, uint32_t length, _STUBACTION* stored);
  // Archive rearrange: the host's form of 318, the archive by its handle
  // id and the new archive's block inside (stubman_arcrearrange.cpp).
  JRV_STATUS ArcRearrangeBlock(void* block, uint32_t length);

  // The incremental backup actions (stubman_incbackup.cpp). 375: an
  // increment of a backup as a differencing virtual disk over its base
  // archive, recorded in both index files; in a simulating step only the
  // increment. 382: the archive the request's GUID names in the archive
  // database may be incremented again, its child index given in the
  // request removed.
  JRV_STATUS MakeIncrementalBackup(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS AllowIncrementalBackup(void* block, uint32_t length, _STUBACTION* stored);
  // 370 (stubman_makeincrement.cpp): the target object brought up to date
  // with the source by an incremental copy of each pair of partitions; the
  // target may be a virtual drive the request names, connected for the
  // run. With `objects` the walks only collect the source partitions read
  // while in use; `log` (may be null) receives the copies' trace lines.
  // The request's count says how many objects were processed.
  JRV_STATUS MakeIncrement(void* block, uint32_t length, _STUBACTION* stored,
                           PtrsList<CPartition>* objects, CLogFile* log);

  // Archive database upkeep and the hidden backup partition
  // (stubman_arcdbmaint.cpp, stubman_backupkist.cpp, stubman_dedupbase.cpp).
  // 336: the folder's index files registered; fails only when the folder
  // could not be searched. 335: locations under the old folder moved
  // under the new one, or dropped when it is empty. 338: rows of archives
  // whose files are gone removed. 333/334: whether the hidden backup
  // partition exists; its removal, its space optionally given to the
  // partition in front. 548/549: the block dedup store updated or rebuilt.
  JRV_STATUS SearchAddArchivesToDB(void* block, uint32_t length);
  JRV_STATUS UpdateArcPathInDB(void* block, uint32_t length);
  JRV_STATUS ClearArchiveDB();
  JRV_STATUS IsThereBK(void* block, uint32_t length);
  JRV_STATUS DeleteBK(void* block, uint32_t length);
  JRV_STATUS DedupBaseManage(void* block, uint32_t length, bool rebuild);

  // Burning an old split image onto discs (stubman_burnoldimage.cpp): 288
  // copies the split files of an archive, first file `firstPath` on the
  // partition labelled `label`, onto discs in the order of their names;
  // BurnFile copies one of them (`count` files in all, for the progress).
  JRV_STATUS BurnOldImage(uint64_t manager, const char* label, const char* firstPath);
  JRV_STATUS BurnFile(uint8_t drive, const char* discName, CPartition* part, const char* path,
                      uint32_t count);

  // Finds or opens an archive through the list of open archives. A null
  // answer leaves the reason in the manager's last error. The partition
  // (which may be null: a host file) holds the archive's files.
  CArchive* ArcGetHandle(CPartition* part, const polder::imgref_* ref, const char* password,
                         const _NetCredentials* credentials, int check);
  CArchive* ArcGetHandle(ObjID_tag partId, const polder::imgref_* ref, const char* password,
                         const _NetCredentials* credentials, int check);
  // The archive an archive was made from (the base of an increment), or
  // null with the reason in the manager's last error.
  CArchive* ArcGetParent(CArchive* archive);
  // The parent of the archive a file name names, or null.
  CArchive* ArcGetParent(const char* name);
  // 279: the parent's handle (0: none) into the 16-byte block; always 0.
  JRV_STATUS ArcGetParentBlock(void* block);
  JRV_STATUS ArcGetChildrenNumber(CArchive* archive, uint32_t* count);
  // The children as 64-bit handles in an array the caller frees.
  JRV_STATUS ArcGetChildren(CArchive* archive, uint64_t** table, uint32_t* count, uint32_t keep);
  // Every partition and extended-partition archive below an archive.
  JRV_STATUS ArcGetChildrenEx(CArchive* archive, uint64_t** table, uint32_t* count);
  // Action 280 (stubman_archildren.cpp): the children block filled in.
  JRV_STATUS ArcGetChildren(void* block, uint32_t length);

  // As-is placement and self-restore checks (stubman_arcasis.cpp). They
  // only read the model. `matched` (may be null) is the caller's flag,
  // which starts true: a lookup only ever clears it.
  // The disk of the computer the archive was made from, by the disk GUID,
  // LVM UUID or MBR signature of its source identifier. None: `matched`
  // cleared and 0x1102F (0x11121 when the identifier holds no identity);
  // with blank disks given, the disk of the archived number is stored and
  // answers 0 when it is one of them.
  JRV_STATUS ArcAsIsGetDisk(CArchive* archive, CDisk** out, bool* matched,
                            PtrsList<CDisk>* blankDisks);
  // The object of `disk` that stands where the archived partition stood:
  // a free block there, or a partition of the archived start and size,
  // leaves `matched` alone; any other partition clears it; nothing there
  // is 0x11030. `info`: the archive's record when the caller has it.
  JRV_STATUS ArcAsIsGetPart(CArchive* archive, CDisk* disk, CPartition** out, bool* matched,
                            const _GET_ARCHIVE_INFO* info);
  // 0x1102C when restoring onto the target (a disk or a partition) would
  // overwrite the partition that holds the archive file, 0x11043 when the
  // target is the hidden backup partition (unless it counts as any other
  // volume), else 0. `holder` (may be null) receives that partition.
  JRV_STATUS ArcCheckRestoreToItself(CBaseObj* target, CArchive* archive, CPartition** holder);

  // Compound-archive restore (stubman_arcrestorecomplex.cpp): every member
  // as is onto its own disk and place. Callers pass 0; a real restore runs
  // a lock pass (1) over the same members first.
  JRV_STATUS ArcRestoreComplex(CArchive* archive, int lockPass);
  class ComplexRestoreWalk;
  // The restore onto the archive's own volume carried on after a restart
  // (part_arcrestoretoitself.cpp).
  JRV_STATUS RestoreToItselfAfterRestart(CPartition* part, const polder::imgref_* ref,
                                         const char* password) override;

  // Archive support (stubman_arcsupport.cpp).
  // The disks' archive lists: kArcDiskSlots lists, one per source disk
  // number, each made on first use (the caller frees them). Walks the
  // archive's tree and files each partition and extended-partition member
  // under its source disk; archives met are added to `visited` (may be
  // null) and not walked twice.
  static constexpr uint32_t kArcDiskSlots = 127;
  JRV_STATUS ArcCollectPartitions(CArchive* archive, CArcList** slots, CArcList* visited);
  // 0x1102E when the archive file of the backup would lie on what it backs
  // up; 0, or the reason the source cannot be found. `mode` is not used.
  JRV_STATUS ArcCheckBackupToItself(_BACKUP_INFO* info, int mode);
  // Drops the archive (by GUID, else by index file name) and the archives
  // the archive database names as its members from the list of open
  // archives, so that the next look-up opens them afresh; always 0.
  JRV_STATUS ArcDeleteFromList(ArchiveDirectory::ARC_GUID guid, const char* name);
  // What the engine answers about an archive kept in virtual disk
  // containers (stubman_vdarcinfo.cpp): the archive (852), an archived
  // disk (853), an archived partition (854) and the tree of its chain
  // (864).
  JRV_STATUS VD_GetArcInfo(void* block, uint32_t length);
  JRV_STATUS VD_GetArcDiskInfo(void* block, uint32_t length);
  JRV_STATUS VD_GetArcPartInfo(void* block, uint32_t length);
  JRV_STATUS VD_GetArcTree(void* block, uint32_t length);
  // Action 870 (stubman_vdcreateindex.cpp): an index file made for
  // container files that already exist, beside the last of them.
  JRV_STATUS VD_CreateArcIndex(void* block, uint32_t length);
  // Action 871 (stubman_vdrearrange.cpp): chosen disks and partitions of
  // an archive exported into a new container archive, or burned one image
  // per item.
  JRV_STATUS VD_RearrangeArc(void* block, uint32_t length);
  // Action 872 (stubman_vdboottest.cpp): a virtual machine that starts
  // the Windows system of an archive, prepared in "BootTest" beside it.
  JRV_STATUS VD_CreateArcBootTest(void* block, uint32_t length);
  // Pin or unpin (859), relabel (860), enter into (861) and remove from
  // (862) the archive database an archive kept in virtual disk containers
  // (stubman_vdmanage.cpp).
  JRV_STATUS VD_PinArc(void* block, uint32_t length);
  JRV_STATUS VD_ChangeArcLabel(void* block, uint32_t length);
  JRV_STATUS VD_AddArcToArchiveDB(void* block, uint32_t length);
  JRV_STATUS VD_DeleteArcFromArchiveDB(void* block, uint32_t length);
  // Action 863: the check of every container of such an archive
  // (stubman_vdintegrity.cpp).
  JRV_STATUS VD_CheckArcIntegrity(void* block, uint32_t length);
  // The archived partitions that make up the volume of an archived
  // partition (855, stubman_vdarcinfo.cpp).
  JRV_STATUS VD_QueryArcVolumeParts(void* block, uint32_t length);
  // The partitions of the same archived disk a Windows partition needs to
  // start (856, stubman_vdpartdeps.cpp).
  JRV_STATUS VD_QueryArcPartDependences(void* block, uint32_t length);
  // An archived partition's volume lent (865, lend) and given back (866),
  // and the object of the current computer an archived disk or partition
  // was backed up from (869) (stubman_vdarcvolume.cpp).
  JRV_STATUS VD_GetArcVolumeRWBlock(void* block, uint32_t length, bool lend);
  JRV_STATUS VD_GetArcItemSourceObject(void* block, uint32_t length);
  // Hyper-V machines and snapshot backups (stubman_vdhv.cpp): the backup
  // (836), increment (837) and restore (838) of a machine and the
  // snapshot backup (839) answer JRV_E_NOT_SUPPORTED (no Hyper-V host and
  // no snapshot service here), as does the machine query (848) once its
  // block is long enough; 849 orders the snapshot tree of a machine list
  // the caller supplies.
  JRV_STATUS VD_BackupHv(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS VD_BackupHvIncrement(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS VD_RestoreHv(void* block, uint32_t length, _STUBACTION* stored);
  JRV_STATUS VD_BackupVss(void* block, uint32_t length, _STUBACTION* stored);
  static JRV_STATUS VD_QueryHvMachines(void* block, uint32_t length, int flag);
  static JRV_STATUS VD_QueryHvMachineSnapshots(void* block, uint32_t length);
  // Deleting or merging an archive or the whole chain it lies in
  // (stubman_vdchain.cpp): 857 (1, 0), 858 (0, 0), 867 (1, 1), 868 (0, 1).
  JRV_STATUS VD_DeleteMergeArc(void* block, uint32_t length, uint32_t deleteFlag,
                               uint32_t chainFlag);
  // Set while one backup writes its archive across several discs; clearing
  // it starts the disc count afresh.
  static void SetArcBackupQbfComplex(int on);
  static int IsArcBackupQbfComplex() { return m_ArcBackupQbfComplex; }
  static int m_ArcBackupQbfComplex;

  // The largest file the partition's file system holds, in bytes (all
  // ones: no limit, also for no partition); `path` is not used.
  virtual uint64_t GetMaxFileSizeBytes(CPartition* part, const char* path);

  // The partition that would not lock (stubman_partsvc.cpp).
  // Records the partition that could not be locked for writing (an
  // operation then needs a restart); GetLockedPartition finds it again.
  JRV_STATUS SetLockedPartition(CPartition* part) override;
  CPartition* GetLockedPartition();

  // File records (stubman_fileinfo.cpp). A record for a path inside the
  // partition (when given), else a host or network path.
  static void SFI_Create(CPartition* partition, const char* path,
                         const _NetCredentials* credentials, _STUB_FILE_INFO* info);
  // The partition of a volume-path record, null for a host path; error
  // gets the reason when the record names no partition.
  CPartition* SFI_GetOmvlPart(_STUB_FILE_INFO* info, uint32_t* error) override;
  // The partition that holds the file, for either kind of record.
  CPartition* SFI_GetPart(_STUB_FILE_INFO* info);
  // Switches the record to the form the partition's state needs (a host
  // path while the host mounts it, a volume path otherwise); 1 when it did.
  int SFI_CheckPath(_STUB_FILE_INFO* info) override;
  CStubMan* ArcManager() override { return this; }
  bool IsDriveConnected(const _VIRTUAL_DRIVE_LOCATOR* locator) override;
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
  // Action 296: the stored physical actions of the chain written as a
  // script (engine/scriptgen/genscript.h). The block is the request, checked by
  // stubAct against its own size.
  JRV_STATUS GenerateScript(void* block, uint32_t length);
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
  // not dynamic; made once, kept in BadBlockSlot.
  static void InitBadBlockMaps();
  static void FreeBadBlockMaps();
  // The disk I/O report: marks failed sectors bad (disk codes of 128 and
  // up are disk numbers plus 128); the map's current error run length.
  static uint32_t RegisterDiskIO(int disk, uint64_t start, uint64_t count, int error,
                                 int* mustRetry);
  // The mail logger is not made in this build.
  static void InitMailLogger();
  static void FreeMailLogger();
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
                       int after) override;
  CLogFile* ActionLog() const override { return m_pActionLog; }
  // 0 while a dry run simulates actions that must leave no entries.
  static int m_DoActionLog;

  // The root manager, null while the engine is not started.
  static CStubMan* m_pMan;
  // The action log "stubact.log", null until the root manager makes it.
  static CLogFile* m_pActionLog;
  // The process-wide list of open archives: made by the first manager's
  // constructor (with the root as its manager), freed with every listed
  // archive by the root's destructor; null before and after.
  static CArcList* m_pArcList;

 protected:
  // The bare manager: object type 3, no model, no links but its parent.
  explicit CStubMan(CStubMan* parent);

 private:
  JRV_STATUS OpenDisks(uint32_t flags);
  // The restore action's parts (stubman_arcrestore.cpp): the archive a
  // restore block names by its reference, and what a restore does with
  // its archive once the planning is over.
  JRV_STATUS ArcRestoreOpenByReference(const _RESTORE_INFO* info, uint32_t declared,
                                       CArchive** out);
  void ArcRestoreRelease(CArchive* archive, uint32_t flags, JRV_STATUS* result);
  // The planning's partition target (stubman_arcrestoreplan.cpp).
  JRV_STATUS ArcRestoreToPartition(CPartition* target, CArchive* archive, _RESTORE_INFO* info);
  // The planning's disk target: the disk's own archive restore.
  JRV_STATUS ArcRestoreToDisk(CDisk* disk, CArchive* archive);
  // The restore as is (stubman_arcrestoreasis.cpp): the archived disk and
  // partition looked up, the target found when none is given, and a
  // mismatch put to the user or answered with its error.
  struct AsIsMismatch {
    JRV_STATUS error;
    uint32_t question;
  };
  JRV_STATUS ArcRestoreFindAsIs(CArchive* archive, CBaseObj** target, RestoreQuestions questions);
  JRV_STATUS ArcRestoreAsIsMismatch(const AsIsMismatch& mismatch, bool haveTarget,
                                    RestoreQuestions questions, uint32_t flags);
  // The list of open archives made when none exists yet (*made: by this
  // call), and freed with its archives (stubman_model.cpp).
  static JRV_STATUS MakeArcList(bool* made);
  static void DropArcList();
  JRV_STATUS BuildFromDisks();
  void ReconnectVirtualDrives(bool progress);

  // Dispatch (stubman_actcodes.cpp): every code by the handler column of
  // its row. The manager's own handlers (stubman_acthere.cpp) sit in that
  // column like every other.
  JRV_STATUS Route(int32_t code, void* block, uint32_t length, _STUBACTION* stored);
  // The action run on a closed-again child step (stubman_acthere.cpp).
  JRV_STATUS DryRun(ActCode code, void* block, uint32_t length) override;

  CStubMan* m_pNextStep = nullptr;
  CStubMan* m_pParentStep = nullptr;
  int m_detached = 0;
  _STUBACTION* m_actions = nullptr;
  std::vector<FDISK::CDiskRWBlock*> m_diskBlocks;
  FDISK::IFDiskManager* m_fdisk = nullptr;
  uint32_t m_forcePhysical = 0;
  uint8_t m_lockedPartition[156] = {};  // ObjID_tag of the partition that would not lock
};

// Fills the handler column of the action table
// (engine/stub1/actions/actdispatch.h) from the handler table again, as
// the dispatcher does before its first code, putting back what a test put
// in its place. False when a row of the handler table names a code without
// a row of the action table, or a code another row named before.
bool InstallManagerHandlers();

// A zero-filled byte array the engine hands out in an output block, or null;
// released by CStubMan::FreeStubMemory.
uint8_t* stub1MemAllocate(uint32_t length);
// Bad sectors in the range, from the root manager's map of the disk; the
// length of the first run found, -1 without a map.
int FindBadBlocks(int disk, uint64_t from, uint64_t count, uint64_t& foundStart,
                  uint64_t& foundCount);

// Whether a restore may go over a BitLocker-protected partition in place:
// never, the data under the protection would be lost.
bool IsRestoreOverBDEVolumePossible(CPartition* target, CArchive* archive);

// 0 names the root manager; any other handle names a live manager or
// nothing (null).
CStubMan* stubGetMan(uint64_t handle);

extern "C" {
// The largest file the partition a handle names can hold, in bytes; all
// ones without a limit, an engine or a live partition.
uint64_t stub1GetMaxFileSizeBytes(uint64_t partition, const char* path);
}
