// SPDX-License-Identifier: GPL-2.0-or-later
// The guard every copy asks before it starts: a virtual disk's image is a
// file on some partition (its host); copying the host's disk or partition
// into the virtual disk, or the virtual disk onto its host, would read and
// write the same sectors at once and destroy both. The model asks it too
// (a disk's throughput towards another), so it lives with the model.
#pragma once

#include "mirel/errorcodes.h"

class CBaseObj;

// What CheckCopyVHDToItself is told about the copy.
struct CopyGuardOptions {
  bool hot = false;       // the source is read while in use
  bool fileCopy = false;  // the copy goes file by file
};

// Refuses a copy that would write a virtual disk into the container file
// that holds it, or a disk or partition into its own image: 0, or
// JRV_E_COPY_CONTAINER_TO_ITSELF / JRV_E_COPY_TO_ITSELF. The objects are
// disks or partitions; a missing one passes.
JRV_STATUS CheckCopyVHDToItself(CBaseObj* source, CBaseObj* destination,
                                const CopyGuardOptions& options);
