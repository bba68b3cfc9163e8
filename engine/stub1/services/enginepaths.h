// SPDX-License-Identifier: GPL-2.0-or-later
// Path texts in the Windows and the Unix form, classified and reshaped
// without touching a file. A network path in the Windows form ("\\server")
// is told by CStubManBase::IsWin32PathUnc, which the layers below use too.
#pragma once
#include <cstddef>

namespace EnginePaths {

// A drive-letter path "c:..." (C to Z only); a network path "//server...";
// a local Unix path "/...".
bool IsWin32PathLocal(const char* path);
bool IsWin32PathSymLink(const char* path);
// No character a Windows name may not hold; separators only when allowed.
bool IsWin32PathValid(const char* path, bool separatorsAllowed);
bool IsUnixPathLocal(const char* path);
bool IsUnixPathUnc(const char* path);
// Every backslash becomes "/" (toSlash) or the reverse; the two leading
// backslashes of a network path stay. 1 when anything changed.
int ConvertSlashes(char* path, bool toSlash);
// The last separator of either kind, or null; the text after it.
const char* GetSlashBeforeFileName(const char* path);
const char* GetFileNameFromPath(const char* path);
// path with the extension of its file name replaced (or added): 0 when
// an argument is missing, the extension holds a separator or the result
// does not fit outSize bytes.
int FormatPathWithNewExtention(const char* path, const char* extension, char* out, size_t outSize);

}  // namespace EnginePaths
