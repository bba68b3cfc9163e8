// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/paths/components.h"

namespace vxpaths {

const ComponentName* FindComponent(std::string_view name) {
  for (const ComponentName& c : kHelperComponents)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace vxpaths
