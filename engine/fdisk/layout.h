// SPDX-License-Identifier: GPL-2.0-or-later
// The drive layout the partition-table library reads and writes whole: the
// records of one disk's entries in any table style, reading and writing
// them, and the hybrid MBR that mirrors GPT entries in sector 0.
#pragma once

#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/hybridmbr.h"
