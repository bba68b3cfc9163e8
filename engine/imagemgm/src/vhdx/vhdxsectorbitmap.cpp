// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxsectorbitmap.h"

#include <algorithm>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/bitarray.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
// Reads, searches and changes the sector bitmaps of an image, from a small window on the file up
// to one bitmap over the whole virtual disk. A call enters at ConcatenatedSectorBitmap, which cuts
// the range at block boundaries and switches its single SectorBitmap to each block in turn; that
// one looks the block up in the BAT and hands present blocks to the BitmapProxy window beneath it.
// Since one window serves every block, a switch to another present block first writes back what is
// dirty. Changed bits may stay in the window until FlushCache, a window change or destruction.
#define VIM_SOURCE "vhdxblocks"
}  // namespace

// ---- A bitmap through a window ----

BitmapProxy::~BitmapProxy() {
  // Nothing is lost quietly: a failure is in the log.
  if (m_valid && m_dirty) WriteBack();
  if (m_window) m_mm->Free(m_window);
}

uint32_t BitmapProxy::Init(OMVL::IFile* file, uint64_t offset, uint64_t size, uint32_t window) {
  if (!file || size == 0 || window == 0 || size < window)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The new buffer is obtained and the old window written back before any field changes, so a
  // failure at either step leaves the previous binding and its pending bits as they were.
  auto* buffer = static_cast<uint8_t*>(m_mm->Malloc(window));
  if (!buffer) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (m_valid && m_dirty) {
    if (const uint32_t rc = WriteBack()) {
      m_mm->Free(buffer);
      return rc;
    }
  }
  if (m_window) m_mm->Free(m_window);
  // The file is borrowed and may still be written to by the destructor, so it has to outlive this
  // object.
  m_file = file;
  m_offset = offset;
  m_size = size;
  m_window = buffer;
  m_windowSize = window;
  // Nothing is read yet: the first access finds no valid window and loads one, whatever
  // m_windowStart still says.
  m_valid = false;
  m_dirty = false;
  return 0;
}

uint32_t BitmapProxy::WriteBack() {
  if (!m_file || !m_window || m_windowSize == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Writes the whole window even if one bit changed. The dirty mark goes only after success, so a
  // failed write can be tried again.
  if (const uint32_t rc = m_file->WriteBytes(m_offset + m_windowStart, m_window, m_windowSize))
    return VIM_FAIL(m_log, rc);
  m_dirty = false;
  return 0;
}

// Hands the bits to the file but does not call the file's own Flush.
uint32_t BitmapProxy::FlushCache() { return m_valid && m_dirty ? WriteBack() : 0; }

uint32_t BitmapProxy::ReplaceWindow(uint64_t index) {
  if (m_windowSize == 0 || m_size < m_windowSize || index >= m_size)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_valid && index >= m_windowStart && index - m_windowStart < m_windowSize) return 0;
  // A window starts at the requested byte, unaligned, but is pulled back so it never runs past the
  // bitmap. With 1 MiB of bitmap and a 4096-byte window, byte 5000 gives start 5000, while byte
  // 1048000 gives 1048576 - 4096 = 1044480.
  const uint64_t start = std::min(index, m_size - m_windowSize);
  // Must come before the read, which overwrites the buffer. If it fails, the old window stays
  // valid and dirty.
  if (const uint32_t rc = FlushCache()) return rc;
  if (const uint32_t rc = m_file->ReadBytes(m_offset + start, m_window, m_windowSize)) {
    // A failed read may have left part of the buffer changed, so the next access has to load it
    // again.
    m_valid = false;
    return VIM_FAIL(m_log, rc);
  }
  m_windowStart = start;
  m_valid = true;
  return 0;
}

uint32_t BitmapProxy::GetBitState(uint64_t bit, bool& set) {
  if (const uint32_t rc = ReplaceWindow(bit / 8)) return rc;
  // Turns the bitmap's bit number into one within the window: bit 40001 is in byte 5000, and with
  // the window starting there it becomes 40001 - 40000 = 1.
  set = GetBit(m_window, static_cast<uint32_t>(bit - 8 * m_windowStart));
  return 0;
}

