// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/boot/bootiniarc.h"

#include <cstdio>

namespace {

// Reads and builds ARC path keys with one position that moves through the string: each Literal or
// Number call continues where the last one stopped, and the first failure ends the parse.
// ParseArcPath fills a local ArcPath and copies it out only on success, so a rejected key leaves
// the caller's value unchanged.
constexpr size_t kMaxDigits = 10;

// Reads the literal at pos and moves past it.
bool Literal(const std::string& s, size_t* pos, const char* text) {
  for (; *text; ++text, ++*pos)
    if (*pos >= s.size() || s[*pos] != *text) return false;
  return true;
}

// Reads one decimal number at pos (1 to 10 digits).
bool Number(const std::string& s, size_t* pos, uint64_t* value) {
  size_t n = 0;
  *value = 0;
  while (*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9' && n < kMaxDigits) {
    *value = *value * 10 + static_cast<uint64_t>(s[*pos] - '0');
    ++*pos;
    ++n;
  }
  // An eleventh digit fails the number instead of being left for the next literal; ten digits
  // cannot overflow 64 bits.
  return n > 0 && !(*pos < s.size() && s[*pos] >= '0' && s[*pos] <= '9');
}

}  // namespace

bool ParseArcPath(const std::string& key, ArcPath* out) {
  ArcPath a;
  size_t pos = 0;
  uint64_t ignored = 0;
  if (Literal(key, &pos, "multi(0)disk(0)rdisk(")) {
    if (!Number(key, &pos, &a.rdisk) || !Literal(key, &pos, ")partition(") ||
        !Number(key, &pos, &a.partition) || !Literal(key, &pos, ")"))
      return false;
  } else {
    // The failed multi() attempt may have moved pos, so the scsi() form starts over.
    pos = 0;
    if (!Literal(key, &pos, "scsi(") || !Number(key, &pos, &ignored) ||
        !Literal(key, &pos, ")disk(") || !Number(key, &pos, &a.rdisk) ||
        !Literal(key, &pos, ")rdisk(") || !Number(key, &pos, &ignored) ||
        !Literal(key, &pos, ")partition(") || !Number(key, &pos, &a.partition) ||
        !Literal(key, &pos, ")"))
      return false;
    a.scsi = true;
  }
  // Text between the closing bracket and the first backslash is accepted and ignored.
  const size_t slash = key.find('\\', pos);
  a.hasBackslash = slash != std::string::npos;
  if (a.hasBackslash) a.directory = key.substr(slash + 1);
  *out = a;
  return true;
}

std::string FormatArcPath(uint32_t rdisk, uint32_t partition, const char* directory) {
  char head[96];
  std::snprintf(head, sizeof head, "multi(0)disk(0)rdisk(%u)partition(%u)\\", rdisk, partition);
  return std::string(head) + (directory ? directory : "");
}
