// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/p2v/p2vdb.h"

TwlP2VDB* g_P2VDB = nullptr;
