// SPDX-License-Identifier: GPL-2.0-or-later
// Counting the part files of an archive whose parts are chained through
// their headers: each part's header names the next part by a reference
// record, so the whole set is found without opening the archive.
//
// The headers are files anyone may have written: every header read is
// checked before its references are walked, a name already walked ends the
// walk (a chain that loops back is counted once), and the walk never goes
// beyond kMaxCountedParts parts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CNAFile;

inline constexpr size_t kMaxCountedParts = 65536;

// Follows the chain from `header` (a whole container header), opening each
// part named as the next one for reading through `file`. Answers the total
// size of the parts found and adds their number to `files`. A part named
// `stopName` (the part whose header was given), or one already counted,
// ends the walk; so does a part that does not open or cannot be read.
// `header` is used as the walk's buffer and is released at the end.
uint64_t CountArchiveSplits(std::vector<uint8_t>& header, uint32_t& files, CNAFile* file,
                            const char* stopName);
