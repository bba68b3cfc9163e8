// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vdi/vdiextent.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vdi/vdiformat.h"

namespace VIM {

namespace {

#define VIM_SOURCE "vdidisk"

// A parent is read in this image's sectors: one with sectors of another
// size would fill a buffer by its own count.
bool SameSectors(VimDisk* parent, uint32_t sectorSize) {
  VimInfo info{};
  parent->GetInfo(&info);
  return info.sectorSize == sectorSize;
}

}  // namespace

ImExtentVdi::~ImExtentVdi() { delete m_map; }

uint32_t ImExtentVdi::Open(ImFile* file, uint64_t fileBytes, const VdiLayout& layout) {
  const uint32_t ss = layout.sectorSize;
  if (!file || ss == 0 || ss % 512 != 0 || layout.blockBytes == 0 || layout.blocks == 0 ||
      layout.blockBytes % ss != 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_map = new (m_mm) ImDWORDAllocTable(m_mm, m_log);
  if (!m_map) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_map->Init(file, layout.mapOffset, layout.blocks))
    return VIM_FAIL(m_log, rc);
  m_file = file;
  m_layout = layout;
  m_sectorsPerBlock = layout.blockBytes / ss;
  const uint64_t slot = Slot();
  m_append = fileBytes <= layout.dataOffset
                 ? layout.dataOffset
                 : layout.dataOffset + (fileBytes - layout.dataOffset + slot - 1) / slot * slot;
  return 0;
}

uint32_t ImExtentVdi::Entry(uint64_t block, uint32_t* entry) {
  if (block >= m_layout.blocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[4];
  if (const uint32_t rc = m_map->Read(block, raw)) return VIM_FAIL(m_log, rc);
  *entry = le::u32(raw);
  if (*entry == kVdiFree || *entry == kVdiZero) return 0;
  // The slot must lie in the data area the file holds: a write through a
  // wild entry would land on the header, the map or another's block.
  if ((uint64_t{*entry} + 1) * Slot() > m_append - m_layout.dataOffset)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t ImExtentVdi::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer || m_sectorsPerBlock == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t local = 0;
  if (!flags) flags = &local;
  *flags = 1;
  VimDisk* parent = m_disk->GetParent();
  const uint32_t ss = m_layout.sectorSize;
  if (parent && !SameSectors(parent, ss)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  auto* out = static_cast<uint8_t*>(buffer);
  return ForEachBlockPiece(sector, count, m_sectorsPerBlock, [&](const BlockPiece& p) -> uint32_t {
    uint8_t* to = out + uint64_t{p.done} * ss;
    uint32_t entry = 0;
    if (const uint32_t rc = Entry(p.block, &entry)) return rc;
    uint32_t rc = 0;
    if (entry == kVdiFree && parent) {
      rc = parent->Read(p.at, p.count, to);
    } else if (entry == kVdiFree || entry == kVdiZero) {
      std::memset(to, 0, uint64_t{p.count} * ss);
    } else {
      *flags &= ~1u;
      rc = m_file->ReadBytes(DataPosition(entry) + uint64_t{p.offset} * ss, to, p.count * ss);
    }
    return rc ? VIM_FAIL(m_log, rc) : 0;
  });
}

uint32_t ImExtentVdi::WriteBlock(uint64_t block, uint32_t entry, uint32_t skip, uint32_t count,
                                 const uint8_t* data, bool record) {
  const uint32_t ss = m_layout.sectorSize;
  if (entry != kVdiFree && entry != kVdiZero)
    return m_file->WriteBytes(DataPosition(entry) + uint64_t{skip} * ss, data, count * ss);
  if (!record) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t newNumber = (m_append - m_layout.dataOffset) / Slot();
  if (newNumber >= kVdiZero) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const auto physical = static_cast<uint32_t>(newNumber);
  if (const uint32_t rc = m_file->SetSize(m_append + Slot())) return rc;
  VimDisk* parent = m_disk->GetParent();
  if (parent && !SameSectors(parent, ss)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const bool partial = skip != 0 || count != m_sectorsPerBlock;
  if (partial && parent && entry == kVdiFree) {
    // The block's other sectors keep the parent's data.
    if (!*m_blockBuffer) *m_blockBuffer = static_cast<uint8_t*>(m_mm->Malloc(m_layout.blockBytes));
    uint8_t* whole = *m_blockBuffer;
    if (!whole) return VIM_E_NO_MEMORY;
    if (const uint32_t rc = parent->Read(block * m_sectorsPerBlock, m_sectorsPerBlock, whole))
      return rc;
    std::memcpy(whole + uint64_t{skip} * ss, data, uint64_t{count} * ss);
    if (const uint32_t rc = m_file->WriteBytes(DataPosition(physical), whole, m_layout.blockBytes))
      return rc;
  } else if (const uint32_t rc = m_file->WriteBytes(DataPosition(physical) + uint64_t{skip} * ss,
                                                    data, count * ss)) {
    return rc;
  }
  // Then the map entry: from here on the block is the image's.
  if (const uint32_t rc = m_file->Flush()) return rc;
  uint8_t raw[4];
  le::put<uint32_t>(raw, physical);
  if (const uint32_t rc = m_map->Write(block, raw)) return rc;
  if (const uint32_t rc = m_file->Flush()) return rc;
  m_append += Slot();
  ++m_layout.allocated;
  return 0;
}

uint32_t ImExtentVdi::Write(uint64_t sector, uint32_t count, const void* data, uint32_t flags) {
  if (!m_file || !data || m_sectorsPerBlock == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA)) return 0;
  const uint32_t ss = m_layout.sectorSize;
  const auto* in = static_cast<const uint8_t*>(data);
  return ForEachBlockPiece(sector, count, m_sectorsPerBlock, [&](const BlockPiece& p) -> uint32_t {
    uint32_t entry = 0;
    if (const uint32_t rc = Entry(p.block, &entry)) return rc;
    if (const uint32_t rc = WriteBlock(p.block, entry, p.offset, p.count,
                                       in + uint64_t{p.done} * ss, flags & VIM_WRITE_RECORD))
      return VIM_FAIL(m_log, rc);
    return 0;
  });
}

uint32_t ImExtentVdi::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                         bool* allocated) {
  if (offset >= m_sectorsPerBlock) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t entry = 0;
  if (const uint32_t rc = Entry(block, &entry)) return rc;
  if (sectors) *sectors = m_sectorsPerBlock - offset;
  if (allocated) *allocated = entry != kVdiFree && entry != kVdiZero;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
