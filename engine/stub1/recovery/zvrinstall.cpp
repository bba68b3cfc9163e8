// SPDX-License-Identifier: GPL-2.0-or-later
// Actions 776, 777 and 780: the recovery environment's files prepared in
// the install folder of the target volume, then installed at the volume's
// root, then (780) the boot manager set up to start them.
//
// Crash invariant: every file lands whole or not at all (a copy goes
// under a temporary name and takes the target's name once complete), a
// file the installation replaces is kept as name + ".zvr" before it is
// replaced and an existing ".zvr" copy is never overwritten, so the
// volume's own files survive any cut. A run started again redoes every
// step and ends with the same volume.
//
// Everything goes onto a partition the engine models, through the
// file-system library: a volume the host has mounted is refused here
// rather than written behind the host's back.
#include <cstring>
#include <new>
#include <string>

#include "engine/api/actcodes.h"
#include "engine/api/actsecrets.h"
#include "engine/base/globallogs.h"
#include "engine/base/operstatistic.h"
#include "engine/base/progressoplist.h"
#include "engine/base/progressteletype.h"
#include "engine/base/restartlog.h"
#include "engine/boot/bmlang.h"
#include "engine/boot/isoextract.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/bootmanplugins.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/recovery/zvractions.h"
#include "engine/stub1/recovery/zvrbackupkist.h"
#include "engine/stub1/recovery/zvrkill.h"
#include "engine/stub1/recovery/zvrlilo.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/recovery/zvrservices.h"
#include "engine/stub1/recovery/zvrshared.h"
#include "engine/stub1/restart/restarthost.h"
#include "engine/stub1/restart/restartlogwork.h"
#include "engine/stub1/services/copyprogress.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/services/writeswitch.h"
#include "polder/cnafile.h"

namespace {

// "Installing recovery resource..."
constexpr uint32_t kMsgInstallingRecovery = 738;

bool InRange(const __ZVR_OPTIONS& o) {
  return o.zvr_os_type >= ZVR_OS_DOS && o.zvr_os_type <= ZVR_OS_WINPE &&
         (o.zvr_scenario_type == ZVR_SCENARIO_REBOOT || o.zvr_scenario_type == ZVR_SCENARIO_BOOT);
}

// The common start of the writing actions: the block, the stored copy's
// handles, both checks, the record's values. *run is false while writing
// is off: the checks have completed the caller's record and nothing more
// happens.
JRV_STATUS Begin(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored,
                 bool* run) {
  *run = false;
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(__ZVR_OPTIONS)); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto* o = static_cast<__ZVR_OPTIONS*>(block);
  if (JRV_STATUS rc = ZvrRunChecks(o, length, man); rc != JRV_OK) return rc;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  if (!InRange(*o)) return JRV_E_BAD_PARAMETER;
  // The checks make a volume the host has mounted a host folder; its
  // files are the host's to write.
  if (o->zvr_install_dir.kind == SFI_HOST_PATH) return JRV_E_OTHER_IO_IN_USE;
  *run = true;
  return JRV_OK;
}

// The install partition's volume, lent for writing.
JRV_STATUS OpenInstallVolume(CActionContext* man, const __ZVR_OPTIONS& o, ZvrVolume* volume) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = ZvrFindPartition(man, o.zvr_install_dir, &rc);
  if (!part) return rc;
  return volume->Open(part, true);
}

// --- 776 ---

struct Extraction {
  bool anything = false;  // at least one file came out
  bool walkedAll = true;  // the image opened: every row was tried
  JRV_STATUS error = JRV_OK;
  std::string slots[5];
};

// target: the install folder, then the row's folder and name.
std::string PreparedPath(const std::string& folder, const ZVR_FILE_ENTRY& row) {
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  if (row.prepFolder[0] == '/' && !base.empty() && base.back() == '/') base.pop_back();
  return base + row.prepFolder + row.isoName;
}

