// SPDX-License-Identifier: GPL-2.0-or-later
// The export of an archive kept in virtual disk containers
// (vdarcsupp_rearrange.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_rearrange.h"

#include <strings.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarcrearrange.h"
#include "engine/api/actblocks_vdrive.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginetexts.h"
#include "engine/stub1/vdarc/vdarcindex.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_backupsel.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"

namespace VD_ArcSupp {

namespace rearrange {

using Request = _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO;
using VD_ArcCore::_VDPartSelect;

constexpr uint32_t kFixedLength = sizeof(Request);
constexpr uint32_t kItemLength = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
// A request has room for at least one item, so the smallest block is the fixed record plus one
// item. The assertion catches any change of either record's layout at build time.
constexpr uint32_t kMinLength = kFixedLength + kItemLength;
static_assert(kMinLength == 4997);
constexpr uint32_t kOperation = 871;
// How an archive's own containers are opened; read-only as well unless
// the new archive goes onto the same partition.
constexpr uint32_t kConnectArchive = 0x8;
// An archive name as the backup takes it: at most 79 characters.
constexpr size_t kNameChars = sizeof(Request::name) - 1;
// The index of a burn is named after the first characters of the name.
constexpr size_t kBurnIndexChars = 8;
constexpr char kIndexExtension[] = ".qfi";
// Burners whose discs are image files in a folder.
constexpr uint32_t kImageBurnerFirst = 101, kImageBurnerLast = 104;
// The hot-processing mode of a burned image.
constexpr uint32_t kBurnHotOptions = 5;
constexpr size_t kImageNameChars = 1023;
// Room after the fixed record: the image name's terminating zero and one
// more byte before the masks.
constexpr size_t kBurnBlockExtra = 2;

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  // The length is bounded by the field, so a field filled to its last byte without a zero is still
  // read within its bounds.
  return std::string(field, strnlen(field, N));
}

// The export name as the backup will take it.
std::string ExportName(const Request* request) {
  // The buffer is one byte longer than the copy and starts zeroed, so a name that uses all 79
  // characters still ends in a zero. The space trimming works on this copy and leaves the request
  // as it was.
  char name[kNameChars + 1] = {};
  std::memcpy(name, request->name, kNameChars);
  EngineTexts::CutStrEndSpaces(name);
  return name;
}

// "." and ".." are refused because they would name a folder that already exists rather than a new
// file or folder.
bool PlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         EnginePaths::IsWin32PathValid(name.c_str(), false);
}

// A burn is judged by its short index name, an export by its full trimmed name. An empty name is a
// bad parameter in both cases, while a name with characters a file cannot have gets its own code.
JRV_STATUS CheckName(const Request* request) {
  if (request->flags & VDRA_BURN) {
    char index[kVDArcPathBytes] = {};
    const size_t n = strnlen(request->name, kBurnIndexChars);
    if (n == 0) return JRV_E_BAD_PARAMETER;
    return VD_ArcSupp_BurnIndexName(request, index, sizeof index) ? JRV_OK : JRV_E_VD_NAME_CHARS;
  }
  const std::string name = ExportName(request);
  if (name.empty()) return JRV_E_BAD_PARAMETER;
  return PlainFileName(name) ? JRV_OK : JRV_E_VD_NAME_CHARS;
}

// The items follow the fixed record directly. The pointer may be used for `itemCount` items only
// after VD_ArcSupp_CheckRearrangeRequest has matched that count against the block length.
const _VIRTUAL_DRIVES_ARCHIVE_ITEM* Items(const Request* request) {
  return reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_ITEM*>(
      reinterpret_cast<const uint8_t*>(request) + kFixedLength);
}

}  // namespace rearrange

// Returns the list's texts, each with its zero, plus one closing zero. The 13 bytes "*.tmp", 0,
// "*.bak", 0, 0 stop the walk at offset 12 and come back as 13 bytes. An unknown id, or a list
// without a complete text, gives an empty string.
std::string VD_ArcSupp_BurnMaskText(uint64_t id) {
  if (id == 0) return {};
  const uint32_t lists = CustomListStore::GetCustomListCount();
  for (uint32_t i = 0; i < lists; ++i) {
    uint64_t listId = 0;
    uint32_t length = 0;
    const auto* data =
        static_cast<const char*>(CustomListStore::GetCustomListAt(i, &listId, &length));
    if (!data || listId != id) continue;
    size_t at = 0;
    while (at < length && data[at] != '\0') {
      const size_t n = strnlen(data + at, length - at);
      // `at` still points behind the last complete text here, so the unfinished tail is left out
      // of the result: "*.tmp", 0, "*.ba" in 10 bytes yields only the first text.
      if (at + n >= length) break;  // a text without its zero ends the walk
      at += n + 1;
    }
    if (at == 0) return {};
    std::string text(data, at);
    text.push_back('\0');
    return text;
  }
  return {};
}

