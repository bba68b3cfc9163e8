// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/paths/platformpaths.h"

#include <cstdlib>

namespace vxpaths {

PlatformPaths::PlatformPaths(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root.empty() || root == "/") return;
  root_ = root;
  prefix_ = root;
}

PlatformPaths PlatformPaths::FromEnvironment() {
  const char* root = std::getenv(kRootEnv);
  // Only an absolute root counts: a relative one would move with the
  // working folder.
  if (root && root[0] == '/') return PlatformPaths(root);
  return PlatformPaths();
}

std::string HelperSocketPath() { return std::string(kRunFolder) + "/" + kHelperLabel + ".sock"; }
std::string InstallerSocketPath() {
  return std::string(kRunFolder) + "/" + kInstallerLabel + ".sock";
}
std::string InstallerToolPath() { return std::string(kToolFolder) + "/" + kInstallerLabel; }

std::string PlatformPaths::HelperSocket() const { return Under(HelperSocketPath()); }
std::string PlatformPaths::InstallerSocket() const { return Under(InstallerSocketPath()); }
std::string PlatformPaths::InstallerTool() const { return Under(InstallerToolPath()); }

}  // namespace vxpaths
