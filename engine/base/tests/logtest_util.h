// SPDX-License-Identifier: GPL-2.0-or-later
// Shared helpers of the log tests: a temporary folder per test and small
// file utilities.
#pragma once
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/tempdir.h"

namespace logtest {

class TempDir : public vxtest::TempDir {
 public:
  // The folder with a trailing "/".
  std::string slash() const { return path() + "/"; }
};

inline std::string ReadFile(const std::string& path) {
  const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline void WriteFile(const std::string& path, const std::string& data) {
  vxtest::WriteFileBytes(path, data);
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs a shell command and returns its standard output.
inline std::string Run(const std::string& command, int* status = nullptr) {
  return vxtest::RunShell(command, status);
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace logtest
