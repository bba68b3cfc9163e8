// SPDX-License-Identifier: GPL-2.0-or-later
// The key of the enciphered form of adaptation action files. Enciphering
// only hides the file's text from a casual reader: the key text is a
// setting whose default is the text every enciphered action file has been
// written under, so those still open, and a system that ships its own
// files sets its own text before the first file is read. Nothing here
// vouches for where a file came from: a deciphered file is as untrusted as
// a plain one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// The key block the cipher takes.
inline constexpr uint32_t kP2ActionKeyBytes = 64;
// The key text holds at most this many characters (a zero follows it).
inline constexpr uint32_t kP2ActionKeyChars = kP2ActionKeyBytes - 1;

// Replaces the key text; false (nothing changed) when it is longer than
// kP2ActionKeyChars. An empty text restores the default.
bool SetP2ActionFileKeyText(std::string_view text);
// The key text in use.
std::string P2ActionFileKeyText();
// The key block made from the key text: the text in a zeroed block,
// enciphered under itself from keystream position 0.
void P2ActionFileKey(uint8_t key[kP2ActionKeyBytes]);
// Deciphers (or enciphers: the same keystream XOR) one piece of a file in
// place; every piece starts the keystream afresh.
void P2CipherPiece(uint8_t* piece, uint32_t length, const uint8_t key[kP2ActionKeyBytes]);
