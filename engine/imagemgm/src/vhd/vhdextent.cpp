// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhd/vhdextent.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhd/vhdformat.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vhd/vhdextent"
constexpr uint32_t kExtentSector = 512;

bool Bit(const uint8_t* bitmap, uint32_t i) { return bitmap[i / 8] & (0x80 >> (i % 8)); }

}  // namespace

uint32_t ScanBitmap(const uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value) {
  if (!bitmap || count == 0) return 0;
  const bool want = value != 0;
  for (uint32_t i = 0; i < count; ++i)
    if (Bit(bitmap, first + i) == want) return i;
  return count;
}

void SetBitmap(uint8_t* bitmap, uint32_t first, uint32_t count, uint8_t value) {
  if (!bitmap || count == 0) return;
  for (uint32_t i = first; i < first + count; ++i) {
    const uint8_t mask = static_cast<uint8_t>(0x80 >> (i % 8));
    if (value)
      bitmap[i / 8] |= mask;
    else
      bitmap[i / 8] &= static_cast<uint8_t>(~mask);
  }
}

ImExtentVhd::~ImExtentVhd() {
  if (m_bitmap) m_mm->Free(m_bitmap);
  delete m_table;
}

uint32_t ImExtentVhd::Open(ImFile* file, uint64_t tableOffset, uint32_t entries,
                           uint32_t blockBytes) {
  if (!file || blockBytes == 0 || blockBytes % kExtentSector != 0 || blockBytes > kVhdMaxBlockBytes)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_sectorsPerBlock = blockBytes / kExtentSector;
  m_bitmapSectors = VhdBitmapSectors(m_sectorsPerBlock);
  m_bitmap = static_cast<uint8_t*>(AllocZeroed(m_mm, size_t{m_bitmapSectors} * kExtentSector));
  m_table = new (m_mm) ImDWORDAllocTable(m_mm, m_log);
  if (!m_bitmap || !m_table) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_table->Init(file, tableOffset, entries)) return VIM_FAIL(m_log, rc);
  m_file = file;
  m_entries = entries;
  m_cached = UINT64_MAX;
  return 0;
}

