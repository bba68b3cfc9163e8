// SPDX-License-Identifier: GPL-2.0-or-later
// The test of an archive's container files (vdarcsupp_containercheck.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_containercheck.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/api/actblocks_vdrive.h"
#include "engine/api/vdlocator.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/manager/vhddriveuse.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_connect.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "engine/stub1/vdrive/parentpolicy.h"

namespace VD_ArcSupp {

namespace {

// Open flags of a container that is only read and checked: never tried as
// an archive set, and read-only, for a check must leave the archive as it
// found it (a VHDX opened for writing takes new write identifiers, which
// would part the increments made on it from their parent).
constexpr uint32_t kCheckOpenFlags = kLocalRWBlockNoArchive | kLocalRWBlockReadOnly;
constexpr char kUnknownPlace[] = "???";

// A text field of a locator, which a caller may have filled to its end.
std::string FieldText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

std::string DisplayPath(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  switch (static_cast<uint32_t>(locator.kind)) {
    case VDL_FILE:
      return FieldText(locator.file.path, sizeof locator.file.path);
    case VDL_ESX:
      return FieldText(locator.esx.disk, sizeof locator.esx.disk);
    default:
      return kUnknownPlace;
  }
}

// The open of a file the archive made answers that it is no image of a
// known kind: its header is no longer what was written.
JRV_STATUS NameOpenFailure(JRV_STATUS rc) {
  return rc == JRV_E_UNKNOWN_IMAGE_TYPE || rc == JRV_E_DISK_NOT_VALID
             ? JRV_E_CONTAINER_HEADER_DAMAGED
             : rc;
}

// What is wrong with the container `shown`, when its code says.
void LogWhatIsWrong(const std::string& shown, JRV_STATUS rc, CLogFile* log) {
  const char* what = nullptr;
  switch (rc) {
    case JRV_E_CONTAINER_DAMAGED:
      what = "is damaged: one of its blocks or table entries fails its check";
      break;
    case JRV_E_CONTAINER_CUT_SHORT:
      what = "is cut short: blocks its index names lie past the end of its data";
      break;
    case JRV_E_CONTAINER_HEADER_DAMAGED:
      what = "has a damaged header: it cannot be opened as a container";
      break;
    default:
      return;
  }
  logprintf("!!!Error: The container file '%s' %s\n", shown.c_str(), what);
  LogPrint(log, "!!!Error: The container file '%s' %s\n", shown.c_str(), what);
}

// At most 256 characters of the password, into a field of `size` bytes
// that is zero already.
void CopyPassword(char* to, size_t size, const char* password) {
  if (password) std::memcpy(to, password, strnlen(password, size - 1));
}

// An increment's containers name their parents in the archive's base
// folder, above their own: the open follows them there, as the restore's
// connection does, and nowhere else.
VDRIVE::ScopedParentFolders ArchiveParents(PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators) {
  std::vector<std::string> folders;
  for (auto it = locators.begin(); it.isValid(); it++) {
    std::string folder = VD_ArcSupp_ArchiveFolderOf(*it);
    if (!folder.empty()) folders.push_back(std::move(folder));
  }
  return VDRIVE::ScopedParentFolders(std::move(folders));
}

struct FreeDriveInfo {
  void operator()(_VIRTUAL_DRIVE_INFO* info) const {
    explicit_bzero(info, sizeof *info);
    delete info;
  }
};

}  // namespace

JRV_STATUS VD_ArcSupp_CheckContainers(CStubMan* man, const char* password,
                                      PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators, CLogFile* log) {
  if (!man) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<_VIRTUAL_DRIVE_INFO, FreeDriveInfo> work(new (std::nothrow)
                                                               _VIRTUAL_DRIVE_INFO{});
  if (!work) return JRV_E_NO_MEMORY;
  work->flags = kCheckOpenFlags;
  // The password field takes 256 characters and its zero.
  CopyPassword(work->password, sizeof work->password, password);
  JRV_STATUS rc = JRV_OK;
  const VDRIVE::ScopedParentFolders parents = ArchiveParents(locators);
  for (auto it = locators.begin(); it.isValid() && rc == JRV_OK; it++) {
    std::memcpy(&work->path, it.get(), sizeof work->path);
    const std::string shown = DisplayPath(*it);
    logprintf("\nChecking file '%s'...\n", shown.c_str());
    rc = NameOpenFailure(man->CheckVHD(work.get()));
    if (rc == JRV_OK) continue;
    LogPrint(log, "!!!Error: Checking archive file '%s' ... Failed\n", shown.c_str());
    LogWhatIsWrong(shown, rc, log);
  }
  return rc;
}

JRV_STATUS VD_ArcSupp_TestContainers(const char* password,
                                     PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators, ContainerTest test,
                                     CLogFile* log) {
  char text[kVimPasswordBufferSize] = {};
  CopyPassword(text, sizeof text, password);
  JRV_STATUS rc = JRV_OK;
  const VDRIVE::ScopedParentFolders parents = ArchiveParents(locators);
  for (auto it = locators.begin(); it.isValid() && rc == JRV_OK; it++) {
    VhdUse drive;
    rc = NameOpenFailure(drive.Acquire(it.get(), VhdOpen{.flags = kCheckOpenFlags, .text = text}));
    if (rc == JRV_OK && test == ContainerTest::Walk) rc = drive.Block()->Check();
    KeepFirst(rc, drive.Release());
    if (rc == JRV_OK) continue;
    const std::string shown = DisplayPath(*it);
    LogPrint(log, "!!!Error: Checking archive file '%s' ... Failed\n", shown.c_str());
    LogWhatIsWrong(shown, rc, log);
  }
  explicit_bzero(text, sizeof text);
  return rc;
}

}  // namespace VD_ArcSupp
