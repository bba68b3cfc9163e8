// SPDX-License-Identifier: GPL-2.0-or-later
// Action 779: the disk made to start the recovery environment through the
// engine's boot manager.
//
// Crash invariant: until sector 0 changes the disk starts as it did, and
// once it has changed everything the new code reads is in place. The
// disk's first sectors are kept in "zvr/oldmbrs.bin" first (the copy of
// the first install stays as "oldmbrs.zvr"), then the work and state
// blocks, the boot program and the scenario's start values are written,
// and the boot manager's sector 0 comes last. On a GPT disk the one-time
// start follows the saved sectors (its own order holds there). A run cut
// anywhere is started again from the top and ends with the same disk.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/boot/bootmanimage.h"
#include "engine/boot/zvrfiles.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/storerestorembrs.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/recovery/zvractions.h"
#include "engine/stub1/recovery/zvrgpt.h"
#include "engine/stub1/recovery/zvroptions.h"
#include "engine/stub1/recovery/zvrservices.h"
#include "engine/stub1/recovery/zvrshared.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace {

// The checks of every run: the record's values in range, the target
// partition and its disk found.
struct Target {
  CPartition* part = nullptr;
  CDisk* disk = nullptr;
};

JRV_STATUS FindTarget(CActionContext* man, const __ZVR_OPTIONS& o, Target* t) {
  if (o.zvr_os_type < ZVR_OS_DOS || o.zvr_os_type > ZVR_OS_WINPE ||
      (o.zvr_scenario_type != ZVR_SCENARIO_REBOOT && o.zvr_scenario_type != ZVR_SCENARIO_BOOT))
    return JRV_E_BAD_PARAMETER;
  if (!man->GetComputer()) return JRV_E_BAD_COMPUTER;
  // The boot manager goes onto the disk of a partition the engine
  // models; a host folder names none.
  if (o.zvr_install_dir.kind == SFI_HOST_PATH) return JRV_E_BAD_PARAMETER;
  t->part = ZvrFindPartitionIfAny(man, o.zvr_install_dir);
  if (!t->part) return JRV_E_INCOMPATIBLE_DATA;
  t->disk = t->part->GetDisk();
  if (!CBaseObj::Valid(t->disk)) {
    const JRV_STATUS rc = t->part->GetLastError();
    return rc != JRV_OK ? rc : JRV_E_DISK_NOT_VALID;
  }
  // A disk the environment cannot be started from is refused before
  // anything is written to it, and so is a first track that holds another
  // loader's code, which the boot manager would overwrite.
  if (JRV_STATUS rc = ZVR_CheckTargetDiskForZvrInstall(
          man, o.zvr_scenario_type == ZVR_SCENARIO_REBOOT ? 1 : 0, t->disk);
      rc != JRV_OK)
    return rc;
  if (t->disk->IsMBR()) return CheckBootManTrack(t->disk);
  return JRV_OK;
}

