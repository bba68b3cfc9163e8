// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the running system's volume is frozen, and whether a path lies on
// it: asked by everything that would write while the engine reads "/" as a
// block device.
#pragma once
#include <cstdint>

// 1 while this process keeps the system volume frozen. Only the HFS+
// freeze and thaw change it.
extern uint8_t bIsSystemFreezed;

int BIO_IsSystemFreezed();

// onSystem = 1 when the folder of path lies on the root file system, else
// 0. Returns 0, JRV_E_BAD_PARAMETER (null argument), JRV_E_NO_MEMORY (no memory) or JRV_E_SYSTEM
// (the file system cannot be asked; onSystem is left alone).
uint32_t BIO_IsPathOnSystemVolume(const char* path, int* onSystem);
