// SPDX-License-Identifier: GPL-2.0-or-later
#include "obr/os/Cobr_Base.h"

#include <cstdint>

Cobr_Base::~Cobr_Base() = default;

int Cobr_Base::GetInitStatus() { return m_InitStatus; }

void* Cobr_Base::operator new(size_t size) noexcept {
  // A size above INT32_MAX would not survive the cast below, so it fails like an exhausted
  // allocation, with null.
  if (size > static_cast<size_t>(INT32_MAX)) return nullptr;
  return OsWrap_AllocateMemory(static_cast<int32_t>(size));
}

void Cobr_Base::operator delete(void* block) noexcept { OsWrap_FreeMemory(block); }
