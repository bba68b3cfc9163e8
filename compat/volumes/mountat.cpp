// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/volumes/mountat.h"

#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "compat/volumes/devices.h"

namespace compat::volumes {

namespace {

// Makes every missing folder of path, owner only.
bool MakeFolders(const std::string& path) {
  // Each slash and the end of the path close one prefix: "/a/b" makes "/a", then "/a/b". Starting
  // at 1 avoids an empty prefix for the leading slash.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir says of a plain file, so the end result must be seen to be a folder.
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Status MountDeviceAt(const std::string& device, const std::string& path, const std::string& fsType,
                     bool readOnly) {
  dev_t rdev = 0;
  if (!BlockDeviceNumber(device, &rdev)) {
    errno = ENODEV;
    return Status::Failed;
  }
  // Checked before MakeFolders, so a refused request creates nothing on disk.
  if (path.empty() || path[0] != '/' || fsType.empty()) {
    errno = EINVAL;
    return Status::Failed;
  }
  if (!MakeFolders(path)) return Status::Failed;
  // Set-uid bits and device nodes on the mounted volume have no effect, whatever the caller asks.
  const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
  if (mount(device.c_str(), path.c_str(), fsType.c_str(), flags, nullptr) != 0)
    return Status::Failed;
  return Status::Ok;
}

}  // namespace compat::volumes
