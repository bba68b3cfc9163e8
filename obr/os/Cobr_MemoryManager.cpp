// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/os/Cobr_MemoryManager.h"

#include <cstring>

Cobr_MemoryManager::Cobr_MemoryManager(uint32_t size) {
  // The OS layer takes a signed size: a request it cannot express fails
  // like any other allocation.
  if (size > static_cast<uint32_t>(INT32_MAX)) return;
  m_Block = OsWrap_AllocateMemory(static_cast<int32_t>(size));
  if (m_Block) std::memset(m_Block, 0, size);
}

Cobr_MemoryManager::~Cobr_MemoryManager() {
  if (m_Block) OsWrap_FreeMemory(m_Block);
}
