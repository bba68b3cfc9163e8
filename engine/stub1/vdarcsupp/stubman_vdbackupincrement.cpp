// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: action 834, an increment of an open archive kept in virtual
// disk containers. Every disk of the parent gets a differencing container
// over the parent's container of that disk, in a folder of its own beside
// the base archive's index; only the disks that hold a chosen partition
// are written. The planned step checks and reports; the applied step makes,
// connects, fills and disconnects the containers, then writes the new
// index and the reference in the base's index. A failed run removes what
// it made and nothing of its parent.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdrive.h"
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
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarc/vdarcsupp_tree.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupincrement.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_tasklog.h"
#include "engine/stub1/vdrive/parentpolicy.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"

// Named: the unity build puts this file beside the full backup's.
namespace vdbackupincrement {

using Request = _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO;
using VD_Arc::VDArc;
using VD_Arc::VDArcListItem;

constexpr uint32_t kMsgSavingIndex = 705;
// The copy's hot-processing mode of an increment.
constexpr uint8_t kIncrementHotMode = 5;
// Open flags of the connection of the new containers.
constexpr uint32_t kConnectNewArchive = 8;
constexpr uint32_t kVhdxBlockMiB = 1;
constexpr uint32_t kArchiveMajor = 5, kArchiveMinor = 6;
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;
constexpr char kTaskName[] = "Backup increment task";

const char* DiffText(uint32_t method) {
  switch (method) {
    case VD_DIFF_METADATA:
      return "Metadata";
    case VD_DIFF_VOLUME:
      return "Volume";
    case VD_DIFF_FILES:
      return "Files";
    default:
      return "?";
  }
}

// Where one archive's index lies: its partition, or the credentials of a
// host or network path.
struct Place {
  _STUB_FILE_INFO file{};
  CPartition* part = nullptr;
  _NetCredentials* credentials = nullptr;
};

JRV_STATUS Locate(CStubMan* man, Place& place) {
  place.file.path[sizeof place.file.path - 1] = 0;
  man->SFI_CheckPath(&place.file);
  uint32_t error = JRV_OK;
  place.part = man->SFI_GetOmvlPart(&place.file, &error);
  if (!place.part && place.file.kind != SFI_HOST_PATH)
    return error != JRV_OK ? error : JRV_E_BAD_PARTITION_ID;
  if (!place.part) place.credentials = &place.file.credentials;
  return JRV_OK;
}

// One run's working data, released on every path.
struct IncrementRun {
  Request* request = nullptr;
  uint32_t length = 0;
  bool real = false;
  CLogFile* log = nullptr;
  std::unique_ptr<CLogFile> ownLog;
  VDArcListItem* parentItem = nullptr;
  VDArcListItem* baseItem = nullptr;
  Place parent, base, target;
  uint32_t level = 0, number = 0;
  char archiveFolder[VD_ArcSupp::kVDArcPathBytes] = {};
  char folder[VD_ArcSupp::kVDArcPathBytes] = {};
  char indexPath[VD_ArcSupp::kVDArcPathBytes] = {};
  bool toItself = false;
  VD_ArcSupp::SelectList selection;
  uint32_t diskCount = 0;
  std::vector<CDisk*> sources;    // per parent disk; null: nothing chosen on it
  std::vector<CDisk*> connected;  // every differencing drive this run connected
  std::vector<CDisk*> targets;    // the copy's target of each pair: its connected drive
  VD_ArcCore::RecordList<char> containerPaths;
  PtrsList<VD_ArcCore::_VDDiskBDesc> diskDescs;
  PtrsList<VD_ArcCore::_VDPartBDesc> partDescs;
  JRV_STATUS status = JRV_OK;

