// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/windowblock.h"

#include <algorithm>
#include <utility>

namespace omvl {
namespace {

// Implements block views that pass requests on to other blocks. Each request is checked against
// the view's own block count before a block beneath is touched, then translated: by a fixed
// offset, by choosing the old or new place run by run, or by splitting at m_head between the
// target and the tail. An error from beneath ends the request at once, so earlier pieces may
// already have been transferred. The views keep plain pointers and delete nothing, so the blocks
// beneath must outlive them.
bool InRange(uint64_t first, uint32_t count, uint64_t total) {
  // Subtracting keeps a huge first from wrapping past the check, and lets callers compute first +
  // count without overflow once it has passed.
  return first <= total && count <= total - first;
}

// Block addresses of the base wrap like the engine's windows, so a target
// before the window is reached with a negative offset.
uint64_t Shifted(uint64_t block, int64_t offset) { return block + static_cast<uint64_t>(offset); }

}  // namespace

// A read-only base makes the view read-only whatever the caller asked for; this and the block size
// are taken once, here.
OffsetBlock::OffsetBlock(OMVL::CRWBlock* base, int64_t offset, uint64_t count, bool readOnly)
    : m_base(base),
      m_offset(offset),
      m_count(count),
      m_blockSize(base->GetBlockSize()),
      m_readOnly(readOnly || base->IsReadOnly()) {}

uint32_t OffsetBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (!InRange(first, count, m_count)) return OMVL::OMVL_E_BAD_PARAMETER;
  return m_base->ReadBlocks(Shifted(first, m_offset), buffer, count);
}

uint32_t OffsetBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (m_readOnly) return OMVL::OMVL_E_ACCESS_DENIED;
  if (!InRange(first, count, m_count)) return OMVL::OMVL_E_BAD_PARAMETER;
  return m_base->WriteBlocks(Shifted(first, m_offset), buffer, count);
}

MergedView::MergedView(OMVL::CRWBlock* base, int64_t shift, uint64_t count, Moved moved)
    : m_base(base),
      m_shift(shift),
      m_count(count),
      m_blockSize(base->GetBlockSize()),
      m_moved(std::move(moved)) {}

// With boundary 100, block 40 gets stop 100 and block 100 gets UINT64_MAX; an ascending move
// counts block 40 as moved, a descending one block 100.
MergedView::MergedView(OMVL::CRWBlock* base, int64_t shift, uint64_t count, uint64_t boundary,
                       bool ascending)
    : MergedView(base, shift, count, [boundary, ascending](uint64_t at, uint64_t* stop) {
        *stop = at < boundary ? boundary : UINT64_MAX;
        return ascending ? at < boundary : at >= boundary;
      }) {}

uint32_t MergedView::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (!InRange(first, count, m_count)) return OMVL::OMVL_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t at = first;
  const uint64_t end = first + count;
  while (at < end) {
    uint64_t stop = UINT64_MAX;
    const bool moved = m_moved(at, &stop);
    // At least one block is taken per round, so a stop at or before the current block cannot hang
    // the loop, and none beyond the request. Blocks 90 to 109 with a boundary of 100 become two
    // reads of 10.
    stop = std::min(end, std::max(stop, at + 1));
    const uint32_t n = static_cast<uint32_t>(stop - at);
    const uint64_t from = moved ? Shifted(at, m_shift) : at;
    if (uint32_t rc = m_base->ReadBlocks(from, out, n)) return rc;
    out += static_cast<uint64_t>(n) * m_blockSize;
    at = stop;
  }
  return 0;
}

// The head is the smaller of the two block counts, so a target at least as large as the source
// leaves no tail. The counts are compared as they are, which needs equal block sizes.
TailOverlay::TailOverlay(OMVL::CRWBlock* source, OMVL::CRWBlock* target)
    : m_source(source),
      m_target(target),
      m_count(source->GetNumberOfBlocks()),
      m_head(std::min(target->GetNumberOfBlocks(), source->GetNumberOfBlocks())),
      m_blockSize(source->GetBlockSize()) {}

// Runs of blocks not written yet come from the source in one read each.
uint32_t TailOverlay::ReadTail(uint64_t first, uint8_t* out, uint32_t count) {
  uint64_t at = first;
  const uint64_t end = first + count;
  while (at < end) {
    // The first written block at or after this one. If only 105 is written, a read of 100 to 109
    // takes 100 to 104 from the source, 105 from memory and 106 to 109 from the source.
    auto written = m_written.lower_bound(at);
    if (written != m_written.end() && written->first == at) {
      std::copy(written->second.begin(), written->second.end(), out);
      out += m_blockSize;
      ++at;
      continue;
    }
    const uint64_t stop = written == m_written.end() ? end : std::min(end, written->first);
    const auto n = static_cast<uint32_t>(stop - at);
    if (uint32_t rc = m_source->ReadBlocks(at, out, n)) return rc;
    out += static_cast<uint64_t>(n) * m_blockSize;
    at = stop;
  }
  return 0;
}

uint32_t TailOverlay::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  if (!InRange(first, count, m_count)) return OMVL::OMVL_E_BAD_PARAMETER;
  auto* out = static_cast<uint8_t*>(buffer);
  uint64_t at = first;
  const uint64_t end = first + count;
  if (at < m_head) {
    const uint64_t stop = std::min(end, m_head);
    if (uint32_t rc = m_target->ReadBlocks(at, out, static_cast<uint32_t>(stop - at))) return rc;
    out += (stop - at) * m_blockSize;
    at = stop;
  }
  return at < end ? ReadTail(at, out, static_cast<uint32_t>(end - at)) : 0;
}

uint32_t TailOverlay::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  if (!InRange(first, count, m_count)) return OMVL::OMVL_E_BAD_PARAMETER;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint64_t at = first;
  const uint64_t end = first + count;
  if (at < m_head) {
    const uint64_t stop = std::min(end, m_head);
    // The head goes first: if the target fails, no tail block of this request is recorded.
    if (uint32_t rc = m_target->WriteBlocks(at, in, static_cast<uint32_t>(stop - at))) return rc;
    in += (stop - at) * m_blockSize;
    at = stop;
  }
  // Each entry holds exactly one block, which ReadTail relies on when it copies whole entries out.
  // Writing a block again replaces its entry, so memory grows with the number of different tail
  // blocks written.
  for (; at < end; ++at, in += m_blockSize) m_written[at].assign(in, in + m_blockSize);
  return 0;
}

}  // namespace omvl
