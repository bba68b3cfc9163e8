// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrservices.h"

#include <cstring>
#include <vector>

#include "engine/api/actblocks_zvr.h"
#include "engine/api/gpttypes.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/recovery/zvrvolume.h"
#include "engine/stub1/services/enginepaths.h"
#include "mirel/errorcodes.h"
#include "prim/guid.h"

namespace {

// The boot manager needs the first track whole: 63 sectors a track, and
// nothing allocated before sector 63.
constexpr uint32_t kBootManagerTrack = 63;

CDisk* SystemDisk(CActionContext* man) {
  CPartition* sys = man ? man->GetSysPart() : nullptr;
  return sys && sys->IsSystem() ? sys->GetDisk() : nullptr;
}

bool SignatureShared(CDisk* disk) {
  return CBaseObj::IsWriteEnable() && !disk->IsMbrIDUnique(0, 1);
}

uint32_t CheckMbrDisk(CDisk* disk) {
  if (SignatureShared(disk)) return JRV_E_ZVR_SIGNATURE_NOT_UNIQUE;
  if (!disk->DoesContainPart(0, nullptr)) return JRV_E_ZVR_NO_ACTIVE_PARTITION;
  CPartition* first = disk->GetFirstNotFreePartition();
  if (disk->GetTrackSize() < kBootManagerTrack || !CPartition::Valid(first) ||
      first->GetStart() < kBootManagerTrack)
    return JRV_E_BOOTMAN_NO_ROOM;
  return 0;
}

// The one-time start knows the disk by its MBR signature (the saved
// first sectors are found again by it), and sgdisk, like most tools that
// make GPT disks, leaves the protective MBR's signature 0: such a disk
// gets one, as an empty disk does, before it is checked. Only the four
// bytes at 440 change; the GPT and its GUIDs stay.
void SignGptDisk(CDisk* disk) {
  if (!CBaseObj::IsWriteEnable() || disk->GetMbrID() != 0) return;
  disk->SetMbrID(disk->GetUniqueMbrID(), 1);
}

// Whether the firmware starts this disk only through UEFI: an EFI system
// partition holds a loader, and the protective MBR holds no code for a
// BIOS to run. The one-time start hides both GPT headers and leaves the
// disk BIOS boot code alone, so such a machine would find neither its
// system nor the environment until another system took it off again.
bool StartsOnlyThroughUefi(CDisk* disk) {
  const uint32_t sectorSize = disk->GetSectorSize() ? disk->GetSectorSize() : 512;
  std::vector<uint8_t> zero(sectorSize, 0);
  if (disk->DiskRead(0, 1, zero.data(), nullptr) != JRV_OK) return false;
  constexpr size_t kBootCodeBytes = 440;
  for (size_t i = 0; i < kBootCodeBytes; ++i)
    if (zero[i] != 0) return false;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (!prim::AreGUIDsEqual(p->GetVolumeTypeGUID(), &GptType::EfiSystem) || !p->IsFAT()) continue;
    const zvr::VolumeFiles volume(p);
    if (!volume.Files()) continue;
    for (const char* loader :
         {"/EFI/BOOT/BOOTX64.EFI", "/EFI/BOOT/BOOTIA32.EFI", "/EFI/Microsoft/Boot/bootmgfw.efi"})
      if (zvr::Opens(volume.Files(), loader)) return true;
  }
  return false;
}

uint32_t CheckGptDisk(CDisk* disk, int reboot) {
  if (reboot && !disk->IsUefiBootAbleZvrInstall() && StartsOnlyThroughUefi(disk))
    return JRV_E_ZVR_UEFI_ONLY_DISK;
  if (reboot) SignGptDisk(disk);
  if (reboot) return SignatureShared(disk) ? JRV_E_ZVR_SIGNATURE_NOT_UNIQUE : JRV_OK;
  return disk->IsUefiBootAbleZvrInstall() ? JRV_OK : JRV_E_ZVR_NO_PARTITION;
}

}  // namespace

bool ZVR_RebootToContinueOperations(const __ZVR_OPTIONS* options) {
  if (!options || options->zvr_scenario_type != ZVR_SCENARIO_REBOOT) return false;
  const uint32_t os = options->zvr_os_type;
  return os == ZVR_OS_DOS || os == ZVR_OS_LINUX;
}

void ZVR_MakeDiskLetter(const char* path, char* out) {
  if (!path || !out) return;
  if (EnginePaths::IsWin32PathLocal(path)) {
    out[0] = path[0];
    std::memcpy(out + 1, ":/", 3);
    return;
  }
  std::memcpy(out, "/", 2);
}

uint32_t ZVR_Act_PrepareSourceParamsForRestart(__ZVR_OPTIONS*) { return 0; }

uint32_t ZVR_CheckTargetDiskForZvrInstall(CActionContext* man, int reboot, CDisk* disk) {
  if (!disk) disk = SystemDisk(man);
  if (!CDisk::Valid(disk)) return JRV_E_ZVR_NO_PARTITION;
  if (CBaseObj::IsWriteEnable()) disk->FixEmptyMbrID(0);
  if (disk->IsDynamic()) return JRV_E_ZVR_DYNAMIC_DISK;
  if (disk->IsMBR()) return CheckMbrDisk(disk);
  if (disk->IsGPT()) return CheckGptDisk(disk, reboot);
  return JRV_E_ZVR_NO_PARTITION;
}
