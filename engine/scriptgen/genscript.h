// SPDX-License-Identifier: GPL-2.0-or-later
// CGenScript: writes the stored physical actions of a chain of steps as a
// script of the engine's script language (.qsl), one statement per action,
// between a header (banner, comment, date window, settings, confirmation)
// and a conclusion (apply, check-error call, shutdown, the error routine).
// One object serves one request of action 296.
//
// Crash and failure invariant: the script appears at its path only whole.
// It is written to a new file beside the target (mode 0600: a script runs
// later with every right on the disks and may name where the user keeps
// things) and renamed over the target only when every piece was written
// and flushed; a failed or refused generation leaves the target as it was.
// A script inside a partition's volume goes the same way through the
// volume's file access, except that a volume's rename does not replace:
// the new file is written, flushed and read back, then the old script is
// deleted and the new one renamed into its place. A cut leaves the old
// script, or none and the complete new file under its temporary name,
// which the next request removes.
//
// Every piece passes ScriptText's rules: a value can add no quote, line
// break or other control byte to its format (see scripttext.h), so no text
// that came from outside can add a statement.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_script.h"
#include "engine/api/objid.h"
#include "engine/api/vdlocator.h"
#include "mirel/errorcodes.h"

class CNAFile;
class ScriptModel;
struct COPY_PARTITION_INFO;

class CGenScript {
 public:
  // `length` bounds the request: the script path is read only inside it.
  // The model answers what the statements ask of the disks and settings;
  // it may be null (nothing is found) and outlives the writer.
  CGenScript(ScriptModel* model, const _STUB1_GENERATE_SCRIPT* request, uint32_t length);
  ~CGenScript();
  CGenScript(const CGenScript&) = delete;
  CGenScript& operator=(const CGenScript&) = delete;

  // Creates the new file beside the target.
  JRV_STATUS Open();
  // keep: flushes the new file and renames it over the target (JRV_E_FILE_IO
  // when that fails); otherwise removes it. Without a file: JRV_OK.
  JRV_STATUS Close(bool keep);

  JRV_STATUS PutHeader();
  JRV_STATUS PutInScript(int32_t code, const void* block, uint32_t length, int32_t nextCode,
                         int noCheck, int alwaysApply);
  JRV_STATUS PutConclusion();
  // True when PutInScript has a statement writer for the code.
  static bool HasWriter(int32_t code);

  // One piece of text: formatted, checked, cut, slash rule, written.
  JRV_STATUS Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A fixed text of the writer's own, written as it stands (no values,
  // so nothing from outside).
  JRV_STATUS WriteLiteral(const char* text);
  // A text of the message library written as it stands (its '%' signs
  // are not read as placeholders).
  JRV_STATUS WriteMessage(uint32_t id);

  // The date window.
  JRV_STATUS PutTime();
  JRV_STATUS WriteTimeExpression();
  JRV_STATUS PutTriggerBegin(uint16_t year, uint16_t month, uint16_t day);
  JRV_STATUS PutTriggerEnd(uint16_t year, uint16_t month, uint16_t day);
  JRV_STATUS PutMonthlyTrigger(uint16_t months);
  JRV_STATUS PutDayOfWeekTrigger(uint16_t days);
  JRV_STATUS PutDaylyTrigger(uint32_t days);
  JRV_STATUS PutWeeklyTrigger(uint16_t week);
  JRV_STATUS DumpSettings();

  // Selections and paths every statement writer uses.
  JRV_STATUS PutActCode(int32_t code);
  JRV_STATUS PutDiskOperation(int32_t code, const ObjID_tag& id, bool copy);
  JRV_STATUS PutPartOperation(int32_t code, const ObjID_tag& id, bool copy);
  // A dynamic volume by name and group; the model finds it.
  JRV_STATUS PutVolumeOperation(int32_t code, const ObjID_tag& id);
  JRV_STATUS WriteDiskByID(const ObjID_tag& id);
  // `id` may be null; `onVolume` is as a rule the location kind of a file
  // reference.
  JRV_STATUS PutSimplePath(const char* name, bool onVolume, const ObjID_tag* id, const char* path,
                           bool lineEnd, bool dateSuffix);
  // `name` = "location string" of a virtual drive's locator.
  JRV_STATUS PutLocatorPath(const char* name, const _VIRTUAL_DRIVE_LOCATOR* locator, bool lineEnd);

  // Statement writers: the action code, the stored block and its length
  // (a block shorter than its record is refused, never read past).
  JRV_STATUS CopyPartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS Wipe(int32_t code, const void* block, uint32_t length);
  JRV_STATUS RedistributePartitions(int32_t code, const void* block, uint32_t length);
  JRV_STATUS Backup(int32_t code, const void* block, uint32_t length);
  JRV_STATUS Restore(int32_t code, const void* block, uint32_t length);
  JRV_STATUS MergeArchives(int32_t code, const void* block, uint32_t length);

