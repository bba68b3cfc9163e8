// SPDX-License-Identifier: GPL-2.0-or-later
// The scrambled form in which settings and stored actions keep a password:
// 32 lowercase hexadecimal digits of a 16-byte field that holds at most 13
// characters of the password among random filler, enciphered with the
// container library's password-field cipher. Its key is that library's
// key setting (polder::SetPwdFieldKey), whose default opens every field
// stored so far. Nothing here logs or keeps the text.
#pragma once
#include <cstddef>

// The characters of a password the field keeps; a longer one is cut.
inline constexpr size_t kScrambledPasswordChars = 13;
// The scrambled text: 32 digits and the terminating zero.
inline constexpr size_t kScrambledPasswordBytes = 33;

enum class PasswordTransform { scramble, unscramble };

// Transforms the zero-terminated text in place; capacity is the bytes the
// buffer holds (at least kScrambledPasswordBytes). false, with the text
// left as it was, for a null or too small buffer, and on unscrambling for
// a text that is not 32 hexadecimal digits.
bool EncryptDecryptPassword(char* text, size_t capacity, PasswordTransform direction);
