// SPDX-License-Identifier: GPL-2.0-or-later
// Keeping passwords out of the engine's files. Whatever the engine writes to
// its logs or to the restart log carries a fixed mask where a password was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What a masked password reads as.
inline constexpr char kSecretMask[] = "********";

// A byte range of a parameter block that holds a secret text field.
struct SecretSpan {
  uint32_t offset;
  uint32_t size;
};

// Overwrites a text field of `size` bytes: the mask (cut to size - 1) and
// zeros up to the end. An empty field stays empty, so that "no password"
// still reads as none.
void MaskSecretField(void* field, size_t size);

// Masks the password of a network credentials record laid out as the
// engine API's _NetCredentials (kind byte, user name, password).
void MaskNetCredentials(void* credentials);

// Offset and size of that password inside the record.
inline constexpr SecretSpan kNetCredentialsPassword{1 + 277, 33};

// Returns the text with the password of every "scheme://user:password@"
// replaced by the mask; `changed` tells whether anything was replaced.
std::string ScrubUrlCredentials(std::string_view text, bool* changed = nullptr);
