// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/backupindex/oldexcludes.h"

#include <cstdlib>
#include <cstring>

#include "polder/cnafile.h"

namespace OldExcludes {

namespace {

bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsControl(unsigned char c) { return c < 32; }
bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

char* ReadWholeFile(CNAFile& file, const char* path, size_t* size) {
  if (size) *size = 0;
  if (!path || file.OpenCreateFile(path, NAFILE_OPEN_EXISTING, NAFILE_READ, 0) != 0) return nullptr;
  const uint64_t length = file.GetFileSize();
  char* text = nullptr;
  if (length < kMaxFileBytes) {
    text = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 2, 1));
    if (text && length > 0 && file.ReadFile(text, static_cast<uint32_t>(length)) != 0) {
      std::free(text);
      text = nullptr;
    }
  }
  file.CloseFile();
  if (text && size) *size = static_cast<size_t>(length);
  return text;
}

// One pass with a read and a write position: what is removed is never
// written, which is the same as moving the rest forward at each removal.
// The bytes of a UTF-8 sequence are all above 127, so a sequence stays
// whole, and so does text in a locale's multibyte code.
void SplitLines(char* text, size_t size) {
  if (!text) return;
  size_t out = 0;
  size_t in = 0;
  while (in < size) {
    const auto c = static_cast<unsigned char>(text[in++]);
    if (!IsControl(c)) {
      text[out++] = static_cast<char>(c);
    } else if (IsLineEnd(c)) {
      text[out++] = 0;
      while (in < size && IsControl(static_cast<unsigned char>(text[in]))) ++in;
    }
  }
  std::memset(text + out, 0, size + 2 - out);
}

bool IsSafePath(std::string_view path) {
  if (path.empty() || IsSeparator(path.front())) return false;
  // "C:" and every other one-letter prefix before a colon.
  if (path.size() >= 2 && path[1] == ':') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void DropUnsafePaths(char* text, size_t size) {
  if (!text) return;
  size_t out = 0;
  size_t in = 0;
  while (in < size && text[in]) {
    const size_t length = std::strlen(text + in);
    if (IsSafePath(std::string_view(text + in, length))) {
      std::memmove(text + out, text + in, length + 1);
      out += length + 1;
    }
    in += length + 1;
  }
  std::memset(text + out, 0, size + 2 - out);
}

}  // namespace OldExcludes
