// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfsparse.h"

#include <cstring>

#include "engine/qbfrwb/src/qbfbase.h"
#include "prim/byteorder.h"

namespace QBF {

// Keeps written byte ranges in a linked chain sorted by offset and answers reads over it, with
// zeros for what was not written. Read and Write both start at FirstEndingAfter and then walk
// forward with a running position, so one pass serves a request that spans several chunks and
// gaps. Write changes bytes inside existing chunks in place and has Insert make a new chunk for a
// gap, so chunks never come to overlap. Offset and length live in the chunk's head, not in the
// node.
uint64_t SparseChunks::ChunkOffset(const Node* n) { return le::u64(n->chunk); }
uint32_t SparseChunks::ChunkLength(const Node* n) { return le::u32(n->chunk + 8); }

// Null when `offset` lies at or behind the end of the last chunk. A chunk at 100 of 50 bytes is
// passed over for offset 150, its end being exactly 150.
SparseChunks::Node* SparseChunks::FirstEndingAfter(uint64_t offset) const {
  Node* n = m_head;
  while (n && ChunkOffset(n) + ChunkLength(n) <= offset) n = n->next;
  return n;
}

uint32_t SparseChunks::Read(uint64_t offset, void* buffer, uint32_t length) const {
  // The last test keeps `offset + done` from wrapping in the loop.
  if (!buffer || length == 0 || offset > UINT64_MAX - length)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, m_unit, __LINE__);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  for (const Node* n = FirstEndingAfter(offset); n && done < length;) {
    const uint64_t pos = offset + done;
    const uint64_t start = ChunkOffset(n);
    const uint32_t left = length - done;
    if (pos >= start) {
      const uint64_t inChunk = start + ChunkLength(n) - pos;
      const uint32_t take = inChunk < left ? static_cast<uint32_t>(inChunk) : left;
      std::memcpy(out + done, n->chunk + kChunkHeadSize + (pos - start), take);
      done += take;
      n = n->next;
    } else {
      // The node stays current after a gap: reading 30 bytes at 90 with a chunk at 100 zeroes 10
      // bytes, then copies 20 from the chunk.
      const uint64_t gap = start - pos;
      const uint32_t fill = gap < left ? static_cast<uint32_t>(gap) : left;
      std::memset(out + done, 0, fill);
      done += fill;
    }
  }
  std::memset(out + done, 0, length - done);
  return 0;
}

uint32_t SparseChunks::Insert(Node* prev, Node* next, uint64_t offset, const uint8_t* src,
                              uint32_t length, Node** made) {
  if (length > UINT32_MAX - kChunkHeadSize) return Fail(m_log, JRV_E_NO_MEMORY, m_unit, __LINE__);
  auto* chunk = static_cast<uint8_t*>(m_mm->Malloc(kChunkHeadSize + size_t{length}));
  if (!chunk) return Fail(m_log, JRV_E_NO_MEMORY, m_unit, __LINE__);
  // Both allocations come before any linking, so a failure leaves the chain as it was.
  auto* node = static_cast<Node*>(m_mm->Malloc(sizeof(Node)));
  if (!node) {
    m_mm->Free(chunk);
    return Fail(m_log, JRV_E_NO_MEMORY, m_unit, __LINE__);
  }
  le::put<uint64_t>(chunk, offset);
  le::put<uint32_t>(chunk + 8, length);
  std::memcpy(chunk + kChunkHeadSize, src, length);
  *node = Node{chunk, prev, next};
  (prev ? prev->next : m_head) = node;
  if (next) next->prev = node;
  *made = node;
  return 0;
}

uint32_t SparseChunks::Write(uint64_t offset, const void* buffer, uint32_t length) {
  if (!buffer || length == 0 || offset > UINT64_MAX - length)
    return Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, m_unit, __LINE__);
  const auto* src = static_cast<const uint8_t*>(buffer);
  Node* current = FirstEndingAfter(offset);
  Node* prev = current ? current->prev : nullptr;
  if (!current)
    for (prev = m_head; prev && prev->next;) prev = prev->next;
  uint32_t done = 0;
  while (done < length) {
    const uint64_t pos = offset + done;
    const uint32_t left = length - done;
    Node* written = current;
    if (current && pos >= ChunkOffset(current)) {
      const uint64_t start = ChunkOffset(current);
      const uint64_t inChunk = start + ChunkLength(current) - pos;
      const uint32_t take = inChunk < left ? static_cast<uint32_t>(inChunk) : left;
      std::memcpy(current->chunk + kChunkHeadSize + (pos - start), src + done, take);
      done += take;
    } else {
      // A new chunk ends where the next one starts. Writing 100 bytes at 90 over a chunk at 100 of
      // 50 bytes inserts 10 bytes, overwrites 50 and inserts 40 behind it.
      uint32_t take = left;
      if (current && ChunkOffset(current) - pos < take)
        take = static_cast<uint32_t>(ChunkOffset(current) - pos);
      if (const uint32_t rc = Insert(prev, current, pos, src + done, take, &written)) return rc;
      done += take;
    }
    prev = written;
    // After an insert this is the old `current` again, now reached or still ahead.
    current = written->next;
  }
  return 0;
}

void SparseChunks::Clear() {
  while (m_head) {
    Node* next = m_head->next;
    m_mm->Free(m_head->chunk);
    m_mm->Free(m_head);
    m_head = next;
  }
}

}  // namespace QBF
