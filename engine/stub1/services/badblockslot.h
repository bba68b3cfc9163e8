// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide set of bad-block maps the disk I/O reports into. The
// manager makes and frees the set at start and end of a session; the
// action handlers and the wipe only read which set stands.
#pragma once
#include "engine/stub1/services/processslot.h"

namespace BadBlockMap {
class CBadBlockMaps;
}

using BadBlockSlot = ProcessSlot<BadBlockMap::CBadBlockMaps>;
