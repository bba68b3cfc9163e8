// SPDX-License-Identifier: GPL-2.0-or-later
// The device paths of the partitions locked for writing; the volume
// locking fills it, the surface test's write test asks it. It lives from
// I86Init to I86Close.
#pragma once
#include <set>
#include <string>

extern std::set<std::string>* LockedDisksSet;
