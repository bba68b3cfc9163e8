// SPDX-License-Identifier: GPL-2.0-or-later
// Holds a critical section for the scope of the guard.
#pragma once
#include "obr/os/Cobr_Base.h"

class OBR_EXPORT Cobr_SpinLock : private Cobr_Base {
 public:
  explicit Cobr_SpinLock(_OBR_CRITICAL_SECTION* section) : m_Section(section) {
    OsWrap_EnterCriticalSection(m_Section);
  }
  ~Cobr_SpinLock() override { OsWrap_LeaveCriticalSection(m_Section); }

 private:
  _OBR_CRITICAL_SECTION* m_Section;
};
