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

#include "engine/api/actblocks_script.h"
#include "engine/api/objid.h"
#include "engine/api/vdlocator.h"
#include "mirel/errorcodes.h"

class CNAFile;
class CStubMan;

class CGenScript {
 public:
  // `length` bounds the request: the script path is read only inside it.
  CGenScript(CStubMan* manager, const _STUB1_GENERATE_SCRIPT* request, uint32_t length);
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
  // A dynamic volume by name and group; the manager finds it.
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

  CStubMan* manager;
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
  // One "(function(nowtime) == value)" per set bit of the mask's low
  // `bits`, the value being the bit's index plus `base`.
  JRV_STATUS WriteAlternatives(uint32_t mask, uint32_t bits, int base, const char* function);

  std::string scriptPath_;
  std::string tempPath_;
  int fd_ = -1;
  // A script inside a volume: the file object of that volume and the
  // text, written out whole when the script is closed.
  CNAFile* volumeFile_ = nullptr;
  std::string volumeText_;
};
