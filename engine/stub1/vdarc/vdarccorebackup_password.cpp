// SPDX-License-Identifier: GPL-2.0-or-later
// The password check blob of a QVHD archive (vdarccorebackup_password.h).
#include "engine/stub1/vdarc/vdarccorebackup_password.h"

#include <string.h>

#include <cstddef>
#include <cstring>

#include "engine/api/actblocks_backup.h"
#include "engine/base/errmap.h"
#include "engine/base/omvllogfile.h"
#include "engine/cryptolibs/src/cryptio.h"
#include "engine/platform/omvl/hostservices.h"

namespace VD_ArcCore {

namespace {

// Turns the password of a backup request into the blob kept in the archive record. The text is
// copied into a buffer that wipes itself, a cipher provider is created for the requested method,
// and the blob reaches the caller only when every step succeeded.
constexpr size_t kPasswordAt = offsetof(_VD_BACKUP_TARGET, password);
constexpr size_t kPasswordSize = sizeof(_VD_BACKUP_TARGET::password);
static_assert(kPasswordSize == 257);

constexpr uint32_t kProviderKind = 0x10000;

// The password never outlives the call.
class PasswordBuffer {
 public:
  explicit PasswordBuffer(const _VD_BACKUP_TARGET& target) {
    // Copies 256 of the 257 bytes; the last stays zero, so the text is terminated even if the
    // request's field is not.
    std::memcpy(m_text, reinterpret_cast<const uint8_t*>(&target) + kPasswordAt, kPasswordSize - 1);
  }
  // Unlike a plain memset on a dying object, explicit_bzero is not optimised away.
  ~PasswordBuffer() { explicit_bzero(m_text, sizeof m_text); }
  PasswordBuffer(const PasswordBuffer&) = delete;
  PasswordBuffer& operator=(const PasswordBuffer&) = delete;
  bool Empty() const { return m_text[0] == '\0'; }
  const char* Key() const { return m_text; }

 private:
  char m_text[kPasswordSize] = {};
};

}  // namespace

uint32_t PasswordBlobMethod(uint32_t requested) {
  // 3 stays 3, while 0 or 7 becomes 1.
  return requested >= 2 && requested <= 4 ? requested : 1;
}

bool MakePasswordBlob(const _VD_BACKUP_TARGET& target, uint8_t* blob) {
  const PasswordBuffer password(target);
  if (!blob || password.Empty()) return false;
  COmvlLogFile errors("CryptoErr");
  OMVL::ICryptIo* io = nullptr;
  if (MapOMVLError(CRYPTO::CreateCryptIo(&errors, OMVL_GetMemoryManager(), &io)) != 0 || !io)
    return false;
  bool made = false;
  OMVL::ICrypt* cipher = nullptr;
  if (io->CreateProvider(PasswordBlobMethod(target.cipherKind) | kProviderKind, &cipher) == 0 &&
      cipher) {
    // Built in a local buffer so that a failure leaves the caller's blob unchanged.
    uint8_t out[kPasswordBlobSize] = {};
    made = cipher->MakeBlobKey(password.Key(), kPasswordKeyBytes, out, sizeof out) == 0;
    if (made) std::memcpy(blob, out, sizeof out);
    cipher->Destroy();
  }
  io->Destroy();
  return made;
}

}  // namespace VD_ArcCore
