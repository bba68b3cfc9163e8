// SPDX-License-Identifier: GPL-2.0-or-later
#include "testdirs.h"

#include <filesystem>
#include <stdexcept>

#include "testsupport/files.h"

namespace mireltest {

std::string TempDir::file(const std::string& name) const {
  std::filesystem::path p = std::filesystem::path(path()) / name;
  std::filesystem::create_directories(p.parent_path());
  return p.string();
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  if (!vxtest::WriteFileBytes(path, bytes)) throw std::runtime_error("cannot write " + path);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

}  // namespace mireltest
