// SPDX-License-Identifier: GPL-2.0-or-later
// The names of the files of an archive written by older versions as a set
// of split files: the first file's extension is qbf, the following ones
// count on as qb0 to qb9, q00 to q99, then 000 to 999 (after which the
// numbering wraps to 000).
#pragma once
#include <cstdint>
#include <functional>

// The digit after `c`: 0 after q, b or f and after 9, the next digit after
// 0 to 8; no character (0) after anything else.
char getNextNum(char c);
// 1 for a decimal digit, else 0.
int isNum(char c);
// 1 when the three characters `ext` are a split extension: qbf, qb and a
// digit, q and two digits, or three digits.
int isExtentionValid(const char* ext);
// Advances the extension of `path` in place to the next split name; a path
// whose extension is not a split extension is left as it is. Gives `path`.
char* getNextOldFileName(char* path);

// The most files of a split set that are burned: the count is kept in 8
// bits.
inline constexpr uint32_t kMostOldSplitFiles = 255;
// Counts the split files that `exists` finds, from `firstPath` on in the
// order of the split names; the count ends after a file whose name does
// not advance. More files than the count can hold give 0x11016 ("Partial
// file or operation") rather than a burn of only a part of the set.
uint32_t CountOldSplitFiles(const char* firstPath, const std::function<bool(const char*)>& exists,
                            uint32_t* count);
