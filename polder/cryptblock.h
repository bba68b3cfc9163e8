// SPDX-License-Identifier: GPL-2.0-or-later
// The container's stream cipher: the Ketra keystream (shared with the
// engine's ciphers) XORed over data from any byte position, the key blob
// that checks a password, the library's CRC-32 and pseudo-random numbers.
// Enciphering and deciphering are the same operation.
//
// Keys are 13 significant bytes (callers pass at least 13, or 16 where
// said); nothing here logs or keeps them: each call seeds a keystream state
// of its own and wipes it afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

namespace polder {

inline constexpr uint32_t kKeyBlobBytes = 100;
// The random part of a key blob; its CRC-32 follows.
inline constexpr uint32_t kKeyBlobRandomBytes = 96;

// XORs `length` bytes of `buffer` with the keystream of `key` and the
// 4-byte `iv` (null: four zero bytes) from byte `position` on; returns
// `length`.
uint32_t CryptBlock(void* buffer, uint32_t length, const uint8_t* iv, const uint8_t* key,
                    uint32_t position);

// The standard CRC-32, as zlib computes it.
uint32_t Hash(const void* data, uint32_t length);

// The next pseudo-random value (15 bits).
uint16_t GetRandomNumber();

}  // namespace polder

extern "C" {

uint32_t olEncryptBlock(void* buffer, uint32_t length, const uint8_t* key, uint32_t position);
uint32_t olDecryptBlock(void* buffer, uint32_t length, const uint8_t* key, uint32_t position,
                        const uint8_t* iv);
// The same transformation with a key of `keyLength` bytes (at most 16 are
// used, zero-padded).
void CryptBlock2(void* buffer, uint32_t length, const uint8_t* iv, const uint8_t* key,
                 uint32_t keyLength, uint32_t position);

// A password check block: 96 pseudo-random bytes and their CRC-32,
// enciphered with `key` from position 0. Returns kKeyBlobBytes.
uint32_t olMakeKeyBlob(uint8_t* blob, const uint8_t* key);
// 1 when `key` deciphers `blob` to a consistent block, else 0.
int32_t olIsKeyBlobValid(const uint8_t* blob, const uint8_t* key);

uint32_t Hash2(const void* data, uint32_t length);
uint16_t GetRandomNumber2();
// Replaces the generator state; returns the low 16 bits of the old one.
uint16_t SetRandomNumber2(uint32_t value);

}  // extern "C"
