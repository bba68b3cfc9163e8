// SPDX-License-Identifier: GPL-2.0-or-later
// Crash invariant: sector 0 is the install's last write. The boot
// manager's areas, its state and the target partition's marker are all in
// place before it, so a disk cut at any write starts as before or with the
// whole boot manager; removal writes sector 0 alone. Neither ever writes
// the partition table.
//
// Phases of the install: find the objects (source volume, target
// partition, disk) and check them; stop there while a step is only being
// recorded; work out the start the state block gets; lay the boot manager
// down, marking the target just before the switch.
#include "engine/stub1/actions/bootmanactions.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_bootman.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/platform/omvl/partfiles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/recovery/zvrkill.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

static_assert(RowOf(ActCode::installBootMan).block == ActBlock::bootManagerInstall &&
              RowOf(ActCode::installBootMan).minLength == sizeof(_BM_INSTALL_INFO));
static_assert(RowOf(ActCode::uninstallBootMan).block == ActBlock::bootManagerInstall &&
              RowOf(ActCode::uninstallBootMan).minLength == sizeof(_BM_INSTALL_INFO));

namespace {

constexpr JRV_STATUS kNoRoom = static_cast<JRV_STATUS>(0x1111F);
// The boot manager takes the first track: 63 sectors a track at least,
// the first partition behind them.
constexpr uint32_t kFirstTrackSectors = 63;
constexpr char kTargetMarker[] = "TwlJBoot";
constexpr uint32_t kMarkerAttributes = 0x6;  // hidden and system
// The hidden-sectors word of a boot parameter block.
constexpr size_t kHiddenSectors = 28;

// A partition's volume lent and mounted for the action's length.
class LentVolume {
 public:
  LentVolume() = default;
  LentVolume(const LentVolume&) = delete;
  LentVolume& operator=(const LentVolume&) = delete;
  ~LentVolume() { Close(); }

  // JRV_OK with the block, or the partition's last error.
  JRV_STATUS Open(CPartition* part, const RWBlockLoan& loan) {
    m_part = part;
    m_block = part->GetVolumeRWBlock(loan);
    if (!m_block) return part->GetLastError();
    OMVLOpenVolume(m_block, &m_mount, 0, 0);
    return JRV_OK;
  }
  JRV_STATUS Open(CPartition* part, uint32_t flags) {
    m_part = part;
    m_block = part->GetVolumeRWBlock(flags);
    if (!m_block) return part->GetLastError();
    OMVLOpenVolume(m_block, &m_mount, 0, 0);
    return JRV_OK;
  }
  void Close() {
    if (m_mount) OMVLCloseVolume(m_mount);
    if (m_block) m_part->ReleaseVolumeRWBlock();
    m_mount = nullptr;
    m_block = nullptr;
  }
  OMVL::CRWBlock* block() const { return m_block; }