  VDArc* parentArc() const { return parentItem->arc; }
  uint8_t options() const { return request->base.diff; }
  bool pinned() const { return (options() & VDI_PIN) != 0; }
  const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR* selector() const {
    return reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_SELECTOR*>(request);
  }
};

// Step 2: the label, cut of its trailing blanks in the stored block.
JRV_STATUS CheckLabel(Request* request) {
  char* label = request->base.name;
  label[sizeof request->base.name - 1] = 0;
  EngineTexts::CutStrEndSpaces(label);
  return EnginePaths::IsWin32PathValid(label, false) ? JRV_OK : JRV_E_VD_NAME_CHARS;
}

// Step 3: the parent through the list of open archives, and where its
// index lies.
JRV_STATUS OpenParent(CStubMan* man, IncrementRun& run) {
  VD_Arc::VDArcOpenFlags flags;
  flags.registerInDb = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  std::memcpy(&selector, run.selector(), sizeof selector);
  selector.password[sizeof selector.password - 1] = 0;
  run.parentItem = VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, &selector, &rc, flags);
  std::memset(selector.password, 0, sizeof selector.password);
  if (!run.parentItem) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  uint32_t type = run.parentArc()->containerType;
  if (JRV_STATUS r = VD_ArcSupp::VD_ArcSupp_CheckVendor(&type, false)) return r;
  run.parent.file = run.parentItem->selector.file;
  return Locate(man, run.parent);
}

// Step 5: the chain's tree allows the increment; the base, the level and
// the new increment number.
JRV_STATUS CheckChain(CStubMan* man, IncrementRun& run) {
  auto info = std::make_unique<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  VD_ArcSupp::VDArcTreePtr tree;
  JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_GetArcInfo(man, run.parentItem, info.get(), &run.baseItem,
                                                    &tree, nullptr, nullptr);
  if (rc != JRV_OK) return rc;
  if (!(run.parentArc()->flags & VD_Arc::VDARC_INCREMENT)) run.baseItem = run.parentItem;
  if (!run.baseItem) return JRV_E_VD_BASE_NOT_OPEN;
  run.base.file = run.baseItem->selector.file;
  if ((rc = Locate(man, run.base)) != JRV_OK) return rc;
  if (!(uint32_t{info->permissions} & VDTREE_CAN_INCREMENT)) {
    const uint32_t flags =
        uint32_t{info->flags[0]} | uint32_t{info->flags[1]} << 8 | uint32_t{info->flags[2]} << 16;
    return (flags & VDINFO_DEDUP) ? JRV_E_VD_ARC_DEDUPED : JRV_E_VD_INCREMENT_NOT_LAST;
  }
  run.level = info->level;
  run.number = info->nextIncrNumber;
  if (run.number == kNoNumber) return JRV_E_VD_INCREMENT_REFUSED;
  if (run.number <= uint32_t{run.parentArc()->incrNumber}) return JRV_E_INVALID_ARCHIVE;
  if (VD_ArcSupp::VD_ArcSuppIsVDArcConnected(man, tree.get(), run.parentItem))
    return JRV_E_VD_INCREMENT_CONNECTED;
  if (VD_ArcSupp::VD_ArcSuppIsVDArcMounted(man, tree.get(), run.parentItem))
    return JRV_E_VD_INCREMENT_MOUNTED;
  return JRV_OK;
}

// Step 6: the new files lie in a folder of their own beside the base's
// index, never inside an increment's folder.
JRV_STATUS MakePaths(CStubMan* man, IncrementRun& run) {
  run.target.file = run.base.file;
  char* path = run.target.file.path;
  const char* name = EnginePaths::GetFileNameFromPath(path);
  if (!name || name == path) return JRV_E_BAD_PARAMETER;
  path[name - path] = 0;
  if (JRV_STATUS rc = Locate(man, run.target)) return rc;
  std::snprintf(run.archiveFolder, sizeof run.archiveFolder, "%s", run.target.file.path);
  return VD_ArcSupp::VD_ArcSupp_FormatIncrementPaths(
      run.archiveFolder, run.level + 1,
      run.parentArc()->incrNumber == kNoNumber ? 0 : uint32_t{run.parentArc()->incrNumber},
      run.number, run.folder, run.indexPath);
}

// Step 8: an index already at the new path would be overwritten.
JRV_STATUS CheckNoIndex(CStubMan* man, IncrementRun& run) {
  const JRV_STATUS rc = VD_Arc::VD_Arc_ReadUpdateVDArc(man, nullptr, run.target.part, run.indexPath,
                                                       run.target.credentials, false, nullptr);
  return rc == JRV_OK ? JRV_E_VD_INCREMENT_REFUSED : JRV_OK;
}

