// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 833, a full backup of disks or partitions into new
// virtual containers. While the step is planned the request and its
// selection are checked and reported; when the step is applied the
// containers are made, connected, filled by the copy engine and
// disconnected, and only then is the index written. A failed run removes
// what it made. An archive already of that name is replaced only by a whole
// new one (vdarcsupp_backupreplace.h).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginetexts.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "engine/stub1/vdarc/vdarcsupp_deletevdarc.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupdrives.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupexisting.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupleftovers.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupreplace.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"

namespace {

constexpr uint32_t kFixedLength = sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO);
constexpr uint32_t kItemLength = sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM);
constexpr uint32_t kMinLength = kFixedLength + kItemLength;
static_assert(kMinLength == 3045);
constexpr uint32_t kMsgSavingIndex = 705;
// The copy's hot-processing mode of a backup.
constexpr uint8_t kBackupHotMode = 5;
constexpr uint32_t kArchiveMajor = 5, kArchiveMinor = 6;
constexpr char kTaskName[] = "Backup task";

const char* ContainerText(uint32_t type) {
  switch (type) {
    case VD_CONTAINER_VMDK:
      return "VMDK";
    case VD_CONTAINER_VHD:
      return "VHD";
    case VD_CONTAINER_QVHD:
      return "QVHD";
    case VD_CONTAINER_VHDX:
      return "VHDX";
    default:
      return "?";
  }
}

const char* RawPolicyText(uint32_t policy) {
  switch (policy) {
    case 0:
      return "Ask user";
    case 1:
      return "Process";
    case 2:
      return "Skip";
    default:
      return "?";
  }
}

// The engine's release as its version code packs it.
// The checks that need no log: the length against the item count too, so
// that no item is read past the block.
JRV_STATUS CheckRequest(void* block, uint32_t length, bool hyperv, const GUID* machine) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kMinLength)) return rc;
  auto* request = static_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block);
  if (uint64_t{kFixedLength} + uint64_t{kItemLength} * request->itemCount > length)
    return JRV_E_PARAM_TOO_SMALL;
  char* name = request->target.name;
  name[sizeof request->target.name - 1] = 0;
  EngineTexts::CutStrEndSpaces(name);
  if (!*name) return JRV_E_BAD_PARAMETER;
  if (!EnginePaths::IsWin32PathValid(name, false)) return JRV_E_VD_NAME_CHARS;
  if (hyperv && !machine) return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

// One run's working data, released on every path.
struct BackupRun {
  _BACKUP_TO_VIRTUAL_DRIVES_INFO* request = nullptr;
  bool real = false;
  CLogFile* log = nullptr;
  std::unique_ptr<CLogFile> ownLog;
  CPartition* part = nullptr;
  _NetCredentials* credentials = nullptr;
  char folder[VD_ArcSupp::kVDArcPathBytes] = {};
  char indexPath[VD_ArcSupp::kVDArcPathBytes] = {};
  char archiveFolder[VD_ArcSupp::kVDArcPathBytes] = {};
  PtrsList<VD_ArcCore::_VDPartSelect> selection;
  std::vector<CDisk*> sources;
  std::vector<CDisk*> containers;
  VD_ArcCore::RecordList<char> containerPaths;
  PtrsList<VD_ArcCore::_VDDiskBDesc> diskDescs;
  PtrsList<VD_ArcCore::_VDPartBDesc> partDescs;
  JRV_STATUS status = JRV_OK;
  // Set while an archive of the same name is being replaced: the new one is
  // built in its building place.
  std::unique_ptr<VD_ArcSupp::VDArcReplace> replace;

  bool replacing() const { return replace != nullptr; }
  // Where the containers and the index are written now.
  const char* buildFolder() const {
    return replacing() ? replace->BuildingFolder().c_str() : folder;
  }
  const char* buildIndex() const {
    return replacing() ? replace->BuildingIndex().c_str() : indexPath;
  }
  VD_ArcSupp::BackupPlace Place() const {
    VD_ArcSupp::BackupPlace place;
    place.part = part;
    place.credentials = credentials;
    place.folder = buildFolder();
    place.name = request->target.name;
    return place;
  }
  uint32_t options() const { return request->target.flags; }
  bool pinned() const { return (options() & VDB_PIN) != 0; }
};

}  // namespace