Extraction ExtractRows(const __ZVR_OPTIONS& o, OMVL::CRWBlock* source, OMVL::CRWBlock* target,
                       uint32_t scenario, int tree) {
  Extraction e;
  __ZVR_OPTIONS selector = o;
  selector.zvr_scenario_type = scenario;
  const std::string image = ZvrPathText(o.zvr_source_iso);
  const std::string folder = ZvrPathText(o.zvr_install_dir);
  for (const ZVR_FILE_ENTRY& row : gs_ZVR_FilesForOS) {
    if (!ZvrRowSelected(row, selector) || o.zvr_mode != 1) continue;
    if (row.loaderSlot >= 1 && row.loaderSlot <= 4)
      e.slots[row.loaderSlot] =
          std::string("/") + row.prepFolder + (row.installName ? row.installName : row.isoName);
    const std::string to = PreparedPath(folder, row);
    const std::string from = std::string(row.isoFolder) + row.isoName;
    e.error =
        ExtractFileFromIso(source, image.c_str(), target, to.c_str(), from.c_str(), nullptr, tree);
    if (e.error == JRV_OK) e.anything = true;
    if (e.error == JRV_E_FILE_IO) {
      e.walkedAll = false;
      break;
    }
  }
  return e;
}

// The configuration beside the prepared files; in the boot scenario an
// entry is written only when both of its files came out of the image.
JRV_STATUS WriteLiloConf(const __ZVR_OPTIONS& o, OMVL::CRWBlock* volume, const Extraction& e) {
  const std::string folder = ZvrPathText(o.zvr_install_dir);
  const bool boot = o.zvr_scenario_type == ZVR_SCENARIO_BOOT;
  ZvrLiloRequest r;
  r.bootScenario = boot;
  r.linux = o.zvr_os_type == ZVR_OS_LINUX || o.zvr_os_type == ZVR_OS_ALL;
  r.dos = o.zvr_os_type == ZVR_OS_DOS || o.zvr_os_type == ZVR_OS_ALL;
  auto has = [&](const char* name) {
    return ZVR_FileExists(ZvrJoin(folder, name).c_str(), volume);
  };
  if (boot) {
    r.linux = r.linux && has("etc/vmlinuzp") && has("etc/initrd.gz");
    r.dos = r.dos && has("etc/memdisk") && has("etc/dos.img");
  }
  for (int i = 0; i < 5; ++i) r.slots[i] = e.slots[i];
  r.menuCode = ZVR_GetBMLang(true, true);
  r.locale = ZVR_GetBMLang(false, false);
  r.dosCode = ZVR_GetBMLang(true, false);
  const std::string text = ZvrLiloConfText(r);

  const std::string path =
      ZvrJoin(folder, std::string(boot ? "etc/" : "zvr/") +
                          (o.zvr_os_type == ZVR_OS_DOS ? "doslilo.con" : "lilo.con"));
  ZvrFilePtr file = ZvrNewFile(volume);
  if (!file) return JRV_E_INTERNAL;
  file->MakeDirForFile(path.c_str());
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  const uint32_t written = file->WriteFile(text.data(), static_cast<uint32_t>(text.size()));
  const uint32_t flushed = file->Flush();
  file->CloseFile();
  return written == 0 && flushed == 0 ? JRV_OK : JRV_E_WRITE_FILE;
}

// The record as the environment's restore reads it back from the restart
// log: its partitions named by identifier, since this model's handles
// mean nothing after the restart; and, the log landing on a volume anyone
// can read, no location keeps its network credentials (the restore needs
// none). The restore looks for what the install kept (the saved first
// sectors, the ".zvr" copies, "lilo.zvr") under the folder it is given,
// and the install keeps them at the volume's root: the record names the
// root. Under the install folder the restore would find none of them and
// leave the disk set to start the environment (on a GPT disk with its
// headers hidden) and the replaced files lost.
__ZVR_OPTIONS RecordForRestartLog(const __ZVR_OPTIONS& o) {
  __ZVR_OPTIONS entry = o;
  ZvrSetPathText(entry.zvr_install_dir, "");
  for (_STUB_FILE_INFO* at : {&entry.zvr_source_iso, &entry.zvr_install_dir, &entry.zvr_bm_files})
    std::memset(&at->credentials, 0, sizeof at->credentials);
  _STUBACTION asStored;
  asStored.code = static_cast<int32_t>(ActCode::zvrRestoreFiles);
  asStored.params = reinterpret_cast<uint8_t*>(&entry);
  asStored.length = sizeof entry;
  PrepareStubActForCommit(&asStored);
  return entry;
}

// When the host's restart log goes once the environment holds its copy.
enum class HostLog {
  removeAfterCopy,  // action 776 on its own: the copy is the hand-over
  keep,             // the one-go action: only once the disk starts the environment
};

