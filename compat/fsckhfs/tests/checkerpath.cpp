// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/fsckhfs/tests/checkerpath.h"

// Given by compat/fsckhfs/CMakeLists.txt for this file alone.
const char* CheckerPath() { return VX_FSCK_HFS; }
