// SPDX-License-Identifier: GPL-2.0-or-later
// The check of the installed daemon: every component in its folder, a
// regular file whose SHA-1 digest is the one the application shipped.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "helper/paths/platformpaths.h"

namespace vxapp {

struct HelperComponent {
  std::string name;
  std::string folder;
  std::array<uint8_t, 20> sha1{};
};

// The result of a component that is no regular file, and of one whose
// digest differs.
constexpr int kComponentNotRegular = 79;
constexpr int kComponentDigestDiffers = 22;

// The components this build ships, in the daemon's folder under the root.
std::vector<HelperComponent> helper_components(const vxpaths::PlatformPaths& paths);

// 0 when every component is in place and unchanged; else the result of
// the first that is not (rows after it are not read): the error number of
// a failed stat, open or read, kComponentNotRegular or
// kComponentDigestDiffers. Says what it checks on standard output.
int gencomps_check(const std::vector<HelperComponent>& table);

}  // namespace vxapp
