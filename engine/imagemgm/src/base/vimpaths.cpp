// SPDX-License-Identifier: GPL-2.0-or-later
// Path routines: file name and extension, a relative reference resolved
// against an image's folder, and a full path made relative to an image's
// folder (see vimutils.h). These only compute text; whether a path may be
// followed is the caller's decision.
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

namespace {

bool IsPathSep(char c) { return c == '/' || c == '\\'; }

// A path that names its own root: a separator followed by another one
// anywhere, or a ':' after the first character.
bool LooksAbsolute(const char* p) {
  for (uint32_t i = 0; p[i]; ++i) {
    if (IsPathSep(p[i]) && IsPathSep(p[i + 1])) return true;
    if (i > 0 && p[i] == ':') return true;
  }
  return false;
}

// Writes `text` unchanged; the full length, or what fitted.
uint32_t CopyUnchanged(const char* text, char* out, uint32_t capacity) {
  const uint32_t length = safe_strlen(text);
  if (capacity == 0) return length;
  const uint32_t n = length < capacity ? length : capacity;
  for (uint32_t i = 0; i < n; ++i) out[i] = text[i];
  return n;
}

// Output with a capacity: counts only when capacity is 0, else stops when
// the buffer is full.
class Writer {
 public:
  Writer(char* out, uint32_t capacity) : m_out(out), m_capacity(capacity) {}
  bool Put(char c) {
    if (m_capacity == 0) {
      ++m_count;
      return true;
    }
    if (m_count >= m_capacity) return false;
    m_out[m_count++] = c;
    return true;
  }
  uint32_t Count() const { return m_count; }

 private:
  char* m_out;
  uint32_t m_capacity;
  uint32_t m_count = 0;
};

}  // namespace

void parse_path(const char* path, const char** name, const char** extension) {
  const char* n = path;
  const char* e = path;
  if (path) {
    const char* p = path;
    for (; *p; ++p) {
      if (IsPathSep(*p))
        n = e = p + 1;
      else if (*p == '.')
        e = p + 1;
    }
    if (e == n) e = p;
  }
  if (name) *name = n;
  if (extension) *extension = e;
}

uint32_t relpath2full(const char* rel, const char* base, char* out, uint32_t capacity,
                      bool keepAbsolute, char separator) {
  if (!rel || !base || (capacity != 0 && !out)) return 0;
  if (rel[0] == '.' && IsPathSep(rel[1])) rel += 2;
  if (keepAbsolute && LooksAbsolute(rel)) return CopyUnchanged(rel, out, capacity);

  uint32_t folders = 0;
  for (const char* b = base; *b; ++b)
    if (IsPathSep(*b)) ++folders;

  // Leading components of rel that climb out of base's folders.
  uint32_t from = 0, dots = 0;
  for (uint32_t i = 0; folders != 0; ++i) {
    const char c = rel[i];
    if (c == '.') {
      if (dots == 3) break;
      ++dots;
    } else if (IsPathSep(c)) {
      if (dots == 1) {
        from = i + 1;
        break;
      }
      --folders;
      dots = 0;
      from = i + 1;
    } else {
      break;
    }
  }

  Writer w(out, capacity);
  uint32_t seen = 0;
  for (const char* b = base; *b && seen < folders; ++b) {
    const bool sep = IsPathSep(*b);
    if (!w.Put(sep ? separator : *b)) return w.Count();
    if (sep) ++seen;
  }
  for (const char* r = rel + from; *r; ++r)
    if (!w.Put(IsPathSep(*r) ? separator : *r)) break;
  return w.Count();
}

uint32_t fullpath2rel(const char* full, const char* base, char* out, uint32_t capacity,
                      bool keepForeign, char separator) {
  if (!full || !base || (capacity != 0 && !out)) return 0;
  if (keepForeign) {
    bool agree = true;
    bool baseEnded = false;
    for (uint32_t i = 0; full[i]; ++i) {
      if (!baseEnded && base[i] == 0) baseEnded = true;
      agree = agree && !baseEnded && full[i] == base[i];
      const char next = full[i + 1];
      if (next != 0 && ((IsPathSep(full[i]) && IsPathSep(next)) || next == ':') && !agree)
        return CopyUnchanged(full, out, capacity);
    }
  }
  uint32_t fullRest = 0, baseRest = 0;
  for (uint32_t i = 0; full[i] && base[i]; ++i) {
    const char a = full[i] == '\\' ? '/' : full[i];
    const char b = base[i] == '\\' ? '/' : base[i];
    if (a != b) break;
    if (a == '/') fullRest = baseRest = i + 1;
  }
  uint32_t ups = 0;
  for (const char* b = base + baseRest; *b; ++b)
    if (IsPathSep(*b)) ++ups;

  Writer w(out, capacity);
  for (uint32_t k = 0; k < ups; ++k)
    if (!w.Put('.') || !w.Put('.') || !w.Put(separator)) return w.Count();
  for (const char* f = full + fullRest; *f; ++f)
    if (!w.Put(IsPathSep(*f) ? separator : *f)) break;
  return w.Count();
}

}  // namespace VIM
