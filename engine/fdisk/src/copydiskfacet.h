// SPDX-License-Identifier: GPL-2.0-or-later
// The library's own sources reach the public header by its former place.
#pragma once
#include "engine/fdisk/copydiskfacet.h"
