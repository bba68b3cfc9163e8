// SPDX-License-Identifier: GPL-2.0-or-later
// Encryption providers: a password-protected key blob and in-place
// encryption of data blocks.
#pragma once
#include <cstdint>
#include "compat/omvl/services/omvl_errors.h"

namespace OMVL {

// A provider is obtained from ICryptIo::CreateProvider and ended with Destroy, since the protected
// destructor keeps callers from deleting it through this interface.
class ICrypt {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t GenKey(const void* password, uint32_t passwordLen, uint32_t blobLen,
                          uint32_t seed) = 0;
  virtual uint32_t ChangePwd(const void* password, uint32_t passwordLen) = 0;
  virtual uint32_t SetBlobKey(const void* password, uint32_t passwordLen, const void* blob,
                              uint32_t blobLen) = 0;
  virtual uint32_t GetBlobKey(void* target, uint32_t capacity, uint32_t* length) = 0;
  virtual uint32_t Encrypt(void* data, uint32_t length, uint32_t* done) = 0;
  virtual uint32_t Decrypt(void* data, uint32_t length, uint32_t* done) = 0;
  // Providers that don't override this refuse every IV, so callers must be ready for that status.
  virtual uint32_t SetIV(const void* /*iv*/, uint32_t /*length*/) { return OMVL_E_NOT_SUPPORTED; }

  // Not a read-only test: it is the same SetBlobKey call, with whatever effect that has on this
  // provider's key.
  uint32_t CheckBlobKey(const void* password, uint32_t passwordLen, const void* blob,
                        uint32_t blobLen) {
    return SetBlobKey(password, passwordLen, blob, blobLen);
  }
  // blobLen serves both as the length asked of GenKey and as target's capacity. If GenKey fails,
  // its status is returned and target stays unwritten. GetBlobKey implementations must accept a
  // null length.
  uint32_t MakeBlobKey(const void* password, uint32_t passwordLen, void* target, uint32_t blobLen) {
    uint32_t rc = GenKey(password, passwordLen, blobLen, 0);
    return rc ? rc : GetBlobKey(target, blobLen, nullptr);
  }

 protected:
  ~ICrypt() = default;
};

class ICryptIo {
 public:
  virtual uint32_t CreateProvider(uint32_t kind, ICrypt** provider) = 0;
  // Does nothing by default, so a factory with nothing to free needs no override.
  virtual void Destroy() {}

 protected:
  ~ICryptIo() = default;
};

}  // namespace OMVL
