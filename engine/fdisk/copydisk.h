// SPDX-License-Identifier: GPL-2.0-or-later
// What the partition-table library offers the copy engine: the facet of a
// disk's partitioning and the copy-disk planner over it.
#pragma once

#include "engine/fdisk/copydiskfacet.h"
#include "engine/fdisk/copydiskplanner.h"