uint32_t ImExtentVhd::Entry(uint64_t block, uint32_t* sector) {
  if (block >= m_entries) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[4];
  if (const uint32_t rc = m_table->Read(block, raw)) return VIM_FAIL(m_log, rc);
  *sector = be::u32(raw);
  if (*sector == kVhdUnallocated) return 0;
  // A block must lie whole between the headers and the footer: anything
  // else would read or overwrite the image's own structures.
  const uint64_t start = uint64_t{*sector} * kExtentSector;
  const uint64_t end = start + (uint64_t{m_bitmapSectors} + m_sectorsPerBlock) * kExtentSector;
  if (start < m_tail->metadataEnd || end > m_tail->dataEnd)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t ImExtentVhd::LoadBitmap(uint64_t block, uint32_t sector) {
  if (m_cached == block) return 0;
  m_cached = UINT64_MAX;
  const uint32_t rc = m_file->ReadBytes(uint64_t{sector} * kExtentSector, m_bitmap,
                                        m_bitmapSectors * kExtentSector);
  if (rc != 0) return VIM_FAIL(m_log, rc);
  m_cached = block;
  return 0;
}

uint32_t ImExtentVhd::ReadStored(uint32_t sector, uint32_t offset, uint32_t count,
                                 uint8_t* buffer) {
  return m_file->ReadBytes((uint64_t{sector} + m_bitmapSectors + offset) * kExtentSector, buffer,
                           count * kExtentSector);
}

uint32_t ImExtentVhd::Read(uint64_t first, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer || m_sectorsPerBlock == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t local = 0;
  if (!flags) flags = &local;
  *flags = 1;
  VimDisk* parent = m_disk->GetParent();
  if (parent) {
    // The parent is read in 512-byte sectors: one of another sector size
    // would fill the buffer by its own count.
    VimInfo info{};
    parent->GetInfo(&info);
    if (info.sectorSize != kExtentSector) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  }
  auto* out = static_cast<uint8_t*>(buffer);
  // An absent run: the parent's sectors, or zeros.
  auto absent = [&](uint64_t at, uint32_t n, uint8_t* to) -> uint32_t {
    if (!parent) {
      std::memset(to, 0, size_t{n} * kExtentSector);
      return 0;
    }
    const uint32_t rc = parent->Read(at, n, to);
    return rc ? VIM_FAIL(m_log, rc) : 0;
  };
  return ForEachBlockPiece(first, count, m_sectorsPerBlock, [&](const BlockPiece& b) -> uint32_t {
    uint8_t* to = out + size_t{b.done} * kExtentSector;
    uint32_t sector = 0;
    if (const uint32_t rc = Entry(b.block, &sector)) return rc;
    if (sector == kVhdUnallocated) return absent(b.at, b.count, to);
    if (const uint32_t rc = LoadBitmap(b.block, sector)) return rc;
    for (uint32_t p = 0; p < b.count;) {
      const bool stored = Bit(m_bitmap, b.offset + p);
      const uint32_t run = ScanBitmap(m_bitmap, b.offset + p, b.count - p, stored ? 0 : 1);
      uint8_t* runTo = to + size_t{p} * kExtentSector;
      uint32_t rc = 0;
      if (stored) {
        *flags &= ~1u;
        rc = ReadStored(sector, b.offset + p, run, runTo);
        if (rc) rc = VIM_FAIL(m_log, rc);
      } else {
        rc = absent(b.at + p, run, runTo);
      }
      if (rc) return rc;
      p += run;
    }
    return 0;
  });
}

uint32_t ImExtentVhd::AddBlock(uint32_t* sector) {
  const uint64_t end = m_tail->dataEnd;
  const uint64_t blockBytes = (uint64_t{m_bitmapSectors} + m_sectorsPerBlock) * kExtentSector;
  if (end % kExtentSector != 0 || end / kExtentSector >= kVhdUnallocated)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  if (const uint32_t rc = m_file->SetSize(end + blockBytes + m_tail->footerLength))
    return VIM_FAIL(m_log, rc);
  *sector = static_cast<uint32_t>(end / kExtentSector);
  return 0;
}

uint32_t ImExtentVhd::WritePiece(uint64_t block, uint32_t sector, uint32_t offset, uint32_t count,
                                 const uint8_t* data, bool isNew, bool record) {
  // The data first: until a bit or an entry names it, nobody reads it.
  if (const uint32_t rc =
          m_file->WriteBytes((uint64_t{sector} + m_bitmapSectors + offset) * kExtentSector, data,
                             count * kExtentSector))
    return VIM_FAIL(m_log, rc);
  if (isNew) {
    std::memset(m_bitmap, 0, size_t{m_bitmapSectors} * kExtentSector);
    m_cached = block;
  } else {
    if (const uint32_t rc = LoadBitmap(block, sector)) return rc;
    if (ScanBitmap(m_bitmap, offset, count, 0) == count) return 0;  // every bit set already
  }
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  SetBitmap(m_bitmap, offset, count, 1);
  if (const uint32_t rc = m_file->WriteBytes(uint64_t{sector} * kExtentSector, m_bitmap,
                                             m_bitmapSectors * kExtentSector)) {
    m_cached = UINT64_MAX;
    return VIM_FAIL(m_log, rc);
  }
  if (!isNew || !record) return 0;
  // Then the table entry: from here on the block is the image's.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  uint8_t raw[4];
  be::put<uint32_t>(raw, sector);
  if (const uint32_t rc = m_table->Write(block, raw)) {
    m_cached = UINT64_MAX;
    return VIM_FAIL(m_log, rc);
  }
  m_tail->dataEnd += (uint64_t{m_bitmapSectors} + m_sectorsPerBlock) * kExtentSector;
  return 0;
}

uint32_t ImExtentVhd::Write(uint64_t first, uint32_t count, const void* data, uint32_t flags) {
  if (!m_file || !data || !m_tail->footer || m_sectorsPerBlock == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA)) return 0;
  const bool record = flags & VIM_WRITE_RECORD;
  const auto* in = static_cast<const uint8_t*>(data);
  bool added = false;
  const uint32_t walked =
      ForEachBlockPiece(first, count, m_sectorsPerBlock, [&](const BlockPiece& b) -> uint32_t {
        uint32_t sector = 0;
        if (const uint32_t rc = Entry(b.block, &sector)) return rc;
        const bool isNew = sector == kVhdUnallocated;
        if (isNew) {
          if (!record) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
          if (const uint32_t rc = AddBlock(&sector)) return rc;
        }
        if (const uint32_t rc = WritePiece(b.block, sector, b.offset, b.count,
                                           in + size_t{b.done} * kExtentSector, isNew, record))
          return rc;
        added = added || isNew;
        return 0;
      });
  if (walked != 0) return walked;
  if (!added) return 0;
  // Last the footer behind the new blocks.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_file->SetSize(m_tail->dataEnd + m_tail->footerLength))
    return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_file->WriteBytes(m_tail->dataEnd, m_tail->footer, m_tail->footerLength))
    return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImExtentVhd::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                         bool* allocated) {
  const uint32_t s = GetBlockSize();
  if (offset >= s) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t sector = 0;
  if (const uint32_t rc = Entry(block, &sector)) return rc;
  bool isAllocated = false;
  uint32_t run = s - offset;
  if (sector != kVhdUnallocated) {
    if (const uint32_t rc = LoadBitmap(block, sector)) return rc;
    run = ScanBitmap(m_bitmap, offset, s - offset, 1);
    if (run == 0) {
      isAllocated = true;
      run = ScanBitmap(m_bitmap, offset, s - offset, 0);
    }
  }
  if (sectors) *sectors = run;
  if (allocated) *allocated = isAllocated;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
