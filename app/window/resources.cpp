// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/window/resources.h"

#include <unistd.h>

#include <climits>

namespace vxapp {

namespace {

// Works on the text alone: "/usr/local/bin/vantryx-app" gives "/usr/local/bin", "/bin" gives "/",
// and a name without a slash gives ".".
std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Resources ResourcesOfProgram(const std::string& programPath) {
  Resources r;
  r.prefix = Parent(Parent(programPath));
  // For a program in /bin the prefix becomes empty, so the paths below start with "/share" and not
  // "//share".
  if (r.prefix == "/") r.prefix.clear();
  r.dataDir = r.prefix + "/share/vantryx";
  r.localeDir = r.prefix + "/share/locale";
  r.iconsDir = r.prefix + "/share/icons";
  r.manualPath = r.dataDir + "/manual.pdf";
  return r;
}

Resources FindResources() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ResourcesOfProgram("/usr/local/bin/vantryx-app");
  // readlink writes no terminating zero, so n sets the string's length.
  return ResourcesOfProgram(std::string(path, static_cast<size_t>(n)));
}

}  // namespace vxapp
