// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxallocator.h"

#include <algorithm>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhdx/vhdxformat.h"

namespace VIM::VHDX {

namespace {
// Hands out space at two levels: ranges inside a fixed area, and pieces in multiples of kMiB at
// the end of a file. The area's ranges form a linked list sorted by start without overlaps, and
// the gap between two neighbours is what Allocate can give away. The file allocator grows the file
// further than asked and remembers how much is used, so Trim should follow the last allocation to
// cut the unused tail. Both need Init before they can allocate.
#define VIM_SOURCE "vhdxbaseclasses"
constexpr uint32_t kZeroBytes = 8192;
const uint8_t kZeros[kZeroBytes] = {};
}  // namespace

// ---- Ranges inside an area ----

AbstractAllocator::~AbstractAllocator() { Clear(); }

void AbstractAllocator::Clear() {
  while (m_first) {
    Range* next = m_first->next;
    m_mm->Free(m_first);
    m_first = next;
  }
}

uint32_t AbstractAllocator::Init(uint64_t start, uint64_t length) {
  if (length == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_start = start;
  m_length = length;
  return 0;
}

// Tells where b lies relative to a. Ranges that only touch do not overlap: with a from 0 to 10, a
// b that starts at 10 is kAfter.
AbstractAllocator::Orientation AbstractAllocator::CalculateMutualOrientation(uint64_t aStart,
                                                                             uint64_t aLength,
                                                                             uint64_t bStart,
                                                                             uint64_t bLength) {
  if (aLength == 0 || bLength == 0) return kEmpty;
  if (bStart >= aStart + aLength) return kAfter;
  if (bStart + bLength <= aStart) return kBefore;
  return kOverlap;
}

uint32_t AbstractAllocator::Insert(Range* before, uint64_t start, uint64_t length) {
  auto* r = static_cast<Range*>(m_mm->Malloc(sizeof(Range)));
  if (!r) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  r->start = start;
  r->length = length;
  // Points at the link to change, the list head when before is null, so both cases share the same
  // two assignments.
  Range** link = before ? &before->next : &m_first;
  r->next = *link;
  *link = r;
  return 0;
}

uint32_t AbstractAllocator::ReserveSubarea(uint64_t start, uint64_t length) {
  // Written with subtractions so that no sum can overflow; the length test before it keeps the
  // right side from wrapping. In an area at 100 of length 50, 40 units at 120 are refused, as 20
  // exceeds 10.
  if (start < m_start || length > m_length || start - m_start > m_length - length)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!m_first) return Insert(nullptr, start, length);
  Range* before = nullptr;
  for (Range* r = m_first; r; r = r->next) {
    switch (CalculateMutualOrientation(r->start, r->length, start, length)) {
      case kAfter:
        before = r;
        continue;
      // The list is sorted, so the first range behind the new one settles its place.
      case kBefore:
        return Insert(before, start, length);
      default:
        return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    }
  }
  return Insert(before, start, length);
}

uint32_t AbstractAllocator::Allocate(uint64_t size, uint64_t* offset, bool) {
  if (!offset || size == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t end = m_start + m_length;
  if (!m_first) {
    if (size > m_length) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    *offset = m_start;
    return Insert(nullptr, m_start, size);
  }
  // First fit: with ranges 0 to 10 and 30 to 35 in an area of 50, a request for 15 gets offset 10.
  // The last range's gap runs to the area's end.
  for (Range* r = m_first; r; r = r->next) {
    const uint64_t from = r->start + r->length;
    const uint64_t to = r->next ? r->next->start : end;
    if (to >= from && to - from >= size) {
      *offset = from;
      return Insert(r, from, size);
    }
  }
  return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
}

uint32_t AbstractAllocator::Free(uint64_t offset, uint64_t) {
  for (Range** link = &m_first; *link; link = &(*link)->next) {
    // The start alone identifies a range; the whole range goes, whatever size the caller passes.
    if ((*link)->start != offset) continue;
    Range* r = *link;
    *link = r->next;
    m_mm->Free(r);
    return 0;
  }
  return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
}

// ---- Space at the end of the file ----

uint32_t FileAllocator::Init(OMVL::IFile* write, OMVL::IFile* grow) {
  if (!write) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_write = write;
  m_grow = grow ? grow : write;
  return 0;
}

uint32_t FileAllocator::Allocate(uint64_t size, uint64_t* offset, bool zeroFill) {
  if (!m_grow || !offset || size == 0 || size % kMiB != 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_grow->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
  // m_usedTo holds only while the file still has the size set here. If something else changed it,
  // the next piece starts at the real end, rounded up to kMiB.
  const bool ahead = m_grownTo != 0 && fileSize == m_grownTo;
  const uint64_t at = ahead ? m_usedTo : (fileSize + kMiB - 1) / kMiB * kMiB;
  if (at + size > fileSize) {
    // Growing by at least kGrowStep lets later small requests fit without another SetSize.
    const uint64_t grown = at + std::max(size, kGrowStep);
    if (const uint32_t rc = m_grow->SetSize(grown)) return VIM_FAIL(m_log, rc);
    m_grownTo = grown;
  }
  m_usedTo = at + size;
  *offset = at;
  for (uint64_t done = 0; zeroFill && done < size;) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(kZeroBytes, size - done));
    if (const uint32_t rc = m_write->WriteBytes(at + done, kZeros, n)) return VIM_FAIL(m_log, rc);
    done += n;
  }
  return 0;
}

uint32_t FileAllocator::Trim() {
  if (!m_grow || m_grownTo == 0) return 0;
  uint64_t fileSize = 0;
  if (const uint32_t rc = m_grow->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
  // A size other than the one set here means the file was changed elsewhere, and cutting it could
  // lose that data.
  if (fileSize != m_grownTo || m_usedTo >= fileSize) return 0;
  if (const uint32_t rc = m_grow->SetSize(m_usedTo)) return VIM_FAIL(m_log, rc);
  // Keeps the sizes matching, so a later Allocate continues at m_usedTo.
  m_grownTo = m_usedTo;
  return 0;
}

// File space is not reused; the call just succeeds once Init has run.
uint32_t FileAllocator::Free(uint64_t, uint64_t) {
  return m_grow ? 0 : static_cast<uint32_t>(VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT));
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
