// SPDX-License-Identifier: GPL-2.0-or-later
// Scoped owner of one heap object or one heap array.
//
// Ownership never moves between two AutoPtrs: it leaves through release()
// and arrives through reset() or operator=. Copying is refused at compile
// time because two owners would free the same object twice.
#pragma once

#include <type_traits>

template <class T>
class AutoPtr {
  static_assert(!std::is_void_v<T>, "AutoPtr needs a complete object type");

 public:
  // isArray: the pointer came from new[] and must go back through delete[].
  explicit AutoPtr(T* p = nullptr, bool isArray = false) : m_p(p), m_isArray(isArray) {}
  ~AutoPtr() { Free(); }

  AutoPtr(const AutoPtr&) = delete;
  AutoPtr& operator=(const AutoPtr&) = delete;

  // Re-holding the pointer already held must not free it, and keeps the
  // old array flag: the object is still the one that was allocated.
  T* reset(void* p = nullptr, bool isArray = false) {
    if (p == static_cast<const void*>(m_p)) return m_p;
    Free();
    m_p = static_cast<T*>(p);
    m_isArray = isArray;
    return m_p;
  }

  T* operator=(T* p) { return reset(p, false); }

  T* release() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }

  T* get() const { return m_p; }
  operator T*() const { return m_p; }
  operator void*() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  bool operator!() const { return m_p == nullptr; }

 private:
  void Free() {
    if (!m_p) return;
    if (m_isArray)
      delete[] m_p;
    else
      delete m_p;
  }

  T* m_p;
  bool m_isArray;
};
