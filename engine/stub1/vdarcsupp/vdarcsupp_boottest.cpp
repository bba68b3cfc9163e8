// SPDX-License-Identifier: GPL-2.0-or-later
// The boot test of an archive kept in virtual disk containers
// (vdarcsupp_boottest.h): the archive's containers connected read-only to
// find its Windows partition and the partitions it needs, the test drives
// made and adapted, and the configuration written.
#include "engine/stub1/vdarcsupp/vdarcsupp_boottest.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/actblocks_p2vdb.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_vdarcinfo.h"
#include "engine/api/actblocks_vdarcrearrange.h"
#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/boot/winversion.h"
#include "engine/boot/zvrfiles.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcsupp_info.h"
#include "engine/stub1/vdarc/vdarcsupp_partselect.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivedb.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_rearrange.h"
#include "engine/stub1/vdrive/parentpolicy.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/mirel.h"

namespace VD_ArcSupp {

namespace boottest {

using VD_Arc::VDArc;
using VD_Arc::VDArcListItem;
using VD_ArcCore::_VDPartSelect;

// The same code opens the progress in Work and closes it in VD_ArcSupp_CreateVDArcBootTest, so the
// two calls name one operation.
constexpr uint32_t kOperation = Code(ActCode::createVirtualDrivesArchiveBootTest);
// The archive's own containers are only read; the test drives are opened
// as a new archive's are.
constexpr uint32_t kConnectArchive = 0x8 | VDF_READONLY;
constexpr uint32_t kConnectTestDrives = 0x8;
constexpr uint32_t kMessageNoWindows = 744;
// CopySettings and ExportTestDrives both put this value, as a little-endian word, at the start of
// the label field when the container type is VHDX.
constexpr uint32_t kVhdxBlockMiB = 1;
constexpr char kActionListExtension[] = ".xml";
// Room after the folder text of a configuration request.
constexpr size_t kConfigHead =
    offsetof(_VIRTUAL_MACHINE_CREATE_CONFIG, folder) + offsetof(_STUB_FILE_INFO, path) + 1;
// WriteConfig places the machine description by this offset, right behind the folder text and its
// terminator. A change in either structure's layout stops the build here instead of shifting the
// description.
static_assert(kConfigHead == 186);

// One Run carries the state of a whole boot test; the steps fill it in order and read what earlier
// ones left. The manager, item, action list and log belong to the caller. item and item->arc must
// not be null, since the accessors below dereference them without a test.
struct Run {
  CStubMan* man = nullptr;
  VDArcListItem* item = nullptr;
  uint32_t hypervisorType = 0;
  const char* actionList = nullptr;
  CLogFile* log = nullptr;

  // FindArchivePart refuses an archive inside a partition, so this is null in the steps that
  // follow and credentials() then gives the selector's.
  CPartition* arcPart = nullptr;
  VDBootTestWords words;
  // Stays 0 when the archive information could not be read.
  uint32_t windowsWord = 0;
  std::string testFolder;

  // These three flags and the list are filled when the progress is opened and handed back
  // unchanged when it is closed.
  bool createdStatistic = false, enabledWrite = false, forcedPhysical = false;
  _PROGRESS_OPERATION_LIST* progressList = nullptr;

  // The archive's containers while they are connected.
  std::vector<CDisk*> arcDisks;
  // The list holds the entries that needed, windows and boot point to, so it must outlive them.
  // The partitions inside the entries belong to the connected disks: once ReadArchive has
  // disconnected those, later steps use the disk_index and part_index numbers alone.
  PtrsList<_VDPartSelect> selection;
  std::vector<_VDPartSelect*> needed;  // not owned
  _VDPartSelect* windows = nullptr;
  _VDPartSelect* boot = nullptr;
  bool reversed = false;
  bool uefi = false;
  // Kept in the order the disk query gives, without the reversal that Place applies to paths and
  // sizes.
  std::vector<uint32_t> diskIndices;

  // paths and sizes are both filled through Place, so the two lists are turned round together and
  // equal positions describe one drive.
  std::vector<std::string> paths;  // the test drives, in machine order
  std::vector<uint64_t> sizes;     // their archived disks' sizes, in sectors
  std::vector<uint8_t> machine;
  _VIRTUAL_MACHINE_VM_ADJUST_INFO adjust{};

  JRV_STATUS status = JRV_OK;

  VDArc* arc() const { return item->arc; }
  // This is a reference into the item, so a change made through it changes the caller's selector.
  _STUB_FILE_INFO& indexFile() const { return item->selector.file; }
  const _NetCredentials* credentials() const {
    return arcPart ? nullptr : &item->selector.file.credentials;
  }
  uint32_t arcType() const { return item->arc->containerType; }
  const char* password() const { return item->selector.password; }

