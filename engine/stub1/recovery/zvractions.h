// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment's actions on a volume and its disk. Each takes
// the environment's parameter block (__ZVR_OPTIONS) and, when it runs from
// a step, the stored copy, whose handles it turns into identifiers first.
// While writing is off (a step only being recorded) the installing actions
// run their checks, complete the caller's record and change nothing.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CActionContext;
struct _STUBACTION;

// 776: the environment's files out of its image into the install folder,
// and the boot-loader configuration beside them.
JRV_STATUS ZVR_Act_PrepareFiles(CActionContext* man, void* block, uint32_t length,
                                _STUBACTION* stored);
// 777: the loader files and the configuration at their places at the
// volume's root, each file they replace kept as name + ".zvr".
JRV_STATUS ZVR_Act_InstallFiles(CActionContext* man, void* block, uint32_t length,
                                _STUBACTION* stored);
// 779: the disk made to start the environment through the boot manager.
JRV_STATUS ZVR_Act_InstallConfigBM(CActionContext* man, void* block, uint32_t length,
                                   _STUBACTION* stored);
// 780: the defaults filled in, then 776, 777 and 779.
JRV_STATUS ZVR_Act_InstallRecoveryResource(CActionContext* man, void* block, uint32_t length,
                                           _STUBACTION* stored);
// 782: the bytes an environment of the record's kind needs.
JRV_STATUS ZVR_Act_GetEnvSize(CActionContext* man, void* block, uint32_t length);
// 783: whether an environment is installed at the install location, and
// which kind.
JRV_STATUS ZVR_Act_IsEnvInstalled(CActionContext* man, void* block, uint32_t length);
