// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/memfile_imp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Stores a file's contents in 128 KiB blocks hashed by offset and allocated by the first write
// that touches them. Writes cut a range at block boundaries and make the blocks they lack; reads
// cut it the same way and leave zeros where no block exists. The calls that use the file pointer
// go through the ones that take an offset and move m_position only after success. The flush walks
// the file from offset 0 and hands each block or hole to the target in order.
constexpr uint32_t kBlockShift = 17;

// Offsets 16 MiB apart share a bucket: 0x1060000 >> 17 is 131, and 131 & 127 is 3, which is also
// the bucket of 0x60000. The mask acts as a modulus only while kBuckets is a power of two.
uint32_t BucketOf(uint64_t offset) {
  return static_cast<uint32_t>(offset >> kBlockShift) & (CMemFile_imp::kBuckets - 1);
}

// Blocks are keyed by the low 32 bits of their start: the file stays far
// below 4 GiB, so the key is unique.
uint64_t KeyOf(uint64_t offset) {
  return static_cast<uint32_t>(offset) & ~(CNAMemBlock::kSize - 1);
}

}  // namespace

CNAMemFile* CNAMemFile::CreateInstance() { return new (std::nothrow) CMemFile_imp(); }

CMemFile_imp::~CMemFile_imp() {
  for (CNAMemBlock*& head : m_buckets) {
    while (head) {
      // The link is read before the block that holds it is deleted.
      CNAMemBlock* next = head->next;
      std::free(head->data);
      delete head;
      head = next;
    }
  }
}

uint32_t CMemFile_imp::OpenCreateFile(const char*, uint32_t, uint32_t, uint32_t) {
  m_position = 0;
  m_size = 0;
  return 0;
}

uint32_t CMemFile_imp::CloseFile() { return 0; }

CNAMemBlock* CMemFile_imp::FindBlock(uint64_t offset) const {
  const uint64_t key = KeyOf(offset);
  for (CNAMemBlock* b = m_buckets[BucketOf(offset)]; b; b = b->next)
    if (b->offset == key) return b;
  return nullptr;
}

CNAMemBlock* CMemFile_imp::MakeBlock(uint64_t offset) {
  auto* block = new (std::nothrow) CNAMemBlock();
  if (!block) return nullptr;
  block->data = static_cast<uint8_t*>(std::calloc(CNAMemBlock::kSize, 1));
  if (!block->IsValid()) {
    delete block;
    return nullptr;
  }
  block->offset = KeyOf(offset);
  // Walks to the first block with a higher offset, which keeps the list ascending. WriteFileEx
  // calls this only after FindBlock found nothing, so no key enters twice.
  CNAMemBlock** link = &m_buckets[BucketOf(offset)];
  while (*link && (*link)->offset <= block->offset) link = &(*link)->next;
  block->next = *link;
  *link = block;
  return block;
}

uint32_t CMemFile_imp::WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) {
  const auto* src = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    const uint32_t within = static_cast<uint32_t>(offset % CNAMemBlock::kSize);
    // A write of 0x30 bytes at 0x1FFF0 puts 0x10 bytes at the end of block 0, then 0x20 at the
    // start of block 0x20000.
    const uint32_t piece = std::min<uint32_t>(length, CNAMemBlock::kSize - within);
    CNAMemBlock* block = FindBlock(offset);
    if (!block) block = MakeBlock(offset);
    // Pieces copied before a failed allocation stay in the file and are counted in m_size.
    if (!block) return NAFILE_FAIL;
    std::memcpy(block->data + within, src, piece);
    if (within + piece > block->highWater) block->highWater = within + piece;
    if (offset + piece > m_size) m_size = offset + piece;
    offset += piece;
    src += piece;
    length -= piece;
  }
  return 0;
}

uint32_t CMemFile_imp::ReadFileEx(void* buffer, uint32_t length, uint64_t offset) {
  if (offset > m_size) return NAFILE_FAIL;
  auto* dst = static_cast<uint8_t*>(buffer);
  // Clearing the whole buffer first lets holes, bytes above highWater and the part past the end of
  // the file read as zeros, with status 0.
  std::memset(dst, 0, length);
  uint64_t remaining = std::min<uint64_t>(length, m_size - offset);
  while (remaining > 0) {
    const uint32_t within = static_cast<uint32_t>(offset % CNAMemBlock::kSize);
    const uint32_t piece =
        static_cast<uint32_t>(std::min<uint64_t>(remaining, CNAMemBlock::kSize - within));
    // The test against highWater also keeps the unsigned subtraction in the copy from wrapping.
    if (const CNAMemBlock* block = FindBlock(offset); block && within < block->highWater)
      std::memcpy(dst, block->data + within, std::min(piece, block->highWater - within));
    offset += piece;
    dst += piece;
    remaining -= piece;
  }
  return 0;
}

uint32_t CMemFile_imp::ReadFile(void* buffer, uint32_t length) {
  const uint32_t st = ReadFileEx(buffer, length, m_position);
  if (st == 0) m_position += length;
  return st;
}

uint32_t CMemFile_imp::WriteFile(const void* buffer, uint32_t length) {
  const uint32_t st = WriteFileEx(buffer, length, m_position);
  if (st == 0) m_position += length;
  return st;
}

uint32_t CMemFile_imp::SetFilePointer(uint64_t offset) {
  // The pointer has to lie below kMaxSize, while a size may equal it.
  if (offset >= kMaxSize) return NAFILE_FAIL;
  m_position = offset;
  return 0;
}

uint32_t CMemFile_imp::SetFileSize(uint64_t size) {
  if (size > kMaxSize) return NAFILE_FAIL;
  m_size = size;
  return 0;
}

uint32_t CMemFile_imp::FlushToDisk(CNAFile* target) {
  if (!target) return NAFILE_FAIL;
  uint8_t* zeros = static_cast<uint8_t*>(std::calloc(CNAMemBlock::kSize, 1));
  if (!zeros) return NAFILE_FAIL;
  uint32_t st = 0;
  for (uint64_t off = 0; off < m_size && st == 0; off += CNAMemBlock::kSize) {
    // The last step may be partial: a size of 0x28000 gives 0x20000, then 0x8000.
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(CNAMemBlock::kSize, m_size - off));
    if (const CNAMemBlock* block = FindBlock(off)) {
      st = target->WriteFile(block->data, block->highWater);
      if (st == 0 && block->highWater < n) st = target->WriteFile(zeros, n - block->highWater);
    } else {
      st = target->WriteFile(zeros, n);
    }
  }
  std::free(zeros);
  return st;
}
