// SPDX-License-Identifier: GPL-2.0-or-later
// A socket unit as the installer writes it: the group that may connect is
// the administrators' group of the setting, filled in when the unit is
// written, so that the socket lets in the very group the programs behind
// it take requests from.
#pragma once
#include <string>

namespace vxinstall {

// unit with a SocketGroup= line naming group after its SocketUser= line
// (after its [Socket] line when it has none); a SocketGroup= line of its
// own is left out.
std::string SocketUnit(const std::string& unit, const std::string& group);

}  // namespace vxinstall