namespace {

// Step 5: the folder's partition (or the credentials of a host or network
// path) and the two paths of the archive.
JRV_STATUS FindPlace(CStubMan* man, BackupRun& run) {
  _STUB_FILE_INFO& location = run.request->target.folder;
  location.path[sizeof location.path - 1] = 0;
  man->SFI_CheckPath(&location);
  uint32_t error = JRV_OK;
  run.part = man->SFI_GetOmvlPart(&location, &error);
  if (!run.part && location.kind != SFI_HOST_PATH)
    return error != JRV_OK ? error : JRV_E_BAD_PARTITION_ID;
  if (!run.part) run.credentials = &location.credentials;
  std::snprintf(run.folder, sizeof run.folder, "%s", location.path);
  std::memcpy(run.indexPath, run.folder, sizeof run.folder);
  std::memcpy(run.archiveFolder, run.folder, sizeof run.folder);
  const char* name = run.request->target.name;
  JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_FormatPath(run.indexPath, name, false,
                                                    VD_ArcSupp::kVDArcIndexFile, 0, 0);
  if (rc == JRV_OK)
    rc = VD_ArcSupp::VD_ArcSupp_FormatPath(run.archiveFolder, name, true,
                                           VD_ArcSupp::kVDArcIndexFile, 0, 0);
  return rc;
}

void WriteHead(BackupRun& run) {
  char time[32] = {};
  GetStrTime(time);
  const std::string banner = VD_ArcSupp::kVDArcTaskBanner;
  LogPrint(run.log, "%s\nBackup task started (%s), start time: %s\n", banner.c_str(),
           run.real ? "physical" : "virtual", time);
  LogPrint(run.log, "Archive path           : \"%s\"\n", run.indexPath);
  LogPrint(run.log, "Current archive version: %lu.%lu\n", static_cast<unsigned long>(kArchiveMajor),
           static_cast<unsigned long>(kArchiveMinor));
  LogPrint(run.log, "Current app version    : %s\n",
           VD_ArcSupp::VD_ArcSupp_EngineVersionText().c_str());
  LogPrint(run.log, "Container type         : %s\n",
           ContainerText(run.request->target.containerKind));
  LogPrint(run.log, "Raw policy             : %s\n", RawPolicyText(run.options() & VDB_RAW_MASK));
  LogPrint(run.log, "Pin archive            : %s\n\n", run.pinned() ? "Yes" : "No");
}

void WriteTail(CStubMan* man, BackupRun& run) {
  char time[32] = {};
  GetStrTime(time);
  const std::string banner = VD_ArcSupp::kVDArcTaskBanner;
  const JRV_STATUS rc = run.status;
  LogPrint(run.log, "\n%s result: 0x%x (%s\"%s\")\n", kTaskName, rc, rc ? "!!!Error: " : "",
           getErrorDescription(rc));
  LogPrint(run.log, "Backup task finished, finish time: %s\n", time);
  LogPrint(run.log, "%s\n\n", banner.c_str());
  run.log->Flush(man);
}

// Step 10: the distinct disks of the selection, in model order.
JRV_STATUS CollectSourceDisks(BackupRun& run) {
  uint32_t error = JRV_OK;
  CDisk** disks = nullptr;
  const uint32_t n =
      VD_ArcSupp::VD_ArcSupp_GetPartSelectDisksList(&run.selection, &error, &disks, nullptr);
  if (disks) run.sources.assign(disks, disks + n);
  delete[] disks;
  return error;
}

// Step 12: every source disk fits the container type.
JRV_STATUS CheckLimits(BackupRun& run) {
  const uint32_t type = run.request->target.containerKind;
  for (CDisk* disk : run.sources) {
    const uint64_t bytes = VD_ArcSupp::VD_ArcSupp_DiskDeviceSectors(disk) * disk->GetSectorSize();
    const uint64_t sector = type == VD_CONTAINER_QVHD ? disk->GetSectorSize() : 512;
    if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CheckContainerLimits(
            type, disk->GetDiskNumber(), nullptr, bytes, sector, run.log))
      return rc;
  }
  return JRV_OK;
}

