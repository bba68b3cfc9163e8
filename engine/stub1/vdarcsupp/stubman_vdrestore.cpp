// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 835, the restore of disks or partitions from an archive
// kept in virtual containers, and the two queries that tell a caller
// beforehand how much it will change (850, 851). The archive's containers
// are connected as read-only disks for the call, the selection and the
// targets are checked, and the copy engines copy whole disks or single
// partitions; every drive connected is disconnected on every path. Every
// count of the request is checked against its length before anything is
// read from it or written, and nothing is written to a target before the
// archive is open and every check has passed: from then on the target
// disks carry a mark that a restore is under way, which only a restore
// that ends well takes away.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/api/actcodes.h"
#include "engine/api/questioncodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/base/operstatistic.h"
#include "engine/base/timehelpers.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/vdarc/vdarccore_computer.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarccore_copyparts.h"
#include "engine/stub1/vdarc/vdarcdump.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_containercheck.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_containerfiles.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_indexcheck.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restore.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "mirel/mirel.h"
#include "unitext/unitext.h"

namespace {

using VD_ArcCore::_VDPartRDesc;
using VD_ArcCore::_VDTargetRDesc;

constexpr char kRestoreTaskName[] = "Restore task";
constexpr char kChangedPartsTaskName[] = "RestoreGetChangedPartsNumber";
constexpr uint32_t kRestoreArchiveMajor = 5, kRestoreArchiveMinor = 6;
// The containers of an archive are opened read-only (bit 0) as archive
// containers (bit 3).
constexpr uint32_t kRestoreConnectFlags = 0x8 | VDF_READONLY;
// The copy's hot-processing mode of a restore of disks.
constexpr uint8_t kRestoreHotMode = 5;
// "Partition to restore was originally BitLocker-encrypted. ..."
constexpr uint32_t kMsgBitlockerLost = 1070;

const char* RestoreRawText(uint32_t policy) {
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

const char* RestoreModeText(uint32_t mode) {
  switch (mode) {
    case VD_RESTORE_DISKS:
      return "Restore disks";
    case VD_RESTORE_AS_IS:
      return "Restore asis";
    case VD_RESTORE_PARTITION:
      return "Restore partition";
    default:
      return "Invalid";
  }
}

void ReleaseRestoreComputer(CComputer** computer, FDISK::IFDiskManager** manager) {
  delete *computer;
  *computer = nullptr;
  if (*manager) (*manager)->Release();
  *manager = nullptr;
}

// One run's working data, released on every path.
struct RestoreRun {
  CStubMan* man = nullptr;
  _RESTORE_FROM_VIRTUAL_DRIVES_INFO* request = nullptr;
  uint32_t length = 0;
  VD_ArcSupp::RestoreBlockView parts;
  bool real = false;
  VD_Arc::VDArcListItem* item = nullptr;
  // The archive's index file as the current mount state names it.
  std::unique_ptr<_STUB_FILE_INFO> file = std::make_unique<_STUB_FILE_INFO>();
  CPartition* volume = nullptr;
  std::unique_ptr<CLogFile> log;
  CComputer* computer = nullptr;
  CComputer* targetComputer = nullptr;
  FDISK::IFDiskManager* targetManager = nullptr;
  CComputer* sourceComputer = nullptr;
  FDISK::IFDiskManager* sourceManager = nullptr;
  PtrsList<_VDTargetRDesc> targets;
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  std::vector<CDisk*> containers;
  PtrsList<CDisk> sources;
  VD_ArcSupp::SelectList selection;
  PtrsList<_VDPartRDesc> partDescs;
  std::vector<CDisk*> diskSources;
  bool bitlockerLost = false;
  VD_ArcSupp::RestoreMarks marks;
  JRV_STATUS status = JRV_OK;

  RestoreRun() { sources.setNoDelete(true); }
  ~RestoreRun() {
    // The credentials of the file record leave no copy behind.
    std::memset(file.get(), 0, sizeof *file);
  }
  VD_Arc::VDArc* arc() const { return item ? item->arc : nullptr; }
  uint32_t mode() const { return request->mode; }
  bool partsMode() const { return mode() == VD_RESTORE_AS_IS || mode() == VD_RESTORE_PARTITION; }
  // A policy the request cannot name (3) asks the host, as no policy does.
  VD_ArcCore::RawPolicy raw() const {
    const uint32_t policy = request->raw & VDB_RAW_MASK;
    return policy > VD_RAW_SKIP ? VD_ArcCore::RawPolicy::Ask
                                : static_cast<VD_ArcCore::RawPolicy>(policy);
  }
  bool metadataOnly() const { return arc() && (arc()->flags & VD_Arc::VDARC_META_ONLY) != 0; }
};

// Step 2: the archive from the list of open archives, its index file in
// the form the mount state needs and the volume that holds it.
JRV_STATUS OpenRestoreArchive(RestoreRun& run) {
  VD_Arc::VDArcOpenFlags flags;
  flags.registerInDb = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  const auto* selector = reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(run.request);
  run.item = VD_Arc::VD_Arc_VDArcList_GetItem(run.man, nullptr, selector, &rc, flags);
  if (!run.item || !run.item->arc) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  std::memcpy(run.file.get(), &run.item->selector.file, sizeof *run.file);
  run.file->path[sizeof run.file->path - 1] = '\0';
  run.man->SFI_CheckPath(run.file.get());
  uint32_t error = JRV_OK;
  run.volume = run.man->SFI_GetOmvlPart(run.file.get(), &error);
  if (!run.volume && run.file->kind != SFI_HOST_PATH)
    return error != JRV_OK ? error : JRV_E_BAD_PARTITION_ID;
  return JRV_OK;
}

void WriteRestoreHead(RestoreRun& run) {
  CLogFile* log = run.log.get();
  char time[32] = {};
  GetStrTime(time);
  const VD_Arc::VDArc* arc = run.arc();
  const uint32_t version = arc->version, engine = arc->engineVersion;
  LogPrint(log, "%s\nRestore task started (%s), start time: %s\n", VD_ArcSupp::kVDArcTaskBanner,
           run.real ? "physical" : "virtual", time);
  LogPrint(log, "Archive path           : \"%.1023s\"\n", run.file->path);
  LogPrint(log, "Archive version        : %lu.%lu\n",
           static_cast<unsigned long>(VD_Arc::VD_ArcVersionMajor(version)),
           static_cast<unsigned long>(VD_Arc::VD_ArcVersionMinor(version)));
  LogPrint(log, "Current archive version: %lu.%lu\n",
           static_cast<unsigned long>(kRestoreArchiveMajor),
           static_cast<unsigned long>(kRestoreArchiveMinor));
  LogPrint(log, "Archive app version    : %lu.%lu.%lu.%lu\n",
           static_cast<unsigned long>(VD_Arc::VD_ArcEngineVersionFirst(engine)),
           static_cast<unsigned long>(VD_Arc::VD_ArcEngineVersionSecond(engine)),
           static_cast<unsigned long>(VD_Arc::VD_ArcEngineVersionThird(engine)),
           static_cast<unsigned long>(VD_Arc::VD_ArcEngineVersionBuild(engine)));
  LogPrint(log, "Current app version    : %s\n",
           VD_ArcSupp::VD_ArcSupp_EngineVersionText().c_str());
  LogPrint(log, "Raw policy             : %s\n", RestoreRawText(run.request->raw & VDB_RAW_MASK));
  LogPrint(log, "Restore mode           : %s\n\n", RestoreModeText(run.mode()));
  VD_Arc::VD_Arc_PutArcCompToLog(arc, log);
}

void WriteRestoreTail(RestoreRun& run) {
  CLogFile* log = run.log.get();
  char time[32] = {};
  GetStrTime(time);
  const JRV_STATUS rc = run.status;
  const char* text = getErrorDescription(rc);
  LogPrint(log, "\n%s result: 0x%x (%s\"%s\")\n", kRestoreTaskName, rc, rc ? "!!!Error: " : "",
           text ? text : "");
  LogPrint(log, "Restore task finished, finish time: %s\n", time);
  LogPrint(log, "%s\n\n", VD_ArcSupp::kVDArcTaskBanner);
  log->Flush(run.man);
}

// A computer model of its own over disks (steps 5 and 11).
JRV_STATUS MapRestoreComputer(RestoreRun& run, std::vector<CDisk*>& disks,
                              FDISK::IFDiskManager** manager, CComputer** computer,
                              const char* what) {
  const JRV_STATUS rc = VD_ArcCore::VD_ArcCore_MapDisksToComp(
      run.man, disks.data(), static_cast<uint32_t>(disks.size()), manager, computer);
  if (rc != JRV_OK)
    LogPrint(run.log.get(), "\n!!!Error: build computer for %s ... Failed (Result = 0x%x)\n", what,
             rc);
  return rc;
}

// Step 5.
JRV_STATUS BuildTargetComputer(RestoreRun& run) {
  std::vector<CDisk*> disks;
  disks.reserve(run.computer->GetDisksNumber());
  for (CDisk* d = run.computer->GetFirstDisk(); d; d = run.computer->GetNextDisk(d))
    disks.push_back(d);
  return MapRestoreComputer(run, disks, &run.targetManager, &run.targetComputer, "target disks");
}

// Step 7: the planned run tells the caller which partitions it changes.
JRV_STATUS ReturnChangedParts(RestoreRun& run) {
  PtrsList<CPartition> changed;
  changed.setNoDelete(true);
  JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_GetRestorePartList(run.man, run.request, run.length,
                                                            &changed, false, false, nullptr);
  uint32_t count = 0;
  if (rc == JRV_OK) rc = VD_ArcSupp::VD_ArcSupp_PutRestoreChangedParts(run.parts, &changed, &count);
  if (rc == JRV_E_PARAM_TOO_SMALL)
    LogPrint(run.log.get(),
             "!!!Error: Number of changed partitions to return is %u but only %u are allocated\n",
             count, run.parts.changedCapacity);
  return rc;
}

// Steps 8 to 10: every container of the archive connected read-only, its
// disk in archive disk order.
JRV_STATUS ConnectRestoreContainers(RestoreRun& run) {
  JRV_STATUS rc = VD_Arc::VD_Arc_GetVDArcDriveLocators(
      run.arc(), run.volume, run.file->path, false, &run.locators, &run.file->credentials, nullptr);
  if (rc != JRV_OK) return rc;
  const uint32_t n = VD_Arc::VD_Arc_GetVDArcDisksNumber(run.arc());
  if (n == 0 || run.locators.getCount() < n) return JRV_E_INTERNAL;
  if (JRV_STATUS missing =
          VD_ArcSupp::VD_ArcSupp_CheckContainerFilesPresent(run.locators, run.log.get()))
    return missing;
  // Every container is tested whole before a target is touched: damage
  // found by the copy would stop it with the target's table already gone.
  // The planned step, which tests none, still opens each one, so that a
  // header that cannot be read is named before the connection fails.
  const char* password = run.item->selector.password;
  if (JRV_STATUS unread = VD_ArcSupp::VD_ArcSupp_TestContainers(
          password, run.locators, VD_ArcSupp::ContainerTest::Open, run.log.get()))
    return unread;
  if (JRV_STATUS damaged =
          VD_ArcSupp::VD_ArcSupp_CheckContainers(run.man, password, run.locators, run.log.get()))
    return damaged;
  run.containers.assign(n, nullptr);
  std::vector<uint8_t> block(VirtualDrivesBlockLength(n), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  drives->flags = kRestoreConnectFlags;
  drives->count = n;
  const size_t length = strnlen(password, sizeof run.item->selector.password);
  std::memcpy(drives->password, password, std::min(length, sizeof drives->password - 1));
  uint32_t i = 0;
  for (auto it = run.locators.begin(); it.isValid() && i < n; it++, ++i)
    std::memcpy(VirtualDrivesLocator(drives, i), it.get(), sizeof(_VIRTUAL_DRIVE_LOCATOR));
  rc = VD_ArcSupp::VD_ArcSupp_ConnectVHDs(run.man, drives, run.containers.data(), n, run.log.get(),
                                          true, true);
  // The password leaves no copy behind in freed memory.
  std::memset(drives->password, 0, sizeof drives->password);
  // A connection that fails over a container that opens (one cut short,
  // say) says only that it failed: the walk names the file and what is
  // wrong with it.
  if (rc != JRV_OK)
    if (JRV_STATUS found = VD_ArcSupp::VD_ArcSupp_TestContainers(
            password, run.locators, VD_ArcSupp::ContainerTest::Walk, run.log.get()))
      rc = found;
  return rc;
}

// Step 11: the disks the archive's partitions are found on.
JRV_STATUS CollectRestoreSources(RestoreRun& run) {
  if (run.partsMode() && run.real) {
    JRV_STATUS rc = MapRestoreComputer(run, run.containers, &run.sourceManager, &run.sourceComputer,
                                       "source virtual disks");
    if (rc != JRV_OK) return rc;
    for (CDisk* d = run.sourceComputer->GetFirstDisk(); d; d = run.sourceComputer->GetNextDisk(d))
      run.sources.addToTail(d);
    return JRV_OK;
  }
  for (CDisk* d : run.containers) run.sources.addToTail(d);
  return JRV_OK;
}

// Step 12.
JRV_STATUS SelectRestoreParts(RestoreRun& run) {
  const VD_Arc::VDVolumeMembers members =
      run.partsMode() ? VD_Arc::VDVolumeMembers::FirstOnly : VD_Arc::VDVolumeMembers::All;
  JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CreateArcPartSelectList(
      run.parts.items, run.parts.itemCount, run.arc(), &run.selection, &run.sources, members);
  if (rc != JRV_OK) return rc;
  if (run.selection.isEmpty()) {
    LogPrint(run.log.get(), "!!!Error: No parts are selected for restore\n");
    return JRV_E_VD_NOTHING_SELECTED;
  }
  LogPrint(run.log.get(), "Total parts to restore : %u\n", run.selection.getCount());
  return JRV_OK;
}

// Step 14: the restore never writes over the archive it reads.
JRV_STATUS CheckRestoreOwnPlace(RestoreRun& run) {
  CPartition* holder = run.man->SFI_GetPart(run.file.get());
  if (run.partsMode())
    return VD_ArcSupp::VD_ArcSupp_CheckRestorePartsToItself(
        run.man, run.computer, holder, run.mode() == VD_RESTORE_AS_IS, &run.selection,
        run.targetComputer, run.targetComputer ? nullptr : &run.sources, &run.targets);
  return VD_ArcSupp::VD_ArcSupp_CheckRestoreDisksToItself(run.man, holder, &run.targets);
}

JRV_STATUS CopyRestoreParts(RestoreRun& run) {
  VD_ArcCore::CopyPartsOptions o;
  o.computer = run.computer;
  o.log = run.log.get();
  o.selects = &run.selection;
  o.raw_policy = run.raw();
  o.unused = run.request->priority;
  o.metadata_only = run.metadataOnly();
  const bool asIs = run.mode() == VD_RESTORE_AS_IS;
  o.target_computer = asIs ? run.targetComputer : nullptr;
  o.container_disks = asIs && !run.targetComputer ? &run.sources : nullptr;
  o.target = !asIs && !run.targets.isEmpty() ? run.targets.getAt(0).get() : nullptr;
  o.index_file = run.file.get();
  o.bitlocker_lost = run.real ? nullptr : &run.bitlockerLost;
  o.default_location = &VD_ArcSupp::VD_ArcSupp_GetVDArcPartDefPart;
  return VD_ArcCore::VD_ArcCore_CopyParts(o);
}

JRV_STATUS AddRestorePartDesc(RestoreRun& run, CPartition* p) {
  return VD_ArcSupp::VD_ArcSupp_AddPartDesc(false, &run.selection, &run.partDescs, p, false);
}

// The descriptors of every allocated partition of the source disks (the
// logical ones after their extended partition).
JRV_STATUS MakeRestoreDescriptors(RestoreRun& run) {
  for (CDisk* disk : run.diskSources) {
    for (CPartition* p = disk->GetFirstNotFreePartition(); p;
         p = disk->GetNextNotFreePartition(p)) {
      if (JRV_STATUS rc = AddRestorePartDesc(run, p)) return rc;
      auto* ext = p->IsExtended() ? dynamic_cast<CExtendedPartition*>(p) : nullptr;
      if (!ext) continue;
      for (CPartition* l = ext->GetFirstNotFreePartition(); l; l = ext->GetNextNotFreePartition(l))
        if (JRV_STATUS rc = AddRestorePartDesc(run, l)) return rc;
    }
  }
  return JRV_OK;
}

// After the disk copy every partition of a source disk has its outcome.
JRV_STATUS CheckRestoreDescriptors(RestoreRun& run) {
  JRV_STATUS status = JRV_OK;
  auto check = [&](CPartition* p) {
    uint32_t error = JRV_OK;
    auto* desc = static_cast<_VDPartRDesc*>(
        VD_ArcCore::VD_ArcCore_GetPartDesc(false, &run.partDescs, p, nullptr, &error, nullptr));
    if (!desc || (desc->flags & (VD_ArcCore::VDPR_PROCESSED | VD_ArcCore::VDPR_NOT_COPIED))) return;
    if (status == JRV_OK) status = JRV_E_INTERNAL;
    LogPrint(run.log.get(),
             "!!!Error: Source partition %u of disk %u was not internal processed ... Failed "
             "(Result = 0x%x)\n",
             p->GetPartNumber(), p->GetDiskNumber(), status);
  };
  for (CDisk* disk : run.diskSources) {
    for (CPartition* p = disk->GetFirstNotFreePartition(); p;
         p = disk->GetNextNotFreePartition(p)) {
      check(p);
      auto* ext = p->IsExtended() ? dynamic_cast<CExtendedPartition*>(p) : nullptr;
      if (!ext) continue;
      for (CPartition* l = ext->GetFirstNotFreePartition(); l; l = ext->GetNextNotFreePartition(l))
        check(l);
    }
    if (status != JRV_OK) break;
  }
  return status;
}

// A dynamic target disk must not carry the identity of a source disk.
JRV_STATUS CheckRestoreCollisions(RestoreRun& run, std::vector<CDisk*>& targets) {
  PtrsList<CDisk> sources;
  sources.setNoDelete(true);
  for (CDisk* d : run.diskSources) sources.addToTail(d);
  for (CDisk* target : targets) {
    if (!target || !target->IsDynamic()) continue;
    CDisk* other = nullptr;
    const DiskUniqueQuery query{.emptyOnly = false, .stopAfterIdentity = true};
    if (target->IsDiskUnique(query, &sources, &other)) continue;
    if (other && (other == target || other->GetFDisk() != target->GetFDisk())) continue;
    const JRV_STATUS rc = JRV_E_VD_METADATA_COLLISION;
    if (other)
      LogPrint(run.log.get(),
               "!!!Error: Target dynamic disk %u has a metadata collision with disk %u ... Failed "
               "(Result = 0x%x)\n",
               target->GetDiskNumber(), other->GetDiskNumber(), rc);
    else
      LogPrint(run.log.get(),
               "!!!Error: Target dynamic disk %u has a metadata collision with another disk ... "
               "Failed (Result = 0x%x)\n",
               target->GetDiskNumber(), rc);
    return rc;
  }
  return JRV_OK;
}

// A disk copy that found no room for a partition onto a target smaller
// than its archive disk: the log names the disk and by how much, so that
// the user knows which disk to replace (the copy's own code speaks only
// of a partition that does not fit).
JRV_STATUS NameSmallerTarget(RestoreRun& run, const std::vector<CDisk*>& targets) {
  JRV_STATUS rc = JRV_E_NO_FREE_SPACE;
  for (size_t k = 0; k < targets.size() && k < run.diskSources.size(); ++k) {
    const uint64_t need = run.diskSources[k]->GetSize(), have = targets[k]->GetSize();
    if (have >= need) continue;
    LogPrint(run.log.get(),
             "!!!Error: The target disk %u is %llu sectors smaller than the backup's disk %u\n",
             targets[k]->GetDiskNumber(), static_cast<unsigned long long>(need - have),
             static_cast<uint32_t>(k));
    rc = JRV_E_TARGET_DISK_SMALLER;
  }
  return rc;
}

JRV_STATUS CopyRestoreDisks(RestoreRun& run) {
  uint32_t error = JRV_OK;
  CDisk** disks = nullptr;
  const uint32_t d =
      VD_ArcSupp::VD_ArcSupp_GetPartSelectDisksList(&run.selection, &error, &disks, nullptr);
  if (disks) run.diskSources.assign(disks, disks + d);
  delete[] disks;
  if (error != JRV_OK) return error;
  if (d == 0) {
    LogPrint(run.log.get(), "!!!Error: No disks are selected for restore\n");
    return JRV_E_INTERNAL;
  }
  LogPrint(run.log.get(), "Total disks to restore : %u\n\n", d);
  // The scenario check has made the counts equal; a target list shorter
  // than the disks would leave a pair without a target.
  if (run.targets.getCount() < d) return JRV_E_BAD_PARAMETER;
  std::vector<CDisk*> targets(d, nullptr);
  for (uint32_t k = 0; k < d; ++k) {
    CBaseObj* object = run.targets.getAt(k)->object;
    if (!CBaseObj::Valid(object) || !object->IsDiskObj()) return JRV_E_DISK_NOT_VALID;
    targets[k] = static_cast<CDisk*>(object);
  }
  if (JRV_STATUS rc = MakeRestoreDescriptors(run)) return rc;
  VD_ArcCore::CopyDisksOptions o;
  o.computer = run.computer;
  o.log = run.log.get();
  o.count = d;
  o.real_disks = targets.data();
  o.container_disks = run.diskSources.data();
  o.raw_policy = run.raw();
  o.unused = run.request->priority;
  o.metadata_only = run.metadataOnly();
  o.index_file = run.file.get();
  o.restore_descs = &run.partDescs;
  o.targets = &run.targets;
  o.bitlocker_lost = run.real ? nullptr : &run.bitlockerLost;
  o.hb_options = kRestoreHotMode;
  JRV_STATUS rc = VD_ArcCore::VD_ArcCore_CopyDisks(o);
  if (rc == JRV_E_NO_FREE_SPACE) rc = NameSmallerTarget(run, targets);
  if (rc == JRV_OK) rc = CheckRestoreDescriptors(run);
  if (rc == JRV_OK && !run.real) rc = CheckRestoreCollisions(run, targets);
  return rc;
}

// Step 15, with the marks of the physical run around the copy.
JRV_STATUS CopyRestore(RestoreRun& run) {
  if (run.real) {
    const std::vector<CDisk*> disks = VD_ArcSupp::VD_ArcSupp_RestoreTargetDisks(&run.targets);
    const uint64_t guid = run.arc()->ownId.guid.Value();
    if (JRV_STATUS rc = run.marks.Start(disks, guid)) {
      // Nothing was written: no disk keeps a mark.
      run.marks.Stop();
      return rc;
    }
  }
  JRV_STATUS rc = run.partsMode() ? CopyRestoreParts(run) : CopyRestoreDisks(run);
  if (rc == JRV_OK && run.marks.IsStarted()) rc = run.marks.Stop();
  if (rc != JRV_OK && run.marks.IsStarted())
    LogPrint(run.log.get(),
             "!!!Error: The restore stopped midway; its target disks stay marked unfinished "
             "until it is run again\n");
  return rc;
}

// Steps 4 to 15.
void RunRestoreSteps(RestoreRun& run) {
  run.computer = run.man->GetComputer();
  if (!run.computer) {
    run.status = run.man->GetLastError();
    if (run.status == JRV_OK) run.status = JRV_E_BAD_COMPUTER;
    return;
  }
  JRV_STATUS& rc = run.status;
  // A damaged index record would show only as a record not found half-way
  // through the copy: refuse before any target is touched.
  rc = VD_ArcSupp::VD_ArcSupp_VerifyIndexFile(run.man, run.volume, run.file->path,
                                              &run.file->credentials, run.log.get());
  if (rc == JRV_OK && run.mode() == VD_RESTORE_AS_IS && run.real) rc = BuildTargetComputer(run);
  if (rc == JRV_OK)
    rc = VD_ArcSupp::VD_ArcSupp_CreateRestoreTargetObjList(run.man, run.request, run.length,
                                                           run.arc(), &run.targets, true, false,
                                                           run.targetComputer, run.log.get());
  if (rc == JRV_OK && !run.real && run.parts.changedCapacity != 0) rc = ReturnChangedParts(run);
  if (rc == JRV_OK) rc = ConnectRestoreContainers(run);
  if (rc == JRV_OK) rc = CollectRestoreSources(run);
  if (rc == JRV_OK) rc = SelectRestoreParts(run);
  if (rc == JRV_OK)
    rc = VD_ArcSupp::VD_ArcSupp_CheckRestoreScenario(run.man, run.request, run.length,
                                                     &run.selection, &run.sources, run.log.get());
  if (rc == JRV_OK) rc = CheckRestoreOwnPlace(run);
  if (rc == JRV_OK) rc = CopyRestore(run);
}

// Step 16, on every path.
void CleanUpRestore(RestoreRun& run) {
  run.selection.clear();
  run.sources.clear();
  run.partDescs.clear();
  run.targets.clear();
  ReleaseRestoreComputer(&run.sourceComputer, &run.sourceManager);
  if (run.targetComputer && run.status == JRV_OK && run.real)
    run.targetComputer->BootIni_CorrectErrors(0);
  ReleaseRestoreComputer(&run.targetComputer, &run.targetManager);
  if (!run.containers.empty())
    run.man->DisconnectVHDs(run.containers.data(), static_cast<uint32_t>(run.containers.size()));
  run.containers.clear();
}

// Step 18: the real run leaves the model rebuilt over the changed disks,
// unless another operation of the step follows. Run before the result
// line, so that a failed rebuild is the result the log shows too.
void RebuildAfterRestore(CStubMan* man, JRV_STATUS* status, CLogFile* log) {
  if (g_pOperStat && g_pOperStat->IsLastOperation()) return;
  const JRV_STATUS rc = man->RebuildComputer(true);
  if (rc == JRV_OK) return;
  LogPrint(log, "\n!!!Error: Rebuild computer after restore ... Failed (Result = 0x%x)\n", rc);
  if (*status == JRV_OK) *status = rc;
}

// Step 19.
void TellBitlockerLost() {
  char text[512];
  utf8snprintf(text, sizeof text, "%s", getMessage(kMsgBitlockerLost));
  MESSAGE_BOX_QUESTION box{text, MESSAGE_BOX_NOTICE};
  CallCritAns(CRITANS_MESSAGE_BOX, &box);
}

}  // namespace

JRV_STATUS CStubMan::VD_Restore(void* block, uint32_t length, _STUBACTION* stored) {
  RestoreRun run;
  // Every count is held against the length before anything is used.
  if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_ReadRestoreBlock(
          block, length, VD_ArcSupp::RestoreChangedArray::Check, &run.parts))
    return rc;
  run.length = length;
  PrepareStubActForCommit(stored);
  run.man = this;
  run.request = static_cast<_RESTORE_FROM_VIRTUAL_DRIVES_INFO*>(block);
  run.real = CBaseObj::IsWriteEnable() != 0;
  run.status = OpenRestoreArchive(run);
  if (run.status == JRV_OK) {
    run.log.reset(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
    if (run.log) WriteRestoreHead(run);
    RunRestoreSteps(run);
  }
  CleanUpRestore(run);
  if (run.real) RebuildAfterRestore(this, &run.status, run.log.get());
  if (run.log) WriteRestoreTail(run);
  if (!run.real && run.status == JRV_OK && run.bitlockerLost) TellBitlockerLost();
  return run.status;
}

JRV_STATUS CStubMan::VD_RestoreGetChangedDisksNumber(void* block, uint32_t length) {
  VD_ArcSupp::RestoreBlockView parts;
  if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_ReadRestoreBlock(
          block, length, VD_ArcSupp::RestoreChangedArray::Ignore, &parts))
    return rc;
  auto* request = parts.info;
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  const auto* selector = reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(request);
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(this, nullptr, selector, &rc, flags);
  if (!item || !item->arc) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  PtrsList<VD_Arc::_VDArcItemSelector> list;
  rc = VD_Arc::VD_Arc_CreateVDArcPartItemSelectorList(this, parts.items, parts.itemCount, item->arc,
                                                      &list, VD_Arc::VDVolumeMembers::All);
  if (rc == JRV_OK) request->changedDisks = VD_Arc::VD_Arc_GetVDArcPartItemsDisksNumber(&list);
  return rc;
}

JRV_STATUS CStubMan::VD_RestoreGetChangedPartsNumber(void* block, uint32_t length) {
  VD_ArcSupp::RestoreBlockView parts;
  if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_ReadRestoreBlock(
          block, length, VD_ArcSupp::RestoreChangedArray::Ignore, &parts))
    return rc;
  auto* request = parts.info;
  std::unique_ptr<CLogFile> log(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
  const std::string banner = VD_ArcSupp::kVDArcTaskBanner;
  LogPrint(log.get(), "%s\n%s\n", banner.c_str(), kChangedPartsTaskName);
  PtrsList<CPartition> changed;
  changed.setNoDelete(true);
  const JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_GetRestorePartList(this, block, length, &changed,
                                                                  false, false, nullptr);
  if (rc == JRV_OK) request->changedParts = changed.getCount();
  if (log) {
    const char* text = getErrorDescription(rc);
    LogPrint(log.get(), "\n%s result: 0x%x (%s\"%s\")\n", kChangedPartsTaskName, rc,
             rc ? "!!!Error: " : "", text ? text : "");
    LogPrint(log.get(), "%s\n\n", banner.c_str());
    log->Flush(this);
  }
  return rc;
}

namespace {

JRV_STATUS Restore835(CActionContext* context, void* block, uint32_t length, _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_Restore(block, length, stored) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS ChangedDisks850(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_RestoreGetChangedDisksNumber(block, length) : JRV_E_BAD_PARAMETER;
}
JRV_STATUS ChangedParts851(CActionContext* context, void* block, uint32_t length, _STUBACTION*) {
  auto* man = dynamic_cast<CStubMan*>(context);
  return man ? man->VD_RestoreGetChangedPartsNumber(block, length) : JRV_E_BAD_PARAMETER;
}

constexpr actdispatch::HandlerRow kRestoreHandlers[] = {
    {ActCode::restoreFromVirtual, &Restore835},
    {ActCode::restoreFromVirtualGetChangedDisksNumber, &ChangedDisks850},
    {ActCode::restoreFromVirtualGetChangedPartsNumber, &ChangedParts851},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdrestore_handlers;
constinit const actdispatch::HandlerRows vx_stub1_vdrestore_handlers{kRestoreHandlers};
