// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/pwdfield.h"

#include <cstring>
#include <mutex>

#include "polder/cryptblock.h"

namespace polder {
namespace {

constexpr uint32_t kKeyBlockBytes = 16;
constexpr uint32_t kClearBytes = 3;
// The value every password field stored so far was enciphered under.
constexpr char kDefaultKeyText[] = "VantryXPwdField";
static_assert(sizeof kDefaultKeyText == kPwdFieldKeyChars + 1);

std::mutex g_keyLock;
char g_keyText[kPwdFieldKeyChars + 1] = "VantryXPwdField";

}  // namespace

bool SetPwdFieldKey(std::string_view text) {
  if (text.size() > kPwdFieldKeyChars) return false;
  if (text.empty()) text = kDefaultKeyText;
  std::lock_guard<std::mutex> lock(g_keyLock);
  std::memset(g_keyText, 0, sizeof g_keyText);
  std::memcpy(g_keyText, text.data(), text.size());
  return true;
}

std::string PwdFieldKey() {
  std::lock_guard<std::mutex> lock(g_keyLock);
  return g_keyText;
}

}  // namespace polder

void naEncryptPwd(uint8_t* field, uint32_t length, int32_t /*encrypt*/) {
  // Enciphering and deciphering are the same keystream XOR.
  if (field == nullptr || length <= polder::kClearBytes) {
    // A length of 3 has nothing past the clear bytes either.
    return;
  }
  uint8_t block[polder::kKeyBlockBytes] = {};
  {
    std::lock_guard<std::mutex> lock(polder::g_keyLock);
    std::memcpy(block, polder::g_keyText, polder::kPwdFieldKeyChars);
  }
  std::memcpy(block, field, polder::kClearBytes);
  // The block enciphered under itself: the generator is seeded from it
  // before any byte changes.
  polder::CryptBlock(block, sizeof block, nullptr, block, 0);
  polder::CryptBlock(field + polder::kClearBytes, length - polder::kClearBytes, nullptr, block, 0);
  std::memset(block, 0, sizeof block);
}
