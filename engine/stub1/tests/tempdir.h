// SPDX-License-Identifier: GPL-2.0-or-later
// A private folder for one test, removed with everything in it afterwards.
#pragma once
#include <string>
#include <vector>

#include "testsupport/files.h"
#include "testsupport/tempdir.h"

class TempDir : public vxtest::TempDir {
 public:
  bool ok() const { return !path().empty(); }
  // The folder, with a trailing "/".
  std::string dir() const { return path() + "/"; }

  static void Write(const std::string& path, const std::string& text) {
    vxtest::WriteFileBytes(path, text);
  }
  static std::string Read(const std::string& path) {
    const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
};
