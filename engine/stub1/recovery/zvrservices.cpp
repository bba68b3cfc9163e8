// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/recovery/zvrservices.h"

#include <cstring>

#include "engine/api/actblocks_zvr.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/recovery/zvrcodes.h"
#include "engine/stub1/services/enginepaths.h"
#include "mirel/errorcodes.h"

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
  if (SignatureShared(disk)) return zvr::kSignatureNotUnique;
  if (!disk->DoesContainPart(0, nullptr)) return zvr::kNoActivePartition;
  CPartition* first = disk->GetFirstNotFreePartition();
  if (disk->GetTrackSize() < kBootManagerTrack || !CPartition::Valid(first) ||
      first->GetStart() < kBootManagerTrack)
    return zvr::kNoRoomForBootManager;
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

uint32_t CheckGptDisk(CDisk* disk, int reboot) {
  if (reboot) SignGptDisk(disk);
  if (reboot) return SignatureShared(disk) ? zvr::kSignatureNotUnique : 0;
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
  if (disk->IsDynamic()) return zvr::kDynamicDisk;
  if (disk->IsMBR()) return CheckMbrDisk(disk);
  if (disk->IsGPT()) return CheckGptDisk(disk, reboot);
  return JRV_E_ZVR_NO_PARTITION;
}
