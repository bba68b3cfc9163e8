// SPDX-License-Identifier: GPL-2.0-or-later
// Paths as the configuration files carry them: '/' and the backslash are
// both separators on input, mixed. A base path names a file (typically the
// configuration file); a base that names a folder ends with a separator.
#pragma once
#include <cstdint>

namespace VM {

inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

// Where the file name (after the last separator) and the extension (after
// the last '.' of the file name, empty without one) begin in `path`.
void ParsePath(const char* path, const char** fileName, const char** extension);

// `path` as seen from the folder of `base`, components joined by
// `separator`. With `size` 0 only the length is answered; otherwise at most
// `size` characters are written (no terminator) and their count answered.
// `keepForeign` copies network paths and paths on another drive unchanged.
uint32_t FullPathToRelative(const char* path, const char* base, char* buffer, uint32_t size,
                            bool keepForeign, char separator);

// The full path that `path`, relative to the folder of `base`, stands for;
// same buffer rules. `keepAbsolute` copies network and drive paths
// unchanged.
uint32_t RelativePathToFull(const char* path, const char* base, char* buffer, uint32_t size,
                            bool keepAbsolute, char separator);

}  // namespace VM
