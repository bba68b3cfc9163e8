// SPDX-License-Identifier: GPL-2.0-or-later
// The partition-table library's planner: where a table allows an entry to
// start and end (its neighbours, the table's usable area and alignment),
// asked before anything is moved or resized.
#pragma once

#include "engine/fdisk/src/tablediskitem.h"
