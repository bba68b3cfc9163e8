// SPDX-License-Identifier: GPL-2.0-or-later
// A private folder for the files of one fuzz run: under TMPDIR when it is
// set, else in memory where the machine has /dev/shm, else in the
// system's temporary folder; named after the target and the process
// (lower case only: some readers fold names), removed with its content
// when the run ends. A file on a disk costs a target most of its speed:
// the readers sync what they close.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vxfuzz {

namespace fs = std::filesystem;

inline const std::string& FuzzFolder(const char* name) {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::string* folder = [name] {
    const char* tmpdir = std::getenv("TMPDIR");
    std::error_code ec;
    const std::string root = tmpdir && *tmpdir ? std::string(tmpdir)
                             : ::access("/dev/shm", W_OK) == 0
                                 ? std::string("/dev/shm")
                                 : fs::temp_directory_path(ec).string();
    auto* path = new std::string(root + "/" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(*path, ec);
    if (!std::filesystem::create_directories(*path, ec)) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return *folder;
}

}  // namespace vxfuzz