namespace rearrange {

// Both sides on the same partition of the model, or both on none.
bool SamePartition(CPartition* a, CPartition* b) {
  // Disk and partition numbers are compared rather than pointers, so two objects that stand for
  // the same partition count as equal. Two null sides also match, which is the case of two host
  // paths.
  if (!a || !b) return a == b;
  return a->GetDiskNumber() == b->GetDiskNumber() && a->GetPartNumber() == b->GetPartNumber();
}

// Accepts either kind of slash and drops it: "/arc/set1/index" gives "/arc/set1". A path without a
// slash gives an empty folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// One export's working records, released on every path.
struct Run {
  CStubMan* man = nullptr;
  VD_Arc::VDArcListItem* item = nullptr;
  Request* request = nullptr;
  uint32_t length = 0;
  CLogFile* log = nullptr;
  CPartition* arcPart = nullptr;
  // `locators`, `disks` and `connectedBefore` run in parallel: index i means the same container in
  // all of them. Connect and Disconnect depend on that order.
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  // Borrowed pointers that VD_ArcSupp_ConnectVHDs fills in; Run does not delete them.
  std::vector<CDisk*> disks;
  std::vector<bool> connectedBefore;
  std::vector<uint8_t> drives;  // the _VIRTUAL_DRIVES_INFO of the connection
  PtrsList<_VDPartSelect> selection;
  JRV_STATUS status = JRV_OK;

