// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/paths/adminsetting.h"

#include <optional>

#include "compat/prefs/preferences.h"
#include "helper/paths/platformpaths.h"

namespace vxpaths {

std::string AdminGroup() {
  const std::optional<std::string> group = vxprefs::GetString(kHelperLabel, kAdminGroupKey);
  // An empty value names no group: the default stands.
  return group && !group->empty() ? *group : kDefaultAdminGroup;
}

}  // namespace vxpaths
