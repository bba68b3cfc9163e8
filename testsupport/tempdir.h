// SPDX-License-Identifier: GPL-2.0-or-later
// A private folder for one test: made fresh under $TMPDIR (or /tmp) and
// removed with everything in it when the object goes.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vxtest {

class TempDir {
 public:
  TempDir() {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vxtest-XXXXXX";
    // Without a folder every file() name would land at the root of the
    // machine, so a test must not go on.
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return file(name); }

 private:
  std::string path_;
};

// The working folder changed for the life of the object and put back after:
// the engine keeps its settings file in the working folder, and a test that
// reaches it must not leave one wherever the program was started.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) {
    char cwd[4096];
    saved_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    ok_ = ::chdir(folder.c_str()) == 0;
  }
  ~InFolder() {
    if (ok_ && ::chdir(saved_.c_str()) != 0) std::abort();  // nowhere sane to go on from
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_ = false;
};

}  // namespace vxtest
