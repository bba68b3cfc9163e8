// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts as the pages show them, in the binary units the system's disk
// tools use: mebibytes below 2^30 bytes, gibibytes below 2^40, tebibytes
// above, two decimals with the trailing zeros dropped, a blank and the
// localized unit ("unit_mb", "unit_gb", "unit_tb": "MiB", "GiB", "TiB"):
// 1610612736 is "1.5 GiB". The unit is chosen before rounding, so
// 1073741823 bytes are "1024 MiB".
#pragma once
#include <string>

namespace vxapp {

std::string ByteSizeToString(double bytes);
// The same with the unit texts given.
std::string ByteSizeToString(double bytes, const std::string& mb, const std::string& gb,
                             const std::string& tb);

}  // namespace vxapp
