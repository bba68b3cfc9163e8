// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxsectorbitmap.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
#define VIM_SOURCE "vhdxblocks"

bool Bit(const uint8_t* bytes, uint64_t n) { return (bytes[n / 8] >> (n % 8)) & 1u; }

// Bits from `from` up to `end` (exclusive) equal to `value`.
uint64_t SameBits(const uint8_t* bytes, uint64_t from, uint64_t end, bool value) {
  const uint8_t whole = value ? 0xFF : 0x00;
  uint64_t n = from;
  while (n < end) {
    if (n % 8 == 0 && end - n >= 8 && bytes[n / 8] == whole) {
      n += 8;
      continue;
    }
    if (Bit(bytes, n) != value) break;
    ++n;
  }
  return n - from;
}
}  // namespace

uint32_t FileAllocator::Allocate(uint64_t bytes, uint64_t* offset) {
  uint64_t size = 0;
  if (const uint32_t rc = m_file->GetSize(&size)) return rc;
  const uint64_t at = (size + kMiB - 1) / kMiB * kMiB;
  if (const uint32_t rc = m_file->SetSize(at + bytes)) return rc;
  *offset = at;
  return 0;
}

uint32_t ConcatenatedSectorBitmap::Init(VhdxBat* bat, ImFile* file, OMVL::IFile* work,
                                        FileAllocator* allocator, uint64_t capacity,
                                        const VhdxRange* reserved, uint32_t reservedCount) {
  if (!bat || !file || !work || !allocator || capacity == 0 || reservedCount > 4 ||
      (capacity + kSectorsPerPart - 1) / kSectorsPerPart > bat->GetSectorBitmapBlockCount())
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_bat = bat;
  m_file = file;
  m_work = work;
  m_allocator = allocator;
  m_capacity = capacity;
  std::copy(reserved, reserved + reservedCount, m_reserved);
  m_reservedCount = reservedCount;
  m_windowAt = UINT64_MAX;
  return 0;
}

uint32_t ConcatenatedSectorBitmap::PartOffset(uint64_t part, uint64_t* offset) {
  uint64_t entry = 0;
  if (const uint32_t rc = m_bat->GetEntryForSBBlock(part, &entry)) return rc;
  *offset = 0;
  const uint32_t state = BatEntryState(entry);
  if (state == SB_BLOCK_NOT_PRESENT) return 0;
  if (state != SB_BLOCK_PRESENT) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const uint64_t at = BatEntryOffset(entry);
  uint64_t size = 0;
  if (const uint32_t rc = m_allocator->GetFileSize(&size)) return VIM_FAIL(m_log, rc);
  if (at > size || size - at < kPartBytes) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  for (uint32_t i = 0; i < m_reservedCount; ++i)
    if (Overlaps(m_reserved[i], at, kPartBytes)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  *offset = at;
  return 0;
}

uint32_t ConcatenatedSectorBitmap::LoadWindow(uint64_t fileOffset) {
  if (m_windowAt == fileOffset) return 0;
  m_windowAt = UINT64_MAX;
  if (const uint32_t rc = m_file->ReadBytes(fileOffset, m_window, kWindowBytes))
    return VIM_FAIL(m_log, rc);
  m_windowAt = fileOffset;
  return 0;
}

uint32_t ConcatenatedSectorBitmap::GetBitState(uint64_t sector, bool* set) {
  uint64_t run = 0;
  return Run(sector, 1, set, &run);
}

uint32_t ConcatenatedSectorBitmap::Run(uint64_t sector, uint64_t count, bool* set, uint64_t* run) {
  if (!m_bat || !set || !run || count == 0 || sector >= m_capacity)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  count = std::min(count, m_capacity - sector);
  *run = 0;
  for (bool first = true; *run < count; first = false) {
    const uint64_t s = sector + *run;
    const uint64_t part = s / kSectorsPerPart, within = s % kSectorsPerPart;
    uint64_t at = 0;
    if (const uint32_t rc = PartOffset(part, &at)) return rc;
    if (at == 0) {
      // A part that is not present holds only clear bits.
      if (first) *set = false;
      if (*set) return 0;
      *run += std::min(count - *run, kSectorsPerPart - within);
      continue;
    }
    const uint64_t windowBits = uint64_t{kWindowBytes} * 8;
    const uint64_t window = within / windowBits;
    if (const uint32_t rc = LoadWindow(at + window * kWindowBytes)) return rc;
    const uint64_t bit = within % windowBits;
    if (first) *set = Bit(m_window, bit);
    const uint64_t end = std::min(windowBits, bit + (count - *run));
    const uint64_t same = SameBits(m_window, bit, end, *set);
    *run += same;
    if (bit + same < end) return 0;
  }
  return 0;
}

uint32_t ConcatenatedSectorBitmap::AllocatePart(uint64_t part, uint64_t* offset) {
  uint64_t at = 0;
  if (const uint32_t rc = m_allocator->Allocate(kPartBytes, &at)) return VIM_FAIL(m_log, rc);
  // The all-clear block is on the disk before the entry that makes it the
  // part's.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_bat->SetEntryForSBBlock(part, MakeBatEntry(SB_BLOCK_PRESENT, at)))
    return rc;
  *offset = at;
  return 0;
}

uint32_t ConcatenatedSectorBitmap::SetBitSequence(uint64_t start, uint64_t count, bool set) {
  if (!m_bat || count == 0 || start >= m_capacity || m_capacity - start < count)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t windowBits = uint64_t{kWindowBytes} * 8;
  for (uint64_t done = 0; done < count;) {
    const uint64_t s = start + done;
    const uint64_t part = s / kSectorsPerPart, within = s % kSectorsPerPart;
    uint64_t at = 0;
    if (const uint32_t rc = PartOffset(part, &at)) return rc;
    if (at == 0 && !set) {
      // Bits of a part that is not present are clear already.
      done += std::min(count - done, kSectorsPerPart - within);
      continue;
    }
    if (at == 0)
      if (const uint32_t rc = AllocatePart(part, &at)) return rc;
    const uint64_t window = within / windowBits, bit = within % windowBits;
    const uint64_t windowAt = at + window * kWindowBytes;
    if (const uint32_t rc = LoadWindow(windowAt)) return rc;
    const uint64_t n = std::min(windowBits - bit, count - done);
    for (uint64_t b = bit; b < bit + n; ++b) {
      if (set)
        m_window[b / 8] = static_cast<uint8_t>(m_window[b / 8] | (1u << (b % 8)));
      else
        m_window[b / 8] = static_cast<uint8_t>(m_window[b / 8] & ~(1u << (b % 8)));
    }
    if (const uint32_t rc = m_work->WriteBytes(windowAt, m_window, kWindowBytes)) {
      m_windowAt = UINT64_MAX;
      return VIM_FAIL(m_log, rc);
    }
    done += n;
  }
  return 0;
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
