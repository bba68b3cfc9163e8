// SPDX-License-Identifier: GPL-2.0-or-later
// The model's link to the adaptation of Windows installations (p2link.h).
#include "engine/stub1/model/p2link.h"

P2ChangesLink g_p2ChangesLink;
