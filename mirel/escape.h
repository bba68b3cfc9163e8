// SPDX-License-Identifier: GPL-2.0-or-later
// Translation keys hold some characters as tokens ("&" as "{_AMP_}" and so
// on, the pairs of ReplaceStatic).
//
// Both functions return either `text` itself, when nothing changed, or a new
// malloc'd text; null only when memory ran out.
#pragma once

namespace mirel {

char* EscapeText(const char* text);
char* UnescapeText(const char* text);

// Releases a text made by the two functions above unless it is `original`.
void ReleaseIfMade(const char* text, const char* original);

}  // namespace mirel
