// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/piececipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <atomic>
#include <cstring>

#include "polder/archprms.h"
#include "polder/cryptblock.h"
#include "polder/piececiphertesthooks.h"
#include "prim/random.h"

namespace polder {
namespace {

// Enciphers an archive's pieces with CryptBlock under the key in m_Key. Create and Open derive
// that key from the password and write or compare a check value, an HMAC over a fixed label;
// UseLegacy takes the password bytes as the key. One of the three has to succeed before Apply,
// which either uses the key directly or derives a key and IV for the piece from it.
constexpr char kCheckLabel[] = "polder key check";
constexpr uint32_t kKeystreamKeyBytes = 16;  // the generator reads 13 of them
constexpr uint32_t kKeystreamIvBytes = 4;

size_t PasswordLength(const char* password) {
  // The bound keeps the scan inside the field when no terminator is there; longer passwords are
  // cut to kPasswordBytes - 1 characters.
  return password ? strnlen(password, kPasswordBytes - 1) : 0;
}

// 0: kPieceKdfIterations (piececiphertesthooks.h).
std::atomic<uint32_t> g_testIterations{0};

uint32_t NewContainerIterations() {
  const uint32_t set = g_testIterations.load(std::memory_order_relaxed);
  return set != 0 ? set : kPieceKdfIterations;
}

}  // namespace

bool testhooks::SetPieceKdfIterations(uint32_t iterations) {
  if (iterations != 0 &&
      (iterations < kPieceKdfMinIterations || iterations > kPieceKdfMaxIterations))
    return false;
  g_testIterations.store(iterations, std::memory_order_relaxed);
  return true;
}

PieceCipher::~PieceCipher() { Forget(); }

void PieceCipher::Forget() {
  // OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is about to
  // die.
  OPENSSL_cleanse(m_Key, sizeof m_Key);
  m_Legacy = false;
}

// The copy does not stop at a terminator, so `password` has to point at a full field of at least
// kPasswordBytes - 1 readable bytes.
void PieceCipher::UseLegacy(const char* password) {
  Forget();
  m_Legacy = true;
  // The field's bytes as they stand, as such containers were keyed.
  if (password != nullptr) std::memcpy(m_Key, password, kPasswordBytes - 1);
}

bool PieceCipher::Derive(const char* password, const PieceKeyBlob& blob) {
  Forget();
  return PKCS5_PBKDF2_HMAC(password ? password : "", static_cast<int>(PasswordLength(password)),
                           blob.salt, sizeof blob.salt, static_cast<int>(uint32_t{blob.iterations}),
                           EVP_sha256(), sizeof m_Key, m_Key) == 1;
}

void PieceCipher::Check(uint8_t* out) const {
  unsigned int length = kPieceCheckBytes;
  HMAC(EVP_sha256(), m_Key, sizeof m_Key, reinterpret_cast<const uint8_t*>(kCheckLabel),
       sizeof kCheckLabel - 1, out, &length);
}

JRV_STATUS PieceCipher::Create(const char* password, PieceKeyBlob* blob) {
  // This clears both nonces as well, so the caller has to fill them in after this call.
  std::memset(blob, 0, sizeof *blob);
  blob->kdf = static_cast<uint32_t>(PieceKdf::kPbkdf2HmacSha256);
  blob->iterations = NewContainerIterations();
  if (!prim::FillRandom(blob->salt, sizeof blob->salt) || !Derive(password, *blob)) {
    Forget();
    return JRV_E_INTERNAL;
  }
  Check(blob->check);
  return JRV_OK;
}

JRV_STATUS PieceCipher::Open(const char* password, const PieceKeyBlob& blob) {
  // The count is checked before Derive because the derivation's cost grows with it: 999 is refused
  // without any hashing.
  const uint32_t iterations = blob.iterations;
  if (blob.kdf != static_cast<uint32_t>(PieceKdf::kPbkdf2HmacSha256) ||
      iterations < kPieceKdfMinIterations || iterations > kPieceKdfMaxIterations)
    return JRV_E_INVALID_ARCHIVE;
  if (!Derive(password, blob)) {
    Forget();
    return JRV_E_INTERNAL;
  }
  uint8_t check[kPieceCheckBytes];
  Check(check);
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  const bool same = CRYPTO_memcmp(check, blob.check, sizeof check) == 0;
  OPENSSL_cleanse(check, sizeof check);
  if (!same) {
    Forget();
    return JRV_E_WRONG_PASSWORD;
  }
  return JRV_OK;
}

void PieceCipher::Apply(uint8_t* data, uint32_t length, const PiecePlace& place,
                        uint32_t position) const {
  if (m_Legacy) {
    CryptBlock(data, length, nullptr, m_Key, position);
    return;
  }
  // The piece's key and IV: an HMAC of the archive key over its place.
  uint8_t message[kPieceNonceBytes + 8];
  std::memcpy(message, place.nonce, kPieceNonceBytes);
  // The offset is stored little-endian, so one container yields the same keystream on every host.
  le::put<uint64_t>(message + kPieceNonceBytes, place.offset);
  uint8_t material[32];
  unsigned int got = sizeof material;
  HMAC(EVP_sha256(), m_Key, sizeof m_Key, message, sizeof message, material, &got);
  static_assert(kKeystreamKeyBytes + kKeystreamIvBytes <= sizeof material);
  // Bytes 0 to 15 of the HMAC are the key and 16 to 19 the IV. The place names the start of the
  // piece, not of `data`: to rewrite bytes 512 to 1023 of a piece, pass the same place with
  // position 512.
  CryptBlock(data, length, material + kKeystreamKeyBytes, material, position);
  OPENSSL_cleanse(material, sizeof material);
}

}  // namespace polder
