// SPDX-License-Identifier: GPL-2.0-or-later
// The exFAT driver of the library: it makes new volumes. Existing ones are
// read by the signature recogniser (kind, size, label, serial); every
// other operation is not supported.
#pragma once
#include "compat/omvl/src/fsdriver.h"

namespace omvl::exfat {

extern const FsDriver kExfatDriver;

}  // namespace omvl::exfat
