// SPDX-License-Identifier: GPL-2.0-or-later
// The chain of chunks behind both sparse byte stores (the layout
// template's and the link list's): only written bytes are kept, one
// allocation per chunk holding its offset (u64), its length (u32) and its
// bytes. The chain stays sorted by offset; chunks never overlap and are
// never merged, so that a store exports exactly the chunks it was given.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_services.h"

namespace QBF {

inline constexpr uint32_t kChunkHeadSize = 12;

class SparseChunks {
 public:
  SparseChunks(OMVL::CMemoryManager* mm, OMVL::CLog* log, const char* unit)
      : m_mm(mm), m_log(log), m_unit(unit) {}
  ~SparseChunks() { Clear(); }
  SparseChunks(const SparseChunks&) = delete;
  SparseChunks& operator=(const SparseChunks&) = delete;

  // Gaps and whatever lies behind the last chunk read as zeros.
  uint32_t Read(uint64_t offset, void* buffer, uint32_t length) const;
  // Bytes written before a failed allocation stay.
  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length);
  void Clear();

  // Each chunk whole (head and bytes), in offset order; the first failing
  // visit ends the walk with its status.
  template <typename Visit>
  uint32_t ForEach(Visit visit) const {
    for (const Node* n = m_head; n; n = n->next)
      if (const uint32_t rc = visit(n->chunk, kChunkHeadSize + ChunkLength(n))) return rc;
    return 0;
  }

 private:
  struct Node {
    uint8_t* chunk;
    Node* prev;
    Node* next;
  };
  static uint64_t ChunkOffset(const Node* n);
  static uint32_t ChunkLength(const Node* n);
  // The first node whose chunk ends beyond `offset`.
  Node* FirstEndingAfter(uint64_t offset) const;
  uint32_t Insert(Node* prev, Node* next, uint64_t offset, const uint8_t* src, uint32_t length,
                  Node** made);

  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  const char* m_unit;
  Node* m_head = nullptr;
};

}  // namespace QBF
