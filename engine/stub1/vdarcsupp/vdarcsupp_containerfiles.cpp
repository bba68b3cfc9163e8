// SPDX-License-Identifier: GPL-2.0-or-later
// The presence of an archive's container files (vdarcsupp_containerfiles.h).
#include "engine/stub1/vdarcsupp/vdarcsupp_containerfiles.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/globallogs.h"
#include "engine/base/logfile.h"

namespace VD_ArcSupp {

namespace {

// A file of the host named by a full path, which can be looked at here.
bool IsHostFile(const _VIRTUAL_DRIVE_LOCATOR& locator) {
  if (static_cast<uint32_t>(locator.kind) != VDL_FILE) return false;
  const _STUB_FILE_INFO& file = locator.file;
  return file.kind == SFI_HOST_PATH && file.path[0] == '/' && !std::strstr(file.path, "://") &&
         IsNetCredentialsEmpty(&file.credentials);
}

}  // namespace

JRV_STATUS VD_ArcSupp_CheckContainerFilesPresent(PtrsList<_VIRTUAL_DRIVE_LOCATOR>& locators,
                                                 CLogFile* log) {
  for (auto it = locators.begin(); it.isValid(); it++) {
    if (!IsHostFile(*it)) continue;
    const std::string path(it->file.path, strnlen(it->file.path, sizeof it->file.path));
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) continue;
    logprintf("!!!Error: The container file '%s' is missing\n", path.c_str());
    LogPrint(log, "!!!Error: The container file '%s' is missing\n", path.c_str());
    return JRV_E_CONTAINER_MISSING;
  }
  return JRV_OK;
}

}  // namespace VD_ArcSupp
