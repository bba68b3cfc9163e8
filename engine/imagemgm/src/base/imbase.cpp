// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imbase.h"

#include <cstring>

namespace VIM {

namespace {

// The header keeps the object's alignment at that of max_align_t.
constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(void*) ? alignof(std::max_align_t)
                                                                     : sizeof(void*);

}  // namespace

// Hands out objects and buffers from a caller's memory manager. AllocObject stores the manager's
// pointer in a header before the address it returns, and FreeObject steps back over that header to
// find it, so the two must be paired.
void* AllocObject(OMVL::CMemoryManager* mm, size_t size) noexcept {
  if (!mm || size > SIZE_MAX - kHeader) return nullptr;
  auto* block = static_cast<uint8_t*>(mm->Malloc(size + kHeader));
  if (!block) return nullptr;
  std::memcpy(block, &mm, sizeof mm);
  return block + kHeader;
}

void FreeObject(void* p) noexcept {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kHeader;
  OMVL::CMemoryManager* mm = nullptr;
  std::memcpy(&mm, block, sizeof mm);
  mm->Free(block);
}

void* AllocZeroed(OMVL::CMemoryManager* mm, size_t size) noexcept {
  if (!mm) return nullptr;
  // A size of 0 still asks for one byte, so null means a missing manager or no memory.
  void* p = mm->Malloc(size ? size : 1);
  if (p) std::memset(p, 0, size);
  return p;
}

}  // namespace VIM