void WriteHead(IncrementRun& run) {
  char time[32] = {};
  GetStrTime(time);
  const std::string banner = VD_ArcSupp::kVDArcTaskBanner;
  if (run.ownLog)
    LogPrint(run.log, "%s\nBackup increment task started (%s), start time: %s\n", banner.c_str(),
             run.real ? "physical" : "virtual", time);
  else
    LogPrint(run.log, "\n");
  const VDArc& base = *run.baseItem->arc;
  const uint32_t version = base.version, engine = base.engineVersion;
  LogPrint(run.log, "Archive base path       : \"%.1023s\"\n", run.base.file.path);
  LogPrint(run.log, "Archive parent path     : \"%.1023s\"\n", run.parent.file.path);
  LogPrint(run.log, "Archive increment path  : \"%s\"\n", run.indexPath);
  LogPrint(run.log, "Base archive version    : %lu.%lu\n",
           static_cast<unsigned long>(VD_Arc::VD_ArcVersionMajor(version)),
           static_cast<unsigned long>(VD_Arc::VD_ArcVersionMinor(version)));
  LogPrint(run.log, "Current archive version : %lu.%lu\n",
           static_cast<unsigned long>(kArchiveMajor), static_cast<unsigned long>(kArchiveMinor));
  LogPrint(run.log, "Base archive app version: %lu.%lu.%lu.%lu\n",
           static_cast<unsigned long>(engine >> 28),
           static_cast<unsigned long>((engine >> 24) & 0xF),
           static_cast<unsigned long>((engine >> 16) & 0xFF),
           static_cast<unsigned long>(engine & 0xFFFF));
  LogPrint(run.log, "Current app version     : %s\n",
           VD_ArcSupp::VD_ArcSupp_EngineVersionText().c_str());
  LogPrint(run.log, "Diff method             : %s\n", DiffText(run.options() & VDI_METHOD_MASK));
  LogPrint(run.log, "Pin archive             : %s\n\n", run.pinned() ? "Yes" : "No");
}

void WriteTail(CStubMan* man, IncrementRun& run) {
  char time[32] = {};
  GetStrTime(time);
  const std::string banner = VD_ArcSupp::kVDArcTaskBanner;
  const JRV_STATUS rc = run.status;
  LogPrint(run.log, "\n%s result: 0x%x (%s\"%s\")\n", kTaskName, rc, rc ? "!!!Error: " : "",
           getErrorDescription(rc));
  LogPrint(run.log, "Backup increment task finished, finish time: %s\n", time);
  LogPrint(run.log, "%s\n\n", banner.c_str());
  run.log->Flush(man);
}

// Step 10.
JRV_STATUS Select(CStubMan* man, IncrementRun& run, PtrsList<CDisk>* disks) {
  JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CreateBackupIncSourceObjList(
      man, run.request, run.length, run.parentArc(), &run.selection, false, false, disks, run.log,
      &VD_ArcSupp::VD_ArcSupp_GetVDArcPartDefPart);
  if (rc != JRV_OK) return rc;
  if (run.selection.isEmpty()) {
    LogPrint(run.log, "!!!Error: No parts are selected for backup increment\n");
    return JRV_E_VD_NOTHING_SELECTED;
  }
  LogPrint(run.log, "Total parts to backup increment : %u\n", run.selection.getCount());
  return JRV_OK;
}

// Step 11: the source disk of each parent disk that holds a chosen
// partition, by the partition's archive disk.
JRV_STATUS CollectSources(IncrementRun& run) {
  run.diskCount = run.parentArc()->diskCount;
  if (run.diskCount == 0) return JRV_E_INTERNAL;
  const uint32_t touched =
      VD_ArcSupp::VD_ArcSupp_GetPartSelectDisksList(&run.selection, nullptr, nullptr, nullptr);
  if (touched == 0) {
    LogPrint(run.log, "!!!Error: No disks are selected for backup increment\n");
    return JRV_E_INTERNAL;
  }
  run.sources.assign(run.diskCount, nullptr);
  for (auto it = run.selection.begin(); it.isValid(); it++) {
    const VD_ArcCore::_VDPartSelect* entry = it.get();
    if (!entry->part || !entry->arc_part) return JRV_E_INTERNAL;
    // The archive disk number comes from the index file: a slot outside
    // the parent's disks is refused, never written.
    const uint32_t slot = entry->arc_part->arcHandle.diskNumber;
    if (slot >= run.diskCount) return JRV_E_INVALID_ARCHIVE;
    if (!run.sources[slot]) run.sources[slot] = entry->part->GetDisk();
  }
  LogPrint(run.log, "Total disks to backup increment : %u\n", touched);
  if (run.real) LogPrint(run.log, "\n");
  for (CDisk* disk : run.sources)
    if (disk && !disk->IsActionEnable(CDisk::DISK_ACTION_VC_INCREMENT)) {
      LogPrint(run.log, "!!!Error: Disk %u is not support backup operation\n",
               disk->GetDiskNumber());
      return JRV_E_DISK_UNSUPPORTED;
    }
  return JRV_OK;
}

