// SPDX-License-Identifier: GPL-2.0-or-later
// The name field that opens the engine's file map (".qfm", beside an
// archive or in the engine's library): a u32 N, then N bytes holding the
// archive's file name with its one zero at the end. The container's map
// stream (CHDArchive::DirectAccessSaveQFM) follows it. A map file comes
// from outside the engine, so the field is bounded by the file's size
// before anything is allocated for it.
#pragma once
#include <cstdint>
#include <string>

class CNAFile;

namespace polder {

// Longest name field read: far above any path a reference record holds,
// far below what would let a damaged file claim much memory.
inline constexpr uint32_t kQfmNameFieldMax = 4096;

// Reads the field at the file's position and leaves the file at the map
// stream; false (name empty) for a field that is not whole: short reads,
// N of 0, above the limit or past the file's end, a zero missing at the
// end or one inside the name.
bool ReadQfmNameField(CNAFile* file, std::string* name);
// Writes the field for `name`; 0 or the failing write's status.
uint32_t WriteQfmNameField(CNAFile* file, const char* name);

}  // namespace polder
