// SPDX-License-Identifier: GPL-2.0-or-later
// The disk scan: re-initialise the engine, walk every disk's partitions,
// keep the disks whose Mac partition is followed by a Windows partition the
// system can work on, and publish one record per such disk.
//
// The scan only reads: the one action that may be applied on the disks is
// a layout check in check mode, which changes nothing.
//
// Every disk looked at is remembered with what the scan found: the one it
// offers with its partitions' numbers and file systems, any other with the
// reason in words a person reads, so that no disk is left out in silence.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/stubinitparams.h"
#include "helper/stub/gpttypes.h"
#include "helper/stub/stubdriver.h"
#include "mirel/errorcodes.h"

namespace stubdriver {

namespace {

std::string g_logFolder = "/var/log/";
std::string g_stateFolder;
// Read by the log bundle on other threads.
std::atomic<bool> g_flushedLogs{false};
// stubInit keeps the suffix pointer itself.
const char kLogSuffix[] = "vq";

// The driver's working form of a disk record.
struct ScanRecord {
  bool logicalVolume = false;  // describes a CoreStorage logical volume; never published
  uint32_t diskNumber = 0;
  uint8_t volumeGroup[kVolumeGroupSize] = {};
  uint64_t lvHandle = 0;
  DiskRecord record{};
};

struct DiskFacts {
  uint64_t handle = 0;
  uint32_t sectorSize = 0;
  uint64_t sectors = 0;
  uint32_t properties = 0;
  std::string model, path;
  bool pending = false;  // a restart record stands in sector 0
};

// What the walk reads of one partition description.
struct PartFacts {
  uint64_t handle = 0, prev = 0, next = 0, sectors = 0;
  uint32_t sectorSize = 0, flags = 0, actionFlags = 0, number = 0;
  uint8_t fsType = 0;
  std::string label, typeName;
  uint8_t type[16] = {};
  uint8_t volumeGroup[kVolumeGroupSize] = {};
};

// The file system a person knows the partition by.
std::string FileSystemName(const PartFacts& p) {
  if (p.flags & PINFO_CS_PHYSICAL) return "CoreStorage";
  if (!(p.flags & PINFO_FORMATTED)) return "";
  switch (p.fsType) {
    case FS_HFSPLUS:
      return "HFS+";
    case FS_NTFS:
      return "NTFS";
    case FS_FAT32:
      return "FAT32";
    case FS_FAT16:
      return "FAT16";
    case FS_FAT12:
      return "FAT12";
    case FS_EXFAT:
      return "exFAT";
    case FS_REFS:
      return "ReFS";
    default:
      return "";
  }
}

// "partition 2 (HFS+)", "partition 4 (Microsoft reserved partition)"
std::string Named(const PartFacts& p) {
  std::string s = "partition " + std::to_string(p.number);
  const std::string fs = FileSystemName(p);
  const std::string kind = !fs.empty() ? fs : p.typeName;
  if (!kind.empty()) s += " (" + kind + ")";
  return s;
}

// A NUL-terminated text field of a record, never read past the field.
template <size_t N>
std::string TextIn(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <size_t N>
void CopyText(char (&field)[N], const std::string& text, size_t most) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min({text.size(), most, N - 1}));
}

DiskFacts QueryDisk(uint64_t handle) {
  _DISK_INFO info{};
  info.handle = handle;
  _s_stub_act(ACT_DISK_INFO, &info, sizeof info);
  DiskFacts d;
  d.handle = handle;
  d.sectorSize = info.bytesPerSector;
  d.sectors = info.size;
  d.properties = info.properties[0] | info.properties[1] << 8 | info.properties[2] << 16;
  d.model = TextIn(info.model);
  d.path = TextIn(info.devicePath);
  d.pending = info.mbrSignature == kRestartRecordTag;
  return d;
}

uint64_t FirstPartition(uint64_t disk) {
  _NEIGHBOUR_QUERY query{};
  query.diskHandle = disk;
  query.flags = kNeighbourFirstPartition;
  _s_stub_act(ACT_NEIGHBOUR, &query, sizeof query);
  return query.found;
}

PartFacts QueryPart(uint64_t handle) {
  _PARTITION_INFO info{};
  info.partHandle = handle;
  // A failing query leaves the description empty: no type the rules know.
  if (_s_stub_act(ACT_PART_INFO, &info, sizeof info) != 0) info = _PARTITION_INFO{};
  PartFacts p;
  p.handle = handle;
  p.prev = info.prevHandle;
  p.next = info.nextHandle;
  p.sectors = info.Size;
  p.sectorSize = info.sectorSize;
  p.flags = static_cast<uint32_t>(info.stateFlags);
  p.actionFlags = info.actFlags[0];
  p.number = info.linuxNumber;
  p.fsType = info.FSType;
  p.label = TextIn(info.VolumeLabel);
  p.typeName = TextIn(info.gptTypeDescription);
  std::memcpy(p.type, &info.PartGptType, sizeof p.type);
  std::memcpy(p.volumeGroup, info.csGroupUuid, sizeof p.volumeGroup);
  return p;
}

enum class Kind { Candidate, TypeRepair, LayoutRepair, Reject };

// After a step was applied the disk handles of the computer record name
// objects that are gone: the record is read again in the new step, so that
// the disks after this one are walked and an operation finds its disk.
void RefreshDiskHandles() {
  StubState& st = _s_stub_state();
  const uint8_t count = st.pcHandle.diskCount;
  PCHandle__ fresh{};
  if (_s_stub_act(ACT_PC_HANDLE, &fresh, sizeof fresh) == 0 && fresh.diskCount == count)
    st.pcHandle = fresh;
}

// A disk whose partitions cannot be moved is offered only when its layout
// is bad (then the layout is what the user can repair). rc receives the
// check's result; repair, what the repair would change on the disk, in the
// engine's words.
Kind CheckLayout(uint64_t disk, uint32_t* rcOut, std::vector<std::string>* repair) {
  ProgressHandlers handlers;
  handlers.layoutRepair = [repair](const std::string& line) { repair->push_back(line); };
  uint32_t size = 0;
  PROGRESS_FUNCTIONS* table = stub_progress_get_functions(&size, &handlers);
  repair->clear();
  uint32_t rc = _s_stub_act(ACT_SET_PROGRESS, table, size);
  _DISK_LAYOUT_CHECK block{};
  block.handle = disk;
  if (rc == 0) rc = _s_stub_act(ACT_CHECK_LAYOUT, &block, sizeof block);
  if (rc == 0) {
    rc = _s_stub_act(ACT_APPLY, nullptr, 0);
    _s_stub_state().step = 0;
  }
  const Kind kind = rc == JRV_E_LAYOUT_ERRORS ? Kind::LayoutRepair : Kind::Reject;
  if (kind == Kind::LayoutRepair)
    std::fprintf(stderr, "found disk with bad layout\n");
  else
    repair->clear();
  _s_stub_openstep();
  PROGRESS_FUNCTIONS* empty = stub_progress_get_functions(&size, nullptr);
  _s_stub_act(ACT_SET_PROGRESS, empty, size);
  RefreshDiskHandles();
  *rcOut = rc;
  return kind;
}

// The Mac volume is checked as the redistribution's first stage checks it
// (its own step, applied): a volume that stage would refuse is never
// offered. Answers "" when it checks clean, else what the check found.
std::string CheckMacVolume(uint64_t mac) {
  std::vector<std::string> found;
  ProgressHandlers handlers;
  handlers.text = [&found](const std::string& line) {
    // The lines of the check itself, not the titles of its stages.
    const bool title = line.rfind("Checking ", 0) == 0 ||
                       (line.size() > 3 && line.substr(line.size() - 3) == "...");
    if (!title && std::find(found.begin(), found.end(), line) == found.end()) found.push_back(line);
  };
  uint32_t size = 0;
  PROGRESS_FUNCTIONS* table = stub_progress_get_functions(&size, &handlers);
  uint32_t rc = SetCheckPolicy();
  if (rc == 0) rc = _s_stub_act(ACT_SET_PROGRESS, table, size);
  _PARTITION_INFO info{};
  info.partHandle = mac;
  WithIdentifier(info);
  if (rc == 0) rc = _s_stub_act(ACT_CHECK_MAC, &info, sizeof info);
  if (rc == 0) rc = _s_stub_act(ACT_APPLY, nullptr, 0);
  _s_stub_state().step = 0;
  PROGRESS_FUNCTIONS* empty = stub_progress_get_functions(&size, nullptr);
  _s_stub_act(ACT_SET_PROGRESS, empty, size);
  _s_stub_openstep();
  RefreshDiskHandles();
  if (rc == 0) return "";
  // What the checker found, else the engine's word for the failure.
  std::string what;
  for (const std::string& line : found) what += (what.empty() ? "" : "; ") + line;
  return what.empty() ? ErrorText(rc) : what;
}

// Why a layout check that found no damage leaves the disk out.
std::string CheckedReason(uint32_t rc, const std::string& cause) {
  if (rc == 0) return cause;
  return cause + "; the layout check failed: " + ErrorText(rc);
}

// The record stage of a disk whose Windows partition was found. True when
// the record counts; false when the limits came back empty.
bool FillRecord(uint32_t j, const DiskFacts& disk, uint64_t mac, const PartFacts& win, Kind kind,
                ScanRecord& scan) {
  DiskRecord& r = scan.record;
  r.number = j;
  r.size = uint64_t(disk.sectorSize) * disk.sectors;
  CopyText(r.name, disk.model, 79);
  _s_stub_state().handles[j] = HandleEntry{mac, mac, win.handle};
  if (kind == Kind::TypeRepair) {
    r.flags = r.flags | DISK_FLAG_BAD_LAYOUT | DISK_FLAG_MSR_TYPE;
    return true;
  }
  if (kind == Kind::LayoutRepair) {
    r.flags = r.flags | DISK_FLAG_BAD_LAYOUT;
    return true;
  }
  _REDISTRIBUTE_PARTITIONS_INFO block{};
  block.handle = mac;
  _s_stub_act(ACT_REDISTRIBUTE_INFO, &block, sizeof block);
  const uint64_t smallest = block.minSize, largest = block.maxSize;
  if (smallest == 0 || largest == 0) return false;
  r.leftMinSize = smallest * disk.sectorSize;
  r.leftMaxSize = largest * disk.sectorSize;
  CopyText(r.rightLabel, win.label, 127);
  r.rightSize = win.sectors * disk.sectorSize;
  return true;
}

std::string WalkPartitions(uint32_t j, const DiskFacts& disk, std::vector<ScanRecord>& scans,
                           StubScannedDisk& seen);

// Walks disk j; appends its scan record when the walk counts it. Answers
// why the disk is not offered, or "" when it is (or holds a logical volume).
// A disk on which an interrupted operation waits is always shown, and shown
// as such: its partitions may be half-way (an entry out of the table) and
// must not hide it.
std::string WalkDisk(uint32_t j, std::vector<ScanRecord>& scans, StubScannedDisk& seen) {
  const uint64_t diskHandle = _s_stub_state().pcHandle.disks[j];
  const DiskFacts disk = QueryDisk(diskHandle);
  seen.number = j;
  seen.path = disk.path;
  seen.name = disk.model;
  seen.size = uint64_t(disk.sectorSize) * disk.sectors;
  seen.sectorSize = disk.sectorSize;
  RememberIdentifier(diskHandle);
  const size_t before = scans.size();
  std::string why = WalkPartitions(j, disk, scans, seen);
  if (!disk.pending) return why;
  std::fprintf(stderr, "found disk with an interrupted operation\n");
  for (size_t i = before; i < scans.size(); ++i)
    if (!scans[i].logicalVolume && scans[i].diskNumber == j) {
      // Nothing may be done to it but finishing: no limits are offered.
      DiskRecord& r = scans[i].record;
      r.flags = r.flags | DISK_FLAG_PENDING;
      r.leftMinSize = 0;
      r.leftMaxSize = 0;
      return "";
    }
  ScanRecord scan;
  scan.diskNumber = j;
  DiskRecord& r = scan.record;
  r.flags = DISK_FLAG_PENDING;
  r.number = j;
  r.size = uint64_t(disk.sectorSize) * disk.sectors;
  CopyText(r.name, disk.model, 79);
  scans.push_back(scan);
  return "";
}

std::string WalkPartitions(uint32_t j, const DiskFacts& disk, std::vector<ScanRecord>& scans,
                           StubScannedDisk& seen) {
  const uint64_t diskHandle = disk.handle;
  ScanRecord scan;
  scan.diskNumber = j;
  uint64_t mac = 0, windows = 0;
  PartFacts macPart;
  bool counted = false;
  uint64_t p = FirstPartition(diskHandle);
  if (p == 0) return "no partitions";
  for (; p != 0;) {
    const PartFacts part = QueryPart(p);
    const uint64_t bytes = part.sectors * part.sectorSize;
    const bool msr = GptTypeIs(part.type, GptType::MsReserved);
    if ((part.flags & PINFO_CS_LOGICAL) && part.prev == 0 && part.next == 0) {
      scan.logicalVolume = true;
      std::memcpy(scan.volumeGroup, part.volumeGroup, kVolumeGroupSize);
      CopyText(scan.record.leftLabel, part.label, 127);
      scan.lvHandle = p;
      RememberIdentifier(p);
      scans.push_back(scan);
      return "it holds a CoreStorage logical volume, not the Mac and Windows partitions";
    }
    if (!(disk.properties & DINFO_GPT))
      return "no GPT partition table (a Mac disk with Windows has one)";
    std::string after = Named(part) + " follows the Windows partition";
    if (GptTypeIs(part.type, GptType::EfiSystem)) {
      // lies before the Mac partition
    } else if (GptTypeIs(part.type, GptType::HfsPlus) ||
               GptTypeIs(part.type, GptType::CoreStorage)) {
      if (windows) return after;
      if (mac) return "a second Mac partition, " + Named(part);
      mac = p;
      macPart = part;
      RememberIdentifier(p);
      if (part.flags & PINFO_CS_PHYSICAL) {
        scan.record.flags = DISK_FLAG_CORESTORAGE;
        std::memcpy(scan.volumeGroup, part.volumeGroup, kVolumeGroupSize);
      }
      scan.record.leftSize = part.sectors * disk.sectorSize;
      CopyText(scan.record.leftLabel, part.label, 127);
    } else if ((msr && bytes <= kMsrLargest) || GptTypeIs(part.type, GptType::AppleBoot)) {
      // may lie between the Mac and the Windows partition
      if (!mac) return "no Mac partition before " + Named(part);
      if (windows) return after;
    } else if (GptTypeIs(part.type, GptType::BasicData) || msr) {
      if (!mac) return "no Mac partition before the Windows partition, " + Named(part);
      if (windows) return after;
      if (part.next != 0) {
        // Only one recovery partition may follow, and it must be the last.
        const PartFacts next = QueryPart(part.next);
        if (next.next != 0 || !GptTypeIs(next.type, GptType::WinRecovery))
          return Named(next) + " follows the Windows partition";
      }
      windows = p;
      RememberIdentifier(p);
      seen.macPartition = macPart.number;
      seen.macFileSystem = FileSystemName(macPart);
      seen.windowsPartition = part.number;
      seen.windowsFileSystem = FileSystemName(part);
      Kind kind = Kind::Candidate;
      uint32_t checked = 0;
      if (msr) {
        kind = Kind::TypeRepair;
      } else if (!(part.actionFlags & kActionResizable)) {
        std::fprintf(stderr, "found nonresizable disk\n");
        kind = CheckLayout(diskHandle, &checked, &seen.layoutRepair);
        if (kind == Kind::Reject) {
          const bool dirty = (part.flags & PINFO_DIRTY) != 0;
          return CheckedReason(
              checked, "the Windows partition, " + Named(part) + ", cannot be resized" +
                           (dirty ? " (its volume is marked dirty: start Windows and shut it down "
                                    "normally, or check it with chkdsk)"
                                  : ""));
        }
      }
      if (!FillRecord(j, disk, mac, part, kind, scan)) {
        // No limits: a layout the check finds damaged is offered for repair.
        kind = CheckLayout(diskHandle, &checked, &seen.layoutRepair);
        if (kind == Kind::Reject) {
          const bool broken = (macPart.flags & PINFO_ERROR) != 0;
          return CheckedReason(checked, broken
                                            ? "the Mac partition, " + Named(macPart) +
                                                  ", overlaps another partition or leaves the disk"
                                            : "the Mac partition, " + Named(macPart) +
                                                  ", and the Windows partition cannot be resized");
        }
        FillRecord(j, disk, mac, part, kind, scan);
      } else if (kind == Kind::Candidate && !(macPart.flags & PINFO_CS_PHYSICAL)) {
        const std::string found = CheckMacVolume(mac);
        if (!found.empty())
          return "the Mac volume, " + Named(macPart) + ", does not check clean: " + found;
      }
      scans.push_back(scan);
      counted = true;
    } else {
      std::fprintf(stderr, "bat type\n");
      if (counted) return "";
      return Named(part) + " is of a kind this program does not work with";
    }
    p = part.next;
  }
  if (counted) return "";
  if (!mac) return "no Mac partition";
  return "no Windows partition after the Mac partition, " + Named(macPart);
}

// Gives each CoreStorage physical volume the label, disk number and handle
// of its logical volume; returns the records to publish, in scan order.
std::vector<DiskRecord> MatchAndCollect(std::vector<ScanRecord>& scans) {
  std::vector<DiskRecord> out;
  for (ScanRecord& s : scans) {
    if (s.logicalVolume) continue;
    if (s.record.flags & DISK_FLAG_CORESTORAGE) {
      for (const ScanRecord& lv : scans) {
        if (!lv.logicalVolume || std::memcmp(lv.volumeGroup, s.volumeGroup, kVolumeGroupSize) != 0)
          continue;
        s.record.lvDiskNumber = lv.diskNumber;
        std::memcpy(s.record.leftLabel, lv.record.leftLabel, sizeof s.record.leftLabel);
        _s_stub_state().handles[s.diskNumber].macVolume = lv.lvHandle;
        break;
      }
    }
    out.push_back(s.record);
  }
  return out;
}

void StartEngine() {
  StubState& st = _s_stub_state();
  ReleaseQuestionHandler();
  if (st.engineInitialised) Engine().done();
  st = StubState{};
  std::printf("initializing engine...\n");
  // The engine keeps its settings in its working folder, named before it
  // starts (the action needs no started engine).
  if (!g_stateFolder.empty()) {
    std::string folder = g_stateFolder;
    Engine().act(0, ACT_WORKING_FOLDER, folder.data(), static_cast<uint32_t>(folder.size() + 1));
  }
  // The engine asks about interrupted operations while it starts: the
  // question callback is in place before it.
  InstallQuestionCallback();
  STUB_INIT_PARAMS init{};
  init.logNameSuffix = kLogSuffix;
  std::snprintf(init.logsDirectory, sizeof init.logsDirectory, "%s", g_logFolder.c_str());
  const uint32_t rc = Engine().init(0, &init);
  // Afterwards the engine's own answers hold again, until an operation
  // installs its handler.
  RemoveQuestionCallback();
  std::printf("initialization done: 0x%08x\n", rc);
  std::fflush(stdout);
  st.engineInitialised = true;
}

}  // namespace

}  // namespace stubdriver

