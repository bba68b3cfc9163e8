// SPDX-License-Identifier: GPL-2.0-or-later
// Small text helpers: trimming and case, the zero-separated mask lists of
// the archive actions, and the 40-byte text UUIDs of volume groups.
#include "engine/stub1/services/enginetexts.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Length of a zero-separated list up to (not including) its ending empty
// text.
size_t MaskListLength(const char* list) {
  size_t n = 0;
  while (list[n]) n += std::strlen(list + n) + 1;
  return n;
}

}  // namespace

namespace EngineTexts {

int CutStrEndSpaces(char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  const size_t before = n;
  while (n > 0 && std::strchr(" \t\r\n", text[n - 1])) text[--n] = '\0';
  return n != before;
}

size_t UpCaseStr(char* text) {
  if (!text) return 0;
  size_t n = 0;
  for (; text[n]; ++n)
    text[n] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[n])));
  return n;
}

bool IsMaskInLists(const char* list, const char* mask) {
  if (!list || !mask) return false;
  for (const char* p = list; *p; p += std::strlen(p) + 1)
    if (strcasecmp(p, mask) == 0) return true;
  return false;
}

char* ConcatMaskLists(uint32_t* size, const char* first, const char* second, bool onlyFirst) {
  if (!second) return const_cast<char*>(first);
  const size_t firstLength = first ? MaskListLength(first) : 0;
  size_t length = firstLength + 1;
  for (const char* p = second; *p; p += std::strlen(p) + 1) {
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

bool IsEmptyUUID(const char* uuid) {
  static const char kEmpty[40] = {};
  return uuid && std::memcmp(uuid, kEmpty, sizeof kEmpty) == 0;
}

bool AreUUIDsEqual(const char* a, const char* b) { return a && b && std::memcmp(a, b, 40) == 0; }

}  // namespace EngineTexts
