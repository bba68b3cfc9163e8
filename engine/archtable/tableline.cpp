// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/archtable/tableline.h"

#include <cstring>

#include "polder/cnafile.h"

namespace ArchiveDirectory {

namespace {

constexpr uint32_t kPiece = 500;

bool IsLineEnd(uint8_t c) { return c == '\r' || c == '\n'; }
// Bytes skipped after a line end: every control character but zero.
bool IsSkippable(uint8_t c) { return c < 32 && c != 0; }

// Moves the read position past the run of control characters that starts
// at `from`; false when a read fails.
bool SkipLineEnds(CNAFile& file, uint64_t size, uint64_t from) {
  uint8_t scratch[kPiece];
  uint64_t pos = from;
  while (pos < size) {
    const uint32_t n = static_cast<uint32_t>(size - pos < kPiece ? size - pos : kPiece);
    if (file.SetFilePointer(pos) != 0 || file.ReadFile(scratch, n) != 0) return false;
    uint32_t i = 0;
    while (i < n && IsSkippable(scratch[i])) ++i;
    pos += i;
    if (i < n) break;
  }
  return file.SetFilePointer(pos) == 0;
}

}  // namespace

char* ReadTableLine(CNAFile& file, uint64_t size, char* buffer, int length) {
  if (!buffer || length <= 0) return buffer;
  const size_t room = static_cast<size_t>(length);
  std::memset(buffer, 0, room);
  const uint64_t start = file.GetFilePointer();
  size_t got = 0;
  auto refuse = [&]() {
    std::memset(buffer, 0, room);
    return buffer;
  };
  for (;;) {
    const uint64_t pos = start + got;
    if (pos >= size) return got < room ? buffer : refuse();  // the last line needs no end
    const uint32_t piece = static_cast<uint32_t>(size - pos < kPiece ? size - pos : kPiece);
    if (got + piece > room) return refuse();
    auto* bytes = reinterpret_cast<uint8_t*>(buffer) + got;
    if (file.ReadFile(bytes, piece) != 0) return refuse();
    for (uint32_t i = 0; i < piece; ++i) {
      const uint8_t c = bytes[i];
      if (c >= 32) continue;
      if (c == '\t') {
        bytes[i] = ' ';
        continue;
      }
      if (!IsLineEnd(c)) return refuse();
      // The line ends here; what follows in the piece is the next line's.
      uint32_t next = i;
      while (next < piece && IsSkippable(bytes[next])) ++next;
      std::memset(bytes + i, 0, piece - i);
      const uint64_t after = pos + next;
      if (next == piece) {
        if (!SkipLineEnds(file, size, after)) return refuse();
      } else if (file.SetFilePointer(after) != 0) {
        return refuse();
      }
      return buffer;
    }
    got += piece;
  }
}

}  // namespace ArchiveDirectory
