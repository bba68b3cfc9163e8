// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/volumepaths.h"

#include <cstring>

namespace {

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

char FoldCase(char c, PathCase rule) {
  if (rule == PathCase::insensitive && c >= 'A' && c <= 'Z')
    return static_cast<char>(c - 'A' + 'a');
  return c;
}

bool SamePathChar(char a, char b, PathCase rule) {
  if (IsPathSeparator(a) && IsPathSeparator(b)) return true;
  return FoldCase(a, rule) == FoldCase(b, rule);
}

// Where the part of the stored path that names the file inside its volume
// begins.
const char* VolumePart(const char* path) {
  const char c = path[0];
  if (((c >= 'C' && c <= 'Z') || (c >= 'c' && c <= 'z')) && path[1] == ':') return path + 2;
  if (path[0] == '\\' && path[1] == '\\' && path[2] != '\0' && path[2] != '\\') {
    // A network path: the server's name goes, the share stays.
    for (const char* p = path + 2; *p; ++p)
      if (IsPathSeparator(*p)) return p;
    return path + std::strlen(path);
  }
  return path;
}

}  // namespace

bool ConvertPathToOmvl(const char* path, char* out, size_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!path) return false;
  const char* from = VolumePart(path);
  const size_t length = std::strlen(from);
  if (length >= size) return false;
  bool replaced = false;
  for (size_t i = 0; i < length; ++i) {
    const char c = from[i];
    replaced = replaced || c == '\\';
    out[i] = c == '\\' ? '/' : c;
  }
  out[length] = '\0';
  return replaced;
}

bool SamePath(std::string_view a, std::string_view b, PathCase rule) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SamePathChar(a[i], b[i], rule)) return false;
  return true;
}

bool PathIsWithin(std::string_view path, std::string_view root, PathCase rule) {
  // A root given with its final separator is the same root.
  while (root.size() > 1 && IsPathSeparator(root.back())) root.remove_suffix(1);
  if (root.empty() || path.size() < root.size()) return false;
  if (!SamePath(path.substr(0, root.size()), root, rule)) return false;
  if (path.size() == root.size()) return true;
  // The root "/" holds every absolute path; any other ends at a separator.
  return IsPathSeparator(root.back()) || IsPathSeparator(path[root.size()]);
}

bool PathIsInside(std::string_view path, std::string_view root, PathCase rule) {
  if (!PathIsWithin(path, root, rule)) return false;
  while (path.size() > 1 && IsPathSeparator(path.back())) path.remove_suffix(1);
  while (root.size() > 1 && IsPathSeparator(root.back())) root.remove_suffix(1);
  return !SamePath(path, root, rule);
}

bool HasParentComponent(std::string_view path) {
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = begin;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    if (path.substr(begin, end - begin) == "..") return true;
    begin = end + 1;
  }
  return false;
}
