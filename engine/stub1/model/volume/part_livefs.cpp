// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: a mounted file system opened for a copy by files, where the
// volume itself cannot be had because the system holds it.
#include <sys/stat.h>

#include <cstring>

#include "compat/omvl/omvl_fs.h"
#include "engine/base/errmap.h"
#include "engine/base/omvllogfile.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginepaths.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

constexpr size_t kLivePathSize = 1024;

// Whether a folder lies on the volume the running system is mounted from.
bool OnSystemVolume(const char* path) {
  struct stat at {
  }, root{};
  return ::stat(path, &at) == 0 && ::stat("/", &root) == 0 && at.st_dev == root.st_dev;
}

}  // namespace

bool CPartition::IsLiveFsAvailable(CPartition* part, const char* path) {
  if (part) return part->GetMountPathByPart(nullptr, PATH_AS_IS);
  return path && (EnginePaths::IsUnixPathLocal(path) || EnginePaths::IsUnixPathUnc(path));
}

JRV_STATUS CPartition::CreateLiveFs(CPartition* part, OMVL::CFileSystem** fs, int readOnly,
                                    COmvlLogFile* log, const char* path,
                                    _NetCredentials* /*credentials*/, CStubMan* /*manager*/,
                                    int* onSystem) {
  if (!fs) return JRV_E_BAD_PARAMETER;
  *fs = nullptr;
  // The place is the one the system's mount table names now, never one a
  // request could steer: a volume unmounted since the model was read has
  // no live file system.
  if (part) part->IsMounted(1);
  if (!IsLiveFsAvailable(part, path)) return JRV_E_NOT_FILE_LEVEL_TARGET;
  char where[kLivePathSize] = {};
  if (part) {
    part->GetMountPathByPart(where, PATH_AS_IS);
  } else {
    // Network folders are not reached: no credentials are given to anything.
    if (EnginePaths::IsUnixPathUnc(path)) return JRV_E_NOT_FILE_LEVEL_TARGET;
    std::strncpy(where, path, sizeof where - 1);
  }
  uint32_t flags = readOnly ? LIVEFS::LIVEFS_READ_ONLY : LIVEFS::LIVEFS_WRITE;
  if (!readOnly && onSystem) {
    *onSystem = part ? part->IsSystem() : OnSystemVolume(where);
    if (*onSystem) flags |= LIVEFS::LIVEFS_ON_SYSTEM_VOLUME;
  }
  char16_t wide[kLivePathSize + 1] = {};
  if (utf8stoutf16s(wide, where, static_cast<uint32_t>(sizeof wide / sizeof wide[0])) < 0)
    return JRV_E_INVALID_PATH;
  return MapOMVLError(LIVEFS::CreateLiveFs(OMVL_GetMemoryManager(), OMVL_GetStringsService(),
                                           OMVL_GetTimeService(), log, 2, wide, flags, fs, nullptr,
                                           nullptr));
}
