// SPDX-License-Identifier: GPL-2.0-or-later
// The FAT12/16/32 driver of the library.
#pragma once
#include "compat/omvl/src/fsdriver.h"

namespace omvl::fat {

extern const FsDriver kFatDriver;

}  // namespace omvl::fat
