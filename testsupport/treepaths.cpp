// SPDX-License-Identifier: GPL-2.0-or-later
#include "testsupport/treepaths.h"

namespace vxtest {

// Given by testsupport/CMakeLists.txt for this file alone.
const std::string& SourceDir() {
  static const std::string dir = VX_SOURCE_DIR;
  return dir;
}

const std::string& BinaryDir() {
  static const std::string dir = VX_BINARY_DIR;
  return dir;
}

}  // namespace vxtest
