// SPDX-License-Identifier: GPL-2.0-or-later
// ImBase: the root of the library's objects. Every object and buffer of the
// library comes from the caller's memory manager and goes back to the same
// one. An object remembers its manager in a small header in front of it, so
// `delete` finds the manager without touching the destroyed object.
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/omvl/services/omvl_services.h"

namespace VIM {

// Object memory with the manager recorded in front; null when none is left.
void* AllocObject(OMVL::CMemoryManager* mm, size_t size) noexcept;
void FreeObject(void* p) noexcept;

// A zero-filled buffer of `size` bytes from mm, or null. Freed with mm->Free.
void* AllocZeroed(OMVL::CMemoryManager* mm, size_t size) noexcept;

// A zero-filled buffer of `size` bytes from the manager, seen as T, given
// back on every path; `p` is null when the manager has no memory left or
// the size passes 4 GiB.
template <class T = uint8_t>
struct MmBuffer {
  MmBuffer(OMVL::CMemoryManager* m, uint64_t size)
      : mm(m), p(size <= UINT32_MAX ? static_cast<T*>(AllocZeroed(m, size)) : nullptr) {}
  ~MmBuffer() {
    if (p) mm->Free(p);
  }
  MmBuffer(const MmBuffer&) = delete;
  MmBuffer& operator=(const MmBuffer&) = delete;
  OMVL::CMemoryManager* mm;
  T* p;
};

// Objects whose storage comes from a memory manager: `new (mm) T(...)`
// gives null when the manager has no memory left, and `delete p` returns
// the storage to that manager.
class MmAllocated {
 public:
  static void* operator new(size_t size, OMVL::CMemoryManager* mm) noexcept {
    return AllocObject(mm, size);
  }
  static void operator delete(void* p) noexcept { FreeObject(p); }
  // Called only when a constructor throws; none of the library's does.
  static void operator delete(void* p, OMVL::CMemoryManager*) noexcept { FreeObject(p); }
};

class ImBase : public MmAllocated {
 public:
  ImBase(OMVL::CMemoryManager* mm, OMVL::CLog* log) : m_mm(mm), m_log(log) {}
  virtual ~ImBase() = default;
  ImBase(const ImBase&) = delete;
  ImBase& operator=(const ImBase&) = delete;

  OMVL::CMemoryManager* MemoryManager() const { return m_mm; }
  OMVL::CLog* Log() const { return m_log; }

 protected:
  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;  // may be null
};

}  // namespace VIM
