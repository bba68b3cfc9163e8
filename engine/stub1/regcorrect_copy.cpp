// SPDX-License-Identifier: GPL-2.0-or-later
// The registry and boot-store corrections after a partition or disk copy.
// The copies make their calls here already; until the corrections of a
// copied Windows are built, a copy keeps the references it was copied
// with (it boots as the source did while the source is there), and the
// firmware's boot menu is left as it is.
#include "engine/stub1/ntsearch.h"

void Reg_Correct_PartCop(CPartition*, CPartition*, uint32_t) {}
void Reg_Correct_DiskCop(CDisk*, CDisk*, void*) {}
void Bcd_Correct_DiskGptEfiNvramBootAdd(CDisk*, CDisk*) {}