// Step 11.
JRV_STATUS CheckDiskActions(BackupRun& run) {
  for (CDisk* disk : run.sources)
    if (!disk->IsActionEnable(CDisk::DISK_ACTION_VC_BACKUP)) {
      LogPrint(run.log, "!!!Error: Disk %u is not support backup operation\n",
               disk->GetDiskNumber());
      return JRV_E_DISK_UNSUPPORTED;
    }
  return JRV_OK;
}

// Step 18: a descriptor per source disk, and per allocated partition of
// it (the logical ones after their extended partition).
JRV_STATUS MakeDescriptors(BackupRun& run, bool dedup) {
  for (CDisk* disk : run.sources) {
    auto* desc = new (std::nothrow) VD_ArcCore::_VDDiskBDesc();
    if (!desc) return JRV_E_NO_MEMORY;
    VD_Arc::VD_Arc_FillVDDiskHandle(&desc->source, disk);
    run.diskDescs.addToTail(desc);
    for (CPartition* p = disk->GetFirstNotFreePartition(); p;
         p = disk->GetNextNotFreePartition(p)) {
      if (JRV_STATUS rc =
              VD_ArcSupp::VD_ArcSupp_AddPartDesc(true, &run.selection, &run.partDescs, p, dedup))
        return rc;
      if (!p->IsExtended()) continue;
      auto* ext = dynamic_cast<CExtendedPartition*>(p);
      if (!ext) continue;
      for (CPartition* l = ext->GetFirstNotFreePartition(); l; l = ext->GetNextNotFreePartition(l))
        if (JRV_STATUS rc =
                VD_ArcSupp::VD_ArcSupp_AddPartDesc(true, &run.selection, &run.partDescs, l, dedup))
          return rc;
    }
  }
  return JRV_OK;
}

// What a cut replacement left is settled first (an old archive moved aside
// goes back); an archive still at the path is then replaced only once the
// new one is whole, never deleted before, and only when it may be deleted
// at all (not pinned, no increments on it): the planned run checked that,
// but the archive may have changed since.
JRV_STATUS PrepareReplace(CStubMan* man, BackupRun& run) {
  auto replace = std::make_unique<VD_ArcSupp::VDArcReplace>(man, run.part, run.credentials,
                                                            run.folder, run.request->target.name);
  if (replace->Valid())
    if (JRV_STATUS rc = replace->Recover(run.log)) return rc;
  if (!replace->OwnArchiveExists()) {
    VD_ArcSupp::VDArcLeftovers(run.part, run.credentials, run.folder, run.request->target.name)
        .Clear(run.log);
    return JRV_OK;
  }
  // Without room for the building place the old archive would have to go
  // first: that is refused.
  if (!replace->Valid()) return JRV_E_BAD_PARAMETER;
  if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CheckVDArcReplaceable(
          man, run.part, replace->OwnIndex().c_str(), run.credentials, run.log))
    return rc;
  run.replace = std::move(replace);
  return JRV_OK;
}

// The new archive is whole: its containers reach the disk, then it takes
// the old one's place.
JRV_STATUS PutInPlace(BackupRun& run) {
  for (auto it = run.containerPaths.begin(); it.isValid(); it++)
    if (JRV_STATUS rc = run.replace->SyncFile(it.get())) return rc;
  return run.replace->PutInPlace(run.log);
}

