// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/disks/rwstat.h"

rwstat_ RWStat{};
