// SPDX-License-Identifier: GPL-2.0-or-later
// The two questions about an environment that answer at once and change
// no disk: how much room one of a kind needs (782), and whether one is
// installed on a volume and of which kind (783).
#include <cstring>
#include <string>

#include "engine/boot/zvrfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/recovery/zvractions.h"
#include "engine/stub1/recovery/zvroptions.h"

namespace {

constexpr uint64_t kMiB = 1048576;

// The disk can start an environment only through UEFI: only WinPE fits.
bool StartsByUefi(CDisk* disk) {
  return CBaseObj::Valid(disk) && disk->IsGPT() && disk->IsUefiBootAbleZvrInstall();
}

uint64_t EnvironmentBytes(uint32_t os) {
  switch (os) {
    case ZVR_OS_DOS:
      return 30 * kMiB;
    case ZVR_OS_LINUX:
      return 100 * kMiB;
    case ZVR_OS_ALL:
      return 130 * kMiB;
    case ZVR_OS_WINPE:
      return 540 * kMiB;
    default:
      return 0;
  }
}

// What was found on the volume, test by test; each test runs only while
// no earlier one failed.
struct Findings {
  bool dos = false, linux = false, winpe = false;
  JRV_STATUS error = JRV_OK;
};

class VolumeFiles {
 public:
  VolumeFiles(std::string root, OMVL::CRWBlock* block) : root_(std::move(root)), block_(block) {}
  bool Has(const char* name) const { return ZVR_FileExists((root_ + name).c_str(), block_); }

 private:
  std::string root_;
  OMVL::CRWBlock* block_;
};

Findings Inspect(const VolumeFiles& files) {
  Findings f;
  if (!files.Has("etc/lilo.conf") && !files.Has("etc/lilo.con") && !files.Has("TwlJBoot")) {
    f.error = JRV_E_FILE_IO;
    return f;
  }
  f.dos = files.Has("etc/zvr.img");
  f.linux = files.Has("etc/zvrrd.gz");
  if (!f.dos && !f.linux) {
    f.winpe = files.Has("MININT");
    if (!f.winpe) {
      f.error = JRV_E_FILE_IO;
      return f;
    }
  }
  if (!f.winpe) {
    f.dos = f.dos && files.Has("etc/zvrdisk");
    f.linux = f.linux && files.Has("etc/zvrlin");
    if (!f.dos && !f.linux) {
      f.error = JRV_E_FILE_IO;
      return f;
    }
    if (!files.Has("zvr/oldmbrs.bin")) {
      f.error = JRV_E_FILE_IO;
      return f;
    }
  }
  if (f.dos)
    f.dos = files.Has("zvr_inst/zvr/dos/common.zip") && files.Has("zvr_inst/zvr/dos/local.zip");
  return f;
}

// The boot manager's start values of the disk, carried into the record
// so that a reinstall keeps what the user set.
void TakeStartValues(__ZVR_OPTIONS& o, CDisk* disk) {
  _BOOTMANAGER_OPTIONS bm{};
  if (GetBootManOptions(disk, &bm) != JRV_OK) return;
  const __BOOTMAN_ALT_PARAMS& alt = bm.AltParams;
  if (alt.AltSec == 0 && alt.AltKey == 0 && alt.AltMes[0] == '\0') return;
  o.useAltPrms = 1;
  if (alt.AltSec != 0) o.AltParams.AltSec = alt.AltSec;
  if (alt.AltMes[0] != '\0') {
    std::memset(o.AltParams.AltMes, 0, sizeof o.AltParams.AltMes);
    std::memcpy(o.AltParams.AltMes, alt.AltMes, strnlen(alt.AltMes, sizeof alt.AltMes));
  }
  if (alt.AltKey != 0) {
    o.AltParams.AltShift = alt.AltShift;
    o.AltParams.AltKey = alt.AltKey;
  }
}

}  // namespace

JRV_STATUS ZVR_Act_GetEnvSize(CActionContext* man, void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(__ZVR_OPTIONS)); rc != JRV_OK)
    return rc;
  auto& o = *static_cast<__ZVR_OPTIONS*>(block);
  if (CPartition* part = ZvrFindPartitionIfAny(man, o.zvr_install_dir);
      part && StartsByUefi(part->GetBkBootDisk()))
    o.zvr_os_type = ZVR_OS_WINPE;
  o.zvr_env_size = EnvironmentBytes(o.zvr_os_type);
  return JRV_OK;
}

JRV_STATUS ZVR_Act_IsEnvInstalled(CActionContext* man, void* block, uint32_t length) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(__ZVR_OPTIONS)); rc != JRV_OK)
    return rc;
  auto& o = *static_cast<__ZVR_OPTIONS*>(block);
  o.zvr_env_installed = 0;
  // The partition as the caller named it: a volume the host has mounted
  // is looked at below its mount point once the check has made it a host
  // folder.
  CPartition* named = o.zvr_install_dir.kind != SFI_HOST_PATH
                          ? ZvrFindPartitionIfAny(man, o.zvr_install_dir)
                          : nullptr;
  if (JRV_STATUS rc = ZVR_Check_SrcDst_Common(&o, length, man); rc != JRV_OK) return rc;
  ZVR_Check_SrcDst_Install(&o, man);

  ZvrVolume volume;
  std::string root = "/";
  bool uefi = false;
  if (o.zvr_install_dir.kind != SFI_HOST_PATH) {
    JRV_STATUS rc = JRV_OK;
    CPartition* part = ZvrFindPartition(man, o.zvr_install_dir, &rc);
    if (!part) return rc;
    if ((rc = volume.Open(part, false)) != JRV_OK) return rc;
    uefi = StartsByUefi(part->GetDisk());
  } else {
    char mount[1024] = {};
    if (!named || !named->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH))
      return JRV_E_INVALID_PATH;
    root = mount;
    uefi = StartsByUefi(named->GetDisk());
  }
  const Findings found = Inspect(VolumeFiles(root, volume.block()));
  volume.Close();
  if (found.error != JRV_OK) return found.error;
  if (!found.dos && !found.linux && !found.winpe) return JRV_OK;

  o.zvr_env_installed = 1;
  if (found.dos && found.linux)
    o.zvr_os_type = ZVR_OS_ALL;
  else
    o.zvr_os_type = found.dos ? ZVR_OS_DOS : found.linux ? ZVR_OS_LINUX : ZVR_OS_WINPE;
  if (uefi) {
    o.zvr_scenario_type = 4;
    return JRV_OK;
  }
  if (o.zvr_install_dir.partHandle != 0) {
    CPartition* part = ZvrFindPartitionIfAny(man, o.zvr_install_dir);
    if (part && CBaseObj::Valid(part->GetDisk())) TakeStartValues(o, part->GetDisk());
  }
  return JRV_OK;
}
