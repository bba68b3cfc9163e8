// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/core/Cobr_CacheObject.h"

#include <cstring>

// Builds a cache object as a zeroed buffer whose link points to itself, so it starts out on
// neither list.
Cobr_CacheObject::Cobr_CacheObject(int index) : m_Index(index) {
  m_Link.next = m_Link.previous = &m_Link;
  m_Link.owner = this;
  ZeroInit();
}

Cobr_CacheObject::~Cobr_CacheObject() = default;

void Cobr_CacheObject::ZeroInit() {
  std::memset(m_Data, 0, sizeof m_Data);
  m_Size = 0;
  m_LBCount = 0;
  m_Address = 0;
}
