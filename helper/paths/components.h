// SPDX-License-Identifier: GPL-2.0-or-later
// The files that make up the installed daemon, in the order they are
// checked and copied: the daemon, the six libraries it loads from its own
// folder, and the HFS+ checker the engine runs from beside its library.
// The installer copies no other name, and the application checks these by
// their digests.
#pragma once
#include <sys/types.h>

#include <string_view>

namespace vxpaths {

struct ComponentName {
  const char* name;
  // The mode of the installed file: programs 0755, libraries 0644.
  mode_t mode;
};

inline constexpr ComponentName kHelperComponents[] = {
    {"vantryx-helper", 0755}, {"libjrv.so", 0644},        {"libmirel.so", 0644},
    {"libpolder.so", 0644},   {"libunitext.so", 0644},    {"libobr.so", 0644},
    {"libomvl.so", 0644},     {"vantryx-fsck-hfs", 0755},
};

// The entry of a name, or null when the name is none of the daemon's.
const ComponentName* FindComponent(std::string_view name);

}  // namespace vxpaths
