// SPDX-License-Identifier: GPL-2.0-or-later
// Byte counts as the pages show them: decimal megabytes below 10^9 bytes,
// gigabytes below 10^12, terabytes above, two decimals with the trailing
// zeros dropped, a blank and the localized unit ("unit_mb", "unit_gb",
// "unit_tb"): 1500000000 is "1.5 GB". The unit is chosen before rounding,
// so 999999999 bytes are "1000 MB".
#pragma once
#include <string>

namespace vxapp {

std::string ByteSizeToString(double bytes);
// The same with the unit texts given.
std::string ByteSizeToString(double bytes, const std::string& mb, const std::string& gb,
                             const std::string& tb);

}  // namespace vxapp
