// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrrestore.h"

#include <sys/stat.h>

#include <memory>

#include "engine/api/actblocks_zvr.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/bootmanplugins.h"
#include "engine/stub1/model/disk/storerestorembrs.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/recovery/zvrbackupkist.h"
#include "engine/stub1/recovery/zvrkill.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/recovery/zvrservices.h"
#include "engine/stub1/recovery/zvrshared.h"
#include "engine/stub1/recovery/zvrvolume.h"
#include "mirel/errorcodes.h"
#include "polder/cnafile.h"

namespace {

constexpr uint32_t kUninstallingMessage = 739;

// The install folder's files: on the partition's volume through the
// file-system library, or on the host under a folder path. On the host no
// path may pass through a symbolic link below the folder: the removal
// must not reach files outside it.
class InstallPlace {
 public:
  InstallPlace(CPartition* partition, const char* folder) : folder_(folder) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
    if (partition) {
      volume_ = std::make_unique<zvr::VolumeFiles>(partition);
      return;
    }
    host_.reset(CreateArcFile());
  }

  CNAFile* Files() const { return volume_ ? volume_->Files() : host_.get(); }
  bool OnVolume() const { return volume_ != nullptr; }
  // Why the partition's volume could not be had, JRV_OK when it could.
  JRV_STATUS VolumeStatus() const { return volume_ ? volume_->Status() : JRV_OK; }

  std::unique_ptr<CNAFile> Another() const {
    if (volume_) return volume_->Another();
    return std::unique_ptr<CNAFile>(CreateArcFile());
  }

  // folder + relative path; empty when the path would leave the folder.
  std::string Path(const std::string& relative) const {
    if (!volume_ && !StaysInside(relative)) return {};
    return folder_ + relative;
  }

