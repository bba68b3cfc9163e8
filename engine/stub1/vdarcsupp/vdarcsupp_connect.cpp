// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_vdrive.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdrive/parentpolicy.h"

namespace {

// A drive that found no disk has no number to show.
constexpr uint32_t kNoDiskNumber = 0xFFFFFFFFu;

// Takes the field's size from its type, so a field filled to its last byte, without a NUL, is not
// read past its end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// The path a log line shows for a drive.
std::string ShownPath(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  switch (static_cast<uint32_t>(locator.kind)) {
    case VDL_FILE:
      return FieldText(locator.file.path);
    case VDL_ESX:
      return FieldText(locator.esx.disk);
    default:
      return "???";
  }
}

// The disk that the connection stored in the locator, when it is still a
// disk of the manager's model.
CDisk* ConnectedDisk(CStubMan* man, const _VIRTUAL_DRIVE_LOCATOR& locator) {
  // A disk the manager does not own and one that is no longer valid both come back as null;
  // VD_ArcSupp_ConnectVHDs turns that into JRV_E_INTERNAL.
  CDisk* disk = man->OwnDisk(VdLocatorDiskHandle(locator));
  return CBaseObj::Valid(disk) ? disk : nullptr;
}

// "/a/b.vhd" gives "/a". A bare name and a file right under the root, "/b.vhd", both give an empty
// string, which ArchiveFolders leaves out.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::vector<std::string> ArchiveFolders(const _VIRTUAL_DRIVES_INFO* drives, uint32_t count) {
  std::vector<std::string> folders;
  for (uint32_t i = 0; i < count; ++i) {
    std::string folder = VD_ArcSupp::VD_ArcSupp_ArchiveFolderOf(*VirtualDrivesLocator(drives, i));
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return folders;
}

}  // namespace

namespace VD_ArcSupp {

// Climbs at most one level more: "/a/b/c.vhdx" gives "/a" when "b" is an increment folder's name,
// else "/a/b".
std::string VD_ArcSupp_ArchiveFolderOf(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  if (static_cast<uint32_t>(locator.kind) != VDL_FILE) return {};
  std::string folder = FolderOf(FieldText(locator.file.path));
  const size_t slash = folder.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (VD_ArcSupp_IsIncrementFolderName(last.c_str())) folder = FolderOf(folder);
  return folder;
}

JRV_STATUS VD_ArcSupp_ConnectVHDs(CStubMan* man, _VIRTUAL_DRIVES_INFO* drives, CDisk** disks,
                                  uint32_t count, CLogFile* log, bool endWithBlankLine,
                                  bool logEach) {
  // `count` may be smaller than the list's own: all drives of the list are still connected, but
  // disks and log lines cover just the first `count`.
  if (!man || !drives || !disks || count == 0 || count > uint32_t{drives->count})
    return JRV_E_BAD_PARAMETER;
  JRV_STATUS connected = JRV_OK;
  {
    // Covers the folders of the whole list, since the call below opens all of it. The object must
    // live through that call, and the block ends it right after.
    const VDRIVE::ScopedParentFolders archive(ArchiveFolders(drives, uint32_t{drives->count}));
    connected = man->ConnectVHDs(drives, nullptr, nullptr, false);
  }
  // `connected` keeps the result of the connect call, while `status` can also fail later over a
  // missing disk. If the call fails, the loop is skipped and `disks` stays untouched.
  JRV_STATUS status = connected;
  for (uint32_t i = 0; i < count && status == JRV_OK; ++i) {
    const _VIRTUAL_DRIVE_LOCATOR& locator = *VirtualDrivesLocator(drives, i);
    CDisk* disk = ConnectedDisk(man, locator);
    // Stored before the test, so a drive without a disk leaves null in its entry; the loop then
    // ends and later entries keep their old values.
    disks[i] = disk;
    if (!disk) status = JRV_E_INTERNAL;
    // Comes after the disk and the status are set, so the result is the same without a log.
    if (!log) continue;
    const std::string path = ShownPath(locator);
    if (status != JRV_OK)
      LogPrint(
          log,
          "!!!Error: Connect virtual drive '%s' (%u of %u) to disk %u ... Failed (Result = 0x%x)\n",
          path.c_str(), i + 1, count, kNoDiskNumber, status);
    else if (logEach)
      LogPrint(log, "Connect virtual drive '%s' (%u of %u) to disk %u ... Ok\n", path.c_str(),
               i + 1, count, disk->GetDiskNumber());
  }
  if (status == JRV_OK && endWithBlankLine && log) LogPrint(log, "\n");
  // Only for a failed connect call; a missing disk has had its own line above. The one result
  // covers the whole call, so each of the `count` paths is listed before it.
  if (connected != JRV_OK && log) {
    for (uint32_t i = 0; i < count; ++i)
      LogPrint(log, "Virtual drive path '%s' (%u of %u) is given ...\n",
               ShownPath(*VirtualDrivesLocator(drives, i)).c_str(), i + 1, count);
    LogPrint(log, "!!!Error: Connect virtual drives ... Failed (Result = 0x%x)\n", connected);
  }
  return status;
}

}  // namespace VD_ArcSupp
