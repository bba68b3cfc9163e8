// SPDX-License-Identifier: GPL-2.0-or-later
// The resize control records live in the library's public headers: the
// engine builds them.
#pragma once
#include "compat/omvl/omvl_fsctl.h"
