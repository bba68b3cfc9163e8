// SPDX-License-Identifier: GPL-2.0-or-later
// Paths of archive files as the engine meets them inside volumes: a stored
// location turned into a path the file-system library reads, and the one
// rule by which two such paths are the same or one lies inside another.
// Volume paths use buffers of kVolumePathBytes; a path that does not fit
// is refused, never cut, so that no other file is ever named by mistake.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Bytes of a path inside a volume with its terminating zero.
inline constexpr size_t kVolumePathBytes = 1024;

// Letter case of a file system's names: FAT and NTFS volumes fold it,
// host folders keep it.
enum class PathCase { sensitive, insensitive };

// The stored archive path `path` as a path inside the volume that holds
// it: a drive letter C..Z with its ':' and the server of a network path
// are dropped, every '\' becomes '/'. `out` receives the result (an empty
// text when it does not fit `size` bytes). True when a '\' was replaced.
bool ConvertPathToOmvl(const char* path, char* out, size_t size);

// The same path under the case rule, '/' and '\' counting as one.
bool SamePath(std::string_view a, std::string_view b, PathCase rule);
// `path` is `root` or lies inside it: the prefix ends where a name of
// `path` ends ("/a/bc" is not inside "/a/b").
bool PathIsWithin(std::string_view path, std::string_view root, PathCase rule);
// `path` lies inside `root` and is not the root itself.
bool PathIsInside(std::string_view path, std::string_view root, PathCase rule);
// A name of the path is "..": it could lead out of any root.
bool HasParentComponent(std::string_view path);
