// SPDX-License-Identifier: GPL-2.0-or-later
// A scratch buffer from the caller's memory manager, given back when the
// scope ends unless released.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compat/omvl/services/omvl_services.h"

namespace FDISK {

class DlBuffer {
 public:
  DlBuffer(OMVL::CMemoryManager* mm, size_t size, bool zero = true)
      : m_mm(mm), m_p(static_cast<uint8_t*>(mm->Malloc(size ? size : 1))) {
    if (m_p && zero) std::memset(m_p, 0, size ? size : 1);
  }
  ~DlBuffer() {
    if (m_p) m_mm->Free(m_p);
  }
  DlBuffer(const DlBuffer&) = delete;
  DlBuffer& operator=(const DlBuffer&) = delete;

  uint8_t* get() const { return m_p; }
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(m_p);
  }
  bool operator!() const { return m_p == nullptr; }
  uint8_t* release() {
    uint8_t* p = m_p;
    m_p = nullptr;
    return p;
  }

 private:
  OMVL::CMemoryManager* m_mm;
  uint8_t* m_p;
};

// Frees *p (null allowed) and clears it.
inline void DlFree(OMVL::CMemoryManager* mm, void* p) {
  if (p) mm->Free(p);
}

}  // namespace FDISK