// The parent's container settings into a new drive's record.
JRV_STATUS CopySettings(const IncrementRun& run, _VIRTUAL_DRIVE_INFO* info) {
  const VDArc& p = *run.parentArc();
  _VIRTUAL_DRIVE_BASIC_INFO* basic = VirtualDriveBasicInfo(info);
  const uint32_t type = p.containerType;
  basic->containerType = type;
  basic->flags = uint32_t{p.containerProps};
  const uint32_t options = p.typeOptions;
  switch (type) {
    case VD_CONTAINER_VMDK:
      basic->vmdkBus = options;
      basic->vmdkModel = uint32_t{p.scsiType};
      return JRV_OK;
    case VD_CONTAINER_VHD:
      return JRV_OK;
    case VD_CONTAINER_QVHD: {
      basic->qvhdPartSize = uint64_t{p.partSize};
      basic->qvhdFlags = uint32_t{p.qvhdValue};
      basic->qvhdCompression = options & VD_Arc::VDARC_QVHD_COMPRESSION_MASK;
      const char* password = run.parentItem->selector.password;
      const size_t n = strnlen(password, kVDArcPasswordChars);
      if (!(options & VD_Arc::VDARC_QVHD_PASSWORD) || n == 0) return JRV_OK;
      const uint32_t method =
          (options & VD_Arc::VDARC_QVHD_METHOD_MASK) >> VD_Arc::VDARC_QVHD_METHOD_SHIFT;
      if (method < 1 || method > 4) return JRV_E_BAD_PARAMETER;
      std::memcpy(basic->password, password, n);
      basic->password[n] = 0;
      basic->qvhdCipher = method;
      return JRV_OK;
    }
    case VD_CONTAINER_VHDX:
      le::put<uint32_t>(basic->label, kVhdxBlockMiB);
      return JRV_OK;
    default:
      return JRV_E_BAD_PARAMETER;
  }
}

// Step 14: one differencing container per parent disk over the parent's
// container of that disk.
JRV_STATUS CreateDrives(CStubMan* man, IncrementRun& run) {
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  JRV_STATUS rc =
      VD_Arc::VD_Arc_GetVDArcDriveLocators(run.parentArc(), run.parent.part, run.parent.file.path,
                                           true, &locators, run.parent.credentials, nullptr);
  if (rc != JRV_OK) return rc;
  if (locators.getCount() < run.diskCount) return JRV_E_INVALID_ARCHIVE;
  if ((rc = VD_ArcSupp::VD_ArcSupp_MakeIncrementFolder(run.target.part, run.folder)) != JRV_OK)
    return rc;
  std::vector<uint8_t> record(sizeof(_VIRTUAL_DRIVE_INFO));
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(record.data());
  uint32_t j = 0;
  for (auto it = locators.begin(); it.isValid() && j < run.diskCount && rc == JRV_OK; it++, ++j) {
    std::memset(info, 0, sizeof *info);
    char path[VD_ArcSupp::kVDArcPathBytes] = {};
    rc = VD_ArcSupp::VD_ArcSupp_FormatIncrementContainer(run.folder, run.parentArc()->containerType,
                                                         j, run.number, path);
    if (rc != JRV_OK) break;
    info->operation = VDOP_CREATE;
    std::memcpy(&info->base, it.get(), sizeof info->base);
    info->path.kind = VDL_FILE;
    CStubMan::SFI_Create(run.target.part, path, run.target.credentials, &info->path.file);
    auto* copy = static_cast<char*>(std::calloc(1, VD_ArcSupp::kVDArcPathBytes));
    if (!copy) return JRV_E_NO_MEMORY;
    std::memcpy(copy, path, sizeof path);
    run.containerPaths.addToTail(copy);
    rc = CopySettings(run, info);
    if (rc == JRV_OK) rc = man->CreateVHD(info, false, nullptr, false, false);
    std::memset(VirtualDriveBasicInfo(info)->password, 0, kVirtualDrivePasswordSize);
    if (rc == JRV_OK)
      LogPrint(run.log, "Create virtual drive diff '%s' (%u of %u) ... Ok\n", path, j + 1,
               run.diskCount);
    else
      LogPrint(run.log,
               "!!!Error: Create virtual drive diff '%s' (%u of %u) ... Failed (Result = 0x%x)\n",
               path, j + 1, run.diskCount, rc);
  }
  return rc;
}