JRV_STATUS Copy(CStubMan* man, BackupRun& run) {
  _STUB_FILE_INFO index{};
  CStubMan::SFI_Create(run.part, run.buildIndex(), run.credentials, &index);
  VD_ArcCore::CopyDisksOptions o;
  o.computer = man->GetComputer();
  o.log = run.log;
  o.count = static_cast<uint32_t>(run.sources.size());
  o.real_disks = run.sources.data();
  o.container_disks = run.containers.data();
  o.backup = true;
  o.raw_policy = static_cast<VD_ArcCore::RawPolicy>(run.options() & VDB_RAW_MASK);
  o.unused = run.request->target.priority;
  o.metadata_only = (run.options() & VDB_METADATA_ONLY) != 0;
  o.disk_descs = &run.diskDescs;
  o.part_descs = &run.partDescs;
  o.exclude_list = run.request->excludeListId;
  o.exclude_writer_list = run.request->writerListId;
  o.index_file = &index;
  o.hb_options = kBackupHotMode;
  return VD_ArcCore::VD_ArcCore_CopyDisks(o);
}

// Partitions copied through the dedup store left their block lists in the
// index being built.
bool HasDedupPartitions(BackupRun& run) {
  for (auto it = run.partDescs.begin(); it.isValid(); it++)
    if (it->flags & VD_ArcCore::VDPB_DEDUP) return true;
  return false;
}

// The record names the archive by the index path it keeps once in place;
// the file is written where the archive is built.
JRV_STATUS WriteIndex(CStubMan* man, BackupRun& run, bool snapshot, bool hyperv,
                      const GUID* machine) {
  CStub1Teletype(0, kMsgSavingIndex, run.indexPath);
  VD_Arc::VDArc* arc = nullptr;
  JRV_STATUS rc = VD_ArcCore::VD_ArcCoreBackup_CreateVDArc(
      man, &arc, run.sources.data(), &run.diskDescs, &run.partDescs, &run.containerPaths, run.part,
      run.indexPath, false, run.request, snapshot, hyperv, run.log, nullptr, 0, nullptr);
  if (rc == JRV_OK) {
    VD_ArcSupp::NewIndexOptions options;
    options.pinned = run.pinned();
    options.machine = hyperv ? machine : nullptr;
    options.keepCopiesRecords = HasDedupPartitions(run);
    rc = VD_ArcSupp::VD_ArcSupp_WriteNewArcIndex(man, arc, run.part, run.buildIndex(),
                                                 run.credentials, options, run.log);
  }
  if (rc == JRV_OK && run.replacing()) rc = PutInPlace(run);
  // The archive stands without its database row.
  if (rc == JRV_OK)
    VD_ArcSupp::VD_ArcSupp_ArchiveDB_AddVDArc(arc, run.part, run.indexPath, run.credentials, false,
                                              run.pinned(), nullptr, 0);
  VD_ArcCore::VD_ArcCoreBackup_FreeVDArc(arc);
  return rc;
}

// Steps 15 to 22: the real run's work.
void RunReal(CStubMan* man, BackupRun& run, bool snapshot, bool hyperv, const GUID* machine) {
  run.status = PrepareReplace(man, run);
  if (run.status != JRV_OK) return;
  const uint32_t n = static_cast<uint32_t>(run.sources.size());
  run.containers.assign(n, nullptr);
  const VD_ArcSupp::BackupPlace place = run.Place();
  run.status = VD_ArcSupp::VD_ArcSupp_CreateBackupDrives(
      man, run.request, place, run.sources.data(), n, &run.containerPaths, run.log);
  if (run.status == JRV_OK)
    run.status = VD_ArcSupp::VD_ArcSupp_ConnectBackupDrives(
        man, run.request, place, &run.containerPaths, run.containers.data(), n, run.log);
  if (run.status == JRV_OK) run.status = MakeDescriptors(run, !hyperv);
  if (run.status == JRV_OK) run.status = Copy(man, run);
  man->DisconnectVHDs(run.containers.data(), n);
  if (run.status == JRV_OK) run.status = WriteIndex(man, run, snapshot, hyperv, machine);
  if (run.status != JRV_OK && run.replacing())
    run.replace->DropBuilding(run.log);
  else if (run.status != JRV_OK)
    VD_ArcSupp::VD_ArcSupp_DeleteVDArc(run.part, nullptr, run.folder, run.request->target.name,
                                       run.credentials, run.log);
}

}  // namespace

