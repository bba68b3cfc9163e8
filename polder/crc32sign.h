// SPDX-License-Identifier: GPL-2.0-or-later
// Block signatures: the abstract signer an archive checks its blocks with,
// and the one signer there is, a CRC-32 of the block's payload.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

namespace polder {

struct _SIGNATURE_DESCRIPTOR {  // NOLINT: the record's own name
  const void* pSignature;
  uint32_t length;
};
struct _KEY_DESCRIPTOR;  // NOLINT: opaque to the CRC signer

class CSignature {
 public:
  virtual JRV_STATUS GenerateKeys(_KEY_DESCRIPTOR* publicKey, _KEY_DESCRIPTOR* secretKey) = 0;
  virtual JRV_STATUS SetSecretKey(const _KEY_DESCRIPTOR* key) = 0;
  virtual JRV_STATUS SetPublicKey(const _KEY_DESCRIPTOR* key) = 0;
  virtual JRV_STATUS SignBlock(_SIGNATURE_DESCRIPTOR* out, const void* data, uint32_t length) = 0;
  virtual JRV_STATUS CheckSignature(const _SIGNATURE_DESCRIPTOR* signature, const void* data,
                                    uint32_t length) = 0;

 protected:
  ~CSignature() = default;
};

class CCrc32Sign final : public CSignature {
 public:
  JRV_STATUS GenerateKeys(_KEY_DESCRIPTOR* /*publicKey*/, _KEY_DESCRIPTOR* /*secretKey*/) override {
    return JRV_OK;
  }
  JRV_STATUS SetSecretKey(const _KEY_DESCRIPTOR* /*key*/) override { return JRV_OK; }
  JRV_STATUS SetPublicKey(const _KEY_DESCRIPTOR* /*key*/) override { return JRV_OK; }
  // Keeps the CRC-32 of the data and points `out` at it (4 bytes).
  JRV_STATUS SignBlock(_SIGNATURE_DESCRIPTOR* out, const void* data, uint32_t length) override;
  // JRV_OK when the data's CRC-32 equals the u32 the descriptor points to.
  JRV_STATUS CheckSignature(const _SIGNATURE_DESCRIPTOR* signature, const void* data,
                            uint32_t length) override;

 private:
  uint32_t m_Signature = 0;
};

}  // namespace polder
