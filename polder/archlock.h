// SPDX-License-Identifier: GPL-2.0-or-later
// The archive lock. An archive object is used by one thread at a time, so
// the lock guards nothing and its operations do nothing; its scopes mark
// where a real lock would go. A real one must let the same thread take it
// again: the guarded regions nest (a sector read reaches the block-header
// reader, which takes the lock too).
#pragma once
#include <cstdint>

namespace polder {

class CMutex {
 public:
  explicit CMutex(int32_t /*initialState*/ = 0, uint32_t /*flags*/ = 0) {}
  void Lock() {}
  void Unlock() {}
};

class AutoMutex {
 public:
  explicit AutoMutex(CMutex* lock) : m_pLock(lock) {
    if (m_pLock != nullptr) m_pLock->Lock();
  }
  ~AutoMutex() {
    if (m_pLock != nullptr) m_pLock->Unlock();
  }
  AutoMutex(const AutoMutex&) = delete;
  AutoMutex& operator=(const AutoMutex&) = delete;

 private:
  CMutex* m_pLock;
};

}  // namespace polder
