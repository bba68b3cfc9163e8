// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's entry into the virtual machine configuration library: the
// request record of a migrated system becomes a configuration saved beside
// its disk images (or only built, to check it). The library's codes are
// mapped to the engine's, and its error reports go to the engine log.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/api/actblocks_vdrive.h"
#include "mirel/errorcodes.h"

// The engine code of a configuration library code; engine codes and 0 pass.
JRV_STATUS MapVMError(uint32_t code);

// Builds the configuration `request` (of `length` bytes) describes and
// saves it into the request's folder, or with `buildOnly` only builds it.
// `noCdrom`: no CD-ROM drive is added to a machine that has none. The
// request's flags word is cleared and gets bit value 1 when the
// configuration file existed already (a save replaces it). Only host
// folders are served: a folder on a partition object is refused.
JRV_STATUS TwlVm_CreateVMCfg(_VIRTUAL_MACHINE_CREATE_CONFIG* request, size_t length, bool buildOnly,
                             bool noCdrom);
