// SPDX-License-Identifier: GPL-2.0-or-later
#include "installer/core/socketunit.h"

#include <sstream>

namespace vxinstall {

// Rebuilds the unit line by line, dropping old SocketGroup= lines and adding the new one after
// each anchor line, SocketUser= or [Socket].
std::string SocketUnit(const std::string& unit, const std::string& group) {
  const bool hasUser = unit.find("\nSocketUser=") != std::string::npos;
  std::istringstream lines(unit);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SocketGroup=", 0) == 0) continue;
    // getline strips the newline, so the last line gains one even if it had none.
    out += line + "\n";
    if (line.rfind(hasUser ? "SocketUser=" : "[Socket]", 0) == 0)
      out += "SocketGroup=" + group + "\n";
  }
  return out;
}

}  // namespace vxinstall
