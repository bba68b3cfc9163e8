// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment's file set, the record's locations and the
// checks every installing action runs first.
#include "engine/stub1/recovery/zvroptions.h"

#include <algorithm>
#include <cstring>

#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/boot/zvrfiles.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginesettings.h"
#include "polder/cnafile.h"

// clang-format off
const ZVR_FILE_ENTRY gs_ZVR_FilesForOS[kZvrFileCount] = {
    {3, 3, 0x80000001u, "boot.com",    nullptr,    "/zvr/",     "zvr/",     0},
    {3, 3, 0x80000001u, "mbr.com",     nullptr,    "/zvr/",     "zvr/",     0},
    {3, 3, 0x80000001u, "bm_stat",     nullptr,    "/zvr/",     "zvr/",     0},
    {3, 3, 0x80000001u, "bm_hide",     nullptr,    "/zvr/",     "zvr/",     0},
    {1, 3, 0x80000001u, "gptmbr.bin",  nullptr,    "/zvr/",     "zvr/",     0},
    {2, 3, 1,           "plug_in.bin", nullptr,    "/zvr/",     "BZ1987/",  0},
    {2, 3, 1,           "plug_in.bmp", nullptr,    "/zvr/",     "BZ1987/",  0},
    {2, 3, 1,           "plug_in.cfg", nullptr,    "/zvr/",     "BZ1987/",  0},
    {3, 2, 1,           "vmlinuzp",    "zvrlin",   "/",         "etc/",     1},
    {3, 2, 1,           "initrd.gz",   "zvrrd.gz", "/",         "etc/",     2},
    {3, 1, 1,           "memdisk",     "zvrdisk",  "/",         "etc/",     3},
    {3, 1, 1,           "dos.img",     "zvr.img",  "/",         "etc/",     4},
    {3, 1, 0x80000001u, "common.zip",  nullptr,    "/dos/",     "zvr/dos/", 0},
    {3, 1, 0x80000001u, "local.zip",   nullptr,    "/dos/",     "zvr/dos/", 0},
    {3, 1, 0x80000001u, "utils.zip",   nullptr,    "/dos/",     "zvr/dos/", 0},
    {2, 4, 0x80000001u, "*",           nullptr,    "/",         "/",        0},
    {4, 4, 0x80000001u, "boot.wim",    nullptr,    "/sources/", "SOURCES/", 0},
};
// clang-format on

bool ZvrRowSelected(const ZVR_FILE_ENTRY& row, const __ZVR_OPTIONS& options) {
  return (row.scenarioMask & options.zvr_scenario_type) != 0 &&
         (row.osMask & options.zvr_os_type) != 0 && (row.modeMask & options.zvr_mode) != 0;
}

std::string ZvrPathText(const _STUB_FILE_INFO& location) {
  return {location.path, strnlen(location.path, sizeof location.path)};
}

bool ZvrSetPathText(_STUB_FILE_INFO& location, const std::string& text) {
  if (text.size() >= sizeof location.path || text.find('\0') != std::string::npos) return false;
  std::memset(location.path, 0, sizeof location.path);
  std::memcpy(location.path, text.data(), text.size());
  return true;
}

