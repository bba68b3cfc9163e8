// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/p2action/p2actionkey.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "polder/cryptblock.h"

namespace {

// The four numbers whose dotted text every enciphered action file so far
// was written under.
constexpr unsigned kDefaultKeyNumbers[4] = {17, 4, 2009, 613};

std::string DefaultKeyText() {
  char text[kP2ActionKeyBytes] = {};
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", kDefaultKeyNumbers[0], kDefaultKeyNumbers[1],
                kDefaultKeyNumbers[2], kDefaultKeyNumbers[3]);
  return text;
}

std::mutex g_keyLock;
std::string g_keyText = DefaultKeyText();

}  // namespace

bool SetP2ActionFileKeyText(std::string_view text) {
  if (text.size() > kP2ActionKeyChars) return false;
  const std::string chosen = text.empty() ? DefaultKeyText() : std::string(text);
  std::lock_guard<std::mutex> lock(g_keyLock);
  g_keyText = chosen;
  return true;
}

std::string P2ActionFileKeyText() {
  std::lock_guard<std::mutex> lock(g_keyLock);
  return g_keyText;
}

void P2ActionFileKey(uint8_t key[kP2ActionKeyBytes]) {
  std::memset(key, 0, kP2ActionKeyBytes);
  const std::string text = P2ActionFileKeyText();
  std::memcpy(key, text.data(), text.size());
  // The block is its own key: the keystream is seeded from a copy taken
  // before any byte of the block changes.
  uint8_t seed[kP2ActionKeyBytes];
  std::memcpy(seed, key, sizeof seed);
  olEncryptBlock(key, kP2ActionKeyBytes, seed, 0);
  std::memset(seed, 0, sizeof seed);
}

void P2CipherPiece(uint8_t* piece, uint32_t length, const uint8_t key[kP2ActionKeyBytes]) {
  olDecryptBlock(piece, length, key, 0, nullptr);
}