// The reboot scenario: the pending operations go with the environment,
// which starts once, takes itself off (the restore heads the log) and
// carries them on. The engine's restart log is rewritten in its recovery
// form and copied beside the environment's files; the host's copy goes
// only once the volume holds the whole log, so a failed copy never loses
// the user's pending operations. The engine's settings file stays on the
// host: the environment needs nothing of it.
JRV_STATUS HandOverRestartLog(CActionContext* man, const __ZVR_OPTIONS& o, OMVL::CRWBlock* volume,
                              HostLog hostLogAfter) {
  // The operation manager is the restart log's host as well.
  auto* host = dynamic_cast<IRestartHost*>(man);
  if (!host) return JRV_E_INTERNAL;
  __ZVR_OPTIONS entry = RecordForRestartLog(o);
  if (JRV_STATUS rc = CRestartLogWork(*host).Form(&entry); rc != JRV_OK) return rc;
  CRestartLog hostLog(0);
  if (hostLog.Path()[0] == '\0') return JRV_E_FILE_IO;
  const std::string target =
      ZvrJoin(ZvrPathText(o.zvr_install_dir),
              std::string(o.zvr_os_type == ZVR_OS_LINUX ? "zvr/linux/" : "zvr/dos/") +
                  RESTARTLOG_FILE_NAME);
  uint32_t error = JRV_OK;
  if (!ZVR_CopyFile(nullptr, hostLog.Path(), volume, target.c_str(), true, &error, nullptr, nullptr,
                    false))
    return error != JRV_OK ? error : JRV_E_FILE_IO;
  if (hostLogAfter == HostLog::removeAfterCopy) hostLog.RemoveLog();
  return JRV_OK;
}

// The pending operations that would go with the environment, read as
// the hand-over reads them. Its volume is readable by anyone who starts
// the computer: an operation whose block holds a network credential or a
// password stops the installation before anything is written, rather
// than the secret landing there. A log that cannot be read is the
// hand-over's to report.
JRV_STATUS RefusePendingSecrets() {
  CRestartLog log(1);
  if (log.OpenLog() != JRV_OK) return JRV_OK;
  for (_RESTART_INFO* rec = nullptr;;) {
    if (log.Get(&rec, 1) != JRV_OK || !rec) return JRV_OK;
    if (ActBlockHoldsSecret(rec->actionCode, rec->Payload(), rec->length)) {
      logprintf(
          "restart.log: pending action %u holds a password; the recovery environment "
          "cannot carry it\n",
          static_cast<uint32_t>(rec->actionCode));
      return JRV_E_NOT_SUPPORTED;
    }
  }
}

JRV_STATUS Prepare(CActionContext* man, __ZVR_OPTIONS& o, HostLog hostLogAfter) {
  if (o.zvr_mode != 1 && o.zvr_mode != 2) return JRV_E_BAD_PARAMETER;
  const bool reboot = ZVR_RebootToContinueOperations(&o);
  // WinPE takes no restart log with it.
  if (reboot && o.zvr_os_type != ZVR_OS_WINPE)
    if (JRV_STATUS rc = RefusePendingSecrets(); rc != JRV_OK) return rc;
  CComputer* computer = man->GetComputer();
  // The environment that carries the operations on starts instead of the
  // hidden backup partition's own and without the boot manager's
  // plug-ins; both are parked until its restore brings them back.
  if (reboot) {
    ZVR_SaveBackupKistOptions(computer, 1);
    ZVR_SaveBootManagerOptions(computer, 1);
  }
  // An environment installed earlier, here or on another volume, goes
  // first: the disks start one environment, and files of an earlier kind
  // would be taken for part of this one. Done before any volume is lent
  // here, since the removal takes each volume for writing itself.
  ZVR_KillZVROnAllParts(computer, reboot ? 1 : 0);
  ZvrVolume source;
  if (o.zvr_source_iso.kind != SFI_HOST_PATH) {
    if (CPartition* part = ZvrFindPartitionIfAny(man, o.zvr_source_iso))
      if (JRV_STATUS rc = source.Open(part, false); rc != JRV_OK) return rc;
  }
  ZvrVolume target;
  if (JRV_STATUS rc = OpenInstallVolume(man, o, &target); rc != JRV_OK) return rc;
  const std::string image = ZvrPathText(o.zvr_source_iso);
  // The image comes from where the caller named it, by its full path.
  if (o.zvr_source_iso.kind == SFI_HOST_PATH && (image.empty() || image[0] != '/'))
    return JRV_E_INVALID_PATH;
  if (!ZVR_FileExists(image.c_str(), source.block())) return JRV_E_FILE_IO;

  uint32_t scenario = o.zvr_scenario_type;
  int tree = 0;
  if (o.zvr_os_type == ZVR_OS_WINPE) {
    // Starting WinPE through UEFI needs a boot entry this engine does not
    // make: refused before anything is extracted.
    CDisk* disk = target.partition()->GetDisk();
    if (CBaseObj::Valid(disk) && disk->IsUefiBootAbleZvrInstall()) return JRV_E_NOT_IMPLEMENTED;
    tree = 1;
  }
  const Extraction e = ExtractRows(o, source.block(), target.block(), scenario, tree);
  JRV_STATUS rc = e.anything ? JRV_OK : e.error;
  if (o.zvr_os_type == ZVR_OS_WINPE || rc != JRV_OK || !e.walkedAll) return rc;
  if ((rc = WriteLiloConf(o, target.block(), e)) != JRV_OK) return rc;
  return reboot ? HandOverRestartLog(man, o, target.block(), hostLogAfter) : JRV_OK;
}

