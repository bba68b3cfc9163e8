// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/vegate.h"

VEGate* g_VEGate = nullptr;
