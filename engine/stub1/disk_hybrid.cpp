// SPDX-License-Identifier: GPL-2.0-or-later
// The hybrid MBR of a GPT disk: which partitions it mirrors.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::GetConvertGptToMbrMinPrimaries(uint8_t*) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CDisk::Retain(int) { return JRV_E_NOT_IMPLEMENTED; }
