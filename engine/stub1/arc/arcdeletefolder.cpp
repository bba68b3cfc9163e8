// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/arcdeletefolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/api/stubfileinfo.h"
#include "engine/base/errmap.h"
#include "engine/stub1/arc/foldersearcher.h"
#include "engine/stub1/arc/volumepaths.h"
#include "engine/stub1/model/part/part.h"

namespace {

// What nothing was left to remove for has been removed: a run cut short
// and started again goes on over what the first run took.
JRV_STATUS VolumeRemoval(uint32_t rc) {
  if (rc == 0 || rc == OMVL::OMVL_E_NOT_FOUND || rc == OMVL::OMVL_E_INVALID_PATH) return JRV_OK;
  return MapOMVLError(rc);
}
JRV_STATUS HostRemoval(int rc) { return rc == 0 || errno == ENOENT ? JRV_OK : JRV_E_WRITE_FILE; }

JRV_STATUS DeleteTreeFile(const std::string& path, OMVL::COMVL* volume) {
  if (volume) return VolumeRemoval(volume->Unlink(OMVL::STR_TYPE_8BIT, path.c_str()));
  // unlink removes a link itself, never what it points at.
  return HostRemoval(::unlink(path.c_str()));
}

}  // namespace

JRV_STATUS DeleteFolderInternal(const std::string& folder, OMVL::COMVL* volume) {
  if (volume) return VolumeRemoval(volume->RmDir(OMVL::STR_TYPE_8BIT, folder.c_str()));
  return HostRemoval(::rmdir(folder.c_str()));
}

JRV_STATUS RemoveFolderTree(const std::string& folder, OMVL::COMVL* volume) {
  if (folder.empty() || HasParentComponent(folder)) return JRV_E_BAD_PARAMETER;
  CFolderSearcher searcher(folder);
  if (searcher.overflowed()) return JRV_E_BAD_PARAMETER;
  searcher.setOMVL(volume);
  folder_queue2 queue;
  // Every folder of the tree in the order met, parents before children.
  std::vector<std::string> folders{searcher.getPath()};
  bool whole = true;
  for (bool more = true; more; more = queue.get(&searcher)) {
    for (bool entry = searcher.find_first(); entry; entry = searcher.find_next()) {
      if (searcher.is_file()) {
        if (DeleteTreeFile(searcher.getPath(), volume) != JRV_OK) whole = false;
      } else {
        queue.put(searcher);
        folders.push_back(searcher.getPath());
      }
    }
    if (searcher.overflowed()) whole = false;
    searcher.find_close();
  }
  JRV_STATUS rc = JRV_OK;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::string path = *it;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    rc = DeleteFolderInternal(path, volume);
  }
  // The named folder's own removal says whether the tree is gone.
  if (rc == JRV_OK && !whole) rc = JRV_E_WRITE_FILE;
  return rc;
}

JRV_STATUS CPartition::ArcDeleteFolder(const _STUB_FILE_INFO* folder) {
  if (!folder) return JRV_E_BAD_PARAMETER;
  // A step only plans what its application removes.
  if (!IsWriteEnable()) return JRV_OK;
  const std::string named(folder->path, strnlen(folder->path, sizeof folder->path));
  if (named.empty() || HasParentComponent(named)) return JRV_E_BAD_PARAMETER;

  if (IsMounted(0)) {
    // On the host only a folder inside this partition's mount point.
    const char* mount = GetMountPath();
    if (named[0] != '/' || !mount || !PathIsInside(named, mount, PathCase::sensitive))
      return JRV_E_BAD_PARAMETER;
    return RemoveFolderTree(named, nullptr);
  }

  char inVolume[kVolumePathBytes];
  ConvertPathToOmvl(named.c_str(), inVolume, sizeof inVolume);
  // A folder of the volume, never the volume's root: removing that would
  // empty the whole volume.
  if (!PathIsInside(inVolume, "/", PathCase::insensitive)) return JRV_E_BAD_PARAMETER;
  OMVL::COMVL* volume = GetVolumeOMVL(0);
  if (!volume) return GetLastError() != JRV_OK ? GetLastError() : JRV_E_CANT_INIT_VOLUME_OMVL;
  JRV_STATUS rc = RemoveFolderTree(inVolume, volume);
  if (rc == JRV_OK) rc = MapOMVLError(volume->FlushAll());
  ReleaseVolumeOMVL();
  return rc;
}
