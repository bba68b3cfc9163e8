// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's one P2V hardware database (engine/p2vdb/p2vdb.h), made at
// the engine's first call and destroyed when it stops; the action handler
// of codes 801-810 reaches it here.
#pragma once

#include "engine/p2vdb/p2vdb.h"

// The engine's database, null outside a started engine.
extern TwlP2VDB* g_P2VDB;
