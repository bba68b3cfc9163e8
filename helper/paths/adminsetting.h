// SPDX-License-Identifier: GPL-2.0-or-later
// The administrators' group: its members may have the daemon change disks
// and the installer install, and it is the one group the daemon's and the
// installer's sockets let in. One setting holds it, admin_group in the
// daemon's preferences (org.vantryx.vantryx.helper.conf); the daemon, the
// installer and the socket units the installer writes all take it from
// there.
#pragma once
#include <string>

namespace vxpaths {

inline constexpr char kAdminGroupKey[] = "admin_group";
inline constexpr char kDefaultAdminGroup[] = "sudo";

// The group the setting names, or the default.
std::string AdminGroup();

}  // namespace vxpaths
