// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's install (770) and removal (771) as actions. Both are
// recorded in steps and replayed when the step is applied; while only
// recorded they check their block and objects and write nothing.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CActionContext;
struct _STUBACTION;

// Lays the boot manager from the images in the block's source folder onto
// an MBR disk, with the start the block asks for; an alternate start to a
// target partition marks that partition.
JRV_STATUS BM_Act_InstallBM(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored);
// Gives the disk its own MBR code back.
JRV_STATUS BM_Act_UnInstallBM(CActionContext* man, void* block, uint32_t length,
                              _STUBACTION* stored);
