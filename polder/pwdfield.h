// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's password fields: a field keeps its first three bytes in
// clear text, and those select the key its other bytes are enciphered with.
// The key is derived from a key text that is a setting of the library: its
// default is the value every stored field was written with, so they still
// open, and a system that must differ sets its own before the first field
// is read or written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace polder {

// The key text holds at most this many characters (a zero follows it in
// the 16-byte key block).
inline constexpr uint32_t kPwdFieldKeyChars = 15;

// Replaces the key text; false (nothing changed) when it is longer than
// kPwdFieldKeyChars. An empty text restores the default.
bool SetPwdFieldKey(std::string_view text);
// The key text in use.
std::string PwdFieldKey();

}  // namespace polder

extern "C" {
// Enciphers (encrypt nonzero) or deciphers bytes 3 .. length - 1 of the
// field in place; a null field or a length of 2 or less is left alone.
void naEncryptPwd(uint8_t* field, uint32_t length, int32_t encrypt);
}