// "oldmbrs.bin" refreshed with the disk's first sectors; the first one
// ever made is kept as "oldmbrs.zvr", so that a removal can always give
// the disk back as it was before the first install. The fresh file is
// written whole under another name first: a cut while it is written must
// never leave a part of it where the next run would keep it for good.
JRV_STATUS SaveFirstSectors(CNAFile& files, OMVL::CRWBlock* volume, CDisk* disk) {
  const char* bin = "/zvr/oldmbrs.bin";
  const char* zvr = "/zvr/oldmbrs.zvr";
  const char* fresh = "/zvr/oldmbrs.new";
  files.MakeDirForFile(bin);
  ZVR_CopyFile(volume, bin, volume, zvr, false, nullptr, nullptr, nullptr, false);
  files.DeleteFile(fresh);
  if (files.OpenCreateFile(fresh, NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_FILE_IO;
  if (uint32_t rc = ZVR_StoreRestoreMBRs(&files, true, disk); rc != 0) return rc;
  files.DeleteFile(bin);
  return files.Rename(fresh, bin) == 0 ? JRV_OK : JRV_E_WRITE_FILE;
}

void HideFolders(CNAFile& files, const std::string& installFolder) {
  for (const std::string& folder :
       {installFolder, std::string("/etc"), std::string("/zvr"), std::string("/BZ1987")})
    files.SetFileAttributes(folder.c_str(), kZvrHiddenSystem);
}

// WinPE's marker at the root, through which the boot manager offers it.
JRV_STATUS LeaveWinPeMarker(CNAFile& files) {
  if (files.OpenCreateFile("/TwlJBoot", NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_WRITE_FILE;
  files.CloseFile();
  files.SetFileAttributes("/TwlJBoot", kZvrHiddenSystem);
  return JRV_OK;
}

// Where a boot manager image comes from: the environment's copy in the
// install folder; for WinPE the folder the caller named, else the
// plug-in folder of the target volume.
struct ImageSource {
  OMVL::CRWBlock* volume = nullptr;
  std::string path;
};

ImageSource BootManImage(const __ZVR_OPTIONS& o, const char* name, OMVL::CRWBlock* target,
                         OMVL::CRWBlock* bmVolume) {
  if (o.zvr_os_type != ZVR_OS_WINPE)
    return {target, ZvrJoin(ZvrPathText(o.zvr_install_dir), std::string("zvr/") + name)};
  const std::string own = ZvrJoin(ZvrPathText(o.zvr_bm_files), name);
  if (!ZvrPathText(o.zvr_bm_files).empty() && ZVR_FileExists(own.c_str(), bmVolume))
    return {bmVolume, own};
  return {target, std::string("/BZ1987/") + name};
}

// The start values of the scenario: once into the environment at the
// next start, or offered at every start beside the active partition.
JRV_STATUS SetStartValues(CDisk* disk, const __ZVR_OPTIONS& o) {
  const uint32_t count = bootman::SectorsFor(bootman::kStateBytes, disk->GetSectorSize());
  std::vector<uint8_t> state(size_t{count} * disk->GetSectorSize(), 0);
  if (JRV_STATUS rc = disk->DiskRead(bootman::kStateSector, count, state.data(), nullptr);
      rc != JRV_OK)
    return rc;
  uint8_t* b = state.data();
  if (le::u32(b) != bootman::kStateMagic) return JRV_E_BOOTMAN_MISSING;
  if (o.zvr_scenario_type == ZVR_SCENARIO_BOOT) {
    le::put<uint16_t>(b + bootman::kStateStartMode, 2);
    le::put<uint16_t>(b + bootman::kStatePrevStartMode, bootman::kPrevStartModeUnset);
    le::put<uint32_t>(b + bootman::kStateInstallStamp,
                      le::u32(b + bootman::kStateInstallTime) & 0x07FFFFFFu);
    le::put<uint32_t>(b + bootman::kStateBootLba, ActiveStartLba(disk));
  } else {
    le::put<uint16_t>(b + bootman::kStatePrevStartMode, le::u16(b + bootman::kStateStartMode));
    le::put<uint16_t>(b + bootman::kStateStartMode, 1);
  }
  return disk->DiskWrite(bootman::kStateSector, count, state.data(), nullptr);
}

// The boot program and the blocks first, sector 0 last; the disk keeps
// its signature whatever the MBR image holds.
JRV_STATUS InstallOnMbr(CDisk* disk, const __ZVR_OPTIONS& o, OMVL::CRWBlock* target,
                        OMVL::CRWBlock* bmVolume) {
  // The blocks go first: a run cut after them and started again finds the
  // track marked as the boot manager's.
  if (uint32_t rc = InitBootMan(disk); rc != 0) return rc;
  const ImageSource boot = BootManImage(o, "boot.com", target, bmVolume);
  const __BOOTMAN_ALT_PARAMS* alt = o.useAltPrms != 0 ? &o.AltParams : nullptr;
  if (uint32_t rc = InstallBootCom(boot.volume, boot.path.c_str(), disk, alt); rc != 0) {
    ZvrReportMissing("Boot Manager", "boot.com");
    return rc;
  }
  if (JRV_STATUS rc = SetStartValues(disk, o); rc != JRV_OK) return rc;
  const ImageSource mbr = BootManImage(o, "mbr.com", target, bmVolume);
  const uint32_t signature = disk->GetMbrID();
  const uint32_t rc = InstallMbrCom(mbr.volume, mbr.path.c_str(), disk, 1, 0);
  disk->SetMbrID(signature, 0);
  if (rc != 0) ZvrReportMissing("Boot Manager", "mbr.com");
  return rc;
}

// The saved first sectors written just before let the setup (and a later
// removal) give the disk back.
JRV_STATUS StartOnceOnGpt(CActionContext* man, const __ZVR_OPTIONS& o, const Target& t,
                          CNAFile* files, OMVL::CRWBlock* block) {
  const std::string installFolder = ZvrPathText(o.zvr_install_dir);
  GptOneTimeStart in;
  in.disk = t.disk;
  in.target = t.part;
  in.targetFiles = files;
  in.targetBlock = block;
  in.installFolder = installFolder.c_str();
  in.root = "/";
  in.computer = man->GetComputer();
  return ZVR_SetGptOneTimeStart(in);
}

JRV_STATUS Configure(CActionContext* man, __ZVR_OPTIONS& o, const Target& t) {
  ZvrVolume target;
  if (JRV_STATUS rc = target.Open(t.part, true); rc != JRV_OK) return rc;
  ZvrFilePtr files = ZvrNewFile(target.block());
  if (!files) return JRV_E_INTERNAL;
  const bool winpe = o.zvr_os_type == ZVR_OS_WINPE;
  ZvrVolume bmFiles;
  if (!winpe) {
    if (JRV_STATUS rc = SaveFirstSectors(*files, target.block(), t.disk); rc != JRV_OK) return rc;
    HideFolders(*files, ZvrPathText(o.zvr_install_dir));
  } else {
    if (o.zvr_bm_files.kind != SFI_HOST_PATH)
      if (CPartition* p = ZvrFindPartitionIfAny(man, o.zvr_bm_files))
        if (JRV_STATUS rc = bmFiles.Open(p, false); rc != JRV_OK) return rc;
    if (JRV_STATUS rc = LeaveWinPeMarker(*files); rc != JRV_OK) return rc;
  }
  if (t.disk->IsMBR()) return InstallOnMbr(t.disk, o, target.block(), bmFiles.block());
  // A GPT disk has no boot manager; only the reboot scenario starts the
  // environment there, once, through a hybrid MBR.
  if (t.disk->IsGPT() && o.zvr_scenario_type == ZVR_SCENARIO_REBOOT && !winpe)
    return StartOnceOnGpt(man, o, t, files.get(), target.block());
  return JRV_OK;
}

}  // namespace

JRV_STATUS ZVR_Act_InstallConfigBM(CActionContext* man, void* block, uint32_t length,
                                   _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(__ZVR_OPTIONS)); rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  auto& o = *static_cast<__ZVR_OPTIONS*>(block);
  if (JRV_STATUS rc = ZvrRunChecks(&o, length, man); rc != JRV_OK) return rc;
  Target t;
  if (JRV_STATUS rc = FindTarget(man, o, &t); rc != JRV_OK) return rc;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  return Configure(man, o, t);
}
