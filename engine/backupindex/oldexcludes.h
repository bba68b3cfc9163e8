// SPDX-License-Identifier: GPL-2.0-or-later
// The old excludes file: archives made by earlier versions list the paths
// left out of the backup in a side file, one path per line, instead of in
// the archive itself. A restore that applies it deletes those paths from
// the restored volume.
//
// The file lies on the archive's medium and is outside input. It is read
// whole only below kMaxFileBytes, and the loader hands on only relative
// paths inside the restored volume: a line that is absolute, has a drive
// prefix or climbs out with ".." is dropped, so that nothing the file says
// can reach outside the volume it is applied to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

class CNAFile;

namespace OldExcludes {

// A whole-file read beyond this is refused like a missing file: a list of
// paths is never that long, and the block is taken in one piece.
inline constexpr uint64_t kMaxFileBytes = uint64_t{16} << 20;

// Opens `path` for reading through `file` and reads it whole into a block
// of its size plus 2 zeroed bytes from the C heap (freed with free);
// `size` receives the file's size. Null, with the file closed, when it does
// not open, is kMaxFileBytes or longer, or cannot be read whole.
char* ReadWholeFile(CNAFile& file, const char* path, size_t* size);

// Splits `size` bytes of text, in a block of size + 2 bytes whose last two
// are zero, in place into zero-terminated lines: a CR or LF ends a line
// and the control characters right after it go, so that empty lines
// vanish; any other control character (a zero byte too) goes; every other
// byte stays. The text ends with an empty string; one that starts with a
// line end starts with it, and so holds no lines.
void SplitLines(char* text, size_t size);

// Whether `path` names a place inside the volume: not empty, not absolute,
// without a drive prefix and without a ".." component (either separator).
bool IsSafePath(std::string_view path);

// Drops the unsafe lines before the split text's first empty string,
// moving the rest forward and zeroing what is freed at the end.
void DropUnsafePaths(char* text, size_t size);

}  // namespace OldExcludes
