// SPDX-License-Identifier: GPL-2.0-or-later
// The exFAT driver of the library: it makes new volumes, reads and checks
// existing ones (exfat_volume.h) and records a moved volume's place; it
// writes nothing else. A volume whose headers it refuses is left to the
// signature recogniser, which names its damage.
#pragma once
#include "compat/omvl/src/fsdriver.h"

namespace omvl::exfat {

extern const FsDriver kExfatDriver;

}  // namespace omvl::exfat