JRV_STATUS CStubMan::VD_Backup(void* block, uint32_t length, _STUBACTION* stored, CLogFile* log,
                               bool snapshot, bool hyperv, const GUID* machine) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, kMinLength)) return rc;
  PrepareStubActForCommit(stored);
  if (JRV_STATUS rc = CheckRequest(block, length, hyperv, machine)) return rc;
  BackupRun run;
  run.request = static_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block);
  run.real = CBaseObj::IsWriteEnable() != 0;
  run.log = log;
  uint32_t type = run.request->target.containerKind;
  run.status = VD_ArcSupp::VD_ArcSupp_CheckVendor(&type, true);
  run.request->target.containerKind = type;
  if (run.status == JRV_OK) run.status = FindPlace(this, run);
  // The planned run refuses an archive of the name that may not be deleted
  // and asks before one that may is replaced (also one a cut replacement
  // left aside); the applied run replaces it only once the new one is
  // whole.
  if (run.status == JRV_OK && !run.real) {
    run.status =
        VD_ArcSupp::VD_ArcSupp_DeleteVDArcIfExists(this, run.part, run.indexPath, run.credentials);
    VD_ArcSupp::VDArcReplace replace(this, run.part, run.credentials, run.folder,
                                     run.request->target.name);
    if (run.status == JRV_OK && !replace.OwnArchiveExists())
      run.status = VD_ArcSupp::VD_ArcSupp_DeleteVDArcIfExists(
          this, run.part, replace.AsideIndex().c_str(), run.credentials);
  }
  if (run.status == JRV_OK) {
    uint64_t split = run.request->target.maxFileSize;
    run.status =
        VD_ArcSupp::VD_ArcSupp_CheckContainerTarget(this, run.part, run.indexPath, type, &split);
    run.request->target.maxFileSize = split;
  }
  if (run.status == JRV_OK && !run.log) {
    run.ownLog = std::make_unique<CLogFile>("zid.log", 1, 0, 0);
    run.log = run.ownLog.get();
  }
  if (run.ownLog) WriteHead(run);
  if (run.status == JRV_OK) {
    run.status = VD_ArcSupp::VD_ArcSupp_CreateBackupPartSelectList(
        this, run.request, length, &run.selection, VD_Arc::VDVolumeMembers::All,
        VD_ArcSupp::VDFileEntries::Keep);
    if (run.status == JRV_OK && run.selection.isEmpty()) {
      run.status = JRV_E_VD_NOTHING_SELECTED;
      LogPrint(run.log, "!!!Error: No parts are selected for backup\n");
    } else if (run.status == JRV_OK) {
      LogPrint(run.log, "Total parts to backup : %u\n", run.selection.getCount());
    }
  }
  if (run.status == JRV_OK) {
    run.status = CollectSourceDisks(run);
    if (run.status == JRV_OK && run.sources.empty()) {
      run.status = JRV_E_INTERNAL;
      LogPrint(run.log, "!!!Error: No disks are selected for backup\n");
    } else if (run.status == JRV_OK) {
      LogPrint(run.log, "Total disks to backup : %u\n", static_cast<uint32_t>(run.sources.size()));
      if (run.real) LogPrint(run.log, "\n");
    }
  }
  if (run.status == JRV_OK) run.status = CheckDiskActions(run);
  if (run.status == JRV_OK) run.status = CheckLimits(run);
  if (run.status == JRV_OK)
    run.status = VD_ArcSupp::VD_ArcSupp_CheckBackupToItself(this, &run.request->target.folder,
                                                            &run.selection, nullptr);
  if (run.status == JRV_OK && run.real) RunReal(this, run, snapshot, hyperv, machine);
  run.selection.clear();
  if (run.ownLog) WriteTail(this, run);
  return run.status;
}

namespace {

JRV_STATUS Backup833(CActionContext* context, void* block, uint32_t length, _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  return man->VD_Backup(block, length, stored, nullptr, false, false, nullptr);
}

constexpr actdispatch::HandlerRow kBackupHandler[] = {
    {ActCode::backupToVirtual, &Backup833},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdbackup_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdbackup_handler{kBackupHandler};
