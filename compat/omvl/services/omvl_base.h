// SPDX-License-Identifier: GPL-2.0-or-later
// Small building blocks of the file-system driver library's interfaces:
// intrusive lists, objects allocated through a memory manager, and the
// power-of-two helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "compat/omvl/services/omvl_services.h"

class omvl_noncopyable {
 protected:
  omvl_noncopyable() {}
  ~omvl_noncopyable() {}

 public:
  omvl_noncopyable(const omvl_noncopyable&) = delete;
  omvl_noncopyable& operator=(const omvl_noncopyable&) = delete;
};

namespace OMVL {

// Node of an intrusive circular doubly linked list; a head is a node that
// links the list, and an empty head points to itself.
struct list_head {
  list_head* next;
  list_head* prev;

  void init() { next = prev = this; }
  bool is_empty() const { return next == this; }

  uint32_t count() const {
    uint32_t n = 0;
    for (const list_head* p = next; p != this; p = p->next) ++n;
    return n;
  }

  // Unlinks this node and leaves it self-linked.
  void remove() {
    prev->next = next;
    next->prev = prev;
    init();
  }

  static void insert_before(list_head* node, list_head* pos) {
    node->prev = pos->prev;
    node->next = pos;
    pos->prev->next = node;
    pos->prev = node;
  }

  static void insert_after(list_head* node, list_head* pos) {
    node->next = pos->next;
    node->prev = pos;
    pos->next->prev = node;
    pos->next = node;
  }
};

// Base of objects that live in memory of a CMemoryManager. New memory is
// zeroed. The manager is also kept in a header in front of the object, so
// that delete can reach it without reading a destroyed object.
class CMemBased {
 public:
  explicit CMemBased(CMemoryManager* mm) : m_pMemMgr(mm) {}

  CMemoryManager* GetMemoryManager() const { return m_pMemMgr; }

  static void* operator new(size_t size, CMemoryManager* mm) noexcept {
    if (!mm || size > SIZE_MAX - kHeader) return nullptr;
    auto* raw = static_cast<unsigned char*>(mm->Malloc(size + kHeader));
    if (!raw) return nullptr;
    std::memset(raw, 0, size + kHeader);
    std::memcpy(raw, &mm, sizeof mm);
    return raw + kHeader;
  }
  static void operator delete(void* p) noexcept { Release(p); }
  static void operator delete(void* p, CMemoryManager*) noexcept { Release(p); }

  void* malloc(size_t size) { return m_pMemMgr->Malloc(size); }
  void* calloc(size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) return nullptr;
    void* p = m_pMemMgr->Malloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
  }
  void free(void* p) {
    if (p) m_pMemMgr->Free(p);
  }

 protected:
  ~CMemBased() = default;
  CMemoryManager* m_pMemMgr;

 private:
  static constexpr size_t kHeader = 16;  // keeps the object 16-byte aligned
  static void Release(void* p) noexcept {
    if (!p) return;
    auto* raw = static_cast<unsigned char*>(p) - kHeader;
    CMemoryManager* mm;
    std::memcpy(&mm, raw, sizeof mm);
    mm->Free(raw);
  }
};

// How many times x can be halved while it is above 1 (0 for 0 and 1).
inline uint32_t Log2(uint32_t x) {
  uint32_t n = 0;
  while (x > 1) {
    x >>= 1;
    ++n;
  }
  return n;
}

// The exponent of a power of two from 2^10 to 2^25, else 9.
uint32_t GetLog2OfBlockSize(uint32_t size);

}  // namespace OMVL
