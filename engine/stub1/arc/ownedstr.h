// SPDX-License-Identifier: GPL-2.0-or-later
// str<T>: owns one text buffer taken with malloc and frees it with free
// when it goes.
#pragma once
#include <cstdlib>

template <class T>
class str {
 public:
  explicit str(T* buffer = nullptr) : m_buffer(buffer) {}
  ~str() { std::free(m_buffer); }
  str(const str&) = delete;
  str& operator=(const str&) = delete;

  bool isNull() const { return m_buffer == nullptr; }
  operator T*() { return m_buffer; }
  operator const T*() const { return m_buffer; }

 private:
  T* m_buffer;
};
