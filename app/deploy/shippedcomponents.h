// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's files this build of the application ships in its Helper
// folder, with their SHA-1 digests, in the order of the component table;
// made by the build, ended by a null name.
#pragma once
#include <cstdint>

namespace vxapp {

struct ShippedComponent {
  const char* name;
  uint8_t sha1[20];
};

extern const ShippedComponent kShippedComponents[];

}  // namespace vxapp
