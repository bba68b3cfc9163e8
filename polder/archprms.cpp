// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/archprms.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace polder {

// Keeps a private copy of a parameter record and of its reference, each in its own malloc block.
// setParams releases the old pair before it copies, so a failure does not bring the previous
// parameters back.
void ArchParams::Free() {
  if (m_pParams == nullptr) return;
  std::free(m_pParams->pRef);
  // The record holds the password: it does not outlive the copy.
  std::memset(m_pParams, 0, sizeof *m_pParams);
  std::free(m_pParams);
  m_pParams = nullptr;
}

JRV_STATUS ArchParams::setParams(const archprms_* params) {
  Free();
  if (params == nullptr) return JRV_OK;
  m_pParams = static_cast<archprms_*>(std::malloc(sizeof(archprms_)));
  if (m_pParams == nullptr) return JRV_E_NO_MEMORY;
  std::memcpy(m_pParams, params, sizeof *m_pParams);
  // The memcpy brought the caller's pointer along; cleared at once, it can't reach Free through
  // the early returns below.
  m_pParams->pRef = nullptr;
  const imgref_* ref = params->pRef;
  if (ref == nullptr || ref->size < kRefFixedBytes) return JRV_OK;
  auto* copy = static_cast<imgref_*>(std::malloc(ref->size));
  if (copy == nullptr) return JRV_E_NO_MEMORY;
  std::memcpy(copy, ref, ref->size);
  m_pParams->pRef = copy;
  return JRV_OK;
}

const char* ArchParams::getFileName() const {
  return m_pParams ? imgRef_GetFileName(m_pParams->pRef) : nullptr;
}

}  // namespace polder
