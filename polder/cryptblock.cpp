// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/cryptblock.h"

#include <atomic>
#include <cstring>

#include "ketra/ketra_generator.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"

namespace polder {
namespace {

constexpr uint32_t kKeyBytes = 16;  // the generator reads 13 of them
constexpr uint32_t kStepBytes = 3;

// The generator's state, wiped when the call ends: it is derived from the
// key.
class Keystream {
 public:
  // Reaches byte `position` by running the generator from its start, so the cost grows with the
  // position. For position 7, two steps drop bytes 0 to 5, a third makes bytes 6 to 8 and used_
  // becomes 1, so Next() begins with byte 7. For position 6, used_ stays 3 and Next() makes the
  // third step itself.
  Keystream(const uint8_t* key, const uint8_t* iv, uint32_t position) {
    CRYPTO::CloudInit(&state_, key, iv);
    for (uint32_t i = 0; i < position / kStepBytes; ++i) CRYPTO::CloudStep(&state_, out_);
    used_ = kStepBytes;
    if (position % kStepBytes != 0) {
      CRYPTO::CloudStep(&state_, out_);
      used_ = position % kStepBytes;
    }
  }
  ~Keystream() {
    std::memset(&state_, 0, sizeof state_);
    std::memset(out_, 0, sizeof out_);
  }
  Keystream(const Keystream&) = delete;
  Keystream& operator=(const Keystream&) = delete;

  uint8_t Next() {
    if (used_ == kStepBytes) {
      CRYPTO::CloudStep(&state_, out_);
      used_ = 0;
    }
    return out_[used_++];
  }

 private:
  CRYPTO::KetraState state_{};
  uint8_t out_[kStepBytes] = {};
  uint32_t used_ = kStepBytes;
};

// The LCG of the C standard's example rand; the state starts at 1, as
// that generator's does.
std::atomic<uint32_t> g_randomState{1};

}  // namespace

uint32_t CryptBlock(void* buffer, uint32_t length, const uint8_t* iv, const uint8_t* key,
                    uint32_t position) {
  if (buffer == nullptr || key == nullptr) return 0;
  // The generator reads the key as a 16-byte block.
  uint8_t k[kKeyBytes] = {};
  // Exactly 13 bytes are read, so a caller's key buffer may end there; the last three of k stay
  // zero.
  std::memcpy(k, key, 13);
  Keystream ks(k, iv, position);
  std::memset(k, 0, sizeof k);
  auto* b = static_cast<uint8_t*>(buffer);
  for (uint32_t i = 0; i < length; ++i) b[i] ^= ks.Next();
  return length;
}

uint32_t Hash(const void* data, uint32_t length) { return crc32::Compute(data, length); }

uint16_t GetRandomNumber() {
  uint32_t old = g_randomState.load(std::memory_order_relaxed);
  uint32_t next = 0;
  do {
    // A failed exchange reloads `old`, so the step is computed again from the state another thread
    // left and two threads do not take the same step. From state 1 the next state is 1103527590,
    // whose upper half, 16838, is returned.
    next = old * 1103515245u + 12345u;
  } while (!g_randomState.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return static_cast<uint16_t>((next >> 16) & 0x7FFF);
}

}  // namespace polder

using polder::CryptBlock;

uint32_t olEncryptBlock(void* buffer, uint32_t length, const uint8_t* key, uint32_t position) {
  return CryptBlock(buffer, length, nullptr, key, position);
}

uint32_t olDecryptBlock(void* buffer, uint32_t length, const uint8_t* key, uint32_t position,
                        const uint8_t* iv) {
  return CryptBlock(buffer, length, iv, key, position);
}

void CryptBlock2(void* buffer, uint32_t length, const uint8_t* iv, const uint8_t* key,
                 uint32_t keyLength, uint32_t position) {
  uint8_t k[16] = {};
  // CryptBlock uses the first 13 of these bytes, so keys that differ from byte 13 on give the same
  // result.
  if (key != nullptr) std::memcpy(k, key, keyLength < sizeof k ? keyLength : sizeof k);
  CryptBlock(buffer, length, iv, k, position);
  std::memset(k, 0, sizeof k);
}

uint32_t olMakeKeyBlob(uint8_t* blob, const uint8_t* key) {
  for (uint32_t i = 0; i < polder::kKeyBlobRandomBytes; i += 2)
    le::put<uint16_t>(blob + i, polder::GetRandomNumber());
  // The CRC is taken over the plain bytes before both are enciphered; olIsKeyBlobValid deciphers
  // first and compares after.
  le::put<uint32_t>(blob + polder::kKeyBlobRandomBytes,
                    polder::Hash(blob, polder::kKeyBlobRandomBytes));
  CryptBlock(blob, polder::kKeyBlobBytes, nullptr, key, 0);
  return polder::kKeyBlobBytes;
}

int32_t olIsKeyBlobValid(const uint8_t* blob, const uint8_t* key) {
  if (blob == nullptr || key == nullptr) return 0;
  // Deciphering works in place, so a copy keeps the caller's blob as it was.
  uint8_t copy[polder::kKeyBlobBytes];
  std::memcpy(copy, blob, sizeof copy);
  CryptBlock(copy, sizeof copy, nullptr, key, 0);
  const bool valid = polder::Hash(copy, polder::kKeyBlobRandomBytes) ==
                     le::u32(copy + polder::kKeyBlobRandomBytes);
  std::memset(copy, 0, sizeof copy);
  return valid ? 1 : 0;
}

uint32_t Hash2(const void* data, uint32_t length) { return polder::Hash(data, length); }

uint16_t GetRandomNumber2() { return polder::GetRandomNumber(); }

// Setting the same value again replays the same numbers.
uint16_t SetRandomNumber2(uint32_t value) {
  return static_cast<uint16_t>(polder::g_randomState.exchange(value) & 0xFFFF);
}
