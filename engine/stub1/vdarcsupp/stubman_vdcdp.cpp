// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 371, one run of a continuous-increment task. The task
// is its folder: base slots B000 to B999, each a base container with a
// full copy of the source volume and a chain of differencing containers
// after it. A run makes the next differencing container over the latest
// one of the latest slot and has the partition's continuous fill write
// what changed into it; when the fill has nothing to build on (no base
// yet), the run makes a new slot with a full copy instead.
//
// A new container is made under a pending name and takes its own name
// only once it is whole and disconnected, so a run cut short leaves no
// container the next run would build on; the next run removes such a
// leftover. A failed run deletes the container it made (and the slot
// folder it made); containers of earlier runs are only ever read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_increment.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/vdlocator.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/partcopylink.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_cdp.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"
#include "polder/cnafile.h"
#include "prim/byteorder.h"

namespace cdpincrement {
namespace {

// "Starting new CDP task..."
constexpr uint32_t kMsgStartingNewTask = 709;
// The hot-processing mode of the base copy.
constexpr uint32_t kBaseCopyHotMode = 5;
// Room the base container gets beyond the volume, in sectors: the copy
// places the partition on the blank container at the layout's alignment
// (1 MiB), and the partition table needs its own sectors at the end too.
constexpr uint64_t kBaseSlackSectors = 4096;

using Request = _MAKE_CDP_INCREMENT_INFO;

class CdpRun {
 public:
  CdpRun(CStubMan& man, Request* request, uint32_t length)
      : m_man(man), m_request(request), m_length(length) {}
  ~CdpRun() { Release(); }
  CdpRun(const CdpRun&) = delete;
  CdpRun& operator=(const CdpRun&) = delete;

  // Steps that both runs take: the request, the source and the location.
  JRV_STATUS Check();
  // The applied run's work; its result.
  JRV_STATUS Run();

 private:
  uint32_t MaskLength() const { return m_view.maskLength; }
  CPartition* OwnPartition(uint64_t handle);
  JRV_STATUS FindSource();
  JRV_STATUS FindLocation();
  void Head();
  JRV_STATUS OpenStorage();
  JRV_STATUS MakeTaskFolder();
  JRV_STATUS CreateDiff();
  // Sets the new container's names; a leftover of a cut run goes.
  void Pending(const std::string& path);
  // The whole container disconnected and given its own name.
  JRV_STATUS Keep();
  JRV_STATUS TargetPartition();
  JRV_STATUS CompareVolumes();
  JRV_STATUS NewBase();
  JRV_STATUS CreateBase(const std::string& path);
  JRV_STATUS CopyBase();
  uint64_t BaseBytes();
  // Creates and connects a container; its disk is *disk.
  JRV_STATUS CreateAndConnect(_VIRTUAL_DRIVE_INFO* info, CDisk** disk, const char* failed);
  void FileLocator(const std::string& path, _VIRTUAL_DRIVE_LOCATOR* locator) const;
  void DeleteContainer(CDisk*& disk, const _VIRTUAL_DRIVE_LOCATOR& locator);
  void Release();
  void Tail(JRV_STATUS rc);
  void Error(const char* what) { LogPrint(m_log.get(), "!!!Error: %s ... Failed\n", what); }

