// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfpaths.h"

namespace QBF {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Collects the output: counts only when no room is given, otherwise
// writes up to the room.
class Output {
 public:
  Output(char* out, size_t room, char separator)
      : m_out(out), m_room(room), m_separator(separator) {}
  void Put(char c) {
    if (m_room == 0) {
      ++m_count;
    } else if (m_count < m_room) {
      m_out[m_count++] = IsSeparator(c) ? m_separator : c;
    }
  }
  void Put(const char* from, const char* to) {
    for (; from != to; ++from) Put(*from);
  }
  void Put(const char* text) {
    for (; *text; ++text) Put(*text);
  }
  size_t Count() const { return m_count; }

 private:
  char* m_out;
  size_t m_room;
  char m_separator;
  size_t m_count = 0;
};

// A drive letter with its colon, a doubled separator (a network path) and,
// on this platform, a leading '/' make a path absolute.
bool MarksAbsolute(const char* path, size_t i) {
  if (i == 0) return IsSeparator(path[0]) && path[0] == '/';
  return (IsSeparator(path[i]) && IsSeparator(path[i - 1])) || path[i] == ':';
}

bool LooksAbsolute(const char* path) {
  for (size_t i = 0; path[i]; ++i)
    if (MarksAbsolute(path, i)) return true;
  return false;
}

// Only dots, and no more than three: one folder up.
bool IsParentComponent(const char* from, const char* to) {
  const auto len = to - from;
  if (len == 1 || len > 3) return false;
  for (const char* p = from; p != to; ++p)
    if (*p != '.') return false;
  return true;
}

// A path that is already absolute goes out as it stands, separators
// included.
size_t CopyUnchanged(const char* path, char* out, size_t outSize) {
  size_t len = 0;
  while (path[len]) ++len;
  const size_t n = outSize == 0 || len < outSize ? len : outSize;
  for (size_t k = 0; outSize && k < n; ++k) out[k] = path[k];
  return n;
}

}  // namespace

size_t relpath2full(const char* rel, const char* base, char* out, size_t outSize,
                    AbsoluteCheck check, char separator) {
  if (!rel || !base || (outSize > 0 && !out)) return 0;
  Output output(out, outSize, separator);
  if (rel[0] == '.' && IsSeparator(rel[1])) rel += 2;
  if (check == AbsoluteCheck::on && LooksAbsolute(rel)) return CopyUnchanged(rel, out, outSize);
  size_t up = 0;
  for (const char* p = base; *p; ++p)
    if (IsSeparator(*p)) ++up;
  const char* tail = rel;
  while (up > 0 && *tail) {
    const char* end = tail;
    while (*end && !IsSeparator(*end)) ++end;
    if (!*end) break;  // the last component begun is the tail
    if (IsParentComponent(tail, end)) {
      --up;
      tail = end + 1;
      continue;
    }
    if (end - tail == 1 && *tail == '.') tail = end + 1;
    break;
  }
  size_t seen = 0;
  for (const char* p = base; *p && seen < up; ++p) {
    output.Put(*p);
    if (IsSeparator(*p)) ++seen;
  }
  output.Put(tail);
  return output.Count();
}

size_t fullpath2rel(const char* full, const char* base, char* out, size_t outSize,
                    AbsoluteCheck check, char separator) {
  if (!full || !base || (outSize > 0 && !out)) return 0;
  auto same = [](char a, char b) { return a == b || (IsSeparator(a) && IsSeparator(b)); };
  if (check == AbsoluteCheck::on) {
    bool differed = false;
    bool baseEnded = false;
    for (size_t i = 0; full[i]; ++i) {
      if (!baseEnded && !base[i]) baseEnded = true;
      if (baseEnded || !same(full[i], base[i])) differed = true;
      if (differed && MarksAbsolute(full, i)) return CopyUnchanged(full, out, outSize);
    }
  }
  size_t common = 0;
  for (size_t i = 0; full[i] && base[i] && same(full[i], base[i]); ++i)
    if (IsSeparator(full[i])) common = i + 1;
  Output output(out, outSize, separator);
  for (const char* p = base + common; *p; ++p) {
    if (!IsSeparator(*p)) continue;
    output.Put('.');
    output.Put('.');
    output.Put(separator);
  }
  output.Put(full + common);
  return output.Count();
}

}  // namespace QBF
