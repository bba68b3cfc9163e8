// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide set of bad-block maps the disk I/O reports into. The
// manager makes and frees the set at start and end of a session; the
// action handlers and the wipe only read which set stands.
#pragma once

namespace BadBlockMap {
class CBadBlockMaps;
}

namespace BadBlockSlot {

// The set standing now, or null between sessions.
BadBlockMap::CBadBlockMaps* Maps();
// Puts a set in place (null clears the slot) and hands back the one it
// replaces, for its owner to free.
BadBlockMap::CBadBlockMaps* Replace(BadBlockMap::CBadBlockMaps* maps);

}  // namespace BadBlockSlot
