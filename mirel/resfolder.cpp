// SPDX-License-Identifier: GPL-2.0-or-later
#include "mirel/resfolder.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "mirel/mirel.h"

namespace mirel {
namespace {

std::string g_hostFolder;

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&setResourceFolder), &info) || !info.dli_fname) return {};
  // The loader may have been given a relative name; resolve it now, while it
  // still means what it meant at load time as nearly as we can tell.
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  std::string path(resolved);
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash + 1);
}

}  // namespace

std::string ResourceFolder() {
  try {
    if (!g_hostFolder.empty()) return g_hostFolder;
    return LibraryFolder();
  } catch (...) {
    return {};
  }
}

std::string ResourcePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string folder = ResourceFolder();
  if (folder.empty()) return {};
  return folder + path;
}

}  // namespace mirel

extern "C" uint32_t setResourceFolder(const char* absoluteFolder) {
  if (!absoluteFolder || absoluteFolder[0] != '/') return 0;
  if (strlen(absoluteFolder) >= PATH_MAX) return 0;
  try {
    mirel::g_hostFolder = mirel::WithSlash(absoluteFolder);
  } catch (...) {
    return 0;
  }
  return 1;
}
