// SPDX-License-Identifier: GPL-2.0-or-later
// Sector 0 of an MBR disk holding every data partition in an entry of its
// own, the step between two tables when a partition moves between the
// extended chain and sector 0.
#pragma once
#include "mirel/errorcodes.h"

class CDisk;

// Writes sector 0 with every data partition of the model (primary and
// logical alike) as a primary entry and no extended partition, in one
// transfer; *written tells whether it did. Nothing is written while
// writing is off, on a disk other than a basic MBR one, or when the data
// partitions do not fit the four entries.
JRV_STATUS WriteEveryPartitionAsPrimary(CDisk* disk, bool* written);