  // The archive line: `name` = the path (with the date suffix when asked),
  // on the volume of `id` when one is given. Archives on optical discs are
  // refused: this engine has no disc recorder to name.
  JRV_STATUS RecorderIndex(uint32_t recorder, int* index);
  JRV_STATUS PutImagePath(bool onDisc, uint32_t recorder, const ObjID_tag* id, const char* path,
                          const char* name, bool dateSuffix);
  JRV_STATUS PutSelectImage(uint64_t archiveId);
  // The options block of a backup whose block has been checked (its
  // lists and texts end inside `length`). `extra` holds the kept lines of
  // a template's options section, or is null.
  JRV_STATUS PutBackupOptions(const _BACKUP_INFO& info, uint32_t length, std::string* extra);
  // The cyclic-backup template beside the script, filled in.
  JRV_STATUS PutCyclicBackup(int32_t code, const void* block, uint32_t length);
  // Increments into an object or an image (370, 375) and of continuous
  // data protection (371).
  JRV_STATUS VirtualDriveIncrement(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveIncrementCDP(int32_t code, const void* block, uint32_t length);
  // Backups into virtual containers, their increments and restores.
  JRV_STATUS VirtualDriveBackup(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveBackupIncrement(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveRestore(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveBackupHv(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveBackupHvIncrement(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveRestoreHv(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveBackupVss(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveBackupPutItem(const _BACKUP_TO_VIRTUAL_DRIVES_ITEM& item);
  JRV_STATUS VirtualDrivePutArcItem(const _VIRTUAL_DRIVES_ARCHIVE_ITEM& item, bool backup);
  JRV_STATUS VirtualDriveRestorePutTarget(const _RESTORE_FROM_VIRTUAL_DRIVES_TARGET& target);
  // " /adapter" and " /subtype" of a VMDK container's controller.
  JRV_STATUS PutVmdkAdapter(uint32_t kind, uint32_t subtype);
  // The enciphered password line of a 33-byte password field (nothing
  // for an empty one); `key` is "pwde" or "base_pwde".
  JRV_STATUS PutPasswordLine(const char* key, const char* password, size_t size);
  // Copies.
  JRV_STATUS CopyDisk(int32_t code, const void* block, uint32_t length);
  JRV_STATUS MigrateDisk(int32_t code, const void* block, uint32_t length);
  JRV_STATUS CopyDiskEx(int32_t code, const void* block, uint32_t length);
  JRV_STATUS CopyDiskExPutPartition(const COPY_PARTITION_INFO* entry);
  JRV_STATUS CopyDiskExtents(int32_t code, const void* block, uint32_t length);
  JRV_STATUS CopyPartitionToZip(int32_t code, const void* block, uint32_t length);
  // Partitions and disks.
  JRV_STATUS ImportLdmGroups(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetLabel(int32_t code, const void* block, uint32_t length);
  JRV_STATUS DeletePartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetFlags(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetSerial(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetType(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetPrimary(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetLogical(int32_t code, const void* block, uint32_t length);
  JRV_STATUS MountPartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS UndeletePartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS CheckFS(int32_t code, const void* block, uint32_t length);
  JRV_STATUS TestSurface(int32_t code, const void* block, uint32_t length);
  JRV_STATUS DumpFS(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetSlots(int32_t code, const void* block, uint32_t length);
  JRV_STATUS ConvertToBasic(int32_t code, const void* block, uint32_t length);
  JRV_STATUS ConvertToBasicGpt(int32_t code, const void* block, uint32_t length);
  JRV_STATUS RetainDisk(int32_t code, const void* block, uint32_t length);
  JRV_STATUS MovePartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS AlignPartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS CreatePartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FormatPartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS WipeTrim(int32_t code, const void* block, uint32_t length);
  // Maintenance.
  JRV_STATUS OnlineDisk(int32_t code, const void* block, uint32_t length);
  JRV_STATUS UpdateMBR(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SetDiskLayout(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixGptEfiBoot(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixGptEfiNvramSetBoot(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixGptEfiNvramAddBoot(int32_t code, const void* block, uint32_t length);
  JRV_STATUS MergePartitions(int32_t code, const void* block, uint32_t length);
  JRV_STATUS SplitPartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixFS(int32_t code, const void* block, uint32_t length);
  // 355: new physical hardware; 356: a virtual machine.
  JRV_STATUS FixP2(int32_t code, const void* block, uint32_t length);
  JRV_STATUS DefragmentPartition(int32_t code, const void* block, uint32_t length);
  JRV_STATUS Convert(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixBR(int32_t code, const void* block, uint32_t length);
  JRV_STATUS CompactMFT(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixBI(int32_t code, const void* block, uint32_t length);
  JRV_STATUS FixBCD(int32_t code, const void* block, uint32_t length);
  JRV_STATUS UpdateDedupBase(int32_t code, const void* block, uint32_t length);
  JRV_STATUS PrepareZVRFiles(int32_t code, const void* block, uint32_t length);
  JRV_STATUS InstallZVRFiles(int32_t code, const void* block, uint32_t length);
  JRV_STATUS RestoreZVRFiles(int32_t code, const void* block, uint32_t length);
  JRV_STATUS InstallRecoveryResource(int32_t code, const void* block, uint32_t length);
  JRV_STATUS InstallBMFiles(int32_t code, const void* block, uint32_t length);
  JRV_STATUS UnInstallBMFiles(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveCreate(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveDisconnect(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDrivesConnect(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveDelete(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveCreateVirtualConfig(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveCopy(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveMerge(int32_t code, const void* block, uint32_t length);
  JRV_STATUS VirtualDriveBootFix(int32_t code, const void* block, uint32_t length);

  // A count of sectors of the disk that `id` names, in KiB (the disk's
  // sector size, 512 bytes when the disk is not found).
  uint64_t SizeInKiB(const ObjID_tag& id, uint64_t sectors) const;

  // The request's flags; false without a request.
  bool IsGenerateConfirm() const { return Flag(GENSCRIPT_CONFIRM); }
  bool IsGenerateApply() const { return Flag(GENSCRIPT_APPLY); }
  bool IsGenerateCheckError() const { return Flag(GENSCRIPT_CHECK_ERROR); }
  bool IsGenerateSettings() const { return Flag(GENSCRIPT_SETTINGS); }
  bool IsGenerateTime() const { return Flag(GENSCRIPT_TIME); }
  bool IsGenerateUseCommonNames() const { return Flag(GENSCRIPT_USE_COMMON_NAMES); }
  bool IsGenerateShutdown() const { return Flag(GENSCRIPT_SHUTDOWN); }
  bool IsGenerateFromLastStub() const { return Flag(GENSCRIPT_FROM_LAST_STEP); }
  bool IsGenerateSelectDiskByID() const { return Flag(GENSCRIPT_SELECT_DISK_BY_ID); }
  bool IsCyclicBackup() const { return request && request->cyclicBackup != 0; }

  // Texts of the message library a script is made of.
  static constexpr uint32_t kMsgBanner = 772, kMsgApplyAll = 773, kMsgShutdown = 774,
                            kMsgCheckError = 775, kMsgComment = 431;

  ScriptModel* model;
  const _STUB1_GENERATE_SCRIPT* request;
  uint8_t statementWritten = 0;

 private:
  bool Flag(uint32_t bit) const { return request && (request->flags & bit) != 0; }
  JRV_STATUS WriteBytes(const std::string& piece);
  bool Writing() const { return fd_ >= 0 || volumeFile_ != nullptr; }
  JRV_STATUS OpenOnVolume();
  JRV_STATUS CloseOnVolume(bool keep);
  JRV_STATUS PutBanner();
  JRV_STATUS PutCheckErrorCall(int noCheck);
  // The shared parts of the container statements; `code` tells the
  // backup (833, 836, 839) whose flag bits the block carries.
  JRV_STATUS PutVdStoreOptions(const _VD_BACKUP_TARGET& target, uint32_t code,
                               const std::vector<std::string>& excludes,
                               const std::vector<std::string>& writers,
                               const std::vector<std::string>& includes);
  JRV_STATUS PutVdStoreTail(const _VD_BACKUP_TARGET& target, uint32_t code, const GUID* machine);
  JRV_STATUS PutVdIncrement(const _VD_INCREMENT_BASE& base, bool hyperV,
                            const _VIRTUAL_DRIVES_ARCHIVE_ITEM* items, uint32_t count,
                            const std::vector<std::string>& excludes,
                            const std::vector<std::string>& writers);
  JRV_STATUS PutVdArchiveOptions(uint8_t priority, uint8_t raw, const char* password,
                                 size_t passwordSize);
  // One "(function(nowtime) == value)" per set bit of the mask's low
  // `bits`, the value being the bit's index plus `base`.
  JRV_STATUS WriteAlternatives(uint32_t mask, uint32_t bits, int base, const char* function);

  // The no-check flag of the action being written: the container
  // statements put the check-error call after each of their items.
  // The no-check flag of the statement being written, for writers that
  // put check-error calls inside their statement.
  int noCheck_ = 0;
  std::string scriptPath_;
  std::string tempPath_;
  int fd_ = -1;
  // A script inside a volume: the file object of that volume and the
  // text, written out whole when the script is closed.
  CNAFile* volumeFile_ = nullptr;
  std::string volumeText_;
};