  CStubMan& m_man;
  Request* m_request;
  uint32_t m_length;
  CPartition* m_source = nullptr;
  CPartition* m_place = nullptr;  // the location's partition; null: a host path
  std::unique_ptr<CLogFile> m_log;
  std::unique_ptr<CNAFile> m_storage;
  VD_ArcSupp::CdpRequestView m_view;
  VD_ArcSupp::CdpTaskNames m_names;
  VD_ArcSupp::CdpSlots m_slots;
  CDisk* m_diff = nullptr;  // the differencing container this run connected
  _VIRTUAL_DRIVE_LOCATOR m_diffLocator{};
  std::string m_final;    // the new container's own name
  std::string m_pending;  // the name it is made under
  CPartition* m_target = nullptr;
};

// A handle of the request names a partition of this manager's model: a
// stale handle, or one of another step's model, names nothing to read.
CPartition* CdpRun::OwnPartition(uint64_t handle) {
  CPartition* part = CPartition::FromObject(ObjectFromHandle(handle));
  if (!part) return nullptr;
  CDisk* disk = part->GetDisk();
  CComputer* computer = m_man.GetComputer();
  return !computer || (CBaseObj::Valid(disk) && disk->GetComputer() == computer) ? part : nullptr;
}

JRV_STATUS CdpRun::FindSource() {
  CBaseObj* found = nullptr;
  if (const uint64_t handle = le::get<uint64_t>(m_request->head)) found = OwnPartition(handle);
  if (!found) {
    ObjID_tag id = m_request->partId;
    found = m_man.GetObjByID(&id, 0, nullptr);
    if (!found) {
      const JRV_STATUS rc = m_man.GetLastError();
      return rc != JRV_OK ? rc : JRV_E_INCOMPATIBLE_DATA;
    }
  }
  CPartition* part = CPartition::FromObject(found);
  if (!part || part->IsFreeSpace()) return JRV_E_INCOMPATIBLE_DATA;
  m_source = part;
  return JRV_OK;
}

JRV_STATUS CdpRun::FindLocation() {
  if (const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CdpCheckLocation(m_request, &m_view);
      rc != JRV_OK)
    return rc;
  _VIRTUAL_DRIVE_LOCATOR& location = m_request->target;
  if (location.file.kind != SFI_HOST_PATH) {
    // A partition the host mounts is reached through its mount path.
    m_man.SFI_CheckPath(&location.file);
    if (location.file.kind != SFI_HOST_PATH) {
      m_place = m_man.SFI_GetOmvlPart(&location.file, nullptr);
      if (!m_place || m_place->IsFreeSpace()) return JRV_E_BAD_PARTITION_ID;
    }
  }
  m_names.ext = m_view.ext;
  return JRV_OK;
}

JRV_STATUS CdpRun::Check() {
  JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CdpCheckTask(m_request, m_length, &m_view);
  if (rc != JRV_OK) return rc;
  m_names.task = m_view.task;
  rc = FindSource();
  if (rc == JRV_OK) rc = FindLocation();
  return rc;
}

void CdpRun::Head() {
  m_log.reset(new (std::nothrow) CLogFile("cdp.log", 1, 0, 0));
  char time[32] = {};
  GetStrTime(time);
  LogPrint(m_log.get(), "%s\nCDP task started, start time: %s\n", VD_ArcSupp::kVDArcTaskBanner,
           time);
  LogPrint(m_log.get(), "Task name          : \"%s\"\n", m_names.task.c_str());
  m_names.key = VD_ArcSupp::VD_ArcSupp_CdpVolumeKey(m_source);
  LogPrint(m_log.get(), "Source volume GUID : \"%s\"\n", m_names.key.c_str());
}

JRV_STATUS CdpRun::OpenStorage() {
  if (m_place) {
    m_storage.reset(CreateJrvOMVLFile(m_place, 0));
    if (!m_storage) {
      Error("Allocate storage rwblock");
      const JRV_STATUS rc = m_place->GetLastError();
      return rc != JRV_OK ? rc : JRV_E_NO_MEMORY;
    }
    return JRV_OK;
  }
  m_storage.reset(CreateArcFile());
  if (m_storage) return JRV_OK;
  Error("Allocate storage file");
  return JRV_E_NO_MEMORY;
}

JRV_STATUS CdpRun::MakeTaskFolder() {
  if (!m_names.FormatTaskFolder(m_request->target.file.path, &m_names.folder))
    return JRV_E_BAD_PARAMETER;
  m_storage->MakeDirEx(m_names.folder.c_str());
  LogPrint(m_log.get(), "Task folder        : \"%s\"\n", m_names.folder.c_str());
  return JRV_OK;
}

void CdpRun::FileLocator(const std::string& path, _VIRTUAL_DRIVE_LOCATOR* locator) const {
  locator->kind = VDL_FILE;
  CStubMan::SFI_Create(m_place, path.c_str(), &m_request->target.file.credentials, &locator->file);
}

JRV_STATUS CdpRun::CreateAndConnect(_VIRTUAL_DRIVE_INFO* info, CDisk** disk, const char* failed) {
  info->operation = VDOP_CREATE;
  JRV_STATUS rc = m_man.CreateVHD(info, true, nullptr, false, false);
  if (rc != JRV_OK) {
    Error(failed);
    return rc;
  }
  CBaseObj* made = ObjectFromHandle(VdLocatorDiskHandle(info->path));
  if (!CBaseObj::Valid(made) || !made->IsDiskObj()) {
    Error("Get virtual disk");
    return JRV_E_INTERNAL;
  }
  *disk = static_cast<CDisk*>(made);
  return JRV_OK;
}

void CdpRun::Pending(const std::string& path) {
  m_final = path;
  m_pending = VD_ArcSupp::VD_ArcSupp_CdpPendingPath(path);
  if (m_storage->GetFileAttributes(m_pending.c_str()) != NAFILE_FAIL)
    m_storage->DeleteFile(m_pending.c_str());
}

JRV_STATUS CdpRun::Keep() {
  m_man.DisconnectVHD(m_diff, nullptr);
  m_diff = nullptr;
  if (m_storage->Rename(m_pending.c_str(), m_final.c_str()) == 0 &&
      m_storage->GetFileAttributes(m_final.c_str()) != NAFILE_FAIL)
    return JRV_OK;
  Error("Rename new container");
  m_storage->DeleteFile(m_pending.c_str());
  return JRV_E_FILE_IO;
}

JRV_STATUS CdpRun::CreateDiff() {
  std::vector<uint8_t> record(sizeof(_VIRTUAL_DRIVE_INFO), 0);
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(record.data());
  Pending(m_slots.increment);
  FileLocator(m_slots.parent, &info->base);
  FileLocator(m_pending, &info->path);
  const JRV_STATUS rc = CreateAndConnect(info, &m_diff, "Create virtual diff");
  if (m_diff) std::memcpy(&m_diffLocator, &info->path, sizeof m_diffLocator);
  return rc;
}

JRV_STATUS CdpRun::TargetPartition() {
  m_target = m_diff->GetFirstNotFreePartitionEx();
  if (!CPartition::FromObject(m_target)) {
    m_target = nullptr;
    Error("Get target virtual partition");
    return JRV_E_BAD_PARTITION_ID;
  }
  return JRV_OK;
}

// The new container continues the latest one only when it holds the same
// file system as the source: a block-wise difference means nothing else.
JRV_STATUS CdpRun::CompareVolumes() {
  _PARTITION_INFO source{}, target{};
  JRV_STATUS rc = m_source->GetInfo(&source);
  if (rc != JRV_OK) {
    Error("Get source partition info");
    return rc;
  }
  if ((rc = m_target->GetInfo(&target)) != JRV_OK) {
    Error("Get target partition info");
    return rc;
  }
  if (source.FSType == target.FSType && source.sectorSize == target.sectorSize &&
      source.ClusterSize == target.ClusterSize && source.fsSize == target.fsSize)
    return JRV_OK;
  Error("Source and target volumes are not match");
  for (const auto* side : {&source, &target})
    LogPrint(m_log.get(),
             "%s: fs - %d, bytes per sector - %u, cluster size - %u, fs size - 0x%llx\n",
             side == &source ? "Source" : "Target", side->FSType, uint32_t{side->sectorSize},
             uint32_t{side->ClusterSize}, static_cast<unsigned long long>(side->fsSize));
  return JRV_E_VOLUMES_INCOMPATIBLE;
}

void CdpRun::DeleteContainer(CDisk*& disk, const _VIRTUAL_DRIVE_LOCATOR& /*locator*/) {
  // The container is the one file this run made under its pending name:
  // that file goes, and nothing else. A differencing drive marked for
  // deletion would take its parents along.
  m_man.DisconnectVHD(disk, nullptr);
  disk = nullptr;
  if (!m_pending.empty()) m_storage->DeleteFile(m_pending.c_str());
}

uint64_t CdpRun::BaseBytes() {
  uint64_t bytes = (m_source->GetSize() + kBaseSlackSectors) * m_source->GetSectorSize();
  std::vector<uint8_t> record(sizeof(_VIRTUAL_DRIVE_CAPACITY), 0);
  auto* capacity = reinterpret_cast<_VIRTUAL_DRIVE_CAPACITY*>(record.data());
  capacity->info.containerType = m_request->containerKind;
  capacity->info.flags = uint32_t{m_request->properties};
  capacity->info.vmdkBus = uint32_t{m_request->adapterKind};
  capacity->info.vmdkModel = uint32_t{m_request->adapterSubtype};
  capacity->count = 1;
  capacity->handles[0] = HandleOf(m_source);
  if (CStubMan::GetVHDCapacity(capacity) == JRV_OK)
    bytes = std::max<uint64_t>(bytes, capacity->capacity);
  else
    Error("Get virtual drive capacity");
  return bytes;
}

JRV_STATUS CdpRun::CreateBase(const std::string& path) {
  std::vector<uint8_t> record(sizeof(_VIRTUAL_DRIVE_INFO), 0);
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(record.data());
  Pending(path);
  FileLocator(m_pending, &info->path);
  _VIRTUAL_DRIVE_BASIC_INFO* basic = VirtualDriveBasicInfo(info);
  basic->containerType = m_request->containerKind;
  basic->flags = uint32_t{m_request->properties};
  basic->vmdkBus = uint32_t{m_request->adapterKind};
  basic->vmdkModel = uint32_t{m_request->adapterSubtype};
  info->size = BaseBytes();
  const JRV_STATUS rc = CreateAndConnect(info, &m_diff, "Create virtual archive");
  if (m_diff) std::memcpy(&m_diffLocator, &info->path, sizeof m_diffLocator);
  return rc;
}

JRV_STATUS CdpRun::CopyBase() {
  CComputer* computer = m_man.GetComputer();
  if (!computer) return JRV_E_BAD_COMPUTER;
  std::vector<uint8_t> block(sizeof(_COPY_INFO) + MaskLength(), 0);
  auto* info = reinterpret_cast<_COPY_INFO*>(block.data());
  info->sourceHandle = HandleOf(m_source);
  info->targetHandle = HandleOf(m_diff->GetFirstPartition());
  info->flags = COPY_USE_VSS | COPY_NO_BOOT_FIX | COPY_VOLUME_GUID;
  info->hotMode = kBaseCopyHotMode;
  info->size = m_source->GetSize();
  info->excludeMasksLength = MaskLength();
  if (MaskLength() != 0)
    std::memcpy(block.data() + sizeof(_COPY_INFO),
                reinterpret_cast<const uint8_t*>(m_request) + sizeof(Request), MaskLength());
  const JRV_STATUS rc =
      computer->CopyPartition(block.data(), static_cast<uint32_t>(block.size()), nullptr,
                              ComputerCopyOptions{.bootFix = true}, 0.0f, 100.0f);
  if (rc != JRV_OK) Error("Copy source partition to virtual container");
  return rc;
}

JRV_STATUS CdpRun::NewBase() {
  if (m_diff) DeleteContainer(m_diff, m_diffLocator);
  m_target = nullptr;
  CStub1Teletype(0, kMsgStartingNewTask);
  const uint32_t slot = m_slots.NewBaseSlot();
  // After a complete last slot there is no slot left to start in.
  if (slot >= VD_ArcSupp::kCdpSlots) {
    Error("Can not find free base slot");
    return JRV_E_NO_FREE_ENTRY;
  }
  std::string folder, path;
  if (!m_names.FormatSlotFolder(slot, &folder) || !m_names.FormatBase(slot, &path))
    return JRV_E_BAD_PARAMETER;
  LogPrint(m_log.get(), "\nNew base slot      : \"%s\"\n", folder.c_str());
  const bool slotMade = m_storage->GetFileAttributes(folder.c_str()) == NAFILE_FAIL;
  if (m_storage->MakeDirEx(folder.c_str()) != 0 ||
      m_storage->GetFileAttributes(folder.c_str()) == NAFILE_FAIL) {
    Error("Create base folder");
    return JRV_E_FILE_IO;
  }
  LogPrint(m_log.get(), "New archive path   : \"%s\"\n", path.c_str());
  JRV_STATUS rc = CreateBase(path);
  if (rc == JRV_OK) rc = CopyBase();
  if (rc != JRV_OK && m_diff) {
    DeleteContainer(m_diff, m_diffLocator);
  } else if (m_diff) {
    rc = Keep();
  }
  // Only a folder this run made, and only once it is empty again.
  if (rc != JRV_OK && slotMade) m_storage->DeleteDir(folder.c_str());
  return rc;
}

JRV_STATUS CdpRun::Run() {
  Head();
  JRV_STATUS rc = OpenStorage();
  if (rc == JRV_OK) rc = MakeTaskFolder();
  if (rc == JRV_OK)
    rc = VD_ArcSupp::VD_ArcSupp_CdpFindSlots(m_storage.get(), m_names, &m_slots, m_log.get());
  if (rc == JRV_OK && m_slots.baseFound) {
    rc = CreateDiff();
    if (rc == JRV_OK) rc = TargetPartition();
    if (rc == JRV_OK) rc = CompareVolumes();
  }
  if (rc == JRV_OK)
    rc = m_source->ArcFillArchiveCDP(m_target, m_log.get(), m_names.task.c_str(), m_view.masks);
  if (rc == JRV_E_CDP_NO_CHANGE_RECORD) {
    rc = NewBase();
  } else if (m_diff) {
    if (rc != JRV_OK)
      DeleteContainer(m_diff, m_diffLocator);
    else
      rc = Keep();
  }
  Tail(rc);
  return rc;
}

void CdpRun::Tail(JRV_STATUS rc) {
  if (!m_log) return;
  char time[32] = {};
  GetStrTime(time);
  LogPrint(m_log.get(), "\nCDP task result: 0x%x (%s\"%s\")\n", rc, rc != 0 ? "!!!Error: " : "",
           getErrorDescription(rc));
  LogPrint(m_log.get(), "CDP task finished, finish time: %s\n", time);
  LogPrint(m_log.get(), "%s\n\n", VD_ArcSupp::kVDArcTaskBanner);
  m_log->Flush(&m_man);
  m_log.reset();
}

void CdpRun::Release() {
  // A container still connected here belongs to a run that failed.
  if (m_diff) DeleteContainer(m_diff, m_diffLocator);
  m_storage.reset();
  m_log.reset();
}

}  // namespace
}  // namespace cdpincrement

JRV_STATUS CStubMan::MakeIncrementCDP(void* block, uint32_t length, _STUBACTION* stored) {
  if (const JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kMakeCdpIncrementMinLength);
      rc != JRV_OK)
    return rc;
  PrepareStubActForCommit(stored);
  cdpincrement::CdpRun run(*this, static_cast<_MAKE_CDP_INCREMENT_INFO*>(block), length);
  if (const JRV_STATUS rc = run.Check(); rc != JRV_OK) return rc;
  // A step being planned makes no folder, no container and no log.
  if (!CBaseObj::IsWriteEnable()) return JRV_OK;
  return run.Run();
}

namespace cdpincrement {
namespace {

JRV_STATUS MakeIncrementCDP371(CActionContext* context, void* block, uint32_t length,
                               _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->MakeIncrementCDP(block, length, stored) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kCdpHandler[] = {
    {ActCode::makeCDPIncrement, &MakeIncrementCDP371},
};

}  // namespace
}  // namespace cdpincrement

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdcdp_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdcdp_handler{cdpincrement::kCdpHandler};
