// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/cryptolibs/src/crypt.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/cryptolibs/src/cryptofail.h"
#include "engine/cryptolibs/src/hashtable.h"
#include "prim/byteorder.h"
#include "prim/random.h"

namespace CRYPTO {

namespace {

constexpr uint32_t kDefaultBlobLen = 100;
// No larger than the smallest blob, so a cipher key taken from the start of a blob stays inside
// it.
constexpr uint32_t kMaxKeySize = 100;
// The last four bytes of a blob hold a CRC-32 of the bytes before them.
constexpr uint32_t kCheckBytes = 4;

}  // namespace

// Takes over the cipher: the destructor destroys it.
CCrypt::CCrypt(OMVL::CLog* log, OMVL::CMemoryManager* mm, IStreamCipher* cipher)
    : OMVL::CMemBased(mm), m_pLog(log), m_pCipher(cipher) {}

// The cipher goes last, since its key size is needed to wipe the password key. The IV is no secret
// and is freed without a wipe.
CCrypt::~CCrypt() {
  FreeSecret(m_pBlob, m_BlobLen);
  if (m_pPwdKey) FreeSecret(m_pPwdKey, m_pCipher->GetKeySize() + 1);
  if (m_pIV) m_pMemMgr->Free(m_pIV);
  m_pCipher->Destroy();
}

void CCrypt::Destroy() { delete this; }

void CCrypt::FreeSecret(uint8_t* p, uint32_t size) {
  if (!p) return;
  std::memset(p, 0, size);
  m_pMemMgr->Free(p);
}

uint32_t CCrypt::Hash(const void* data, uint32_t length) { return HashCrc32(data, length); }

// Returns 0 for a size outside 1 to 100, which the callers treat as a failure.
uint32_t CCrypt::UsableKeySize() {
  const uint32_t k = m_pCipher->GetKeySize();
  return (k >= 1 && k <= kMaxKeySize) ? k : 0;
}

// Cuts or zero-pads the password to the key size: with 16-byte keys, a 20-byte password loses its
// last 4 bytes and a 5-byte one gains 11 zeros. The extra byte stays zero, and whoever frees the
// key must count it.
uint8_t* CCrypt::MakePasswordKey(const void* password, uint32_t passwordLen, uint32_t keySize) {
  auto* key = static_cast<uint8_t*>(m_pMemMgr->Malloc(keySize + 1));
  if (!key) return nullptr;
  std::memset(key, 0, keySize + 1);
  std::memcpy(key, password, passwordLen < keySize ? passwordLen : keySize);
  return key;
}

// Adding the keystream twice cancels out, so this both wraps (GetBlobKey) and unwraps
// (SetBlobKey). The checksum is left as it is: of a 100-byte blob, 96 bytes change. The cipher is
// left holding the password key, so the caller must set the data key again.
uint32_t CCrypt::WrapBlob(const uint8_t* passwordKey, uint8_t* blob, uint32_t blobLen) {
  uint32_t rc = m_pCipher->SetKey(passwordKey);
  if (!rc) rc = m_pCipher->SetIV(nullptr);
  if (!rc) rc = m_pCipher->AddKeystream(blob, blobLen - kCheckBytes);
  // The data IV comes back whatever happened, so that a failure cannot
  // leave the provider enciphering with a zero IV.
  const uint32_t ivRc = m_pCipher->SetIV(m_pIV);
  return rc ? rc : ivRc;
}

// Makes a new random data key under the password. A length of 0 means 100, and shorter ones are
// refused. The held blob and password key are replaced only after every step that can fail before
// the final SetKey, so an earlier failure leaves them in use.
uint32_t CCrypt::GenKey(const void* password, uint32_t passwordLen, uint32_t blobLen,
                        uint32_t /*seed*/) {
  if (blobLen == 0) blobLen = kDefaultBlobLen;
  if (!password || passwordLen == 0 || blobLen < kDefaultBlobLen)
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  const uint32_t keySize = UsableKeySize();
  if (!keySize) return CRYPTO_FAIL(m_pLog, kCryptoFailed);

  uint8_t* pwdKey = MakePasswordKey(password, passwordLen, keySize);
  auto* blob = static_cast<uint8_t*>(m_pMemMgr->Malloc(blobLen));
  if (!pwdKey || !blob) {
    FreeSecret(pwdKey, keySize + 1);
    if (blob) m_pMemMgr->Free(blob);
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  // The data key of everything enciphered under this blob: it comes from
  // the system's random source only, never from a fixed start or a number
  // the caller gives, so that no two blobs share it.
  const uint32_t material = blobLen - kCheckBytes;
  if (!prim::FillRandom(blob, material)) {
    FreeSecret(pwdKey, keySize + 1);
    FreeSecret(blob, blobLen);
    return CRYPTO_FAIL(m_pLog, kCryptoFailed);
  }
  // Taken over the plain bytes and stored little-endian; SetBlobKey compares it after unwrapping.
  le::put<uint32_t>(blob + material, Hash(blob, material));

  FreeSecret(m_pBlob, m_BlobLen);
  FreeSecret(m_pPwdKey, keySize + 1);
  m_pBlob = blob;
  m_BlobLen = blobLen;
  m_pPwdKey = pwdKey;
  return m_pCipher->SetKey(m_pBlob);
}

// Replaces only the password key. The blob and the cipher's data key stay, so data already
// enciphered remains readable; the new password shows in the next blob GetBlobKey writes.
uint32_t CCrypt::ChangePwd(const void* password, uint32_t passwordLen) {
  if (!password || passwordLen == 0) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  const uint32_t keySize = UsableKeySize();
  if (!keySize) return CRYPTO_FAIL(m_pLog, kCryptoFailed);
  uint8_t* pwdKey = MakePasswordKey(password, passwordLen, keySize);
  if (!pwdKey) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  FreeSecret(m_pPwdKey, keySize + 1);
  m_pPwdKey = pwdKey;
  return 0;
}

// Loads a wrapped blob. Unwrapping is done on a copy, and the held blob is given up only once the
// checksum matches.
uint32_t CCrypt::SetBlobKey(const void* password, uint32_t passwordLen, const void* blob,
                            uint32_t blobLen) {
  if (!password || passwordLen == 0 || !blob || blobLen < kDefaultBlobLen)
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  const uint32_t keySize = UsableKeySize();
  if (!keySize) return CRYPTO_FAIL(m_pLog, kCryptoFailed);

  uint8_t* pwdKey = MakePasswordKey(password, passwordLen, keySize);
  auto* copy = static_cast<uint8_t*>(m_pMemMgr->Malloc(blobLen));
  if (!pwdKey || !copy) {
    FreeSecret(pwdKey, keySize + 1);
    if (copy) m_pMemMgr->Free(copy);
    return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
  }
  std::memcpy(copy, blob, blobLen);
  const uint32_t material = blobLen - kCheckBytes;
  uint32_t rc = WrapBlob(pwdKey, copy, blobLen);  // a cipher failure is reported there
  if (!rc && Hash(copy, material) != le::u32(copy + material))
    rc = CRYPTO_FAIL(m_pLog, kCryptoFailed);  // a wrong password or a damaged blob
  if (rc) {
    FreeSecret(copy, blobLen);
    FreeSecret(pwdKey, keySize + 1);
    // The held blob stays the provider's data key.
    if (m_pBlob) m_pCipher->SetKey(m_pBlob);
    return rc;
  }
  FreeSecret(m_pBlob, m_BlobLen);
  FreeSecret(m_pPwdKey, keySize + 1);
  m_pBlob = copy;
  m_BlobLen = blobLen;
  m_pPwdKey = pwdKey;
  return m_pCipher->SetKey(m_pBlob);
}

// Writes the blob wrapped under the current password key. A null target only asks for the length,
// so a caller can size its buffer first.
uint32_t CCrypt::GetBlobKey(void* target, uint32_t capacity, uint32_t* length) {
  // Without a blob there is nothing to write, and N-4 would wrap below zero.
  if (!m_pBlob) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  if (!target) {
    if (length) *length = m_BlobLen;
    return m_pCipher->SetKey(m_pBlob);
  }
  if (capacity < m_BlobLen) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  auto* out = static_cast<uint8_t*>(target);
  std::memcpy(out, m_pBlob, m_BlobLen);
  // Wraps the caller's copy in place; m_pBlob itself stays plain because it serves as the data
  // key.
  const uint32_t rc = WrapBlob(m_pPwdKey, out, m_BlobLen);
  // Done before rc is looked at, so that the cipher gets its data key back even when wrapping
  // failed.
  const uint32_t keyRc = m_pCipher->SetKey(m_pBlob);
  if (rc) return rc;
  if (length) *length = m_BlobLen;
  return keyRc;
}

// Works in place and keeps the length. A zero length is an error, not an empty success.
uint32_t CCrypt::Encrypt(void* data, uint32_t length, uint32_t* done) {
  if (length == 0) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_BAD_PARAMETER);
  if (uint32_t rc = m_pCipher->AddKeystream(data, length)) return rc;  // reported by the cipher
  if (done) *done = length;
  return 0;
}

// The same keystream added again restores the data, so the cipher must be at the same key, IV and
// position as when it was enciphered.
uint32_t CCrypt::Decrypt(void* data, uint32_t length, uint32_t* done) {
  return Encrypt(data, length, done);
}

// Keeps its own copy of the IV because WrapBlob sets a zero IV and must put this one back. A null
// iv clears the copy if there is one and allocates nothing.
uint32_t CCrypt::SetIV(const void* iv, uint32_t length) {
  if (!iv) {
    if (m_pIV) std::memset(m_pIV, 0, m_IVLen);
    return m_pCipher->SetIV(nullptr);
  }
  if (!m_pIV) {
    const uint32_t size = m_pCipher->GetIVSize();
    m_pIV = static_cast<uint8_t*>(m_pMemMgr->Malloc(size ? size : 1));
    if (!m_pIV) return CRYPTO_FAIL(m_pLog, OMVL::OMVL_E_NO_MEMORY);
    m_IVLen = size;
  }
  // Clears what a longer earlier IV left behind: with a 16-byte IV, 8 given bytes are followed by
  // 8 zeros. Bytes beyond the IV size are ignored.
  std::memset(m_pIV, 0, m_IVLen);
  std::memcpy(m_pIV, iv, length < m_IVLen ? length : m_IVLen);
  return m_pCipher->SetIV(m_pIV);
}

}  // namespace CRYPTO