using namespace stubdriver;

void stub_reload() {
  if (!_s_stub_get_queue().IsCurrent()) {
    std::fprintf(stderr, "%s:%d: failed assertion `%s'\n", "helper/stub", 397,
                 "dispatch_get_current_queue() == _s_stub_get_queue()");
    std::abort();
  }
  StartEngine();
  _s_stub_openstep();
  DisksLock().acquire();
  Published().clear();
  StubState& st = _s_stub_state();
  _s_stub_act(ACT_PC_HANDLE, &st.pcHandle, sizeof st.pcHandle);
  // The record holds 128 disk handles; a larger count cannot be walked.
  const uint32_t disks = std::min<uint32_t>(st.pcHandle.diskCount, kPcHandleDisks);
  st.handles.assign(disks, HandleEntry{});
  std::vector<ScanRecord> scans;
  std::vector<StubScannedDisk> seen(disks);
  for (uint32_t j = 0; j < disks; ++j) seen[j].refusal = WalkDisk(j, scans, seen[j]);
  Published() = MatchAndCollect(scans);
  for (StubScannedDisk& d : seen) {
    d.offered = std::any_of(Published().begin(), Published().end(),
                            [&](const DiskRecord& r) { return r.number == d.number; });
    if (d.offered) d.refusal.clear();
  }
  Scanned() = std::move(seen);
  std::printf("disks: %u stdisk: %u\n", disks, static_cast<uint32_t>(scans.size()));
  std::fflush(stdout);
  DisksLock().release();
  _s_stub_act(ACT_FLUSH_LOGS, nullptr, 0);
  g_flushedLogs = true;
}

bool stub_flushed_logs() { return g_flushedLogs; }

void stub_set_log_folder(const std::string& folder) {
  g_logFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

void stub_set_state_folder(const std::string& folder) {
  g_stateFolder = folder.empty() || folder.back() == '/' ? folder : folder + "/";
}
