// SPDX-License-Identifier: GPL-2.0-or-later
#include <cstring>
#include <new>

#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/records/storedaction.h"

namespace {

constexpr int32_t kInstallRecoveryResource = 780;
constexpr uint32_t kRecoveryNoStoreOffset = 3698;

bool NotStored(int32_t code, const uint8_t* block, uint32_t length) {
  if (code != kInstallRecoveryResource || !block) return false;
  uint32_t first = 0;
  if (length >= sizeof first) std::memcpy(&first, block, sizeof first);
  if (first == 1) return true;
  return length > kRecoveryNoStoreOffset && (block[kRecoveryNoStoreOffset] & 1);
}

}  // namespace

_STUBACTION* CStubMan::StoreAction(int32_t code, const void* block, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  if (NotStored(code, bytes, length)) {
    m_lastError = JRV_OK;
    return nullptr;
  }
  // A null block is stored as an empty copy: the caller's memory is never
  // read past what it gave.
  const uint32_t copied = bytes ? length : 0;
  auto* record = new (std::nothrow) _STUBACTION;
  uint8_t* copy = record ? new (std::nothrow) uint8_t[copied ? copied : 1] : nullptr;
  if (!record || !copy) {
    delete record;
    m_lastError = JRV_E_NO_MEMORY;
    return nullptr;
  }
  if (copied) std::memcpy(copy, bytes, copied);
  record->code = code;
  record->params = copy;
  record->length = copied;
  if (!m_actions) {
    m_actions = record;
  } else {
    _STUBACTION* tail = m_actions;
    while (tail->next) tail = tail->next;
    tail->next = record;
    record->prev = tail;
  }
  m_lastError = JRV_OK;
  return record;
}