  bool burn() const { return (request->flags & VDRA_BURN) != 0; }
  _STUB_FILE_INFO& indexFile() const { return item->selector.file; }
  _VIRTUAL_DRIVES_INFO* drivesInfo() {
    return reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(drives.data());
  }
  ~Run() {
    // The connection block holds the archive password, so it is wiped before the vector frees it.
    // explicit_bzero is used because a plain memset on memory about to be freed may be optimised
    // away.
    if (!drives.empty()) explicit_bzero(drivesInfo()->password, sizeof drivesInfo()->password);
  }
};

// Step 1: the index file's record in its volume's form, and its partition.
JRV_STATUS FindArchivePart(Run& run) {
  _STUB_FILE_INFO& file = run.indexFile();
  // The path is terminated before the manager reads it as a string.
  file.path[sizeof file.path - 1] = '\0';
  run.man->SFI_CheckPath(&file);
  uint32_t error = JRV_OK;
  run.arcPart = run.man->SFI_GetOmvlPart(&file, &error);
  // Having no partition is normal for a host path; for any other kind it is an error, reported
  // with a partition code if the look-up gave none.
  if (!run.arcPart && file.kind != SFI_HOST_PATH)
    return error != JRV_OK ? error : JRV_E_BAD_PARTITION_ID;
  return JRV_OK;
}

// The partition of the target location (null for a host path or none).
CPartition* TargetPart(Run& run, _STUB_FILE_INFO* copy, uint32_t* error) {
  // Works on a copy, so resolving the location does not alter the request, which later steps read
  // again.
  std::memcpy(copy, &run.request->target, sizeof *copy);
  copy->path[sizeof copy->path - 1] = '\0';
  return run.man->SFI_GetOmvlPart(copy, error);
}

// An export makes a new archive: never one over an archive that is there,
// and never in the exported archive's own folder, whose files the backup
// would replace.
JRV_STATUS CheckNewArchivePlace(Run& run) {
  _STUB_FILE_INFO target{};
  // This call works on the request's own target, unlike TargetPart, so its effect is still there
  // when Connect and Export use the target.
  run.man->SFI_CheckPath(&run.request->target);
  uint32_t error = JRV_OK;
  CPartition* part = TargetPart(run, &target, &error);
  if (!part && target.kind != SFI_HOST_PATH)
    return error != JRV_OK ? error : JRV_E_BAD_PARTITION_ID;
  const std::string name = ExportName(run.request);
  char folder[kVDArcPathBytes] = {};
  std::snprintf(folder, sizeof folder, "%s", target.path);
  char index[kVDArcPathBytes] = {};
  std::memcpy(index, folder, sizeof folder);
  // Both buffers start as the target path. The first becomes the new archive's folder, compared
  // with the exported archive's folder below; the second becomes the index file path that is
  // probed for an existing archive.
  JRV_STATUS rc = VD_ArcSupp_FormatPath(folder, name.c_str(), true, kVDArcIndexFile, 0, 0);
  if (rc == JRV_OK) rc = VD_ArcSupp_FormatPath(index, name.c_str(), false, kVDArcIndexFile, 0, 0);
  if (rc != JRV_OK) return rc;
  // Credentials matter only for a host path; a location on a partition of the model is read
  // without them.
  const _NetCredentials* credentials = part ? nullptr : &target.credentials;
  VD_Arc::VDArc* existing = nullptr;
  // The index is read only as a probe. Success means an archive is there and is the refusal case,
  // so a failing code is the normal outcome and is not passed on. The record read is freed either
  // way.
  rc = VD_Arc::VD_Arc_ReadUpdateVDArc(run.man, &existing, part, index, credentials, false, nullptr);
  std::free(existing);
  if (rc == JRV_OK) {
    LogPrint(run.log, "!!!Error: An archive already exists at '%s'\n", index);
    return JRV_E_TARGET_EXISTS;
  }
  const std::string own = FolderOf(FieldText(run.indexFile().path));
  // Both tests are needed, because the same path on another partition is a different folder.
  if (SamePartition(part, run.arcPart) && own == folder) {
    LogPrint(run.log, "!!!Error: The new archive would lie in the folder of the exported one\n");
    return JRV_E_TARGET_EXISTS;
  }
  return JRV_OK;
}

// Step 3: one locator per container of the archive's own disks.
JRV_STATUS MakeLocators(Run& run) {
  _STUB_FILE_INFO& file = run.indexFile();
  const _NetCredentials* credentials = run.arcPart ? nullptr : &file.credentials;
  JRV_STATUS rc = VD_Arc::VD_Arc_GetVDArcDriveLocators(run.item->arc, run.arcPart, file.path, false,
                                                       &run.locators, credentials, nullptr);
  if (rc != JRV_OK) return rc;
  // Without a container there would be nothing to connect, so an archive without any is refused
  // before the arrays are sized.
  const uint32_t n = run.locators.getCount();
  if (n == 0) return JRV_E_INVALID_ARCHIVE;
  try {
    // All three are sized from the same count, so later loops can index them together. The sized
    // `disks` also tells Disconnect that this step was reached.
    run.disks.assign(n, nullptr);
    run.connectedBefore.assign(n, false);
    run.drives.assign(VirtualDrivesBlockLength(n), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

// Step 4: the containers as disks of the model.
JRV_STATUS Connect(Run& run) {
  _VIRTUAL_DRIVES_INFO* drives = run.drivesInfo();
  const uint32_t n = static_cast<uint32_t>(run.disks.size());
  _STUB_FILE_INFO target{};
  uint32_t error = JRV_OK;
  CPartition* targetPart = TargetPart(run, &target, &error);
  // A target that is a host path has no partition, so it never counts as the same place and the
  // containers are opened read-only.
  const bool samePlace = targetPart && run.arcPart && SamePartition(targetPart, run.arcPart);
  drives->flags = kConnectArchive | (samePlace ? 0u : uint32_t{VDF_READONLY});
  const char* password = run.item->selector.password;
  // The copy is bounded by the password limit, and the block was zeroed by MakeLocators. ~Run
  // wipes it again.
  std::memcpy(drives->password, password, strnlen(password, kVDArcPasswordChars));
  drives->count = n;
  uint32_t i = 0;
  for (auto it = run.locators.begin(); it.isValid() && i < n; it++, ++i) {
    std::memcpy(VirtualDrivesLocator(drives, i), it.get(), sizeof(_VIRTUAL_DRIVE_LOCATOR));
    // Must be asked before the connection below; afterwards every connected container would answer
    // yes and Disconnect could not tell which ones were in use before.
    run.connectedBefore[i] = run.man->IsDriveConnected(it.get());
  }
  return VD_ArcSupp_ConnectVHDs(run.man, drives, run.disks.data(), n, run.log, false, true);
}

// Step 5: the requested items as partitions of the connected disks.
JRV_STATUS Select(Run& run) {
  PtrsList<CDisk> disks;
  // The list only borrows the disks. Without this it would delete them when it goes out of scope,
  // while `run.disks` still points to them.
  disks.setNoDelete(true);
  for (CDisk* disk : run.disks) disks.addToTail(disk);
  JRV_STATUS rc = VD_ArcSupp_CreateArcPartSelectList(Items(run.request), run.request->itemCount,
                                                     run.item->arc, &run.selection, &disks,
                                                     VD_Arc::VDVolumeMembers::FirstOnly);
  // An empty selection is turned into an error here, so neither Burn nor Export starts with
  // nothing to save.
  if (rc == JRV_OK && run.selection.isEmpty()) {
    LogPrint(run.log, "!!!Error: No parts are selected for export\n");
    rc = JRV_E_VD_NOTHING_SELECTED;
  } else if (rc == JRV_OK) {
    LogPrint(run.log, "Total parts to export : %u\n", run.selection.getCount());
  }
  return rc;
}

// The partitions of archive disk `disk` when every one of them is
// selected and the container disk may be saved whole; empty otherwise.
std::vector<CPartition*> WholeDiskParts(Run& run, VD_Arc::_VDArcDisk* disk, CDisk** container) {
  // A single partition without a selection entry, or an entry without a partition, makes the whole
  // result empty. With partitions 0 to 2 on the disk and only 0 and 1 selected, the disk is not
  // saved whole.
  std::vector<CPartition*> parts;
  for (uint32_t p = 0;; ++p) {
    JRV_STATUS error = JRV_OK;
    VD_Arc::_VDArcPart* record =
        VD_Arc::VD_Arc_GetVDArcPart(disk, p, &error, VD_Arc::VDRecords::Present);
    if (!record) break;
    // The entry is looked up by its archive record, with no partition given, because the walk is
    // over the archive's records and the partition is what is wanted.
    _VDPartSelect* entry = VD_ArcSupp_GetPartSelect(&run.selection, nullptr, record);
    if (!entry || !entry->part) return {};
    parts.push_back(entry->part);
  }
  if (parts.empty()) return {};
  *container = parts.front()->GetDisk();
  // `container` may be set although the result is empty, so the caller must test the result first.
  if (!*container || !(*container)->IsActionEnable(CDisk::DISK_ACTION_VC_REARRANGE)) return {};
  return parts;
}

// Step 6.3: every archive disk chosen whole, saved as one image.
JRV_STATUS BurnWholeDisks(Run& run, uint32_t* image, const std::string& masks) {
  const char* text = masks.empty() ? nullptr : masks.data();
  const auto textLength = static_cast<uint32_t>(masks.size());
  for (uint32_t d = 0;; ++d) {
    JRV_STATUS error = JRV_OK;
    VD_Arc::_VDArcDisk* disk =
        VD_Arc::VD_Arc_GetVDArcDisk(run.item->arc, d, &error, VD_Arc::VDRecords::Present);
    if (!disk) return JRV_OK;
    CDisk* container = nullptr;
    const std::vector<CPartition*> parts = WholeDiskParts(run, disk, &container);
    // A disk not chosen whole stays in the selection, and BurnPartitions handles its partitions
    // afterwards.
    if (parts.empty()) continue;
    PartSelectChoice remove;
    remove.add = false;
    // The disk's partitions leave the selection before the disk is burned; otherwise
    // BurnPartitions would save them a second time as images of their own.
    for (CPartition* part : parts)
      if (JRV_STATUS rc = VD_ArcSupp_AddRemovePartSelectInternal(&run.selection, part, remove))
        return rc;
    const JRV_STATUS rc =
        VD_ArcSupp_ExportBurnItem(run.man, run.request, *image, container, text, textLength);
    if (rc != JRV_OK) {
      LogPrint(run.log, "\n!!!Error: Burn disk %u ... Failed (Result = 0x%x)\n",
               container->GetDiskNumber(), rc);
      return rc;
    }
    // The number moves on only after a success and is shared with BurnPartitions. Two whole disks
    // and one single partition become IMG0.QBF, IMG1.QBF and IMG2.QBF.
    ++*image;
    LogPrint(run.log, "Burn disk %u ... Ok\n", container->GetDiskNumber());
  }
}

// Step 6.4: the partitions left in the selection, one image each.
JRV_STATUS BurnPartitions(Run& run, uint32_t* image, const std::string& masks) {
  const char* text = masks.empty() ? nullptr : masks.data();
  const auto textLength = static_cast<uint32_t>(masks.size());
  for (auto it = run.selection.begin(); it.isValid(); it++) {
    // An entry without a partition cannot be burned, and the run stops rather than leave it out
    // unnoticed.
    CPartition* part = it->part;
    if (!part) return JRV_E_INTERNAL;
    const JRV_STATUS rc =
        VD_ArcSupp_ExportBurnItem(run.man, run.request, *image, part, text, textLength);
    if (rc != JRV_OK) {
      LogPrint(run.log, "\n!!!Error: Burn partition %u of disk %u ... Failed (Result = 0x%x)\n",
               part->GetPartNumber(), part->GetDiskNumber(), rc);
      return rc;
    }
    ++*image;
    LogPrint(run.log, "Burn partition %u of disk %u ... Ok\n", part->GetPartNumber(),
             part->GetDiskNumber());
  }
  return JRV_OK;
}

JRV_STATUS Burn(Run& run) {
  uint32_t image = 0;
  // This setting is static, not part of the run, so it must be back at 0 on every way out. That is
  // why the allocation failure below is caught and turned into a code instead of leaving the
  // function.
  CStubMan::SetArcBackupQbfComplex(1);
  std::string masks;
  JRV_STATUS rc = JRV_OK;
  try {
    masks = VD_ArcSupp_BurnMaskText(run.request->excludeListId);
  } catch (const std::bad_alloc&) {
    rc = JRV_E_NO_MEMORY;
  }
  if (rc == JRV_OK) rc = BurnWholeDisks(run, &image, masks);
  if (rc == JRV_OK) rc = BurnPartitions(run, &image, masks);
  CStubMan::SetArcBackupQbfComplex(0);
  return rc;
}

// Step 7: the selection as the request of a full backup.
JRV_STATUS Export(Run& run) {
  const uint32_t k = run.selection.getCount();
  // The request is one block: the fixed record followed directly by `k` items. It starts zeroed,
  // so fields not set below stay 0.
  const size_t length =
      sizeof(_BACKUP_TO_VIRTUAL_DRIVES_INFO) + size_t{k} * sizeof(_BACKUP_TO_VIRTUAL_DRIVES_ITEM);
  std::vector<uint8_t> block;
  try {
    block.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* backup = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_INFO*>(block.data());
  const Request& r = *run.request;
  _VD_BACKUP_TARGET& target = backup->target;
  target.flags = static_cast<uint8_t>(VD_RAW_PROCESS | ((r.flags & VDRA_PIN) ? VDB_PIN : 0) |
                                      ((r.flags & VDRA_METADATA_ONLY) ? VDB_METADATA_ONLY : 0));
  target.priority = r.priority;
  std::memcpy(&target.folder, &r.target, sizeof target.folder);
  // The name goes in as the caller gave it, cut at 79 characters; the trimmed form from ExportName
  // serves the checks only.
  std::memcpy(target.name, r.name, strnlen(r.name, kNameChars));
  // One byte less than the label is copied, so the last byte stays zero and ends a comment that
  // fills the field.
  std::memcpy(target.label, r.comment, sizeof target.label - 1);
  // The container settings are copied as raw bytes over the tail of the target record, from
  // `containerKind` to its end. The assertion stops the build if one of the two records changes
  // size without the other.
  static_assert(sizeof r.containers ==
                sizeof(_VD_BACKUP_TARGET) - offsetof(_VD_BACKUP_TARGET, containerKind));
  std::memcpy(reinterpret_cast<uint8_t*>(&target) + offsetof(_VD_BACKUP_TARGET, containerKind),
              &r.containers, sizeof r.containers);
  backup->excludeListId = uint64_t{r.excludeListId};
  backup->itemCount = k;
  auto* items = reinterpret_cast<_BACKUP_TO_VIRTUAL_DRIVES_ITEM*>(backup + 1);
  uint32_t i = 0;
  // The order of the selection is kept, and each item carries its own exclude and mask lists
  // beside the list for the whole backup set above.
  for (auto it = run.selection.begin(); it.isValid() && i < k; it++, ++i) {
    const _VDPartSelect& entry = *it;
    items[i].handle = HandleOf(entry.part);
    items[i].flags = (entry.flags & VD_ArcCore::VDPS_FILES) ? VD_ITEM_FILE_LEVEL : 0;
    items[i].excludeListId = entry.exclude_list;
    items[i].fileMaskListId = entry.file_mask_list;
  }
  const JRV_STATUS rc = run.man->VD_Backup(block.data(), static_cast<uint32_t>(length), nullptr,
                                           run.log, false, false, nullptr);
  // The block carried the containers' password.
  explicit_bzero(block.data(), block.size());
  return rc;
}

// Step 8: every container this export connected leaves the model, also
// one whose disk the model no longer knows by its old object.
void Disconnect(Run& run) {
  // No disks means MakeLocators did not get as far as sizing the arrays, so nothing can have been
  // connected by this run.
  if (run.disks.empty()) return;
  run.man->DisconnectVHDs(run.disks.data(), static_cast<uint32_t>(run.disks.size()));
  uint32_t i = 0;
  for (auto it = run.locators.begin(); it.isValid() && i < run.connectedBefore.size(); it++, ++i) {
    // The second pass goes by locator instead of disk object. It leaves alone containers that were
    // connected before the export and those the first pass has already removed.
    if (run.connectedBefore[i] || !run.man->IsDriveConnected(it.get())) continue;
    _VIRTUAL_DRIVE_REMOVE_INFO info{};
    std::memcpy(&info.locator, it.get(), sizeof info.locator);
    run.man->DisconnectVHD(&info, nullptr, nullptr, false);
  }
}

}  // namespace rearrange

JRV_STATUS VD_ArcSupp_CheckRearrangeRequest(const _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request,
                                            uint32_t length) {
  using namespace rearrange;
  if (!request) return JRV_E_BAD_PARAMETER;
  // The minimum length is tested first, because `itemCount` may be read only when the fixed record
  // is really there. The sum that follows is done in 64 bits, so a huge count cannot wrap round to
  // a small length and pass.
  if (length < kMinLength) return JRV_E_PARAM_TOO_SMALL;
  // Every item counted lies inside the block.
  if (uint64_t{kFixedLength} + uint64_t{kItemLength} * request->itemCount > length)
    return JRV_E_PARAM_TOO_SMALL;
  return CheckName(request);
}

// Cuts the name to eight characters, adds the extension and turns it all into capitals:
// "Holiday2024" becomes "HOLIDAY2.QFI". The characters are checked before the extension is added,
// so an empty stem or one of dots alone cannot hide behind it.
bool VD_ArcSupp_BurnIndexName(const _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request, char* out,
                              uint32_t outSize) {
  using namespace rearrange;
  if (!request || !out || outSize == 0) return false;
  const std::string stem(request->name, strnlen(request->name, kBurnIndexChars));
  if (!PlainFileName(stem)) return false;
  const std::string name = stem + kIndexExtension;
  // Equality fails as well, because the terminating zero needs a byte too.
  if (name.size() >= outSize) return false;
  std::memcpy(out, name.c_str(), name.size() + 1);
  EngineTexts::UpCaseStr(out);
  return true;
}

JRV_STATUS VD_ArcSupp_ExportBurnItem(CStubMan* man,
                                     const _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request,
                                     uint32_t image, CBaseObj* object, const char* masks,
                                     uint32_t masksLength) {
  using namespace rearrange;
  if (!man || !request || !object) return JRV_E_BAD_PARAMETER;
  // A length without masks is dropped, so the size sum and the copy below agree.
  if (!masks) masksLength = 0;
  char index[kVDArcPathBytes] = {};
  if (!VD_ArcSupp_BurnIndexName(request, index, sizeof index)) return JRV_E_VD_NAME_CHARS;
  char imageName[kImageNameChars + 1] = {};
  std::snprintf(imageName, sizeof imageName, "IMG%u.QBF", image);
  const size_t nameLength = std::strlen(imageName);
  // Layout after the fixed record: name, its zero, a spare byte, masks. For "IMG0.QBF" and 13
  // bytes of masks that is 2 + 8 + 13 = 23 bytes, with the masks starting 10 bytes behind the
  // record.
  const size_t total = sizeof(_BACKUP_INFO) + kBurnBlockExtra + nameLength + masksLength;
  std::vector<uint8_t> block;
  try {
    block.assign(total, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* info = reinterpret_cast<_BACKUP_INFO*>(block.data());
  info->length = static_cast<uint32_t>(total);
  info->sourceHandle = HandleOf(object);
  info->flags = BACKUP_BURN;
  // Only the entire-disc bit is taken from the request; other bits there are masked out, while the
  // other two options are set for every image.
  info->options = static_cast<uint8_t>((request->burn.options & VDRA_BURN_ENTIRE_DISC) |
                                       BACKUP_OPT_VSS | BACKUP_OPT_INDEX_FILE);
  info->priority = request->priority;
  std::memcpy(info->password, request->burn.password,
              strnlen(request->burn.password, kVDArcPasswordChars));
  std::memcpy(info->label, request->comment, strnlen(request->comment, sizeof info->label - 1));
  // The burner number also decides whether a folder is passed: only 101 to 104 with a target of
  // kind 0 fill `isoFolder`. For other burners the field stays zero.
  const uint32_t burner = request->burn.burner;
  info->burner = burner;
  info->burnSpeed = uint32_t{request->burn.burnSpeed};
  if (burner >= kImageBurnerFirst && burner <= kImageBurnerLast && request->target.kind == 0)
    std::memcpy(info->isoFolder, request->target.path,
                strnlen(request->target.path, sizeof info->isoFolder - 1));
  info->hotOptions = kBurnHotOptions;
  if (masksLength) {
    // The offset counts from the start of the block, not from the end of the fixed record. Without
    // masks both fields stay 0.
    info->excludeOffset = static_cast<uint32_t>(total - masksLength);
    info->excludeLength = masksLength;
    std::memcpy(block.data() + total - masksLength, masks, masksLength);
  }
  std::memcpy(info->indexFile.path, index, std::strlen(index) + 1);
  std::memcpy(block.data() + sizeof(_BACKUP_INFO), imageName, nameLength + 1);
  const JRV_STATUS rc = man->ArcBackup(block.data(), static_cast<uint32_t>(total), nullptr);
  // The block holds the burn password and is wiped whether or not the backup succeeded.
  explicit_bzero(block.data(), block.size());
  return rc;
}

JRV_STATUS VD_ArcSupp_RearrangeVDArc(CStubMan* man, VD_Arc::VDArcListItem* item,
                                     _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO* request,
                                     uint32_t length, CLogFile* log, bool progress) {
  using namespace rearrange;
  if (!man || !item || !item->arc) return JRV_E_BAD_PARAMETER;
  // Everything after this reads the request's name and items without checking lengths again, so
  // this test has to come first.
  if (JRV_STATUS rc = VD_ArcSupp_CheckRearrangeRequest(request, length)) return rc;
  Run run;
  run.man = man;
  run.item = item;
  run.request = request;
  run.length = length;
  run.log = log;
  // From here on each step runs only while the status is still JRV_OK, and no step returns early,
  // so the clean-up at the end is reached after a failure as well.
  run.status = FindArchivePart(run);
  bool created = false, enabled = false, forced = false;
  _PROGRESS_OPERATION_LIST* list = nullptr;
  // Kept in a variable because the status changes later: the closing call must be made exactly
  // when the opening one was, even if a step in between failed.
  const bool bracket = run.status == JRV_OK && progress;
  if (bracket) man->OpenCloseProgress(true, &created, &enabled, &forced, &list, 0, kOperation);
  // A burn creates no archive folder at the target, so the place check applies to exports only.
  if (run.status == JRV_OK && !run.burn()) run.status = CheckNewArchivePlace(run);
  if (run.status == JRV_OK) run.status = MakeLocators(run);
  if (run.status == JRV_OK) run.status = Connect(run);
  if (run.status == JRV_OK) run.status = Select(run);
  if (run.status == JRV_OK) run.status = run.burn() ? Burn(run) : Export(run);
  // The selection's entries refer to partitions of the connected container disks, so they are
  // dropped before those disks leave the model.
  run.selection.clear();
  // Runs after a failure too, since Connect may have connected some containers before it failed.
  Disconnect(run);
  if (bracket)
    man->OpenCloseProgress(false, &created, &enabled, &forced, &list, run.status, kOperation);
  return run.status;
}

}  // namespace VD_ArcSupp
