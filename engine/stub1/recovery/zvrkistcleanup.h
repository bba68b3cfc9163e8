// SPDX-License-Identifier: GPL-2.0-or-later
// Before the hidden backup partition (or the extended partition that holds
// it) is deleted or formatted, the recovery environment installed on the
// backup partition's boot partition (or on the backup partition itself
// when it has none) is taken off: the disk's first sectors and the files
// it replaced come back, so the disk does not keep starting an environment
// whose files are gone.
//
// A format that makes the partition the hidden backup partition again
// puts the environment back afterwards, as it was offered before.
#pragma once

#include "engine/api/actblocks_zvr.h"
#include "mirel/errorcodes.h"

class CActionContext;
class CPartition;

// What the take-off found: the partition that carried the environment
// (null: there was none, or nothing was done) and the boot manager's start
// values it was installed with.
struct ZvrTakenOff {
  CPartition* carrier = nullptr;
  bool useAltParams = false;
  __BOOTMAN_ALT_PARAMS altParams{};
};

// Only while writing is enabled; a step being recorded changes nothing.
ZvrTakenOff ZVR_TakeOffBeforeKistGoes(CActionContext* man, CPartition* part);

// The environment taken off goes back onto the partition that carried it
// (action 780 with the caller's 5,824-byte options, completed with that
// partition and the start values found). JRV_OK when nothing was taken
// off.
JRV_STATUS ZVR_PutBackAfterKistFormat(CActionContext* man, const ZvrTakenOff& takenOff,
                                      void* options);
