// SPDX-License-Identifier: GPL-2.0-or-later
// The faults the item tree finds in a table it reads and still shows: the
// callers show such an item, and never write its table.
#pragma once

#include "engine/fdisk/fdiskitem.h"

namespace FDISK {

// A GPT partition item whose entry overlaps another or leaves the usable
// area; false for an item of any other kind.
bool IsGptEntryInError(IFDiskItem* item);

// An MBR disk item whose chain of boot records loops back: the tree holds
// what lies before the loop; false for an item of any other kind.
bool IsMbrLayoutFaulty(IFDiskItem* item);

}  // namespace FDISK