 private:
  CPartition* m_part = nullptr;
  OMVL::CRWBlock* m_block = nullptr;
  OMVL::COMVL* m_mount = nullptr;
};

CPartition* PartOf(CBaseObj* o) {
  return CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

// By handle; by identifier when the handle is 0 or names nothing live.
CPartition* PartByHandleOrId(CActionContext* man, uint64_t handle, const ObjID_tag& id) {
  if (handle != 0)
    if (CPartition* p = PartOf(ObjectFromHandle(handle))) return p;
  return PartOf(man->GetObjByID(&id, 0, nullptr));
}

// The target by handle, or by identifier when the handle is 0.
CPartition* TargetOf(CActionContext* man, const _BM_INSTALL_INFO& info) {
  const uint64_t handle = info.hTargetPart;
  if (handle != 0) return PartOf(ObjectFromHandle(handle));
  return PartOf(man->GetObjByID(&info.TargetPartID, 0, nullptr));
}

// The disk by handle; without one the target's. A handle that names no
// live disk is an error, never a reason to write another disk.
CDisk* DiskOf(const _BM_INSTALL_INFO& info, CPartition* target) {
  const uint64_t handle = info.hDisk;
  CBaseObj* o = handle != 0 ? ObjectFromHandle(handle) : (target ? target->GetDisk() : nullptr);
  return CBaseObj::Valid(o) && o->IsDiskObj() ? static_cast<CDisk*>(o) : nullptr;
}

// The objects of an install and their checks.
struct InstallObjects {
  CPartition* target = nullptr;
  CDisk* disk = nullptr;
};

JRV_STATUS CheckInstall(CActionContext* man, const _BM_INSTALL_INFO& info, InstallObjects& out) {
  out.target = TargetOf(man, info);
  if (out.target && !(out.target->IsFAT() || out.target->IsNTFS() || out.target->IsExtFS()))
    return JRV_E_INCOMPATIBLE_DATA;
  out.disk = DiskOf(info, out.target);
  if (!out.disk) return JRV_E_BAD_PARAMETER;
  if (out.disk->IsDynamic() || !out.disk->IsMBR()) return JRV_E_DISK_NOT_VALID;
  CPartition* first = out.disk->GetFirstNotFreePartition();
  if (out.disk->GetTrackSize() < kFirstTrackSectors || !CBaseObj::Valid(first) ||
      first->GetStart() < kFirstTrackSectors)
    return kNoRoom;
  // Another loader's code in the track is refused while the step is
  // recorded too, before anything is written.
  return CheckBootManTrack(out.disk);
}

// The image's path in the source folder; the folder field may lack its NUL.
std::string ImagePath(const _BM_INSTALL_INFO& info, const char* name) {
  const char* folder = info.Source.path;
  std::string path(folder, strnlen(folder, sizeof info.Source.path));
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// The start the boot program offers and the sector it starts the system
// from: the first active partition in disk order (none: 0).
BootManStart StartOf(const _BM_INSTALL_INFO& info, CPartition* target, CDisk* disk) {
  BootManStart start;
  if (target)
    start.startMode = 2;
  else
    start.startMode = info.useAltPrms != 0 ? 0 : 0xFFFF;
  if (info.FixedBootLba != 0) {
    start.bootLba = 1;
    return start;
  }
  start.bootLba = ActiveStartLba(disk);
  return start;
}

// The target's root: its mounted volume, or where the host mounts it.
JRV_STATUS CreateMarker(CPartition* target) {
  LentVolume volume;
  std::unique_ptr<CNAFile> file;
  std::string root;
  if (target->IsOmvlRequired(0, 1)) {
    if (JRV_STATUS rc = volume.Open(target, RWBlockLoan{.lock = true}); rc != JRV_OK) return rc;
    file.reset(CreateOMVLFile(volume.block()));
    root = "/";
  } else {
    char mount[1024] = {};
    if (!target->GetMountPathByPart(mount, CPartitionBase::PATH_WITH_SLASH) || mount[0] != '/')
      return JRV_E_WRITE_FILE;
    file.reset(CreateArcFile());
    root = mount;
  }
  if (!file) return JRV_E_WRITE_FILE;
  const std::string path = root + kTargetMarker;
  // On the host a link of that name could lead the write off the volume.
  struct stat st {};
  if (root != "/" && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return JRV_E_WRITE_FILE;
  if (file->OpenCreateFile(path.c_str(), NAFILE_CREATE_ALWAYS, NAFILE_READ | NAFILE_WRITE, 0) != 0)
    return JRV_E_WRITE_FILE;
  file->CloseFile();
  file->SetFileAttributes(path.c_str(), kMarkerAttributes);
  file->Flush();
  return JRV_OK;
}

// A logical partition's boot sector counts its hidden sectors from its
// extended table entry; the boot program starts it from the disk's start,
// so the word gets the absolute start. Failing here leaves the volume as
// it was and does not fail the install.
void FixHiddenSectors(CPartition* target) {
  if (target->IsPrimary()) return;
  CDisk* disk = target->GetDisk();
  const uint32_t sectorSize = disk && disk->GetSectorSize() ? disk->GetSectorSize() : 512;
  std::vector<uint8_t> boot(sectorSize);
  if (target->PartRead(target->GetStart(), 1, boot.data(), nullptr) != JRV_OK) return;
  le::put<uint32_t>(boot.data() + kHiddenSectors, static_cast<uint32_t>(target->GetStart()));
  target->PartWrite(target->GetStart(), 1, boot.data(), nullptr);
}

struct TargetMark {
  CComputer* computer = nullptr;
  CPartition* target = nullptr;
};

// The boot program starts the one partition that carries the marker: a
// recovery environment installed earlier (with its own marker) goes from
// every partition first.
JRV_STATUS MarkTarget(void* context) {
  const auto* mark = static_cast<const TargetMark*>(context);
  ZVR_KillZVROnAllParts(mark->computer, 0);
  if (JRV_STATUS rc = CreateMarker(mark->target); rc != JRV_OK) return rc;
  FixHiddenSectors(mark->target);
  return JRV_OK;
}

}  // namespace

JRV_STATUS BM_Act_InstallBM(CActionContext* man, void* block, uint32_t length,
                            _STUBACTION* stored) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_BM_INSTALL_INFO));
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  const auto& info = *static_cast<const _BM_INSTALL_INFO*>(block);

  LentVolume source;
  if (CPartition* part = PartByHandleOrId(man, info.Source.partHandle, info.Source.partId))
    if (JRV_STATUS rc = source.Open(part, kVolumeForReading); rc != JRV_OK) return rc;
  InstallObjects objects;
  if (JRV_STATUS rc = CheckInstall(man, info, objects); rc != JRV_OK) return rc;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;

  const std::string mbrPath = ImagePath(info, "mbr.com"), bootPath = ImagePath(info, "boot.com");
  const BootManStart start = StartOf(info, objects.target, objects.disk);
  __BOOTMAN_ALT_PARAMS alt = info.AltParams;
  BootManInstall install;
  install.volume = source.block();
  install.mbrPath = mbrPath.c_str();
  install.bootPath = bootPath.c_str();
  install.flags = info.Flags;
  install.alt = info.useAltPrms != 0 ? &alt : nullptr;
  install.start = &start;
  TargetMark mark{man->GetComputer(), objects.target};
  if (objects.target) {
    install.beforeSwitch = &MarkTarget;
    install.context = &mark;
  }
  return InstallBootManager(install, objects.disk);
}

JRV_STATUS BM_Act_UnInstallBM(CActionContext*, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_BM_INSTALL_INFO));
      rc != JRV_OK)
    return rc;
  const auto& info = *static_cast<const _BM_INSTALL_INFO*>(block);
  const uint64_t handle = info.hDisk;
  CBaseObj* o = handle != 0 ? ObjectFromHandle(handle) : nullptr;
  if (!CBaseObj::Valid(o) || !o->IsDiskObj()) return JRV_E_BAD_PARAMETER;
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  return UnInstallBootMan(static_cast<CDisk*>(o));
}
