// SPDX-License-Identifier: GPL-2.0-or-later
// Before the hidden backup partition (or the extended partition that holds
// it) is deleted or formatted, the recovery environment installed on the
// backup partition's boot partition (or on the backup partition itself
// when it has none) is taken off: the disk's first sectors and the files
// it replaced come back, so the disk does not keep starting an environment
// whose files are gone.
#pragma once

class CActionContext;
class CPartition;

// Only while writing is enabled; a step being recorded changes nothing.
void ZVR_TakeOffBeforeKistGoes(CActionContext* man, CPartition* part);
