// SPDX-License-Identifier: GPL-2.0-or-later
// The locator of a container file on the host, as the tests hand it to the
// virtual drive actions.
#pragma once
#include <cstring>
#include <string>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"

namespace vxtest {

inline _VIRTUAL_DRIVE_LOCATOR FileLocator(const std::string& path) {
  _VIRTUAL_DRIVE_LOCATOR locator;
  std::memset(&locator, 0, sizeof locator);
  locator.kind = VDL_FILE;
  locator.file.kind = SFI_HOST_PATH;
  std::strncpy(locator.file.path, path.c_str(), sizeof locator.file.path - 1);
  return locator;
}

}  // namespace vxtest
