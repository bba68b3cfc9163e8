// SPDX-License-Identifier: GPL-2.0-or-later
// Control 51 of COMVL::FsIoControl: where an open file's data lies, as
// runs of virtual clusters mapped to clusters of the volume (records in
// compat/omvl/omvl_fsctl.h).
#pragma once
#include <cstdint>

#include "compat/omvl/omvl_volume.h"

namespace omvl {

class MountedFs;

uint32_t ExtentsControl(MountedFs* fs, OMVL::list_head* files, const void* in, uint32_t inLen,
                        void* out, uint32_t outLen, uint32_t* returned);

}  // namespace omvl
