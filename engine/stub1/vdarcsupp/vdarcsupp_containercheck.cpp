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
#include "engine/stub1/vdrive/localvimrwblock.h"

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
  if (password) std::memcpy(work->password, password, strnlen(password, sizeof work->password - 1));
  JRV_STATUS rc = JRV_OK;
  for (auto it = locators.begin(); it.isValid() && rc == JRV_OK; it++) {
    std::memcpy(&work->path, it.get(), sizeof work->path);
    const std::string shown = DisplayPath(*it);
    logprintf("\nChecking file '%s'...\n", shown.c_str());
    rc = man->CheckVHD(work.get());
    if (rc != JRV_OK)
      LogPrint(log, "!!!Error: Checking archive file '%s' ... Failed\n", shown.c_str());
  }
  return rc;
}

}  // namespace VD_ArcSupp
