// SPDX-License-Identifier: GPL-2.0-or-later
// Root of every libobr object. Allocation goes through the OS layer and
// never throws: a failed `new` gives null and runs no constructor. A
// constructor that fails stores its status in the init status and returns
// normally; the creator reads GetInitStatus right after construction and
// destroys an object whose status is not 0.
#pragma once
#include <cstddef>

#include "obr/os/OsWrap.h"

class OBR_EXPORT Cobr_Base {
 public:
  Cobr_Base() = default;
  Cobr_Base(const Cobr_Base&) = delete;
  Cobr_Base& operator=(const Cobr_Base&) = delete;
  virtual ~Cobr_Base();
  virtual int GetInitStatus();

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

 protected:
  int m_InitStatus = 0;
};