// Step 15: all of them connected; step 16: the targets of the copy.
JRV_STATUS ConnectDrives(CStubMan* man, IncrementRun& run) {
  const uint32_t n = run.diskCount;
  if (run.containerPaths.getCount() < n) return JRV_E_INTERNAL;
  std::vector<uint8_t> block(VirtualDrivesBlockLength(n), 0);
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  drives->flags = kConnectNewArchive;
  drives->count = n;
  const VDArc& p = *run.parentArc();
  if (p.containerType == VD_CONTAINER_QVHD && (p.typeOptions & VD_Arc::VDARC_QVHD_PASSWORD)) {
    const char* password = run.parentItem->selector.password;
    std::memcpy(drives->password, password, strnlen(password, kVDArcPasswordChars));
  }
  uint32_t i = 0;
  for (auto it = run.containerPaths.begin(); it.isValid() && i < n; it++, ++i) {
    _VIRTUAL_DRIVE_LOCATOR* locator = VirtualDrivesLocator(drives, i);
    locator->kind = VDL_FILE;
    CStubMan::SFI_Create(run.target.part, it.get(), run.target.credentials, &locator->file);
  }
  run.connected.assign(n, nullptr);
  const JRV_STATUS rc =
      VD_ArcSupp::VD_ArcSupp_ConnectVHDs(man, drives, run.connected.data(), n, run.log, true, true);
  std::memset(drives->password, 0, sizeof drives->password);
  if (rc != JRV_OK) return rc;
  // Every pair keeps its connected drive: the copy passes over a pair
  // without a source (a disk with nothing chosen) by its target alone.
  for (uint32_t k = 0; k < n; ++k)
    if (!run.connected[k]) return JRV_E_INTERNAL;
  run.targets = run.connected;
  return JRV_OK;
}

JRV_STATUS AddDescs(IncrementRun& run, CPartition* p, bool dedup) {
  return VD_ArcSupp::VD_ArcSupp_AddPartDesc(true, &run.selection, &run.partDescs, p, dedup);
}

// Step 17: a descriptor per source disk, paired with the parent's disk
// record of the same place, and one per allocated partition of it.
JRV_STATUS MakeDescriptors(IncrementRun& run, bool dedup) {
  for (uint32_t m = 0; m < run.diskCount; ++m) {
    CDisk* disk = run.sources[m];
    if (!disk) continue;
    JRV_STATUS rc = JRV_OK;
    VD_Arc::_VDArcDisk* arcDisk =
        VD_Arc::VD_Arc_GetVDArcDisk(run.parentArc(), m, &rc, VD_Arc::VDRecords::All);
    if (!arcDisk) return rc != JRV_OK ? rc : JRV_E_INVALID_ARCHIVE;
    auto* desc = new (std::nothrow) VD_ArcCore::_VDDiskBDesc();
    if (!desc) return JRV_E_NO_MEMORY;
    VD_Arc::VD_Arc_FillVDDiskHandle(&desc->source, disk);
    desc->arc_disk = arcDisk;
    run.diskDescs.addToTail(desc);
    for (CPartition* p = disk->GetFirstNotFreePartition(); p;
         p = disk->GetNextNotFreePartition(p)) {
      if ((rc = AddDescs(run, p, dedup)) != JRV_OK) return rc;
      if (!p->IsExtended()) continue;
      auto* ext = dynamic_cast<CExtendedPartition*>(p);
      if (!ext) continue;
      for (CPartition* l = ext->GetFirstNotFreePartition(); l; l = ext->GetNextNotFreePartition(l))
        if ((rc = AddDescs(run, l, dedup)) != JRV_OK) return rc;
    }
  }
  return JRV_OK;
}

