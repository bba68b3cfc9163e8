// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel and HAL stage of the adaptation to new physical hardware, for
// 32-bit Windows 2000, XP and Server 2003: the installed kernel and HAL
// kept, the alternatives taken out of the installation's CAB archives, the
// default made active, one boot.ini entry per usable choice, and the HAL
// device's registry set to match.
#pragma once

#include "engine/stub1/p2v/p2actions.h"
#include "mirel/errorcodes.h"

// Runs the stage for the installation whose root folder is ntRootName on
// partition. 0 when done or when there is nothing to do (no boot.ini entry
// for the installation); else the status that ends the adaptation.
JRV_STATUS P2_SwitchKernelAndHal(const P2ActionContext& context, CPartition* partition,
                                 const char* ntRootName);

// The HAL type of an installation as its registry names it. The type is
// never taken from the registry: *type stays as it is and the answer is 0.
uint32_t GetHalTypeFromWindows(uint32_t* type);