// --- 777 ---

// target keeps a copy of what it held as name + ".zvr" (a copy already
// there is the volume's own file from before the first install and
// stays), then takes source's content whole. The installed copy shows on
// the operation's progress (the kernel and its RAM disk take a while);
// the ".zvr" copy is a side matter and does not.
JRV_STATUS Replace(OMVL::CRWBlock* volume, const std::string& source, const std::string& target,
                   const std::string& backup) {
  if (!ZVR_FileExists(source.c_str(), volume)) return JRV_E_FILE_IO;
  ZvrFilePtr files = ZvrNewFile(volume);
  if (!files) return JRV_E_INTERNAL;
  files->MakeDirForFile(target.c_str());
  ZVR_CopyFile(volume, target.c_str(), volume, backup.c_str(), false, nullptr, nullptr, nullptr,
               false);
  uint32_t error = JRV_OK;
  if (!ZVR_CopyFile(volume, source.c_str(), volume, target.c_str(), true, &error, nullptr, nullptr,
                    true))
    return error != JRV_OK ? error : JRV_E_WRITE_FILE;
  return JRV_OK;
}

JRV_STATUS InstallLoaderFiles(const __ZVR_OPTIONS& o, OMVL::CRWBlock* volume, bool* found) {
  const std::string folder = ZvrPathText(o.zvr_install_dir);
  JRV_STATUS error = JRV_OK;
  for (const ZVR_FILE_ENTRY& row : gs_ZVR_FilesForOS) {
    if ((row.scenarioMask & o.zvr_scenario_type) == 0 || (row.osMask & o.zvr_os_type) == 0 ||
        (row.modeMask & kZvrKeepInInstallFolder) != 0)
      continue;
    const std::string target =
        ZvrJoin(std::string("/") + row.prepFolder, row.installName ? row.installName : row.isoName);
    const std::string source = ZvrJoin(folder, std::string(row.prepFolder) + row.isoName);
    if (!ZVR_FileExists(source.c_str(), volume)) {
      if (o.zvr_os_type != ZVR_OS_ALL && row.osMask == o.zvr_os_type)
        ZvrReportMissing(o.zvr_os_type == ZVR_OS_LINUX ? "Linux" : "Dos", row.isoName);
      error = JRV_E_FILE_IO;
      continue;
    }
    *found = true;
    error = Replace(volume, source, target, target + ".zvr");
    if (error != JRV_OK) return error;
  }
  return error;
}

JRV_STATUS InstallLiloConf(const __ZVR_OPTIONS& o, OMVL::CRWBlock* volume, CPartition* part) {
  const std::string folder = ZvrPathText(o.zvr_install_dir);
  const std::string source =
      ZvrJoin(folder, std::string(o.zvr_scenario_type == ZVR_SCENARIO_REBOOT ? "zvr/" : "etc/") +
                          (o.zvr_os_type == ZVR_OS_DOS ? "doslilo.con" : "lilo.con"));
  return Replace(volume, source, std::string("/") + ZvrLiloConfName(part), "/etc/lilo.zvr");
}