// Step 18.
JRV_STATUS Copy(CStubMan* man, IncrementRun& run) {
  _STUB_FILE_INFO index{};
  CStubMan::SFI_Create(run.target.part, run.indexPath, run.target.credentials, &index);
  const VDArc& p = *run.parentArc();
  VD_ArcCore::CopyDisksOptions o;
  o.computer = man->GetComputer();
  o.log = run.log;
  o.count = run.diskCount;
  o.real_disks = run.sources.data();
  o.container_disks = run.targets.data();
  o.backup = true;
  o.increment = true;
  o.raw_policy = static_cast<VD_ArcCore::RawPolicy>((p.flags & VD_Arc::VDARC_RAW_POLICY_MASK) >>
                                                    VD_Arc::VDARC_RAW_POLICY_SHIFT);
  o.unused = run.request->base.priority;
  o.metadata_only = (p.flags & VD_Arc::VDARC_META_ONLY) != 0;
  o.disk_descs = &run.diskDescs;
  o.part_descs = &run.partDescs;
  o.exclude_list = run.request->excludeListId;
  o.exclude_writer_list = run.request->writerListId;
  o.extra_masks = run.toItself ? run.archiveFolder : nullptr;
  o.index_file = &index;
  o.parent_index_file = &run.parent.file;
  o.diff_method = run.options() & VDI_METHOD_MASK;
  o.hb_options = kIncrementHotMode;
  return VD_ArcCore::VD_ArcCore_CopyDisks(o);
}

// Step 20: the new index, then the reference in the base's index.
JRV_STATUS WriteRecords(CStubMan* man, IncrementRun& run) {
  CStub1Teletype(0, kMsgSavingIndex, run.indexPath);
  VDArc* arc = nullptr;
  JRV_STATUS rc = VD_ArcCore::VD_ArcCoreBackup_CreateVDArc(
      man, &arc, run.sources.data(), &run.diskDescs, &run.partDescs, &run.containerPaths,
      run.target.part, run.indexPath, true, run.request, false, false, run.log, run.parentArc(),
      run.number, run.toItself ? run.archiveFolder : nullptr);
  // The index appears whole or not at all: a cut run leaves no index that
  // names half-written containers.
  if (rc == JRV_OK) {
    VD_ArcSupp::NewIndexOptions options;
    options.pinned = run.pinned();
    options.ownReference = false;
    rc = VD_ArcSupp::VD_ArcSupp_WriteNewArcIndex(man, arc, run.target.part, run.indexPath,
                                                 run.target.credentials, options, run.log);
  }
  if (rc == JRV_OK)
    rc = VD_Arc::VD_Arc_CreateWriteVDArcRef(man, arc, run.pinned(), run.base.part,
                                            run.base.file.path, run.base.credentials, run.log);
  // The increment stands without its database row.
  if (rc == JRV_OK)
    VD_ArcSupp::VD_ArcSupp_ArchiveDB_AddVDArc(arc, run.target.part, run.indexPath,
                                              run.target.credentials, false, run.pinned(), nullptr,
                                              0);
  VD_ArcCore::VD_ArcCoreBackup_FreeVDArc(arc);
  return rc;
}

// Steps 14 to 21: the applied run's work.
void RunReal(CStubMan* man, IncrementRun& run, bool flag) {
  {
    // A parent that is itself an increment names its own parent in the
    // base's folder, which the new drive's chain then opens too.
    const std::string base = run.base.file.path;
    const size_t slash = base.find_last_of("/\\");
    const VDRIVE::ScopedParentFolders chain(slash == std::string::npos
                                                ? std::vector<std::string>{}
                                                : std::vector<std::string>{base.substr(0, slash)});
    run.status = CreateDrives(man, run);
  }
  if (run.status == JRV_OK) run.status = ConnectDrives(man, run);
  if (run.status == JRV_OK) run.status = MakeDescriptors(run, !flag);
  if (run.status == JRV_OK) run.status = Copy(man, run);
  // Every drive the run connected goes, those of disks without a source
  // too: none is left in the list of connected drives.
  if (!run.connected.empty())
    man->DisconnectVHDs(run.connected.data(), static_cast<uint32_t>(run.connected.size()));
  if (run.status == JRV_OK) {
    run.status = WriteRecords(man, run);
  }
  if (run.status != JRV_OK)
    VD_ArcSupp::VD_ArcSupp_DeleteIncrementFiles(run.target.part, run.folder, run.indexPath,
                                                &run.containerPaths, run.target.credentials,
                                                run.log);
}

