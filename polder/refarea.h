// SPDX-License-Identifier: GPL-2.0-or-later
// Editing the reference area of a container header in memory: the records
// lie back to back from the area's start and the header's count says how
// many are valid. The header may come from a file, so every operation
// walks the counted records first and refuses an area whose records do not
// fit it, or a record shorter than its fixed part.
#pragma once
#include <cstdint>

#include "polder/imghdr.h"
#include "polder/imgref.h"

extern "C" {

// The count of reference records; 0 for a null header.
uint32_t naGetRefCnt(const polder::IMGHDR* header);
// The start of the reference area; null for a null header or one whose
// areas overlap.
polder::imgref_* naGetFirstRef(polder::IMGHDR* header);
// The record after `ref` (ref + its size); null for null.
polder::imgref_* naGetNextRef(polder::imgref_* ref);
// Just past the last counted record (the area's start when there are
// none); null for a null header or a damaged area.
polder::imgref_* naGetLastRef(polder::IMGHDR* header);
// Insert a copy of `ref` at the start of the area, or after the counted
// record at `after` (at the start when `after` is null or the area holds
// none). The new record's position, or null when refused: a null argument,
// no room, a damaged area, a record shorter than its fixed part, a full
// count or an `after` that is not a counted record.
polder::imgref_* naInsertFirstRef(polder::IMGHDR* header, const polder::imgref_* ref);
polder::imgref_* naInsertRef(polder::IMGHDR* header, const polder::imgref_* ref,
                             const polder::imgref_* after);
// Removes the counted record at `ref`; its position, or null when it is not
// one.
polder::imgref_* naRemoveRef(polder::IMGHDR* header, const polder::imgref_* ref);

}  // extern "C"