// WinPE starts from its loader at the root, its folder renamed as the
// loader expects; without the loader files a marker is all it needs.
JRV_STATUS InstallWinPe(OMVL::CRWBlock* volume) {
  ZvrFilePtr files = ZvrNewFile(volume);
  if (!files) return JRV_E_INTERNAL;
  if (ZVR_FileExists("/I386/NTDETECT.COM", volume)) {
    uint32_t error = JRV_OK;
    if (!ZVR_CopyFile(volume, "/I386/NTDETECT.COM", volume, "/NTDETECT.COM", true, &error, nullptr,
                      nullptr, true) ||
        !ZVR_CopyFile(volume, "/I386/SETUPLDR.BIN", volume, "/NTLDR", true, &error, nullptr,
                      nullptr, true))
      return error != JRV_OK ? error : JRV_E_FILE_IO;
    if (uint32_t rc = files->Rename("/I386", "/MININT"); rc != 0) return JRV_E_WRITE_FILE;
    files->SetFileAttributes("/MININT", kZvrHiddenSystem);
    return JRV_OK;
  }
  if (files->OpenCreateFile("/MININT", NAFILE_CREATE_ALWAYS, NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  files->CloseFile();
  files->SetFileAttributes("/MININT", NAFILE_ATTR_HIDDEN);
  return JRV_OK;
}

JRV_STATUS Install(CActionContext* man, const __ZVR_OPTIONS& o) {
  ZvrVolume target;
  if (JRV_STATUS rc = OpenInstallVolume(man, o, &target); rc != JRV_OK) return rc;
  if (o.zvr_os_type == ZVR_OS_WINPE) {
    // The "MININT" of an earlier WinPE gives way to the tree just put
    // there: a volume's rename does not replace, and the loader would go
    // on starting the old tree beside the new one.
    if (ZVR_FileExists("/I386/NTDETECT.COM", target.block())) {
      CPartition* part = target.partition();
      target.Close();
      if (!ZVR_DeleteFile(part, "/MININT", true, nullptr))
        ZVR_DeleteFile(part, "/MININT", false, nullptr);
      if (JRV_STATUS rc = target.Open(part, true); rc != JRV_OK) return rc;
    }
    return InstallWinPe(target.block());
  }
  bool found = false;
  JRV_STATUS rc = InstallLoaderFiles(o, target.block(), &found);
  if ((found && rc == JRV_OK) || o.zvr_os_type == ZVR_OS_ALL)
    rc = InstallLiloConf(o, target.block(), target.partition());
  return rc;
}

// Writing switched on for an action that runs at once inside a step that
// only records, and off again after it; the host sees its progress
// through a progress object of its own when none is open.
class ImmediateRun {
 public:
  explicit ImmediateRun(const __ZVR_OPTIONS& o)
      : on_(!CBaseObj::IsWriteEnable() &&
            (o.zvr_scenario_type == ZVR_SCENARIO_REBOOT || (o.zvr_flags & 1) != 0)) {
    if (!on_) return;
    WriteSwitch::EnableWrite();
    if (g_pOperStat) return;
    progress_ = new (std::nothrow) COperStatistic;
    if (!progress_) return;
    g_pOperStat = progress_;
    progress_->Create(&g_progressFuncs);
    // One operation; the record is the 16 bytes hosts are given for it.
    uint32_t list[4] = {sizeof list, 1, static_cast<uint32_t>(ActCode::installRecoveryResource), 0};
    progress_->SetOperations(reinterpret_cast<_PROGRESS_OPERATION_LIST*>(list));
    progress_->Open();
  }
  ImmediateRun(const ImmediateRun&) = delete;
  ImmediateRun& operator=(const ImmediateRun&) = delete;
  ~ImmediateRun() {
    if (!on_) return;
    WriteSwitch::DisableWrite();
    if (!progress_) return;
    progress_->Close();
    if (g_pOperStat == progress_) g_pOperStat = nullptr;
    delete progress_;
  }

 private:
  bool on_;
  COperStatistic* progress_ = nullptr;
};

JRV_STATUS PrepareFiles(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored,
                        HostLog hostLogAfter) {
  bool run = false;
  if (JRV_STATUS rc = Begin(man, block, length, stored, &run); rc != JRV_OK || !run) return rc;
  return Prepare(man, *static_cast<__ZVR_OPTIONS*>(block), hostLogAfter);
}

// The boot manager's files that a WinPE environment starts through: in
// the folder the record names for them, else in the image. A folder that
// is not given is not looked for on the host: a bare name there would be
// taken from whatever folder the engine runs in.
bool ZVR_TryAccessToBmFiles(const __ZVR_OPTIONS* o, CActionContext* man) {
  if (!o) return false;
  ZvrVolume bmVolume;
  if (o->zvr_bm_files.kind != SFI_HOST_PATH)
    if (CPartition* part = ZvrFindPartitionIfAny(man, o->zvr_bm_files))
      if (bmVolume.Open(part, false) != JRV_OK) return false;
  const std::string folder = ZvrPathText(o->zvr_bm_files);
  const std::string image = ZvrPathText(o->zvr_source_iso);
  auto found = [&](const char* name) {
    if (!folder.empty() && ZVR_FileExists(ZvrJoin(folder, name).c_str(), bmVolume.block()))
      return true;
    ZvrVolume source;
    if (o->zvr_source_iso.kind != SFI_HOST_PATH)
      if (CPartition* part = ZvrFindPartitionIfAny(man, o->zvr_source_iso))
        if (source.Open(part, false) != JRV_OK) return false;
    if (o->zvr_source_iso.kind == SFI_HOST_PATH && (image.empty() || image[0] != '/')) return false;
    const std::string inImage = std::string("/BZ1987/") + name;
    return ExtractFileFromIso(source.block(), image.c_str(), nullptr, nullptr, inImage.c_str(),
                              nullptr, 0) == JRV_OK;
  };
  return found("mbr.com") && found("boot.com");
}

// An image that holds none of the environment's files may hold WinPE:
// offered at every start, it goes to the volume's root and starts through
// the boot manager, when the boot manager's files are there to be had.
JRV_STATUS FallBackToWinPe(CActionContext* man, __ZVR_OPTIONS* o, HostLog hostLogAfter) {
  if (o->zvr_install_dir.kind != SFI_HOST_PATH) {
    ZvrSetPathText(o->zvr_install_dir, "");
  } else {
    // A drive-letter folder keeps its root: C:/zvr_inst becomes C:/.
    ZvrSetPathText(o->zvr_install_dir, ZvrPathText(o->zvr_install_dir).substr(0, 3));
  }
  o->zvr_os_type = ZVR_OS_WINPE;
  const JRV_STATUS rc = PrepareFiles(man, o, sizeof *o, nullptr, hostLogAfter);
  if (rc == JRV_E_READ_FILE) o->zvr_os_type = ZVR_OS_ALL;
  return rc;
}

}  // namespace

JRV_STATUS ZVR_Act_PrepareFiles(CActionContext* man, void* block, uint32_t length,
                                _STUBACTION* stored) {
  return PrepareFiles(man, block, length, stored, HostLog::removeAfterCopy);
}

JRV_STATUS ZVR_Act_InstallFiles(CActionContext* man, void* block, uint32_t length,
                                _STUBACTION* stored) {
  bool run = false;
  if (JRV_STATUS rc = Begin(man, block, length, stored, &run); rc != JRV_OK || !run) return rc;
  OperationCopyProgress progress;
  const ZvrCopyProgressScope shown(&progress);
  return Install(man, *static_cast<__ZVR_OPTIONS*>(block));
}

JRV_STATUS ZVR_Act_InstallRecoveryResource(CActionContext* man, void* block, uint32_t length,
                                           _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(__ZVR_OPTIONS)); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto* o = static_cast<__ZVR_OPTIONS*>(block);
  const ImmediateRun immediate(*o);
  OperationCopyProgress progress;
  const ZvrCopyProgressScope shown(&progress);
  CStub1Teletype(0, kMsgInstallingRecovery);
  ZVR_CorrectParams(o);
  constexpr uint32_t kLength = sizeof(__ZVR_OPTIONS);
  JRV_STATUS rc = PrepareFiles(man, o, kLength, nullptr, HostLog::keep);
  if (rc == JRV_E_READ_FILE && o->zvr_os_type != ZVR_OS_WINPE &&
      o->zvr_scenario_type == ZVR_SCENARIO_BOOT && ZVR_TryAccessToBmFiles(o, man))
    rc = FallBackToWinPe(man, o, HostLog::keep);
  if (rc == JRV_OK) rc = ZVR_Act_InstallFiles(man, o, kLength, nullptr);
  if (rc == JRV_OK) rc = ZVR_Act_InstallConfigBM(man, o, kLength, nullptr);
  // The pending operations leave the host only once the disk starts the
  // environment that carries them on: until then a failure, or a cut
  // started again, finds them where they were.
  if (rc == JRV_OK && CBaseObj::IsWriteEnable() && ZVR_RebootToContinueOperations(o))
    CRestartLog(0).RemoveLog();
  return rc;
}