 private:
  bool StaysInside(const std::string& relative) const {
    for (size_t at = 0; at != std::string::npos; at = relative.find('/', at + 1)) {
      const std::string prefix = folder_ + relative.substr(0, at);
      if (at == 0) continue;
      struct stat st {};
      if (::lstat(prefix.c_str(), &st) != 0) return true;  // nothing further exists
      if (S_ISLNK(st.st_mode)) return false;
    }
    struct stat st {};
    return ::lstat((folder_ + relative).c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
  }

  std::string folder_;
  std::unique_ptr<zvr::VolumeFiles> volume_;
  std::unique_ptr<CNAFile> host_;
};

// Writes `to` whole from the open `from` (closed here); a copy that fails
// leaves no half file behind.
uint32_t CopyBack(const InstallPlace& where, CNAFile* from, const std::string& to) {
  const std::unique_ptr<CNAFile> target = where.Another();
  if (!target) {
    from->CloseFile();
    return JRV_OK;
  }
  if (target->OpenCreateFile(to.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0)) {
    from->CloseFile();
    return JRV_E_FILE_IO;
  }
  const uint32_t rc = ZVR_CopyFile(from, target.get(), false);
  if (rc != 0) target->DeleteFile(to.c_str());
  return rc;
}

// A replaced file back from its copy. A file without a copy is left to
// the removal, which knows the environment's own files: once a copy is
// used up, the file under that name is the user's again, and a run
// started again after a cut must not delete it.
uint32_t RestoreOne(const InstallPlace& where, const std::string& path) {
  CNAFile* files = where.Files();
  const std::string copy = path + ".zvr";
  if (!zvr::Opens(files, copy.c_str())) return JRV_OK;
  files->DeleteFile(path.c_str());
  if (files->OpenCreateFile(copy.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return JRV_OK;
  const uint32_t rc = CopyBack(where, files, path);
  if (rc == JRV_OK) files->DeleteFile(copy.c_str());
  return rc;
}

uint32_t RestoreFiles(const InstallPlace& where, const std::vector<std::string>& restored) {
  for (const std::string& relative : restored) {
    const std::string path = where.Path(relative);
    if (path.empty()) continue;
    if (const uint32_t rc = RestoreOne(where, path)) return rc;
  }
  return JRV_OK;
}

// The user's configuration back under the name the install replaced: on
// a FAT volume the short one, so that a "lilo.conf" of the user's own
// beside it is never overwritten.
uint32_t RestoreLilo(const InstallPlace& where, CPartition* partition) {
  const std::string conf = where.Path(ZvrLiloConfName(partition));
  const std::string copy = where.Path("etc/lilo.zvr");
  if (conf.empty() || copy.empty()) return JRV_OK;
  CNAFile* files = where.Files();
  if (zvr::Opens(files, copy.c_str())) {
    files->DeleteFile(conf.c_str());
    if (files->OpenCreateFile(copy.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
      return JRV_E_FILE_IO;
    const uint32_t rc = CopyBack(where, files, conf);
    if (rc == JRV_OK) files->DeleteFile(copy.c_str());
    return rc;
  }
  if (files->OpenCreateFile(conf.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return JRV_OK;
  const bool own = ZVR_IsZVRLiloConf(files);
  files->CloseFile();
  if (own) {
    files->DeleteFile(conf.c_str());
    files->DeleteDir(where.Path("etc").c_str());
  }
  return JRV_OK;
}

// "oldmbrs.zvr" holds the sectors from before the first install, and
// "oldmbrs.bin" those from before the latest; the older one wins when it
// can be written back. Each is checked against the install's disk before
// anything is written or deleted: a saved copy that is there but cannot
// give the disk back (cut short, of another disk, never a boot sector)
// stops the removal, which would otherwise take away the files the boot
// manager in sector 0 still starts. No saved copy at all (WinPE keeps
// none) leaves the first sectors as they are.
uint32_t RestoreSectors(const InstallPlace& where, CComputer* computer, CDisk* disk) {
  CNAFile* files = where.Files();
  bool found = false;
  for (const char* name : {"zvr/oldmbrs.zvr", "zvr/oldmbrs.bin"}) {
    const std::string path = where.Path(name);
    if (path.empty() || !zvr::Opens(files, path.c_str())) continue;
    found = true;
    if (files->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0 ||
        ZVR_CheckSavedMBRs(files, computer, disk) != JRV_OK)
      continue;
    if (files->OpenCreateFile(path.c_str(), NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0)
      return JRV_E_READ_FILE;
    return ZVR_StoreRestoreMBRs(files, false, computer);
  }
  return found ? JRV_E_ZVR_SAVED_SECTORS_UNUSABLE : JRV_OK;
}

void RemoveSavedSectors(const InstallPlace& where) {
  CNAFile* files = where.Files();
  for (const char* name : {"zvr/oldmbrs.bin", "zvr/oldmbrs.zvr"}) {
    const std::string path = where.Path(name);
    if (!path.empty()) files->DeleteFile(path.c_str());
  }
  const std::string folder = where.Path("zvr");
  if (!folder.empty()) files->DeleteDir(folder.c_str());
}

bool RestoreOptionsInRange(const __ZVR_OPTIONS& o) {
  const uint32_t os = o.zvr_os_type, scenario = o.zvr_scenario_type;
  return os >= ZVR_OS_DOS && os <= ZVR_OS_ALL &&
         (scenario == ZVR_SCENARIO_REBOOT || scenario == ZVR_SCENARIO_BOOT);
}

// The files of the set that the install copied over the volume's own,
// relative to the install folder: the scenario's rows that do not stay in
// the install folder.
std::vector<std::string> ReplacedFiles(const __ZVR_OPTIONS& options) {
  std::vector<std::string> paths;
  for (const ZVR_FILE_ENTRY& row : gs_ZVR_FilesForOS) {
    if ((row.scenarioMask & options.zvr_scenario_type) == 0) continue;
    if (row.modeMask & kZvrKeepInInstallFolder) continue;
    paths.push_back(std::string(row.prepFolder ? row.prepFolder : "") +
                    (row.installName ? row.installName : row.isoName));
  }
  return paths;
}

JRV_STATUS RestoreFiles778(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  return ZVR_Act_RestoreFiles(man, block, length, stored);
}

constexpr actdispatch::HandlerRow kRestoreHandler[] = {
    {ActCode::zvrRestoreFiles, &RestoreFiles778},
};

}  // namespace

uint32_t ZVR_Act_RestoreFiles(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored) {
  if (const JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(__ZVR_OPTIONS)))
    return rc;
  PrepareStubActForCommit(stored);
  auto* options = static_cast<__ZVR_OPTIONS*>(block);
  if (const JRV_STATUS rc = ZVR_Check_SrcDst_Common(options, length, man)) return rc;
  return ZVR_RestoreInstalled(man, options, ReplacedFiles(*options));
}

uint32_t ZVR_RestoreInstalled(CActionContext* man, __ZVR_OPTIONS* options,
                              const std::vector<std::string>& restored) {
  if (!man || !options) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  CStub1Teletype(0, kUninstallingMessage);
  CComputer* computer = man->GetComputer();
  const bool reboot = options->zvr_scenario_type == ZVR_SCENARIO_REBOOT;
  if (reboot) ZVR_SaveBackupKistOptions(computer, 0);
  if (!RestoreOptionsInRange(*options)) return JRV_E_BAD_PARAMETER;

  const _STUB_FILE_INFO& place = options->zvr_install_dir;
  CPartition* partition = place.kind != 0 ? ZvrFindPartitionIfAny(man, place) : nullptr;
  // On a volume the install keeps what it replaced and the saved first
  // sectors at the root, whatever folder the environment's files went to
  // (780 reports "/zvr_inst"); only a host folder is taken as named.
  const std::string folder = partition ? std::string() : ZvrPathText(place);
  CDisk* disk = partition ? partition->GetDisk() : nullptr;
  if (disk && !CBaseObj::Valid(disk)) disk = nullptr;
  // The first sectors go back first: the saved-MBR files stay until the
  // end, so a run cut anywhere finds them again. The removal, which
  // deletes the environment's files by name, runs before the replaced
  // files come back under those names (the user's boot manager plug-ins
  // among them); a file that cannot be restored does not stop the rest.
  // The install volume is given back while the removal works on it: a
  // volume is mounted once at a time.
  {
    const InstallPlace where(partition, folder.c_str());
    if (const JRV_STATUS rc = where.VolumeStatus()) return rc;
    if (!where.Files()) return JRV_OK;
    if (computer)
      if (const uint32_t rc = RestoreSectors(where, computer, disk)) return rc;
  }
  ZVR_KillZVROnAllParts(computer, ZVR_RebootToContinueOperations(options) ? 1 : 0);
  const InstallPlace where(partition, folder.c_str());
  if (const JRV_STATUS rc = where.VolumeStatus()) return rc;
  if (!where.Files()) return JRV_OK;
  const uint32_t rc = RestoreFiles(where, restored);
  if (const uint32_t lilo = RestoreLilo(where, partition)) return lilo;
  RemoveSavedSectors(where);
  if (reboot) ZVR_SaveBootManagerOptions(computer, 0);
  return rc;
}

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_zvrrestore_handler;
constinit const actdispatch::HandlerRows vx_stub1_zvrrestore_handler{kRestoreHandler};