// The whole action; CStubMan::VD_BackupIncrement is its door.
JRV_STATUS Run(CStubMan* man, void* block, uint32_t length, _STUBACTION* stored, CLogFile* log,
               PtrsList<CDisk>* disks, bool flag) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, 2769)) return rc;
  if (JRV_STATUS rc = VD_ArcSupp::VD_ArcSupp_CheckBackupIncrementBlock(block, length)) return rc;
  PrepareStubActForCommit(stored);
  IncrementRun run;
  run.request = static_cast<Request*>(block);
  run.length = length;
  if (JRV_STATUS rc = CheckLabel(run.request)) return rc;
  run.status = OpenParent(man, run);
  if (run.status == JRV_OK) {
    const uint16_t flags = run.parentArc()->flags;
    if ((flags & VD_Arc::VDARC_INDEX_AFTERWARDS) && !(flags & VD_Arc::VDARC_HYPERV))
      return JRV_E_VD_ARC_UNSUPPORTED;
  }
  if (run.status == JRV_OK) run.status = CheckChain(man, run);
  if (run.status == JRV_OK) run.status = MakePaths(man, run);
  run.real = CBaseObj::IsWriteEnable() != 0;
  if (run.status == JRV_OK) run.status = CheckNoIndex(man, run);
  run.log = log;
  if (!run.log && run.status == JRV_OK) {
    run.ownLog.reset(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
    run.log = run.ownLog.get();
  }
  if (run.status == JRV_OK && run.log) WriteHead(run);
  if (run.status == JRV_OK) run.status = Select(man, run, disks);
  if (run.status == JRV_OK) run.status = CollectSources(run);
  if (run.status == JRV_OK)
    run.status = VD_ArcSupp::VD_ArcSupp_CheckBackupToItself(man, &run.target.file, &run.selection,
                                                            &run.toItself);
  if (run.status == JRV_OK && run.real) RunReal(man, run, flag);
  run.selection.clear();
  if (run.ownLog) WriteTail(man, run);
  return run.status;
}

}  // namespace vdbackupincrement

JRV_STATUS CStubMan::VD_BackupIncrement(void* block, uint32_t length, _STUBACTION* stored,
                                        CLogFile* log, PtrsList<CDisk>* disks, bool flag) {
  return vdbackupincrement::Run(this, block, length, stored, log, disks, flag);
}

namespace vdbackupincrement {

JRV_STATUS Increment834(CActionContext* context, void* block, uint32_t length,
                        _STUBACTION* stored) {
  auto* man = dynamic_cast<CStubMan*>(context);
  if (!man) return JRV_E_BAD_PARAMETER;
  return man->VD_BackupIncrement(block, length, stored, nullptr, nullptr, false);
}

// The manager asks a stored increment which partitions it reads.
JRV_STATUS IncrementParts(CStubMan* man, const _STUBACTION& stored, PtrsList<CPartition>* parts,
                          bool skipFiles) {
  return VD_ArcSupp::VD_ArcSupp_GetBackupIncrementPartList(
      man, reinterpret_cast<const Request*>(stored.params), stored.length, parts, true, skipFiles,
      &VD_ArcSupp::VD_ArcSupp_GetVDArcPartDefPart);
}

constexpr actdispatch::HandlerRow kIncrementHandler[] = {
    {ActCode::backupIncToVirtual, &Increment834},
};

// The part lister goes in as the file is loaded; the handler table's rows
// keep the file in every program.
bool InstallIncrementPartLister() {
  CStubMan::InstallActionPartLister(Code(ActCode::backupIncToVirtual), &IncrementParts);
  return true;
}
const bool kPartListerInstalled = InstallIncrementPartLister();

}  // namespace vdbackupincrement

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_vdbackupincrement_handler;
constinit const actdispatch::HandlerRows vx_stub1_vdbackupincrement_handler{
    vdbackupincrement::kIncrementHandler};
