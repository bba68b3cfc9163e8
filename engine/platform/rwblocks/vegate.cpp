// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwblocks/vegate.h"

// Defines the process-wide gate pointer; the drive list tests it before use.
VEGate* g_VEGate = nullptr;
