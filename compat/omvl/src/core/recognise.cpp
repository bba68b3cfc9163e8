// SPDX-License-Identifier: GPL-2.0-or-later
// Recognition of a device for mounting, checking, moving and copying: the
// driver that mounts it, or, where none does, the file system whose
// signature is there and what keeps it from mounting. A volume that says
// it is larger than the device under it is cut short (or reaches into its
// neighbour): whatever a driver could still read of it, nothing may move,
// copy or resize it.
#include <cstdio>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl {

Recognition Recognise(const BlockDev& dev) {
  Recognition r;
  r.driver = FindDriver(dev, &r.kind);
  FsFinding found;
  if (r.driver) {
    if (r.driver->Examine && r.driver->Examine(dev, &found) != FsKind::Unknown) {
      r.declaredBytes = found.declaredBytes;
      r.damage = found.damage;
    }
  } else {
    for (const FsDriver* d : Drivers()) {
      if (!d->Examine) continue;
      found = FsFinding{};
      const FsKind kind = d->Examine(dev, &found);
      if (kind == FsKind::Unknown) continue;
      r.kind = kind;
      r.declaredBytes = found.declaredBytes;
      r.damage = found.damage;
      break;
    }
    if (r.kind == FsKind::Unknown) {
      r.status = OMVL::OMVL_E_UNKNOWN_FS;
      return r;
    }
    r.status = OMVL::OMVL_E_DAMAGED_FS;
  }
  if (r.declaredBytes > dev.size()) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the volume is larger than the space under it: it spans %llu bytes, of "
                  "which only %llu are there",
                  static_cast<unsigned long long>(r.declaredBytes),
                  static_cast<unsigned long long>(dev.size()));
    r.damage = r.damage.empty() ? text : r.damage + "; " + text;
    r.status = OMVL::OMVL_E_VOLUME_TRUNCATED;
  }
  if (r.status == OMVL::OMVL_E_DAMAGED_FS && r.damage.empty())
    r.damage = "its structures cannot be read";
  return r;
}

std::string DescribeDamage(const Recognition& r) {
  if (r.kind == FsKind::Unknown) return "No file system known to this library was found.";
  std::string line = std::string("Damaged ") + DisplayName(r.kind) +
                     " volume: " + (r.damage.empty() ? "it cannot be mounted" : r.damage) + ".";
  return line;
}

}  // namespace omvl
