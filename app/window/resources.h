// SPDX-License-Identifier: GPL-2.0-or-later
// Where the application's files lie: beside the program as they are
// installed, PREFIX/bin/vantryx-app with PREFIX/share/vantryx (the manual),
// PREFIX/share/locale (the translations) and PREFIX/share/icons. The build
// tree lays them out the same way under build/app.
#pragma once
#include <string>

namespace vxapp {

struct Resources {
  std::string prefix;      // PREFIX
  std::string dataDir;     // PREFIX/share/vantryx
  std::string localeDir;   // PREFIX/share/locale
  std::string iconsDir;    // PREFIX/share/icons
  std::string manualPath;  // the resource "manual" of type "pdf"
};

// From the running program's own path (/proc/self/exe).
Resources FindResources();
// From a program path.
Resources ResourcesOfProgram(const std::string& programPath);

}  // namespace vxapp
