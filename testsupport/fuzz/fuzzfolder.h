// SPDX-License-Identifier: GPL-2.0-or-later
// A private folder for the files of one fuzz run: in memory where the
// machine has /dev/shm, named after the target and the process (lower
// case only: some readers fold names), removed with its content when the
// run ends.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vxfuzz {

inline const std::string& FuzzFolder(const char* name) {
  // Never destroyed: the exit handler that removes the folder still needs it.
  static const std::string* folder = [name] {
    const std::string root = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    auto* path = new std::string(root + "/" + name + "-" + std::to_string(::getpid()));
    std::error_code ec;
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
