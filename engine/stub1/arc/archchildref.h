// SPDX-License-Identifier: GPL-2.0-or-later
// Opening a partition archive for a restore, through its parent when it
// is a child of a compound or disk archive (see also
// CArchive::GetChildArchHandle and CArchive::ReloadChildren).
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CArchive;

// Opens *archive with the open mode (a child through its parent, which
// may hand back another object for it: *archive then receives that one).
// With open mode 0 a child is not opened. An error leaves *archive as it
// was.
JRV_STATUS ArcOpenPartitionArchive(CArchive** archive, uint32_t openMode, uint32_t second);