uint32_t BitmapProxy::SetBitSequence(uint64_t start, uint64_t count, bool set) {
  if (count == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  for (uint64_t done = 0; done < count;) {
    // The end is tested step by step, so a range that crosses it fails with its earlier bits
    // already changed. SectorBitmap checks the whole range before it comes here.
    if ((start + done) / 8 >= m_size) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    if (const uint32_t rc = ReplaceWindow((start + done) / 8)) return rc;
    const uint64_t first = start + done - 8 * m_windowStart;
    // Takes what the window still holds, or the rest if that is less. From bit 0 with a fresh
    // 4096-byte window, 40000 bits go as 32768 and then 7232.
    const auto n =
        static_cast<uint32_t>(std::min(8 * uint64_t{m_windowSize} - first, count - done));
    if (set)
      SetBits(m_window, static_cast<uint32_t>(first), n, m_mm);
    else
      ClearBits(m_window, static_cast<uint32_t>(first), n, m_mm);
    // Set after ReplaceWindow, which may have written back the previous window and cleared the
    // mark.
    m_dirty = true;
    done += n;
  }
  return 0;
}

uint32_t BitmapProxy::LookupBit(uint64_t start, uint64_t count, bool used, uint64_t& offset) {
  const uint64_t bits = m_size * 8;
  // Compares by subtraction, since start + count could wrap around.
  if (count == 0 || start >= bits || bits - start < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  offset = 0;
  while (offset < count) {
    if (const uint32_t rc = ReplaceWindow((start + offset) / 8)) return rc;
    const uint64_t first = start + offset - 8 * m_windowStart;
    const auto n =
        static_cast<uint32_t>(std::min(8 * uint64_t{m_windowSize} - first, count - offset));
    const uint32_t found = used ? GetUsedBitPos(m_window, static_cast<uint32_t>(first), n)
                                : GetFreeBitPos(m_window, static_cast<uint32_t>(first), n);
    // A result of n means no match in this window, so the search moves on by n. When the loop runs
    // out, offset equals count, the sign for none found.
    offset += std::min(found, n);
    if (found < n) return 0;
  }
  return 0;
}

// ---- One sector bitmap block ----

uint32_t SectorBitmap::Init(OMVL::IFile* file, VhdxBat* bat, IAllocater* allocator, uint64_t part,
                            const ReservedRanges* reserved) {
  if (!file || !bat || !allocator || !reserved) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_work = file;
  m_bat = bat;
  m_allocator = allocator;
  m_reserved = reserved;
  // Forced because m_part starts at 0: a plain switch to part 0 would return at once without
  // reading its BAT entry.
  return SwitchToAnotherPart(part, true);
}

uint32_t SectorBitmap::SwitchToAnotherPart(uint64_t part, bool force) {
  if (!m_bat || !m_work) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (part == m_part && !force) return 0;
  BatTableEntry entry{};
  if (const uint32_t rc = m_bat->GetEntryForSBBlock(part, entry)) return rc;
  const uint32_t state = entry.State();
  if (state != SB_BLOCK_NOT_PRESENT && state != SB_BLOCK_PRESENT)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // A part without a block leaves the window bound to the block used before, so pending bits still
  // go to their own place. The state keeps bit calls away from that window meanwhile.
  if (state == SB_BLOCK_PRESENT) {
    uint64_t fileSize = 0;
    if (const uint32_t rc = m_work->GetSize(&fileSize)) return VIM_FAIL(m_log, rc);
    if (!m_reserved->Fits(entry.FileOffset(), kPartBytes, fileSize))
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    if (const uint32_t rc = BitmapProxy::Init(m_work, entry.FileOffset(), kPartBytes, kWindowBytes))
      return rc;
  }
  // Recorded last, so a failed switch leaves the previous part current.
  m_part = part;
  m_state = state;
  return 0;
}

uint32_t SectorBitmap::GetBitState(uint64_t bit, bool& set) {
  if (bit >= kBitsPerPart) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Stays the answer when the block is not present: the sector then comes from the parent.
  set = false;
  return m_state == SB_BLOCK_PRESENT ? BitmapProxy::GetBitState(bit, set) : 0;
}

uint32_t SectorBitmap::LookupBit(uint64_t start, uint64_t count, bool used, uint64_t& offset) {
  if (start > kBitsPerPart || kBitsPerPart - start < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // In a missing block a search over 100 bits gives 100 for a set bit, meaning none, and 0 for a
  // clear one.
  if (m_state == SB_BLOCK_PRESENT) return BitmapProxy::LookupBit(start, count, used, offset);
  // A block that is not there has every bit clear.
  offset = used ? count : 0;
  return 0;
}

uint32_t SectorBitmap::SetBitSequence(uint64_t start, uint64_t count, bool set) {
  if (start > kBitsPerPart || kBitsPerPart - start < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (m_state != SB_BLOCK_PRESENT) {
    if (!set) return count ? 0 : VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    // Allocate also binds the window to the new block and marks the part present, which the call
    // below needs.
    if (const uint32_t rc = Allocate()) return rc;
  }
  return BitmapProxy::SetBitSequence(start, count, set);
}

uint32_t SectorBitmap::Allocate() {
  if (!m_bat || !m_allocator) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  BatTableEntry entry{};
  if (const uint32_t rc = m_bat->GetEntryForSBBlock(m_part, entry)) return rc;
  // A part that already has a block must not get a second one, as the new entry would replace the
  // only reference to the first.
  if (entry.State() != SB_BLOCK_NOT_PRESENT) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t at = 0;
  if (const uint32_t rc = m_allocator->Allocate(kPartBytes, &at, true)) return rc;
  // A BAT entry holds its offset in whole MiB and could not name any other place.
  if (at % kMiB != 0) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  // The all-clear block is on the disk before the entry that makes it the
  // part's.
  if (const uint32_t rc = m_work->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc =
          m_bat->SetEntryForSBBlock(m_part, BatTableEntry::Make(SB_BLOCK_PRESENT, at)))
    return rc;
  // The part number is unchanged, so only a forced switch reads the new entry and binds the window
  // to it.
  return SwitchToAnotherPart(m_part, true);
}

uint32_t SectorBitmap::Unallocate() {
  if (!m_bat || !m_allocator) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  BatTableEntry entry{};
  if (const uint32_t rc = m_bat->GetEntryForSBBlock(m_part, entry)) return rc;
  if (entry.State() != SB_BLOCK_PRESENT) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_allocator->Free(entry.FileOffset(), kPartBytes)) return rc;
  if (const uint32_t rc = m_bat->SetEntryForSBBlock(m_part, BatTableEntry::Make(0, 0))) return rc;
  m_state = SB_BLOCK_NOT_PRESENT;
  return 0;
}

// ---- Every block as one bitmap ----

uint32_t ConcatenatedSectorBitmap::Init(VhdxBat* bat, OMVL::IFile* file, IAllocater* allocator,
                                        uint64_t capacity, const ReservedRanges* reserved) {
  // Rounds up to whole blocks: 8388609 sectors are one more than a block covers, so the BAT must
  // have room for 2.
  if (!bat || !file || !allocator || capacity == 0 ||
      (capacity + SectorBitmap::kBitsPerPart - 1) / SectorBitmap::kBitsPerPart >
          bat->GetSectorBitmapBlockCount())
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_bat = bat;
  m_capacity = capacity;
  return m_part.Init(file, bat, allocator, 0, reserved);
}

uint32_t ConcatenatedSectorBitmap::GetBitState(uint64_t sector, bool& set) {
  if (sector >= m_capacity) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Shift and mask split a sector into block and bit: sector 8388613 is bit 5 of block 1. Without
  // force, repeated calls in one block keep its window.
  if (const uint32_t rc = m_part.SwitchToAnotherPart(sector >> 23, false)) return rc;
  return m_part.GetBitState(sector & (SectorBitmap::kBitsPerPart - 1), set);
}

uint32_t ConcatenatedSectorBitmap::SetBitSequence(uint64_t start, uint64_t count, bool set) {
  if (count == 0 || start >= m_capacity || m_capacity - start < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  for (uint64_t done = 0; done < count;) {
    const uint64_t s = start + done, within = s & (SectorBitmap::kBitsPerPart - 1);
    // Stops at the end of the block. From sector 8388600, a count of 20 becomes 8 bits at the end
    // of block 0 and 12 at the start of block 1.
    const uint64_t n = std::min(SectorBitmap::kBitsPerPart - within, count - done);
    if (const uint32_t rc = m_part.SwitchToAnotherPart(s >> 23, false)) return rc;
    if (const uint32_t rc = m_part.SetBitSequence(within, n, set)) return rc;
    done += n;
  }
  return 0;
}

uint32_t ConcatenatedSectorBitmap::LookupBit(uint64_t start, uint64_t count, bool used,
                                             uint64_t& offset) {
  if (count == 0 || start >= m_capacity) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Unlike SetBitSequence, a range past the end is shortened, not refused. With capacity 100,
  // start 90 and count 50, only 10 sectors are searched, and an offset of 10 means none was found.
  count = std::min(count, m_capacity - start);
  offset = 0;
  while (offset < count) {
    const uint64_t s = start + offset, within = s & (SectorBitmap::kBitsPerPart - 1);
    const uint64_t n = std::min(SectorBitmap::kBitsPerPart - within, count - offset);
    if (const uint32_t rc = m_part.SwitchToAnotherPart(s >> 23, false)) return rc;
    uint64_t found = 0;
    if (const uint32_t rc = m_part.LookupBit(within, n, used, found)) return rc;
    offset += std::min(found, n);
    // A match inside this block ends the search; found equal to n carries it on into the next
    // block.
    if (found < n) return 0;
  }
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
