// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/volumes/lockedset.h"

// Null means no session: BioHaveSession tests this very pointer.
std::set<std::string>* LockedDisksSet = nullptr;
