// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmtext.h"

#include "unitext/unitext.h"

#include "compat/omvl/services/omvl_services.h"

namespace VM {

namespace {
// Text helpers for NUL-terminated strings that accept null pointers, each with its own fixed
// answer. Both comparisons share one bounded loop. AppendString joins three texts in memory from
// the caller's manager, but an empty result is this one static character, which must not be freed;
// IsSharedEmpty recognises it by its address.
const char kSharedEmpty[1] = {0};
}

uint32_t Strlen(const char* text) {
  if (!text) return 0;
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Copies the terminator too, so `dst` needs room for Strlen(src) + 1 characters.
void Strcpy(char* dst, const char* src) {
  if (!dst || !src) return;
  uint32_t i = 0;
  do dst[i] = src[i];
  while (src[i++]);
}

// Unlike the C function it neither pads nor terminates; AppendString writes the final NUL itself.
void Strncpy(char* dst, const char* src, uint32_t count) {
  if (!dst || !src) return;
  for (uint32_t i = 0; i < count && src[i]; ++i) dst[i] = src[i];
}

namespace {
int32_t CompareBounded(const char* a, const char* b, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i) {
    // Compared as unsigned bytes, so those from 0x80 up sort after ASCII even where char is
    // signed.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}
}  // namespace

int32_t Strcmp(const char* a, const char* b) {
  // A null on either side gives -1 in both orders, even for two nulls, so this answer is no sort
  // order.
  if (!a || !b) return -1;
  return CompareBounded(a, b, UINT64_MAX);
}

int32_t Strncmp(const char* a, const char* b, uint32_t count) {
  // Here a null answers 0, the same as equal text.
  if (!a || !b) return 0;
  return CompareBounded(a, b, count);
}

// With `ignorePrefix` the name may also match after its first colon: "x:Item" matches "Item", but
// "a:b:c" matches "b:c" and not "c".
bool CompareXMLNames(const char* name, const char* wanted, bool ignorePrefix) {
  if (!name || !wanted) return false;
  if (Strcmp(name, wanted) == 0) return true;
  if (!ignorePrefix) return false;
  for (const char* p = name; *p; ++p)
    if (*p == ':') return Strcmp(p + 1, wanted) == 0;
  return false;
}

bool IsASCII(const char* text) {
  if (!text) return true;
  for (; *text; ++text)
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  return true;
}

void ReplaceChars(char* buffer, uint32_t length, char from, char to) {
  if (!buffer) return;
  for (uint32_t i = 0; i < length && buffer[i]; ++i)
    if (buffer[i] == from) buffer[i] = to;
}

const char* AppendString(OMVL::CMemoryManager* mem, const char* text, const char* prefix,
                         const char* suffix) {
  if (!text || !prefix || !suffix) return kSharedEmpty;
  const uint32_t lp = Strlen(prefix), lt = Strlen(text), ls = Strlen(suffix);
  // Summed in 64 bits, because three 32-bit lengths could wrap.
  const uint64_t total = uint64_t{lp} + lt + ls;
  // Tested before `mem`, so an empty result needs no manager. Null therefore means a missing
  // manager or a failed allocation.
  if (total == 0) return kSharedEmpty;
  if (!mem) return nullptr;
  auto* out = static_cast<char*>(mem->Malloc(total + 1));
  if (!out) return nullptr;
  Strncpy(out, prefix, lp);
  Strncpy(out + lp, text, lt);
  Strncpy(out + lp + lt, suffix, ls);
  out[total] = 0;
  return out;
}

bool IsSharedEmpty(const char* text) { return text == kSharedEmpty; }

bool IsWritableText(const char* text) {
  if (!text) return true;
  while (*text) {
    const auto c = static_cast<unsigned char>(*text);
    // Rejects each ASCII control character, tab and line breaks included.
    if (c < 0x20 || c == 0x7F) return false;
    const int length = utf8len(text, 4);
    // A length of 0 or less rejects the text, which also guarantees that the loop moves forward.
    if (length <= 0) return false;
    text += length;
  }
  return true;
}

}  // namespace VM
