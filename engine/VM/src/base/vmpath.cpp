// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmpath.h"

namespace VM {

namespace {

// Writes into a caller's buffer under its size, or only counts when the
// size is 0.
class BoundedOut {
 public:
  BoundedOut(char* buffer, uint32_t size) : m_buffer(buffer), m_size(size) {}
  // A size of 0 only counts and never touches the buffer, which may then be null. Otherwise
  // characters past the size are dropped and the count stops at the size.
  void Put(char c) {
    if (m_size == 0) {
      ++m_count;
    } else if (m_count < m_size) {
      m_buffer[m_count++] = c;
    }
  }
  // Copies up to the NUL, turning separators into `separator` unless 0.
  void PutText(const char* text, char separator) {
    for (; *text; ++text) Put(separator && IsPathSeparator(*text) ? separator : *text);
  }
  uint32_t Count() const { return m_count; }

 private:
  char* m_buffer;
  uint32_t m_size;
  uint32_t m_count = 0;
};

bool IsNetworkPath(const char* p) { return IsPathSeparator(p[0]) && IsPathSeparator(p[1]); }

uint32_t CountSeparators(const char* text) {
  uint32_t n = 0;
  for (; *text; ++text) n += IsPathSeparator(*text) ? 1 : 0;
  return n;
}

}  // namespace

// Example: "a.b/disk.vhd" gives "disk.vhd" and "vhd". Each separator resets both pointers, so a
// dot in a folder name does not count. A null path gives two nulls.
void ParsePath(const char* path, const char** fileName, const char** extension) {
  const char* name = path;
  const char* ext = path;
  if (path) {
    const char* p = path;
    for (; *p; ++p) {
      if (IsPathSeparator(*p))
        name = ext = p + 1;
      else if (*p == '.')
        ext = p + 1;
    }
    // Still equal means no dot followed the last separator, so the extension becomes the empty
    // text at the end.
    if (ext == name) ext = p;
  }
  if (fileName) *fileName = name;
  if (extension) *extension = ext;
}

// Drops the folders both paths share, then climbs once for each separator left in the base. With
// path "/vm/disks/a.vhd" and base "/vm/conf/m.vmx" the shared part is "/vm/", "conf/m.vmx" has one
// separator, and the result is "../disks/a.vhd".
uint32_t FullPathToRelative(const char* path, const char* base, char* buffer, uint32_t size,
                            bool keepForeign, char separator) {
  if (!path || !base || (!buffer && size != 0)) return 0;
  BoundedOut out(buffer, size);
  // The drive letters are compared exactly, so "c:" and "C:" count as different drives.
  if (keepForeign && path[0] &&
      (IsNetworkPath(path) || (path[1] == ':' && (path[0] != base[0] || path[1] != base[1])))) {
    out.PutText(path, 0);
    return out.Count();
  }
  uint32_t i = 0, rest = 0;
  while (path[i] && base[i] &&
         (path[i] == base[i] || (IsPathSeparator(path[i]) && IsPathSeparator(base[i])))) {
    // Only whole components are shared: "/vm/disk1" and "/vm/disk2" have "disk" in common, but the
    // cut stays after "/vm/".
    if (IsPathSeparator(path[i])) rest = i + 1;
    ++i;
  }
  for (uint32_t d = CountSeparators(base + rest); d > 0; --d) {
    out.Put('.');
    out.Put('.');
    out.Put(separator);
  }
  out.PutText(path + rest, separator);
  return out.Count();
}

// Counts the base's separators, takes one off for each climbing step, and copies the base through
// the last one that remains. With path "../disks/a.vhd" and base "/vm/conf/m.vmx" the count falls
// from 3 to 2, which keeps "/vm/" and gives "/vm/disks/a.vhd".
uint32_t RelativePathToFull(const char* path, const char* base, char* buffer, uint32_t size,
                            bool keepAbsolute, char separator) {
  if (!path || !base || (!buffer && size != 0)) return 0;
  BoundedOut out(buffer, size);
  if (keepAbsolute && path[0] && (IsNetworkPath(path) || path[1] == ':')) {
    out.PutText(path, 0);
    return out.Count();
  }
  uint32_t d = CountSeparators(base);
  uint32_t pos = 0;
  // Steps beyond the base's folders are not consumed; they stay in the text copied at the end.
  while (d > 0) {
    uint32_t dots = 0;
    while (path[pos + dots] == '.') ++dots;
    if (!IsPathSeparator(path[pos + dots]) || dots > 3) break;
    if (dots == 1) {  // "./" is skipped and ends the steps
      pos += 2;
      break;
    }
    --d;
    pos += dots + 1;
  }
  for (uint32_t seen = 0; d > 0 && *base; ++base) {
    const bool sep = IsPathSeparator(*base);
    out.Put(sep ? separator : *base);
    // Stopping at this separator keeps the base's file name out of the result.
    if (sep && ++seen == d) break;
  }
  out.PutText(path + pos, separator);
  return out.Count();
}

}  // namespace VM
