// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/lockedset.h"

// Defines the program-wide pointer to a string set, initially null.
std::set<std::string>* LockedDisksSet = nullptr;
