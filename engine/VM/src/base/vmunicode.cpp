// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmunicode.h"

namespace VM {

namespace {

// Stored once for each unit a malformed sequence was counted as, so replacing it leaves the count
// unchanged.
constexpr char16_t kReplacement = 0xFFFD;

// Bytes of the sequence that `lead` starts; the lead byte alone decides.
uint32_t SequenceBytes(uint8_t lead) {
  // Stray continuation bytes (0x80 to 0xBF) also land on 2, and 0xF5 and above on 4. Decode
  // refuses both later. The length must not depend on the following bytes, because the counting
  // pass looks at nothing else.
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The value of a sequence, or 0xFFFFFFFF when it is malformed.
uint32_t Decode(const uint8_t* s, uint32_t bytes) {
  if (bytes == 1) return s[0];
  static const uint8_t leadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  // The smallest value each length may carry. The bytes C0 BC would give 0x3C, a '<', but that is
  // below 0x80 and so refused as overlong.
  static const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  if ((s[0] & 0xC0) == 0x80) return 0xFFFFFFFF;  // a continuation byte where one begins
  if (s[0] > 0xF4) return 0xFFFFFFFF;            // would lie beyond U+10FFFF
  uint32_t v = s[0] & leadBits[bytes];
  for (uint32_t i = 1; i < bytes; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0xFFFFFFFF;
    v = (v << 6) | (s[i] & 0x3F);
  }
  if (v < lowest[bytes] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0xFFFFFFFF;
  return v;
}

}  // namespace

uint32_t UTF8ToUTF16(const char* text, uint32_t length, char16_t* out, uint32_t outLength,
                     bool /*flag*/) {
  if (!text) return 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text);
  uint32_t at = 0, count = 0;
  while (at < length && s[at] != 0) {
    const uint32_t bytes = SequenceBytes(s[at]);
    // The subtraction cannot wrap, since the loop condition keeps `at` below `length`.
    if (bytes > length - at) break;  // a cut sequence at the end is dropped
    const uint32_t units = bytes == 4 ? 2 : 1;
    if (out) {
      // Stops before a character that does not fit whole, so a surrogate pair is never split at
      // the end of the output.
      if (units > outLength - count) break;
      const uint32_t v = Decode(s + at, bytes);
      if (v == 0xFFFFFFFF) {
        for (uint32_t u = 0; u < units; ++u) out[count + u] = kReplacement;
      } else if (units == 2) {
        // U+1F600 leaves 0xF600 after the subtraction: the upper ten bits, 0x3D, give 0xD83D and
        // the lower ten, 0x200, give 0xDE00.
        out[count] = static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
        out[count + 1] = static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
      } else {
        out[count] = static_cast<char16_t>(v);
      }
    }
    count += units;
    at += bytes;
  }
  return count;
}

uint32_t UTF16ToUTF8(const char16_t* text, uint32_t length, char* out, uint32_t outLength,
                     bool /*flag*/) {
  if (!text) return 0;
  uint32_t at = 0, count = 0;
  while (at < length && text[at] != 0) {
    const uint32_t u = text[at];
    const bool pair = u >= 0xD800 && u <= 0xDBFF;
    const uint32_t units = pair ? 2 : 1;
    if (units > length - at) break;
    uint32_t v = u;
    // The check above guarantees that the second unit lies within `length`. D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (pair) v = 0x10000 + ((u & 0x3FF) << 10) + (text[at + 1] & 0x3FF);
    const uint32_t bytes = pair ? 4 : v < 0x80 ? 1 : v < 0x800 ? 2 : 3;
    if (out) {
      if (bytes > outLength - count) break;
      auto* o = reinterpret_cast<uint8_t*>(out + count);
      static const uint8_t leadMark[] = {0, 0, 0xC0, 0xE0, 0xF0};
      if (bytes == 1) {
        o[0] = static_cast<uint8_t>(v);
      } else {
        // The lead takes the bits above the six that each following byte carries. U+20AC needs
        // three bytes: 0xE0 + 2, then 0x80 + 0x02, then 0x80 + 0x2C, which is E2 82 AC.
        o[0] = static_cast<uint8_t>(leadMark[bytes] + (v >> (6 * (bytes - 1))));
        for (uint32_t i = 1; i < bytes; ++i)
          o[i] = static_cast<uint8_t>(0x80 + ((v >> (6 * (bytes - 1 - i))) & 0x3F));
      }
    }
    count += bytes;
    at += units;
  }
  return count;
}

}  // namespace VM