namespace {

constexpr uint64_t kLowHalf = 0xFFFFFFFFu;

CPartition* ValidPartition(CBaseObj* o) {
  return CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

// The partition behind a nonzero handle: one of the manager's model when
// there is a manager, any live one otherwise.
CPartition* ByHandle(CActionContext* man, uint64_t handle) {
  return man ? man->OwnPartition(handle) : ValidPartition(ObjectFromHandle(handle));
}

}  // namespace

CPartition* ZvrFindPartition(CActionContext* man, const _STUB_FILE_INFO& location,
                             JRV_STATUS* error) {
  const uint64_t handle = location.partHandle;
  if (handle != 0) {
    CPartition* part = (handle & kLowHalf) != 0 ? ByHandle(man, handle) : nullptr;
    if (!part) *error = JRV_E_BAD_PARAMETER;
    return part;
  }
  if (!man) {
    *error = JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  CBaseObj* o = man->GetObjByID(&location.partId, 0, nullptr);
  if (!o) {
    const JRV_STATUS rc = man->GetLastError();
    *error = rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
    return nullptr;
  }
  CPartition* part = ValidPartition(o);
  if (!part) *error = JRV_E_BAD_PARAMETER;
  return part;
}

CPartition* ZvrFindPartitionIfAny(CActionContext* man, const _STUB_FILE_INFO& location) {
  JRV_STATUS ignored = JRV_OK;
  return ZvrFindPartition(man, location, &ignored);
}

JRV_STATUS ZvrVolume::Open(CPartition* partition, bool writable) {
  Close();
  if (!partition) return JRV_E_BAD_PARAMETER;
  OMVL::CRWBlock* block = writable ? partition->GetVolumeRWBlock(RWBlockLoan{.lock = true})
                                   : partition->GetVolumeRWBlock(VOLACC_READ_ONLY);
  if (!block) {
    const JRV_STATUS rc = partition->GetLastError();
    return rc != JRV_OK ? rc : JRV_E_CANT_INIT_VOLUME_OMVL;
  }
  part_ = partition;
  block_ = block;
  OMVLOpenVolume(block_, &mount_, 0, 0);
  return JRV_OK;
}

void ZvrVolume::Close() {
  if (mount_) OMVLCloseVolume(mount_);
  if (block_) part_->ReleaseVolumeRWBlock();
  mount_ = nullptr;
  block_ = nullptr;
  part_ = nullptr;
}

JRV_STATUS ZVR_CorrectParams(__ZVR_OPTIONS* options) {
  if (!options) return JRV_E_BAD_PARAMETER;
  if (options->zvr_scenario_type == 0) options->zvr_scenario_type = ZVR_SCENARIO_BOOT;
  options->zvr_os_type = ZVR_OS_LINUX;
  return JRV_OK;
}

namespace {

// The install location on a volume the host has mounted: its files are
// the host's, reached below the mount point. The volume the host runs
// from is never a place for the environment.
JRV_STATUS TakeHostMount(__ZVR_OPTIONS& o, CPartition& part) {
  if (part.IsSystem()) return JRV_E_PROTECTED;
  char mount[1024] = {};
  if (!part.GetMountPathByPart(mount, CPartitionBase::PATH_AS_IS) || mount[0] != '/' ||
      std::strcmp(mount, "/") == 0)
    return JRV_E_PROTECTED;
  if (!ZvrSetPathText(o.zvr_install_dir, mount + ZvrPathText(o.zvr_install_dir)))
    return JRV_E_INVALID_PATH;
  o.zvr_install_dir.kind = SFI_HOST_PATH;
  o.zvr_install_dir.partHandle = 0;
  return JRV_OK;
}

}  // namespace

JRV_STATUS ZVR_Check_SrcDst_Common(__ZVR_OPTIONS* options, uint32_t length, CActionContext* man) {
  if (!options || length < sizeof(__ZVR_OPTIONS)) return JRV_E_NOT_SUPPORTED;
  __ZVR_OPTIONS& o = *options;
  JRV_STATUS rc = JRV_OK;
  if (o.zvr_source_iso.kind != SFI_HOST_PATH) {
    if (!ZvrFindPartition(man, o.zvr_source_iso, &rc)) return rc;
  } else {
    o.zvr_source_iso.partHandle = 0;
    // An image of the host is named by its full path, never relative to
    // wherever the engine happens to run.
    const std::string source = ZvrPathText(o.zvr_source_iso);
    if (!source.empty() && source[0] != '/') return JRV_E_INVALID_PATH;
  }
  if (o.zvr_install_dir.kind == SFI_HOST_PATH) {
    // A host folder or drive letter would put boot files onto whatever
    // the host has there, its own system included.
    o.zvr_install_dir.partHandle = 0;
    return JRV_E_INVALID_PATH;
  }
  CPartition* part = ZvrFindPartition(man, o.zvr_install_dir, &rc);
  if (!part) return rc;
  if (part->IsSystem()) return JRV_E_PROTECTED;
  if (!part->IsOmvlRequired(0, 1)) return TakeHostMount(o, *part);
  return JRV_OK;
}

namespace {

// An environment on a disk that boots by GPT: only the boot partition of
// the hidden backup partition can take it, and only where the disk can
// start it by UEFI (the WinPE kind).
JRV_STATUS ApplyGptRule(__ZVR_OPTIONS& o, CActionContext* man) {
  CPartition* part = ZvrFindPartitionIfAny(man, o.zvr_install_dir);
  if (!part) return JRV_OK;
  CDisk* bootDisk = part->GetBkBootDisk();
  if (!CBaseObj::Valid(bootDisk) || !bootDisk->IsGPT()) return JRV_OK;
  JRV_STATUS pending = JRV_E_ZVR_NO_PARTITION;
  if (bootDisk->IsUefiBootAbleZvrInstall()) {
    o.zvr_os_type = ZVR_OS_WINPE;
    if (part->IsBackupKist()) {
      if (CPartition* boot = part->GetBkBootPart(); CBaseObj::Valid(boot)) {
        o.zvr_install_dir.partHandle = HandleOf(boot);
        CStubManBase::GetObjID(boot, &o.zvr_install_dir.partId);
        pending = JRV_OK;
      }
    } else if (part->IsBackupKistBoot(
                   BackupKistBootQuery{.checkNeighbours = true, .askComputer = true})) {
      pending = JRV_OK;
    }
  }
  return pending;
}

// An empty folder becomes the install folder below the partition's root;
// a short one (a root, a drive) gets it appended.
void CompleteInstallFolder(__ZVR_OPTIONS& o, CActionContext* man) {
  std::string folder = ZvrPathText(o.zvr_install_dir);
  if (folder.empty()) {
    CPartition* part = ZvrFindPartitionIfAny(man, o.zvr_install_dir);
    if (!part) return;
    if (o.zvr_install_dir.kind == SFI_HOST_PATH && !part->IsOmvlRequired(0, 1)) {
      char mount[1024] = {};
      part->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH);
      ZvrSetPathText(o.zvr_install_dir, std::string(mount) + kZvrInstallFolderName);
      return;
    }
    o.zvr_install_dir.kind = SFI_VOLUME_PATH;
    ZvrSetPathText(o.zvr_install_dir, std::string("/") + kZvrInstallFolderName);
    return;
  }
  if (folder.size() >= 9) return;
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  ZvrSetPathText(o.zvr_install_dir, folder + kZvrInstallFolderName);
}

// WinPE replaces the volume's boot files: never on a partition that
// starts a system.
JRV_STATUS RefuseWinPeTarget(const __ZVR_OPTIONS& o, CActionContext* man) {
  CPartition* part = nullptr;
  if (o.zvr_install_dir.kind != SFI_HOST_PATH)
    part = ZvrFindPartitionIfAny(man, o.zvr_install_dir);
  else if (o.zvr_install_dir.path[0] != '\0')
    part = man->GetPartByLetter(static_cast<uint8_t>(o.zvr_install_dir.path[0]));
  if (part && CBaseObj::Valid(part) && (part->IsBootable() || part->IsSystem()))
    return JRV_E_ZVR_WINPE_ON_BOOT;
  return JRV_OK;
}

// The image the files come from: the caller's when it is there, else the
// one the settings name, taken only when it is a full host path.
void CompleteSource(__ZVR_OPTIONS& o, OMVL::CRWBlock* sourceVolume) {
  const std::string source = ZvrPathText(o.zvr_source_iso);
  const bool onVolume = o.zvr_source_iso.kind != SFI_HOST_PATH;
  if (!source.empty() && ZVR_FileExists(source.c_str(), onVolume ? sourceVolume : nullptr)) return;
  const t_Layout* layout = EngineSettings::GetLayout();
  if (!layout) return;
  const bool winpe = o.zvr_os_type == ZVR_OS_WINPE;
  const char* field = winpe ? layout->zvrSourceIsoWinpe : layout->zvrSourceIsoBootcd;
  const std::string setting(field, strnlen(field, LAYOUT_TEXT_SIZE));
  if (setting.empty() || setting[0] != '/') return;
  if (!winpe && !ZVR_FileExists(setting.c_str(), nullptr)) return;
  // The setting names a host file: reading it on the caller's partition
  // would find another file or none.
  if (!ZvrSetPathText(o.zvr_source_iso, setting)) return;
  o.zvr_source_iso.kind = SFI_HOST_PATH;
  o.zvr_source_iso.partHandle = 0;
}

}  // namespace

JRV_STATUS ZVR_Check_SrcDst_Install(__ZVR_OPTIONS* options, CActionContext* man) {
  if (!options) return JRV_E_BAD_PARAMETER;
  __ZVR_OPTIONS& o = *options;
  if (o.zvr_mode == 0) o.zvr_mode = 1;
  if (o.zvr_mode != 1) return JRV_E_BAD_PARAMETER;

  if (o.zvr_scenario_type == ZVR_SCENARIO_REBOOT) {
    if (o.zvr_os_type != ZVR_OS_DOS && o.zvr_os_type != ZVR_OS_LINUX) return JRV_E_BAD_PARAMETER;
  } else {
    o.zvr_scenario_type = ZVR_SCENARIO_BOOT;
    if (JRV_STATUS rc = ApplyGptRule(o, man); rc != JRV_OK) return rc;
  }

  if (o.zvr_os_type != ZVR_OS_WINPE) {
    CompleteInstallFolder(o, man);
  } else if (man && o.zvr_scenario_type == ZVR_SCENARIO_BOOT) {
    if (JRV_STATUS rc = RefuseWinPeTarget(o, man); rc != JRV_OK) return rc;
  }

  ZvrVolume source;
  if (o.zvr_source_iso.kind != SFI_HOST_PATH) {
    CPartition* part = ZvrFindPartitionIfAny(man, o.zvr_source_iso);
    if (part) {
      if (JRV_STATUS rc = source.Open(part, false); rc != JRV_OK) return rc;
    }
  }
  CompleteSource(o, source.block());
  return JRV_OK;
}

bool ZVR_IsZVRLiloConf(CNAFile* file) {
  if (!file) return false;
  char head[1024] = {};
  file->ReadFile(head, sizeof head);
  static constexpr char kMarker[] = "halvern_jboot";
  if (std::memcmp(head, kMarker, sizeof kMarker - 1) == 0) return true;
  const char* begin = head;
  const char* end = head + sizeof head;
  for (const char* label : {"###Nd", "###Nl"})
    if (std::search(begin, end, label, label + 5) != end) return true;
  return false;
}
