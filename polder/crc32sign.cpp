// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/crc32sign.h"

#include "polder/cryptblock.h"
#include "prim/byteorder.h"

namespace polder {

// Signs a block with its CRC-32 and checks data against a stored one. The descriptor SignBlock
// fills points into the signer, so it lasts no longer than the signer and changes with the next
// SignBlock.
JRV_STATUS CCrc32Sign::SignBlock(_SIGNATURE_DESCRIPTOR* out, const void* data, uint32_t length) {
  if (out == nullptr || data == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  m_Signature = Hash(data, length);
  out->pSignature = &m_Signature;
  out->length = sizeof m_Signature;
  return JRV_OK;
}

JRV_STATUS CCrc32Sign::CheckSignature(const _SIGNATURE_DESCRIPTOR* signature, const void* data,
                                      uint32_t length) {
  // Four bytes are read below, hence the minimum length.
  if (signature == nullptr || signature->pSignature == nullptr || data == nullptr ||
      signature->length < 4)
    return JRV_E_ARCHIVE_BAD_PARAM;
  return Hash(data, length) == le::u32(signature->pSignature) ? JRV_OK : JRV_E_ARCHIVE_SIGNATURE;
}

}  // namespace polder
