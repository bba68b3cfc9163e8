// SPDX-License-Identifier: GPL-2.0-or-later
// Where the containers of an archive lie, as drive locators: beside the
// index file, under the file names the disk records keep.
#include <strings.h>

#include <cstring>
#include <new>

#include "engine/api/vdlocator.h"
#include "engine/base/handles.h"
#include "engine/base/locator.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcfiles.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_Arc {

namespace {

constexpr char kPluginPrefix[] = "plugin://";

bool Wanted(const std::vector<uint32_t>* indices, uint32_t index) {
  if (!indices) return true;
  for (uint32_t i : *indices)
    if (i == index) return true;
  return false;
}

bool SameGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// An ESX disk beside an index kept on an ESX host; other plug-ins are not
// served here.
JRV_STATUS EsxLocator(const char* indexPath, _VIRTUAL_DRIVE_LOCATOR* loc, char** path,
                      size_t* pathSize) {
  _GUID plugin{};
  const char* rest = nullptr;
  if (ParseLocationString(indexPath, &plugin, &rest) != JRV_OK || !rest)
    return JRV_E_NOT_IMPLEMENTED;
  if (!SameGuid(plugin, VDDK_PLUGIN_ID)) return JRV_E_NOT_IMPLEMENTED;
  if (BuildDriveLocator(&plugin, rest, loc) != JRV_OK) return JRV_E_NOT_IMPLEMENTED;
  *path = loc->esx.disk;
  *pathSize = sizeof loc->esx.disk;
  return JRV_OK;
}

JRV_STATUS FileLocator(CPartition* part, const char* indexPath, const _NetCredentials* credentials,
                       _VIRTUAL_DRIVE_LOCATOR* loc, char** path, size_t* pathSize) {
  loc->kind = VDL_FILE;
  if (part) {
    loc->file.kind = SFI_VOLUME_PATH;
    loc->file.partHandle = HandleOf(part);
    part->GetID(&loc->file.partId);
  } else if (credentials) {
    loc->file.credentials = *credentials;
  }
  if (std::strlen(indexPath) >= sizeof loc->file.path) return JRV_E_BAD_PARAMETER;
  std::strcpy(loc->file.path, indexPath);
  *path = loc->file.path;
  *pathSize = sizeof loc->file.path;
  return JRV_OK;
}

}  // namespace

JRV_STATUS VD_Arc_GetVDArcDriveLocators(VDArc* arc, CPartition* part, const char* indexPath,
                                        bool allDisks, PtrsList<_VIRTUAL_DRIVE_LOCATOR>* out,
                                        const _NetCredentials* credentials,
                                        const std::vector<uint32_t>* diskIndices) {
  if (!arc || !indexPath || !out) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  const uint32_t count = arc->diskCount;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    if (!Wanted(diskIndices, i)) continue;
    JRV_STATUS getError = JRV_OK;
    _VDArcDisk* disk =
        VD_Arc_GetVDArcDisk(arc, i, &getError, allDisks ? VDRecords::All : VDRecords::Present);
    if (!disk) break;  // the walk ends; the getter's reason is not the caller's
    auto* loc = new (std::nothrow) _VIRTUAL_DRIVE_LOCATOR{};
    if (!loc) {
      rc = JRV_E_NO_MEMORY;
      break;
    }
    char* path = nullptr;
    size_t pathSize = 0;
    if (strncasecmp(indexPath, kPluginPrefix, sizeof kPluginPrefix - 1) == 0)
      rc = EsxLocator(indexPath, loc, &path, &pathSize);
    else
      rc = FileLocator(part, indexPath, credentials, loc, &path, &pathSize);
    // The stored name is checked there: it stays a file of the index's
    // folder, and the path must fit the locator's field.
    if (rc == JRV_OK) rc = VD_Arc_FormatVDArcDiskPath(disk, path, pathSize);
    if (rc == JRV_OK && !out->addToTail(loc).isValid()) rc = JRV_E_NO_MEMORY;
    if (rc != JRV_OK) {
      explicit_bzero(loc, sizeof *loc);
      delete loc;
    }
  }
  return rc;
}

}  // namespace VD_Arc
