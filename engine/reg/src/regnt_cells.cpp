// SPDX-License-Identifier: GPL-2.0-or-later
// Cells: best-fit allocation inside the bins, a new bin when nothing fits,
// freeing with the neighbours merged, and the write-back of the whole
// hive. Bins never move in memory, so pointers into cells stay good across
// an allocation; only the cell that is freed or resized goes.
#include <cstring>

#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regnt.h"

namespace REGNT {

namespace {

// Cells are multiples of 8 bytes, size field included.
constexpr uint32_t CellSizeFor(uint32_t dataBytes) { return (dataBytes + 4 + 7) & ~uint32_t{7}; }

// The largest data a single cell may be asked for: its size must fit the
// signed size field and a bin must fit the 32-bit file offsets.
constexpr uint32_t kLargestCellData = 0x40000000;

// Below this the rest of a free cell is not worth a cell of its own.
constexpr uint32_t kSmallestRest = 5;

}  // namespace

// The smallest free cell of the bin that holds `needed` bytes (the first
// one on a tie); false when none does. A size of 0 ends the walk: what was
// found before it is used.
bool CRegNt::FindFreeCell(int bin, uint32_t needed, uint32_t* offset, uint32_t* size) const {
  const BinRef& b = m_bins[bin];
  bool found = false;
  uint32_t pos = kBinHeaderSize;
  while (b.size - pos >= 4) {
    const int32_t raw = le::get<int32_t>(b.mem + pos);
    if (raw == 0) {
      Trace("Bin at offset 0x%x is corrupted\n", b.offset);
      break;
    }
    const uint32_t magnitude =
        raw < 0 ? 0u - static_cast<uint32_t>(raw) : static_cast<uint32_t>(raw);
    if (magnitude > b.size - pos) break;
    if (raw > 0 && magnitude >= needed && (!found || magnitude < *size)) {
      found = true;
      *offset = b.offset + pos;
      *size = magnitude;
    }
    pos += magnitude;
  }
  return found;
}

// A new bin at the end of the hive, holding one free cell; written to the
// file at once, as its place in the file is taken from now on.
uint32_t CRegNt::AddBin(uint32_t cellSize) {
  const uint32_t size = (cellSize + kBinHeaderSize + kBinGranule - 1) & ~(kBinGranule - 1);
  const uint32_t offset = m_header.hiveBinsSize;
  if (offset > 0xFFFFFFFF - kBaseBlockSize - size) return REGNT_FAIL(REG_E_NO_MEMORY);
  auto* mem = static_cast<uint8_t*>(m_host->Malloc(size));
  if (!mem) return REGNT_FAIL(REG_E_NO_MEMORY);
  Memset(mem, 0, size);
  auto* page = reinterpret_cast<hbin_page*>(mem);
  Memcpy(page->signature, "hbin", 4);
  page->offset = offset;
  page->size = size;
  page->sizeAgain = size;
  le::put<int32_t>(mem + kBinHeaderSize, static_cast<int32_t>(size - kBinHeaderSize));
  if (uint32_t rc = AppendBin(mem, offset, size)) {
    m_host->Free(mem);
    return rc;
  }
  m_header.hiveBinsSize = offset + size;
  SetHeaderChecksum();
  m_dirty = true;
  if (uint32_t rc = m_host->Write(kBaseBlockSize + offset, mem, size)) return REGNT_FAIL(rc);
  return 0;
}

uint32_t CRegNt::Allocate(uint32_t dataBytes, Cell* out, const Cell* existing, bool keepContents) {
  if (dataBytes > kLargestCellData) return REGNT_FAIL(REG_E_NO_MEMORY);
  const uint32_t needed = CellSizeFor(dataBytes);
  bool found = false;
  uint32_t offset = 0, size = 0;
  if (existing) {
    const int own = FindBin(existing->offset);
    if (own >= 0) found = FindFreeCell(own, needed, &offset, &size);
  }
  for (uint32_t i = 0; !found && i < m_binCount; ++i) {
    uint32_t o = 0, s = 0;
    if (FindFreeCell(static_cast<int>(i), needed, &o, &s) && (!found || s < size)) {
      found = true;
      offset = o;
      size = s;
    }
  }
  // Every bin searched above is either absent or full; a new one holds
  // exactly one free cell, which fits.
  if (!found) {
    if (uint32_t rc = AddBin(needed)) return rc;
    const BinRef& b = m_bins[m_binCount - 1];
    offset = b.offset + kBinHeaderSize;
    size = b.size - kBinHeaderSize;
  }
  const BinRef& b = m_bins[FindBin(offset)];
  uint8_t* at = b.mem + (offset - b.offset);
  uint32_t taken = size;
  if (size - needed >= kSmallestRest) {
    taken = needed;
    le::put<int32_t>(at + needed, static_cast<int32_t>(size - needed));
  }
  le::put<int32_t>(at, -static_cast<int32_t>(taken));
  Memset(at + 4, 0, taken - 4);
  m_dirty = true;

  Cell cell{at + 4, offset, taken - 4};
  if (existing) {
    if (keepContents) {
      const uint32_t bytes = existing->size < cell.size ? existing->size : cell.size;
      Memcpy(cell.data, existing->data, bytes);
    }
    if (uint32_t rc = FreeCell(existing->offset)) return rc;
  }
  *out = cell;
  return 0;
}

uint32_t CRegNt::FreeCell(uint32_t offset) {
  const int i = FindBin(offset);
  if (i < 0) return REGNT_FAIL(REG_E_CORRUPTED);
  const BinRef& b = m_bins[i];
  const uint32_t target = offset - b.offset;
  // Walk to the cell, remembering the one before it: a cell that is not
  // where the walk lands is no cell.
  uint32_t pos = kBinHeaderSize, before = 0;
  while (pos < target) {
    if (b.size - pos < 4) return REGNT_FAIL(REG_E_CORRUPTED);
    const int32_t raw = le::get<int32_t>(b.mem + pos);
    if (raw == 0) return REGNT_FAIL(REG_E_CORRUPTED);
    const uint32_t magnitude =
        raw < 0 ? 0u - static_cast<uint32_t>(raw) : static_cast<uint32_t>(raw);
    if (magnitude > target - pos) return REGNT_FAIL(REG_E_CORRUPTED);
    before = pos;
    pos += magnitude;
  }
  if (pos != target || b.size - pos < 4) return REGNT_FAIL(REG_E_CORRUPTED);
  const int32_t raw = le::get<int32_t>(b.mem + pos);
  if (raw >= 0) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  uint32_t magnitude = 0u - static_cast<uint32_t>(raw);
  if (magnitude < 4 || magnitude > b.size - pos) return REGNT_FAIL(REG_E_CORRUPTED);

  // The free cell after it joins it, then it joins a free cell before it.
  const uint32_t next = pos + magnitude;
  if (b.size - next >= 4) {
    const int32_t after = le::get<int32_t>(b.mem + next);
    if (after > 0 && static_cast<uint32_t>(after) <= b.size - next)
      magnitude += static_cast<uint32_t>(after);
  }
  uint32_t start = pos;
  if (before != 0) {
    const int32_t prev = le::get<int32_t>(b.mem + before);
    if (prev > 0) {
      magnitude += static_cast<uint32_t>(prev);
      start = before;
    }
  }
  le::put<int32_t>(b.mem + start, static_cast<int32_t>(magnitude));
  m_dirty = true;
  return 0;
}

// Empty bins at the end go; the first bin always stays.
void CRegNt::DropEmptyBins() {
  bool dropped = false;
  while (m_binCount > 1) {
    const BinRef& b = m_bins[m_binCount - 1];
    const int32_t first = le::get<int32_t>(b.mem + kBinHeaderSize);
    if (first <= 0 || static_cast<uint32_t>(first) != b.size - kBinHeaderSize) break;
    m_host->Free(b.mem);
    --m_binCount;
    dropped = true;
  }
  if (!dropped) return;
  m_shrunk = true;
  const BinRef& last = m_bins[m_binCount - 1];
  m_header.hiveBinsSize = last.offset + last.size;
  SetHeaderChecksum();
}

uint32_t CRegNt::Flush() {
  if (!m_opened) return 0;
  // A change asked of a read-only hive (an edit made in place and marked
  // with SetDirty: every other change is refused where it is asked) is
  // never written, and the caller must not take it for written.
  if (m_readOnly) return m_dirty ? REGNT_FAIL(REG_E_READ_ONLY) : 0;
  if (!m_dirty) return 0;
  DropEmptyBins();
  // As Windows does at every write of a hive: both sequence numbers move
  // on, so that log entries written before this hive are not replayed
  // over it.
  const uint32_t next = m_header.sequence1 + 1;
  m_header.sequence1 = next;
  m_header.sequence2 = next;
  SetHeaderChecksum();
  if (uint32_t rc = m_host->BeginWrite(kBaseBlockSize + m_header.hiveBinsSize))
    return REGNT_FAIL(rc);
  uint32_t rc = m_host->Write(0, &m_header, sizeof m_header);
  for (uint32_t i = 0; rc == 0 && i < m_binCount; ++i) {
    const BinRef& b = m_bins[i];
    rc = m_host->Write(kBaseBlockSize + b.offset, b.mem, b.size);
  }
  if (rc == 0 && m_shrunk) rc = m_host->SetSize(kBaseBlockSize + m_header.hiveBinsSize);
  // The host ends the write either way: it commits it, or drops what it
  // staged.
  rc = m_host->EndWrite(rc);
  if (rc != 0) return REGNT_FAIL(rc);
  m_dirty = false;
  m_shrunk = false;
  return 0;
}

}  // namespace REGNT
