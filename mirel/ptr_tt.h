// SPDX-License-Identifier: GPL-2.0-or-later
// libmirel's owning pointer for read buffers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

template <class T>
class ptr_tt {
 public:
  explicit ptr_tt(T* p = nullptr, bool isArray = false)
      : m_isArray(isArray), m_owns(p != nullptr), m_p(p) {}
  virtual ~ptr_tt() { clear(); }

  ptr_tt(const ptr_tt&) = delete;
  ptr_tt& operator=(const ptr_tt&) = delete;

  // Replaces what is held by a new array of n elements; null when the
  // allocation fails.
  T* AllocateVector(uint32_t n) {
    clear();
    m_p = new (std::nothrow) T[n];
    m_isArray = true;
    m_owns = m_p != nullptr;
    return m_p;
  }

  void clear() {
    if (m_owns) {
      if (m_isArray)
        delete[] m_p;
      else
        delete m_p;
    }
    m_owns = false;
  }

  T* get() const { return m_p; }
  T& operator[](size_t i) const { return m_p[i]; }

 private:
  bool m_isArray;
  bool m_owns;
  T* m_p;
};
