// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/p2vdatafiles.h"

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The folder of the library that holds this code, with its closing "/";
// "" when it cannot be told.
std::string EngineFolder() {
  Dl_info self{};
  if (!dladdr(reinterpret_cast<const void*>(&P2vDataFilePath), &self) || !self.dli_fname) return {};
  std::string library = self.dli_fname;
  // Linked into the program itself, the name is the program's as it was
  // started (relative, perhaps): the kernel knows its full path.
  if (library.empty() || library[0] != '/') {
    char program[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", program, sizeof program - 1);
    library = n > 0 ? std::string(program, static_cast<size_t>(n)) : std::string();
  }
  const size_t slash = library.rfind('/');
  if (library.empty() || library[0] != '/' || slash == std::string::npos) return {};
  return library.substr(0, slash + 1);
}

}  // namespace

std::string P2vDataFilePath(const char* configured) {
  if (configured == nullptr || configured[0] == 0) return {};
  if (configured[0] == '/') return configured;
  const std::string folder = EngineFolder();
  return folder.empty() ? std::string(configured) : folder + configured;
}

std::string P2vMissingDataFile(const std::string& path, const char* setting) {
  if (!path.empty() && ::access(path.c_str(), R_OK) == 0) return {};
  return "!!!Error: '" + path + "' (setting \"" + setting +
         "\") does not exist or cannot be read\n";
}
