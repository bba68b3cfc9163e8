// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/platform/rwstat.h"

rwstat_ RWStat{};