  // At the head in reversed order, else at the tail.
  template <class T>
  void Place(std::vector<T>* list, T value) const {
    // With reversed set, adding A, B and C gives C, B, A. The flag must be final before the first
    // value is placed; NeededPartitions sets it ahead of NeededDisks.
    if (reversed)
      list->insert(list->begin(), std::move(value));
    else
      list->push_back(std::move(value));
  }
};

// The text is copied without a terminator, so the block must arrive zero-filled, as both callers
// make it. Both also wipe the field once the drives are connected.
void PutPassword(const Run& run, _VIRTUAL_DRIVES_INFO* drives) {
  const char* password = run.password();
  const size_t n = strnlen(password, kVDArcPasswordChars);
  if (n) std::memcpy(drives->password, password, n);
}

// Step 1: the archive must lie on a host path, so that the test folder,
// its drives and its configuration are host files as well.
JRV_STATUS FindArchivePart(Run& run) {
  _STUB_FILE_INFO& file = run.indexFile();
  // The path is closed at its last byte before it is handed on as text, whatever the item held
  // there.
  file.path[sizeof file.path - 1] = '\0';
  run.man->SFI_CheckPath(&file);
  uint32_t error = JRV_OK;
  // A null partition is the wanted result for a host path. For another kind of path it means the
  // place was not found; a general code stands in when the lookup gave none.
  run.arcPart = run.man->SFI_GetOmvlPart(&file, &error);
  if (!run.arcPart && file.kind != SFI_HOST_PATH)
    return error != JRV_OK ? error : JRV_E_BAD_PARTITION_ID;
  if (run.arcPart) {
    LogPrint(run.log, "\n!!!Error: Can't create boot test by omvl path.\n");
    return JRV_E_INCOMPATIBLE_DATA;
  }
  return JRV_OK;
}

// Step 2.
JRV_STATUS HypervisorWords(Run& run) {
  // The words for target, version and configuration format are fetched early, so an unknown
  // hypervisor type ends the run before anything is connected or written.
  if (VD_ArcSupp_BootTestWords(run.hypervisorType, &run.words)) return JRV_OK;
  LogPrint(run.log, "\n!!!Error: Invalid hypervisor type - %u.\n", run.hypervisorType);
  return JRV_E_VD_VENDOR_INVALID;
}

// Step 3: the best Windows of the archive; a failed query decides nothing.
JRV_STATUS WindowsWord(Run& run) {
  // The record is taken from the heap without exceptions, so a lack of memory shows as null and
  // becomes a status code.
  std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> info(new (std::nothrow)
                                                             _GET_VIRTUAL_DRIVES_ARCHIVE_INFO());
  if (!info) return JRV_E_NO_MEMORY;
  const JRV_STATUS rc =
      VD_ArcSupp_GetArcInfo(run.man, run.item, info.get(), nullptr, nullptr, nullptr, nullptr);
  if (rc == JRV_OK) run.windowsWord = info->windowsWord;
  // The record carried the archive's password.
  explicit_bzero(info.get(), sizeof *info);
  if (rc != JRV_OK) return JRV_OK;
  // Two things are required: the mark that a probe was made and a type other than zero. A probe
  // that found no Windows ends the run here with a message.
  if (!(run.windowsWord & kWinProbed) || (run.windowsWord & kWinTypeMask) == 0) {
    const char* text = getMessage(kMessageNoWindows);
    LogPrint(run.log, "!!!Error: %s\n", text ? text : "");
    return JRV_E_VD_ARC_NOT_VALID;
  }
  return JRV_OK;
}

// Step 4: the folder "BootTest" beside the index file.
JRV_STATUS TestFolder(Run& run) {
  const std::string index(run.indexFile().path, strnlen(run.indexFile().path, kVDArcPathBytes));
  const size_t slash = index.find_last_of("/\\");
  // The separator is kept with the folder: index "/b/N/N.qfi" gives "/b/N/", to which the test
  // folder's name is added.
  std::string folder = slash == std::string::npos ? std::string() : index.substr(0, slash + 1);
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += "/";
  run.testFolder = folder + kVDBootTestName;
  // Text shorter than the path buffer leaves room for the terminator; CreateTestDrives relies on
  // this when it copies the folder into a buffer of that size.
  if (run.testFolder.size() >= kVDArcPathBytes) return JRV_E_BAD_PARAMETER;
  // What an earlier boot test left is cleared, so the new drives and configuration start in an
  // empty place.
  VD_ArcSupp_RemoveBootTestFolder(run.testFolder);
  return JRV_OK;
}

// Step 6: every container of the archive as a read-only disk.
JRV_STATUS ConnectArchive(Run& run) {
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  JRV_STATUS rc = VD_Arc::VD_Arc_GetVDArcDriveLocators(run.arc(), run.arcPart, run.indexFile().path,
                                                       true, &locators, run.credentials(), nullptr);
  if (rc != JRV_OK) return rc;
  const uint32_t n = VD_Arc::VD_Arc_GetVDArcDisksNumber(run.arc());
  // An archive without disks, or with fewer locators than disks, is refused; the copy loop below
  // stops at n even when there are more.
  if (n == 0 || locators.getCount() < n) return JRV_E_INVALID_ARCHIVE;
  std::vector<uint8_t> block;
  try {
    // The list gets its full length before the connection is tried. ReadArchive disconnects
    // whenever it is not empty, so drives connected ahead of a failure are let go too.
    run.arcDisks.assign(n, nullptr);
    block.assign(VirtualDrivesBlockLength(n + 1), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  drives->flags = kConnectArchive;
  drives->count = n;
  PutPassword(run, drives);
  uint32_t i = 0;
  for (auto it = locators.begin(); it.isValid() && i < n; it++, ++i)
    std::memcpy(VirtualDrivesLocator(drives, i), it.get(), sizeof(_VIRTUAL_DRIVE_LOCATOR));
  rc = VD_ArcSupp_ConnectVHDs(run.man, drives, run.arcDisks.data(), n, run.log, true, true);
  // The password is wiped whether the connection succeeded or not.
  explicit_bzero(drives->password, sizeof drives->password);
  return rc;
}

// Steps 7 and 8: the archive's partitions, and the one that holds the
// Windows system the archive information named.
JRV_STATUS FindWindows(Run& run, PtrsList<CDisk>* disks) {
  // Positions without a disk are passed over; the list merely borrows the others.
  for (CDisk* disk : run.arcDisks)
    if (disk) disks->addToTail(disk);
  JRV_STATUS rc = VD_ArcSupp_CreateArcPartSelectList(nullptr, 0, run.arc(), &run.selection, disks,
                                                     VD_Arc::VDVolumeMembers::FirstOnly);
  if (rc != JRV_OK) return rc;
  // The search ends at the first match, and entries without a partition are skipped.
  for (auto it = run.selection.begin(); it.isValid() && !run.windows; it++) {
    CPartition* part = it->part;
    if (!part) continue;
    NTSearcher searcher(0);
    searcher.SearchForNTs(part, NtSearchOptions{.versionTest = true, .skipAccessCheck = true});
    _NT_SEARCH_ITEM* found = nullptr;
    // The whole word is compared, not just the Windows type. When the archive holds two systems,
    // the one that the archive information described is picked and the other passed over.
    if (searcher.HasNTRoot(part, &found) && found && found->WinFlags == run.windowsWord)
      run.windows = it.get();
  }
  if (!run.windows) {
    LogPrint(run.log, "!!!Error: Can not found windows partition inside archive.\n");
    return JRV_E_VD_ARC_NOT_VALID;
  }
  return JRV_OK;
}

// Entries are matched by disk number and start sector, not by pointer. Null means that the
// partition is not among the archive's selected ones. part itself must not be null.
_VDPartSelect* SelectionOf(Run& run, CPartition* part) {
  for (auto it = run.selection.begin(); it.isValid(); it++)
    if (it->part && it->part->GetDiskNumber() == part->GetDiskNumber() &&
        it->part->GetStart() == part->GetStart())
      return it.get();
  return nullptr;
}

// Step 9: the partitions the Windows partition needs, then itself; step
// 10: the disks' order and the firmware.
JRV_STATUS NeededPartitions(Run& run, PtrsList<CDisk>* disks) {
  CPartition* windows = run.windows->part;
  LogPrint(run.log, "Found windows partition inside archive on partition %u of disk %u.\n",
           windows->GetPartNumber(), windows->GetDiskNumber());
  // The array ends at the first zero handle and is freed with deps; a null array simply means no
  // dependences.
  std::unique_ptr<_PART_DEPENDENCES_ITEM[]> deps(windows->GetDependences(disks));
  for (size_t i = 0; deps && uint64_t{deps[i].handle} != 0; ++i) {
    // A handle that does not lead to a partition gives null here and is skipped.
    auto* part = dynamic_cast<CPartition*>(ObjectFromHandle(deps[i].handle));
    if (!part) continue;
    _VDPartSelect* entry = SelectionOf(run, part);
    // A dependence outside the selection cannot be taken into the test machine, so it is left out
    // without an error.
    if (!entry) continue;
    run.needed.push_back(entry);
    // Boot and EFI partitions are treated alike. If several are listed, the last one becomes
    // run.boot.
    if (deps[i].kind == PARTDEP_BOOT || deps[i].kind == PARTDEP_EFI) {
      run.boot = entry;
      LogPrint(run.log, "Found bootable partition inside archive on partition %u of disk %u.\n",
               part->GetPartNumber(), part->GetDiskNumber());
    }
  }
  run.needed.push_back(run.windows);
  CPartition* boot = run.boot ? run.boot->part : nullptr;
  // The boot disk should come first in the machine. With Windows on disk 0 and the boot partition
  // on disk 1, 1 > 0 sets the flag and the drives are listed as 1, 0. Without a separate boot
  // partition the order stays as it is.
  run.reversed = boot && boot->GetDiskNumber() > windows->GetDiskNumber();
  // The firmware is judged by the disk that starts the system: the boot partition's if there is
  // one, else the one Windows lies on.
  CDisk* firmwareDisk = (boot ? boot : windows)->GetDisk();
  run.uefi = VD_ArcSupp_BootTestUefi(firmwareDisk && firmwareDisk->IsUefiBoot(), run.windowsWord);
  return JRV_OK;
}

// Step 12: the disks the needed partitions lie on.
JRV_STATUS NeededDisks(Run& run) {
  PtrsList<_VDPartSelect> needed;
  // The entries belong to run.selection; without this the temporary list would delete them a
  // second time.
  needed.setNoDelete(true);
  for (_VDPartSelect* entry : run.needed)
    if (!needed.addToTail(entry).isValid()) return JRV_E_NO_MEMORY;
  uint32_t error = JRV_OK;
  CDisk** array = nullptr;
  PtrsList<uint32_t> indexes;
  const uint32_t count = VD_ArcSupp_GetPartSelectDisksList(&needed, &error, &array, &indexes);
  // The array is taken over before the error test, so it is freed on that path too. The disks it
  // points to are not owned.
  std::unique_ptr<CDisk*[]> owned(array);
  if (error != JRV_OK) return error;
  // The sizes are copied out now because the disks are disconnected when ReadArchive ends.
  for (uint32_t i = 0; i < count; ++i) run.Place(&run.sizes, array[i]->GetSize());
  for (auto it = indexes.begin(); it.isValid(); it++) run.diskIndices.push_back(*it);
  return JRV_OK;
}

// The path may fill its buffer without a terminator, hence the bounded length. A failed allocation
// is turned into a status code here, so callers need no handler.
JRV_STATUS KeepPath(Run& run, const char* path) {
  try {
    run.Place(&run.paths, std::string(path, strnlen(path, kVDArcPathBytes)));
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  return JRV_OK;
}

// The archive's container settings for a test drive.
void CopySettings(const Run& run, _VIRTUAL_DRIVE_INFO* info) {
  // The caller passes a zeroed record, so fields that do not apply to the container type stay
  // zero: the label word is set for VHDX, and the bus and model for VMDK.
  const VDArc& a = *run.arc();
  _VIRTUAL_DRIVE_BASIC_INFO* basic = VirtualDriveBasicInfo(info);
  basic->containerType = run.arcType();
  basic->flags = uint32_t{a.containerProps};
  if (run.arcType() == VD_CONTAINER_VHDX) le::put<uint32_t>(basic->label, kVhdxBlockMiB);
  if (run.arcType() == VD_CONTAINER_VMDK) {
    basic->vmdkBus = uint32_t{a.typeOptions};
    basic->vmdkModel = uint32_t{a.scsiType};
  }
}

// Step 14: a differencing drive over each needed container.
JRV_STATUS CreateTestDrives(Run& run) {
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  // diskIndices limits the locators to the disks that hold needed partitions; ConnectArchive
  // passes null there and takes them all.
  JRV_STATUS rc =
      VD_Arc::VD_Arc_GetVDArcDriveLocators(run.arc(), run.arcPart, run.indexFile().path, true,
                                           &locators, run.credentials(), &run.diskIndices);
  if (rc != JRV_OK) return rc;
  // The folder is made just before the first drive, after the locators are known to be available.
  if (!VD_ArcSupp_MakeBootTestFolder(run.testFolder)) {
    LogPrint(run.log, "!!!Error: Can't create folder '%s'\n", run.testFolder.c_str());
    return JRV_E_FILE_IO;
  }
  std::vector<uint8_t> record(sizeof(_VIRTUAL_DRIVE_INFO));
  auto* info = reinterpret_cast<_VIRTUAL_DRIVE_INFO*>(record.data());
  const uint32_t total = locators.getCount();
  uint32_t i = 0;
  for (auto it = locators.begin(); it.isValid() && rc == JRV_OK; it++, ++i) {
    // One record serves all the drives, so it is cleared for each and keeps nothing of the one
    // before.
    std::memset(info, 0, sizeof *info);
    char path[kVDArcPathBytes] = {};
    std::memcpy(path, run.testFolder.c_str(), run.testFolder.size());
    // The folder text in path is extended in place to the drive's file name. The number is the
    // position among the needed drives, not the disk's number in the archive: disks 1 and 3 become
    // drives 0 and 1.
    if ((rc = VD_ArcSupp_FormatPath(path, nullptr, false, run.arcType(), i, 0)) != JRV_OK) break;
    info->operation = VDOP_CREATE;
    // The archive's container becomes the base of the new drive. Later writes go into the drive in
    // the test folder, and the container stays as it was.
    std::memcpy(&info->base, it.get(), sizeof info->base);
    info->path.kind = VDL_FILE;
    CStubMan::SFI_Create(run.arcPart, path, run.credentials(), &info->path.file);
    // Paths are kept in step with the sizes from NeededDisks, through the same Place.
    if ((rc = KeepPath(run, path)) != JRV_OK) break;
    CopySettings(run, info);
    // The first failure ends the loop and is returned; drives already made go with the test
    // folder, which the caller removes.
    rc = run.man->CreateVHD(info, false, nullptr, false, false);
    if (rc == JRV_OK)
      LogPrint(run.log, "Create virtual drive diff '%s' (%u of %u) ... Ok\n", path, i + 1, total);
    else
      LogPrint(run.log,
               "!!!Error: Create virtual drive diff '%s' (%u of %u) ... Failed (Result = 0x%x)\n",
               path, i + 1, total, rc);
  }
  return rc;
}

// Step 15, after the export: the containers of the copy are the test
// drives; the copy itself is forgotten (database entry, open-list item,
// index file).
JRV_STATUS TakeExportedDrives(Run& run, _STUB_FILE_INFO* target) {
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector{};
  // The selector starts from the export's target and its path is then completed to the index of
  // the exported archive.
  VD_ArcSupp_CreateArcSelector(&selector, target, nullptr);
  JRV_STATUS rc =
      VD_ArcSupp_FormatPath(selector.file.path, kVDBootTestName, false, kVDArcIndexFile, 0, 0);
  if (rc != JRV_OK) return rc;
  VD_Arc::VDArcOpenFlags flags;
  flags.reread = flags.password = true;
  // The item belongs to the list of open archives; copy and copy->arc are used until it is deleted
  // from that list below.
  VDArcListItem* copy = VD_Arc::VD_Arc_VDArcList_GetItem(run.man, nullptr, &selector, &rc, flags);
  // A missing item with a good status still counts as an invalid archive, so no failure passes as
  // success.
  if (!copy || !copy->arc) return rc != JRV_OK ? rc : JRV_E_INVALID_ARCHIVE;
  PtrsList<_VIRTUAL_DRIVE_LOCATOR> locators;
  rc = VD_Arc::VD_Arc_GetVDArcDriveLocators(copy->arc, run.arcPart, selector.file.path, true,
                                            &locators, run.credentials(), nullptr);
  for (auto it = locators.begin(); rc == JRV_OK && it.isValid(); it++)
    rc = KeepPath(run, it->file.path);
  // The guid is copied to a local because the deletion from the list is given its address while
  // the item holding the original goes away. The database entry is removed first, since that call
  // still needs copy->arc.
  const VD_Arc::_VDGuid guid = copy->arc->ownId.guid;
  VD_ArcSupp_ArchiveDB_RemoveVDArc(copy->arc);
  VD_Arc::VD_Arc_VDArcList_DeleteItem(&guid);
  // Removing the index leaves the containers as plain drives. This clearing is done even when a
  // path could not be kept, and its own outcome does not change rc.
  ZVR_DeleteFile(run.arcPart, selector.file.path, false, run.credentials());
  return rc;
}

// Step 15: a hypervisor of another container type gets copies of the
// needed partitions, exported into "BootTest" beside the archive.
JRV_STATUS ExportTestDrives(Run& run) {
  using Request = _REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO;
  // The request is one block: the fixed part, then one item for each needed partition. It starts
  // as zeros, which also ends the name copied into it.
  const size_t count = run.needed.size();
  const size_t length = sizeof(Request) + count * sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
  std::vector<uint8_t> block;
  try {
    block.assign(length, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* request = reinterpret_cast<Request*>(block.data());
  std::memcpy(&request->selector, &run.item->selector, sizeof request->selector);
  std::memcpy(request->name, kVDBootTestName, std::strlen(kVDBootTestName));
  // The target takes over the index file's kind and credentials, and its path is replaced by the
  // folder above the test folder. For "/b/N/BootTest" it is "/b/N", and the archive name set above
  // supplies the last part. TestFolder puts a separator before that name, so slash is always
  // found.
  std::memcpy(&request->target, &run.indexFile(), sizeof request->target);
  std::memset(request->target.path, 0, sizeof request->target.path);
  const size_t slash = run.testFolder.find_last_of("/\\");
  std::memcpy(request->target.path, run.testFolder.c_str(), slash);
  // The hypervisor type is used directly as the container type, the same equation MakeTestMachine
  // relies on when it compares the two.
  request->containers.containerType = run.hypervisorType;
  request->containers.qvhdPartSize = kVdNone64;
  if (run.hypervisorType == VD_CONTAINER_VMDK) {
    request->containers.vmdkBus = uint32_t{run.arc()->typeOptions};
    request->containers.vmdkModel = uint32_t{run.arc()->scsiType};
  }
  if (run.hypervisorType == VD_CONTAINER_VHDX)
    le::put<uint32_t>(request->containers.label, kVhdxBlockMiB);
  request->itemCount = static_cast<uint32_t>(count);
  auto* items = reinterpret_cast<_VIRTUAL_DRIVES_ARCHIVE_ITEM*>(request + 1);
  // The archive's disks are disconnected by now, so the partitions are named by their numbers and
  // not through their pointers.
  for (size_t i = 0; i < count; ++i) {
    items[i].diskNumber = run.needed[i]->disk_index;
    items[i].partNumber = run.needed[i]->part_index;
  }
  JRV_STATUS rc = VD_ArcSupp_RearrangeVDArc(run.man, run.item, request,
                                            static_cast<uint32_t>(length), run.log, false);
  // The exported drives are picked up only after a good export. The password copied with the
  // selector is wiped afterwards on both outcomes.
  if (rc == JRV_OK) rc = TakeExportedDrives(run, &request->target);
  explicit_bzero(request->selector.password, sizeof request->selector.password);
  return rc;
}

// Steps 16 and 17: the machine, and what the adaptation database says the
// adaptation needs for it.
JRV_STATUS DescribeMachine(Run& run) {
  PtrsList<VM_DEVICE> devices;
  // paths and sizes are passed side by side; both are in machine order, so equal positions belong
  // to one drive.
  if (!VD_ArcSupp_BootTestDevices(&devices, run.hypervisorType, run.windowsWord, run.paths,
                                  run.sizes))
    return JRV_E_NO_MEMORY;
  run.machine =
      VD_ArcSupp_BootTestMachine(devices, VD_ArcSupp_BootTestGuestCode(run.windowsWord), run.uefi);
  if (run.machine.empty()) return JRV_E_NO_MEMORY;
  // The query is one block, the fixed record followed by the machine description, and
  // descriptionOffset says where the second begins.
  std::vector<uint8_t> block;
  try {
    block.assign(sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO) + run.machine.size(), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* adjust = reinterpret_cast<_VIRTUAL_MACHINE_VM_ADJUST_INFO*>(block.data());
  adjust->target = run.words.target;
  adjust->version = run.words.version;
  adjust->configFormat = run.words.format;
  adjust->descriptionOffset = sizeof(_VIRTUAL_MACHINE_VM_ADJUST_INFO);
  std::memcpy(adjust + 1, run.machine.data(), run.machine.size());
  // The call answers in the block it was given. The fixed part alone is copied into run.adjust,
  // and only on success; AdaptTestDrives takes the device types and subtype words from there.
  const JRV_STATUS rc = run.man->ActCodes(static_cast<int32_t>(Code(ActCode::p2vGetVmAdjustInfo)),
                                          block.data(), static_cast<uint32_t>(block.size()));
  if (rc == JRV_OK) std::memcpy(&run.adjust, adjust, sizeof run.adjust);
  return rc;
}

// Steps 18 and 19: the test drives connected, the utility installed and
// the system adapted, the drives disconnected.
JRV_STATUS AdaptTestDrives(Run& run) {
  std::string actionList;
  // The name is checked before the drives are connected, so a bad one costs no clearing up.
  if (!VD_ArcSupp_BootTestActionList(run.actionList, &actionList)) {
    LogPrint(run.log, "!!!Error: Invalid boot test action list name.\n");
    return JRV_E_BAD_PARAMETER;
  }
  const auto n = static_cast<uint32_t>(run.paths.size());
  std::vector<uint8_t> block;
  std::vector<CDisk*> disks;
  try {
    block.assign(VirtualDrivesBlockLength(n + 1), 0);
    disks.assign(n, nullptr);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* drives = reinterpret_cast<_VIRTUAL_DRIVES_INFO*>(block.data());
  drives->flags = kConnectTestDrives;
  drives->count = n;
  PutPassword(run, drives);
  // The locators follow run.paths, so drive i here is disk i of the test machine.
  for (uint32_t i = 0; i < n; ++i) {
    _VIRTUAL_DRIVE_LOCATOR* locator = VirtualDrivesLocator(drives, i);
    locator->kind = VDL_FILE;
    CStubMan::SFI_Create(run.arcPart, run.paths[i].c_str(), run.credentials(), &locator->file);
  }
  JRV_STATUS rc = VD_ArcSupp_ConnectVHDs(run.man, drives, disks.data(), n, run.log, false, false);
  explicit_bzero(drives->password, sizeof drives->password);

  _ADJUST_OS_INFO options{};
  options.target = run.words.target;
  options.deviceMask = uint32_t{run.adjust.deviceTypes};
  // The nine subtype words the database gave fill the options' six masks
  // and the three words after them.
  constexpr size_t kSubtypesAt = offsetof(_ADJUST_OS_INFO, subtypeMasks);
  // The copy below must fill exactly the span from subtypeMasks up to customDriversGiven. If
  // either structure changes size, the build stops here instead of overwriting that next field.
  static_assert(sizeof run.adjust.subtypeBySlot ==
                offsetof(_ADJUST_OS_INFO, customDriversGiven) - kSubtypesAt);
  std::memcpy(reinterpret_cast<uint8_t*>(&options) + kSubtypesAt, run.adjust.subtypeBySlot,
              sizeof run.adjust.subtypeBySlot);
  // A failed connection skips the loop but still reaches the disconnection below.
  for (uint32_t i = 0; i < n && rc == JRV_OK; ++i) {
    // A good connection is expected to give a disk for each path; a gap is treated as an internal
    // error.
    if (!disks[i]) {
      rc = JRV_E_INTERNAL;
      break;
    }
    // The first pass carries the action list, which installs the test utility. Without the utility
    // the test has no result to give, so a failure ends the run.
    rc = disks[i]->MakeP2Changes(0, &options, nullptr, actionList.c_str());
    if (rc == JRV_OK)
      LogPrint(run.log, "Install boot test utility for disk %u of %u ... Ok\n", i + 1, n);
    else
      LogPrint(run.log,
               "!!!Error: Install boot test utility for disk %u of %u ... Failed (Result = 0x%x)\n",
               i + 1, n, rc);
    if (rc != JRV_OK) break;
    // The second pass has no action list and adapts the system. Its result goes to the log and not
    // into rc, so a disk that could not be adapted does not stop the others or the configuration.
    const JRV_STATUS adapted = disks[i]->MakeP2Changes(0, &options, nullptr, nullptr);
    if (adapted == JRV_OK)
      LogPrint(run.log, "Adjust p2v disk %u of %u ... Ok\n", i + 1, n);
    else
      LogPrint(run.log, "!!!Error: Adjust p2v disk %u of %u ... Failed (Result = 0x%x)\n", i + 1, n,
               adapted);
  }
  // The drives are released on every path that reached the connection, before the configuration
  // over them is written.
  run.man->DisconnectVHDs(disks.data(), n);
  return rc;
}

// Step 20: the configuration "BootTest" in the test folder.
JRV_STATUS WriteConfig(Run& run) {
  const std::string folder = run.testFolder + "/";
  if (folder.size() >= sizeof(_STUB_FILE_INFO::path)) return JRV_E_BAD_PARAMETER;
  // The description starts right behind the folder text. For "/b/N/BootTest/", 14 characters, at
  // is 186 + 14 = 200: the text fills bytes 185 to 198, its terminator is byte 199 and the
  // description begins at 200, inside the space of the path buffer.
  const size_t at = kConfigHead + folder.size();
  std::vector<uint8_t> block;
  try {
    // With a short folder and description the sum can be less than the structure, so the larger
    // size is taken and the structure's fields all lie inside the block.
    block.assign(std::max(at + run.machine.size(), sizeof(_VIRTUAL_MACHINE_CREATE_CONFIG)), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* config = reinterpret_cast<_VIRTUAL_MACHINE_CREATE_CONFIG*>(block.data());
  // format takes the word that DescribeMachine gives as target, and configType the one it gives as
  // configFormat.
  config->format = run.words.target;
  config->version = run.words.version;
  config->configType = run.words.format;
  config->descriptionOffset = static_cast<uint32_t>(at);
  std::memcpy(config->folder.path, folder.c_str(), folder.size());
  // This copy may run over the unused end of the path buffer, so it must follow the copy of the
  // folder, whose terminator lies just before it.
  std::memcpy(block.data() + at, run.machine.data(), run.machine.size());
  const JRV_STATUS rc =
      VD_ArcSupp_WriteBootTestConfig(run.man, config, static_cast<uint32_t>(block.size()));
  if (rc == JRV_OK)
    LogPrint(run.log, "Create VM config ... Ok\n");
  else
    LogPrint(run.log, "!!!Create VM config ... Failed (Result = 0x%x)\n", rc);
  return rc;
}

// Steps 6 to 13, while the archive's containers are connected.
JRV_STATUS ReadArchive(Run& run) {
  PtrsList<CDisk> disks;
  // The disks belong to the connection and are let go by DisconnectVHDs, so the list must not
  // delete them.
  disks.setNoDelete(true);
  JRV_STATUS rc = ConnectArchive(run);
  if (rc == JRV_OK) rc = FindWindows(run, &disks);
  if (rc == JRV_OK) rc = NeededPartitions(run, &disks);
  if (rc == JRV_OK) rc = NeededDisks(run);
  // The containers are let go after success and failure alike, before MakeTestMachine uses them as
  // parents. The list is empty when ConnectArchive ended before it tried to connect.
  if (!run.arcDisks.empty())
    run.man->DisconnectVHDs(run.arcDisks.data(), static_cast<uint32_t>(run.arcDisks.size()));
  return rc;
}

// The folders the test drives' parents lie in: the archive's own, and
// for an increment the base's folder above it.
std::vector<std::string> ParentFolders(const Run& run) {
  // An index in "/b/N/X" gives "/b/N/X" and, if X is an increment's folder name, "/b/N" as well.
  // For another X the base folder is not added, and an index path without a separator gives an
  // empty list.
  const std::string index(run.indexFile().path, strnlen(run.indexFile().path, kVDArcPathBytes));
  std::vector<std::string> folders;
  const size_t slash = index.find_last_of("/\\");
  if (slash == std::string::npos) return folders;
  folders.push_back(index.substr(0, slash));
  const size_t up = folders.back().find_last_of("/\\");
  if (up != std::string::npos &&
      VD_ArcSupp_IsIncrementFolderName(folders.back().substr(up + 1).c_str()))
    folders.push_back(folders.back().substr(0, up));
  return folders;
}

// Steps 14 to 20: the test drives made, described and adapted, and the
// configuration over them. Their parents, the archive's containers, lie
// outside the test folder.
JRV_STATUS MakeTestMachine(Run& run) {
  // The permission for these folders lasts as long as this object, so it covers the making of the
  // drives and their connection for the adaptation, and ends with the function.
  const VDRIVE::ScopedParentFolders parents(ParentFolders(run));
  // Differencing drives need the archive's own container type. If the hypervisor wants another
  // one, the partitions are exported into new containers; either way run.paths ends up holding the
  // drives.
  JRV_STATUS rc =
      run.hypervisorType == run.arcType() ? CreateTestDrives(run) : ExportTestDrives(run);
  if (rc == JRV_OK) rc = DescribeMachine(run);
  if (rc == JRV_OK) rc = AdaptTestDrives(run);
  if (rc == JRV_OK) rc = WriteConfig(run);
  return rc;
}

JRV_STATUS Work(Run& run) {
  JRV_STATUS rc = FindArchivePart(run);
  if (rc == JRV_OK) rc = HypervisorWords(run);
  if (rc == JRV_OK) rc = WindowsWord(run);
  // This is the last of the checks because it deletes the earlier test's folder; a request refused
  // by one of the others leaves that folder alone.
  if (rc == JRV_OK) rc = TestFolder(run);
  if (rc != JRV_OK) return rc;
  // The progress is opened after the quick checks and before the first containers are connected.
  // The caller closes it with the values stored in run.
  run.man->OpenCloseProgress(true, &run.createdStatistic, &run.enabledWrite, &run.forcedPhysical,
                             &run.progressList, 0, kOperation);
  rc = ReadArchive(run);
  if (rc == JRV_OK) rc = MakeTestMachine(run);
  return rc;
}

}  // namespace boottest

// The caller gives a bare file name, and null or empty text selects the default one. On false
// *path is left untouched.
bool VD_ArcSupp_BootTestActionList(const char* requested, std::string* path) {
  std::string name = requested ? std::string(requested, strnlen(requested, kVDArcPathBytes)) : "";
  if (name.empty()) name = std::string(kVDBootTestName) + boottest::kActionListExtension;
  // Separators and the two dot names are refused, so the result cannot leave the folder of the
  // engine's own configuration file.
  if (name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      !EnginePaths::IsWin32PathValid(name.c_str(), false))
    return false;
  // The list is looked for beside that file: with "/e/conf.xml" and the name "t.xml" the result is
  // "/e/t.xml".
  const std::string own = EngineSettings::GetLayout()->p2vConfigurationFilePath;
  const size_t slash = own.find_last_of('/');
  *path = slash == std::string::npos ? name : own.substr(0, slash + 1) + name;
  return true;
}

JRV_STATUS VD_ArcSupp_WriteBootTestConfig(CStubMan* man, _VIRTUAL_MACHINE_CREATE_CONFIG* block,
                                          uint32_t length) {
  // Written, with no CD-ROM drive added to the test machine; the manager
  // stamps each drive's disk identifier into its device record first.
  CStubMan::VMConfigOptions options;
  options.noCdrom = true;
  return man->CreateVMConfig(block, length, options);
}

JRV_STATUS VD_ArcSupp_CreateVDArcBootTest(CStubMan* man, VD_Arc::VDArcListItem* item,
                                          uint32_t hypervisorType, const char* actionList,
                                          CLogFile* log) {
  // These are the pointers the steps use without testing them again. actionList may be null, which
  // selects the default name.
  if (!man || !item || !item->arc) return JRV_E_BAD_PARAMETER;
  boottest::Run run;
  run.man = man;
  run.item = item;
  run.hypervisorType = hypervisorType;
  run.actionList = actionList;
  run.log = log;
  // The result is kept in run, since it decides whether the test folder is removed and is also
  // reported when the progress is closed. After a success the folder stays, with the drives and
  // the configuration in it.
  run.status = boottest::Work(run);
  // Step 21.
  if (run.status != JRV_OK && !run.testFolder.empty())
    VD_ArcSupp_RemoveBootTestFolder(run.testFolder);
  man->OpenCloseProgress(false, &run.createdStatistic, &run.enabledWrite, &run.forcedPhysical,
                         &run.progressList, run.status, boottest::kOperation);
  return run.status;
}

}  // namespace VD_ArcSupp
