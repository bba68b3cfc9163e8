// SPDX-License-Identifier: GPL-2.0-or-later
// CStubMan: the small path and text helpers of the manager. Action blocks
// carry paths in both the Windows and the Unix form; these helpers only
// classify and reshape texts, they never touch a file.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "engine/stub1/manager/pathparts.h"
#include "engine/stub1/manager/stubman.h"

namespace {

// Classifies and edits path texts, zero-separated mask lists and 40-byte UUID fields, without any
// state in the manager. The path tests look only at characters, so a true result does not mean
// that the path exists. Most editing is done in the caller's buffer and never lengthens the text;
// FormatPathWithNewExtention writes to a separate output and ConcatMaskLists may allocate one.
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Length of a zero-separated list up to (not including) its ending empty
// text.
size_t ListLength(const char* list) {
  // Each step jumps over one text and its zero: for "ab", "c" and the ending empty text, n goes 0,
  // 3, 5.
  size_t n = 0;
  while (list[n]) n += std::strlen(list + n) + 1;
  return n;
}

}  // namespace

bool CStubMan::IsWin32PathLocal(const char* path) {
  if (!path || !path[0] || path[1] != ':') return false;
  const int drive = std::toupper(static_cast<unsigned char>(path[0]));
  return drive >= 'C' && drive <= 'Z';
}

bool CStubMan::IsWin32PathSymLink(const char*) { return false; }

bool CStubMan::IsWin32PathValid(const char* path, bool separatorsAllowed) {
  if (!path) return false;
  for (const char* p = path; *p; ++p) {
    // The colon is refused too, so a path with a drive prefix such as "C:" fails here.
    if (std::strchr("\"*:<>?|", *p)) return false;
    if (IsSeparator(*p) && !separatorsAllowed) return false;
  }
  return true;
}

bool CStubMan::IsUnixPathLocal(const char* path) { return path && path[0] == '/'; }

bool CStubMan::IsUnixPathUnc(const char* path) {
  // The tests run left to right, so a short text is never read past its end. "//host" passes; "//"
  // and "///x" do not.
  return path && path[0] == '/' && path[1] == '/' && path[2] != '\0' && path[2] != '/';
}

int CStubMan::ConvertSlashes(char* path, bool toSlash) {
  if (!path) return 0;
  // The two leading separators of a UNC path are left as they are; conversion starts behind them.
  char* p = IsWin32PathUnc(path) ? path + 2 : path;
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

const char* CStubMan::GetSlashBeforeFileName(const char* path) {
  if (!path) return nullptr;
  const char* slash = std::strrchr(path, '/');
  const char* back = std::strrchr(path, '\\');
  return back > slash ? back : slash;
}

const char* CStubMan::GetFileNameFromPath(const char* path) {
  const char* slash = GetSlashBeforeFileName(path);
  // A path without a separator is itself the name, null stays null, and a path ending in a
  // separator gives an empty name.
  return slash ? slash + 1 : path;
}

// The new name stays in the old one's folder: an extension that holds a
// separator or is a parent reference could point the result elsewhere, and
// the result must fit the caller's buffer.
int CStubMan::FormatPathWithNewExtention(const char* path, const char* extension, char* out,
                                         size_t outSize) {
  if (!path || !extension || !out || outSize == 0) return 0;
  if (std::strpbrk(extension, "/\\") || std::strcmp(extension, "..") == 0) return 0;
  const char* name = GetFileNameFromPath(path);
  // Searching only the name keeps a dot in a folder from being cut: "/a.d/file" has no extension
  // to replace and is kept whole.
  const char* dot = std::strrchr(name, '.');
  const size_t keep = dot ? static_cast<size_t>(dot - path) : std::strlen(path);
  const size_t extLength = std::strlen(extension);
  // The extension brings its own dot. "/a/b.txt" with ".bak" keeps 4 characters and adds 4, so
  // outSize must be at least 9 with the ending zero.
  if (keep + extLength + 1 > outSize) return 0;
  std::memmove(out, path, keep);
  std::memcpy(out + keep, extension, extLength + 1);
  return 1;
}

int CStubMan::CutStrEndSpaces(char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  const size_t before = n;
  while (n > 0 && std::strchr(" \t\r\n", text[n - 1])) text[--n] = '\0';
  return n != before;
}

size_t CStubMan::UpCaseStr(char* text) {
  if (!text) return 0;
  size_t n = 0;
  for (; text[n]; ++n)
    text[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[n])));
  return n;
}

bool CStubMan::IsMaskInLists(const char* list, const char* mask) {
  if (!list || !mask) return false;
  for (const char* p = list; *p; p += std::strlen(p) + 1)
    if (strcasecmp(p, mask) == 0) return true;
  return false;
}

char* CStubMan::ConcatMaskLists(uint32_t* size, const char* first, const char* second,
                                bool onlyFirst) {
  // Without a second list the result is first itself, not a new block, and size is not written.
  // Otherwise the result is a separate calloc block.
  if (!second) return const_cast<char*>(first);
  const size_t firstLength = first ? ListLength(first) : 0;
  size_t length = firstLength + 1;
  for (const char* p = second; *p; p += std::strlen(p) + 1) {
    // This pass must skip the same masks as the copying pass below, or the block would not fit.
    // First "*.a" with second "*.A", "*.b" needs 4 + 4 + 1 = 9 bytes. Repeats within second are
    // kept, since only first is searched.
    if (!IsMaskInLists(first, p)) length += std::strlen(p) + 1;
    if (onlyFirst) break;
  }
  auto* out = static_cast<char*>(std::calloc(length, 1));
  if (!out) return nullptr;
  if (size) *size = static_cast<uint32_t>(length);
  if (firstLength) std::memcpy(out, first, firstLength);
  char* at = out + firstLength;
  for (const char* p = second; *p; p += std::strlen(p) + 1) {
    if (!IsMaskInLists(first, p)) {
      const size_t n = std::strlen(p) + 1;
      std::memcpy(at, p, n);
      at += n;
    }
    if (onlyFirst) break;
  }
  return out;
}

bool CStubMan::IsEmptyUUID(const char* uuid) {
  static const char kEmpty[40] = {};
  // All 40 bytes are compared, including those behind a terminating zero, so the caller must
  // supply a full field and not just a short text.
  return uuid && std::memcmp(uuid, kEmpty, sizeof kEmpty) == 0;
}

bool CStubMan::AreUUIDsEqual(const char* a, const char* b) {
  return a && b && std::memcmp(a, b, 40) == 0;
}
