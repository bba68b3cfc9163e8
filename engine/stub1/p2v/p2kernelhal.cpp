// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2kernelhal.h"

JRV_STATUS P2_SwitchKernelAndHal(const P2ActionContext&, CPartition*, const char*) { return 0; }

uint32_t GetHalTypeFromWindows(uint32_t*) { return 0; }
