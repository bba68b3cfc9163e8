// SPDX-License-Identifier: GPL-2.0-or-later
// Action blocks carry paths in both the Windows and the Unix form; these
// helpers only classify and reshape path texts, they never touch a file.
#include "engine/stub1/services/enginepaths.h"

#include <cctype>
#include <cstring>

#include "engine/base/stubmanbase.h"

namespace {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

namespace EnginePaths {

bool IsWin32PathLocal(const char* path) {
  if (!path || !path[0] || path[1] != ':') return false;
  const int drive = std::toupper(static_cast<unsigned char>(path[0]));
  return drive >= 'C' && drive <= 'Z';
}

bool IsWin32PathSymLink(const char*) { return false; }

bool IsWin32PathValid(const char* path, bool separatorsAllowed) {
  if (!path) return false;
  for (const char* p = path; *p; ++p) {
    if (std::strchr("\"*:<>?|", *p)) return false;
    if (IsPathSeparator(*p) && !separatorsAllowed) return false;
  }
  return true;
}

bool IsUnixPathLocal(const char* path) { return path && path[0] == '/'; }

bool IsUnixPathUnc(const char* path) {
  return path && path[0] == '/' && path[1] == '/' && path[2] != '\0' && path[2] != '/';
}

int ConvertSlashes(char* path, bool toSlash) {
  if (!path) return 0;
  char* p = CStubManBase::IsWin32PathUnc(path) ? path + 2 : path;
  const char from = toSlash ? '\\' : '/';
  const char to = toSlash ? '/' : '\\';
  int changed = 0;
  for (; *p; ++p) {
    if (*p == from) {
      *p = to;
      changed = 1;
    }
  }
  return changed;
}

const char* GetSlashBeforeFileName(const char* path) {
  if (!path) return nullptr;
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  return back > slash ? back : slash;
}

const char* GetFileNameFromPath(const char* path) {
  const char* slash = GetSlashBeforeFileName(path);
  return slash ? slash + 1 : path;
}

// The new name stays in the old one's folder: an extension that holds a
// separator or is a parent reference could point the result elsewhere, and
// the result must fit the caller's buffer.
int FormatPathWithNewExtention(const char* path, const char* extension, char* out, size_t outSize) {
  if (!path || !extension || !out || outSize == 0) return 0;
  if (std::strpbrk(extension, "/\\") || std::strcmp(extension, "..") == 0) return 0;
  const char* name = GetFileNameFromPath(path);
  const char* dot = std::strrchr(name, '.');
  const size_t keep = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  const size_t extLength = std::strlen(extension);
  if (keep + extLength + 1 > outSize) return 0;
  std::memmove(out, path, keep);
  std::memcpy(out + keep, extension, extLength + 1);
  return 1;
}

}  // namespace EnginePaths
