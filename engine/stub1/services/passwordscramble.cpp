// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/passwordscramble.h"

#include <cstdint>
#include <cstring>

#include "engine/base/random.h"
#include "polder/pwdfield.h"

namespace {

constexpr size_t kPwdFieldBytes = 16;
// The field's first bytes are filler the cipher keeps in clear: they
// select the key of the rest.
constexpr size_t kPwdTextAt = 3;
static_assert(kPwdTextAt + kScrambledPasswordChars == kPwdFieldBytes);
static_assert(kScrambledPasswordBytes == 2 * kPwdFieldBytes + 1);

// Filler bytes have the high bit set, so that the unscrambled text ends at
// the first of them.
constexpr uint32_t kFillerBase = 128, kFillerValues = 127;
constexpr uint8_t kFillerBit = 0x80;

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The field's bytes are wiped before they go out of scope: they hold the
// password in clear.
void WipePwdField(uint8_t* field) {
  volatile uint8_t* p = field;
  for (size_t i = 0; i < kPwdFieldBytes; ++i) p[i] = 0;
}

bool ScramblePassword(char* text) {
  uint8_t field[kPwdFieldBytes];
  CStubRandom random;
  for (uint8_t& b : field)
    b = static_cast<uint8_t>(random.GetRandom4() % kFillerValues + kFillerBase);
  std::memcpy(field + kPwdTextAt, text, strnlen(text, kScrambledPasswordChars));
  naEncryptPwd(field, kPwdFieldBytes, 1);
  std::memset(text, 0, kScrambledPasswordBytes);
  for (size_t i = 0; i < kPwdFieldBytes; ++i) {
    text[2 * i] = kHexDigits[field[i] >> 4];
    text[2 * i + 1] = kHexDigits[field[i] & 0xF];
  }
  WipePwdField(field);
  return true;
}

bool UnscramblePassword(char* text) {
  if (strnlen(text, kScrambledPasswordBytes) != 2 * kPwdFieldBytes) return false;
  uint8_t field[kPwdFieldBytes];
  for (size_t i = 0; i < kPwdFieldBytes; ++i) {
    const int high = HexValue(text[2 * i]), low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    field[i] = static_cast<uint8_t>(high << 4 | low);
  }
  naEncryptPwd(field, kPwdFieldBytes, 0);
  std::memset(text, 0, kScrambledPasswordChars + 1);
  for (size_t i = kPwdTextAt; i < kPwdFieldBytes && !(field[i] & kFillerBit); ++i)
    text[i - kPwdTextAt] = static_cast<char>(field[i]);
  WipePwdField(field);
  return true;
}

}  // namespace

bool EncryptDecryptPassword(char* text, size_t capacity, PasswordTransform direction) {
  if (!text || capacity < kScrambledPasswordBytes) return false;
  return direction == PasswordTransform::scramble ? ScramblePassword(text)
                                                  : UnscramblePassword(text);
}
