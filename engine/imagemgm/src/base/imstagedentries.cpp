// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imstagedentries.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

namespace {
// Keeps a batch of table entries in two parallel arrays, where a slot holds the index in one and
// the entry's bytes in the other. Find and Stage both locate slots through LowerBound, which needs
// the indexes ascending; Stage keeps them so and without duplicates, and WriteOut relies on that
// to join neighbours into runs. A full batch is not written out by itself: the caller does that
// and stages again.
#define VIM_SOURCE "base/imstagedentries"
constexpr uint32_t kMaxEntrySize = 8;
}  // namespace

ImStagedEntries::~ImStagedEntries() {
  if (m_index) m_mm->Free(m_index);
  if (m_entries) m_mm->Free(m_entries);
}

uint32_t ImStagedEntries::Init(ImAllocTable* table, uint32_t entrySize, uint32_t capacity) {
  if (!table || entrySize == 0 || entrySize > kMaxEntrySize || capacity == 0 || m_index)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_index = static_cast<uint64_t*>(AllocZeroed(m_mm, uint64_t{capacity} * sizeof *m_index));
  m_entries = static_cast<uint8_t*>(AllocZeroed(m_mm, uint64_t{capacity} * entrySize));
  // When just one allocation succeeds, its pointer stays in the member and the destructor frees
  // it.
  if (!m_index || !m_entries) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  m_table = table;
  m_entrySize = entrySize;
  m_capacity = capacity;
  return 0;
}

uint32_t ImStagedEntries::LowerBound(uint64_t index) const {
  // New blocks are placed mostly in ascending order: the last slot first.
  if (m_count == 0 || m_index[m_count - 1] < index) return m_count;
  // Among indexes 3, 5 and 9, a search for 6 moves lo to 2, then hi to 2, and returns slot 2,
  // where 6 would be inserted.
  uint32_t lo = 0, hi = m_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (m_index[mid] < index)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool ImStagedEntries::Find(uint64_t index, void* entry) const {
  const uint32_t at = LowerBound(index);
  if (at == m_count || m_index[at] != index) return false;
  std::memcpy(entry, m_entries + uint64_t{at} * m_entrySize, m_entrySize);
  return true;
}

bool ImStagedEntries::Stage(uint64_t index, const void* entry) {
  const uint32_t at = LowerBound(index);
  if (at == m_count || m_index[at] != index) {
    // Only a new index needs room; an index already staged can be replaced even when the batch is
    // full.
    if (m_count == m_capacity) return false;
    // Both arrays shift by one slot together, and the ranges overlap, hence memmove.
    std::memmove(m_index + at + 1, m_index + at, uint64_t{m_count - at} * sizeof *m_index);
    std::memmove(m_entries + uint64_t{at + 1} * m_entrySize, m_entries + uint64_t{at} * m_entrySize,
                 uint64_t{m_count - at} * m_entrySize);
    m_index[at] = index;
    ++m_count;
  }
  std::memcpy(m_entries + uint64_t{at} * m_entrySize, entry, m_entrySize);
  return true;
}

uint32_t ImStagedEntries::WriteOut() {
  for (uint32_t i = 0; i < m_count;) {
    // Indexes 4, 5, 6 and 9 go out as a run of three from 4 and a run of one from 9.
    uint32_t n = 1;
    while (i + n < m_count && m_index[i + n] == m_index[i] + n) ++n;
    if (const uint32_t rc =
            m_table->WriteRun(m_index[i], n, m_entries + uint64_t{i} * m_entrySize)) {
      // What was written stays staged too: writing it again does no harm.
      return VIM_FAIL(m_log, rc);
    }
    i += n;
  }
  m_count = 0;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
