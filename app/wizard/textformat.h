// SPDX-License-Identifier: GPL-2.0-or-later
// Texts of the form "%@ failed with error: %@": each "%@" takes the next
// argument, "%N$@" the N-th, "%%" is a percent sign. Formats come from the
// translation files, so they never reach printf: anything else after a
// "%" stays as it is, and a missing argument is left out.
#pragma once
#include <string>
#include <vector>

namespace vxapp {

std::string FormatWithObjects(const std::string& format, const std::vector<std::string>& arguments);

// A text on one line (of the log): each line break a blank.
std::string OneLine(std::string text);

}  // namespace vxapp
