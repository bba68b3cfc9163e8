// SPDX-License-Identifier: GPL-2.0-or-later
// The layout check of a hybrid disk and its repair; the style change of an
// empty disk.
#include "engine/stub1/disk.h"

JRV_STATUS CDisk::ModifyLayout(const _DISK_LAYOUT*) { return JRV_E_NOT_IMPLEMENTED; }

JRV_STATUS CDisk::CheckLayout(int) { return JRV_E_NOT_IMPLEMENTED; }
