// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/comment.h"

#include <cstring>
#include <new>

CComment::~CComment() { Clear(); }

void CComment::Clear() {
  if (!m_rec) return;
  delete[] static_cast<uint8_t*>(m_rec->Data);
  m_rec->Data = nullptr;
  m_rec.reset(nullptr, false);
}

JRV_STATUS CComment::Set(_OBJECT_COMMENT* rec) {
  if (!rec) return JRV_E_BAD_PARAMETER;
  // Bytes announced but not given cannot be copied; refuse before the old
  // comment is dropped.
  if (rec->Length != 0 && !rec->Data) return JRV_E_BAD_PARAMETER;
  Clear();
  if (rec->Length == 0) return JRV_OK;

  auto* copy = new (std::nothrow) _OBJECT_COMMENT(*rec);
  if (!copy) return JRV_E_NO_MEMORY;
  copy->Data = nullptr;
  m_rec.reset(copy, false);

  // On failure the record stays held with no data, which Get reports as an
  // empty comment.
  auto* bytes = new (std::nothrow) uint8_t[rec->Length];
  if (!bytes) return JRV_E_NO_MEMORY;
  std::memcpy(bytes, rec->Data, rec->Length);
  copy->Data = bytes;
  return JRV_OK;
}

JRV_STATUS CComment::Get(_OBJECT_COMMENT* rec) {
  if (!rec) return JRV_E_BAD_PARAMETER;
  const _OBJECT_COMMENT* held = m_rec.get();
  if (!held || !held->Data || held->Length == 0) {
    rec->Length = 0;
    return JRV_OK;
  }
  JRV_STATUS st;
  if (rec->Length < held->Length)
    st = JRV_E_NO_MEMORY;
  else if (!rec->Data)
    st = JRV_E_BAD_PARAMETER;
  else {
    std::memcpy(rec->Data, held->Data, held->Length);
    st = JRV_OK;
  }
  rec->Length = held->Length;
  rec->Kind = held->Kind;
  return st;
}
