// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vmdk/vmdkgraintable.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

namespace {
#define VIM_SOURCE "vmdk/vmdkgt"
constexpr uint32_t kWindowEntries = 128;

bool GrainTableSectorSizeOk(uint32_t sectorSize) {
  return sectorSize != 0 && sectorSize % VIM_SECTOR_SIZE == 0;
}

uint64_t GrainTableCeilDiv(uint64_t n, uint64_t d) { return n / d + (n % d ? 1 : 0); }

}  // namespace

uint32_t AllocTableCache::Read(uint64_t index, void* entry) {
  if (!m_cache) return ImAllocTable::Read(index, entry);
  if (index >= m_count || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  std::memcpy(entry, m_cache + index * m_entrySize, m_entrySize);
  return 0;
}

uint32_t AllocTableCache::Write(uint64_t index, const void* entry) {
  if (!m_cache) return ImAllocTable::Write(index, entry);
  if (index >= m_count || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  std::memcpy(m_cache + index * m_entrySize, entry, m_entrySize);
  return 0;
}

uint32_t VMDKGrainTable::Bind(OMVL::IFile* file, uint32_t sectorSize, uint64_t gdOffset,
                              uint64_t rgdOffset, uint64_t directoryEntries, uint64_t perTable) {
  if (uint32_t rc =
          m_directory.Init(file, gdOffset * sectorSize, 4, directoryEntries, kWindowEntries))
    return VIM_FAIL(m_log, rc);
  if (uint32_t rc = ImAllocTable::Init(file, 0, 4, perTable, kWindowEntries))
    return VIM_FAIL(m_log, rc);
  m_sectorSize = sectorSize;
  m_gdOffset = gdOffset;
  m_rgdOffset = rgdOffset;
  return 0;
}

uint32_t VMDKGrainTable::Init(OMVL::IFile* file, uint32_t sectorSize,
                              const VMDKSparseHeader* header) {
  if (!file || !header || !GrainTableSectorSizeOk(sectorSize))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t perTable = header->numGTEsPerGT;
  const uint64_t grainSize = header->grainSize;
  if (perTable == 0 || grainSize == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t entries =
      GrainTableCeilDiv(GrainTableCeilDiv(header->capacity, grainSize), perTable);
  const uint64_t rgdOffset =
      (header->flags & VMDK_FLAG_REDUNDANT_GD) ? uint64_t{header->rgdOffset} : 0;
  return Bind(file, sectorSize, header->gdOffset, rgdOffset, entries, perTable);
}

uint32_t VMDKGrainTable::Init(OMVL::IFile* file, uint32_t sectorSize, const VMDKCOWHeader* header) {
  if (!file || !header || !GrainTableSectorSizeOk(sectorSize))
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t entries = GrainTableCeilDiv(header->numSectors, VMDK_COW_GT_ENTRIES);
  return Bind(file, sectorSize, header->gdOffset, 0, entries, VMDK_COW_GT_ENTRIES);
}

uint32_t VMDKGrainTable::ReadDirectoryEntry(uint64_t index, uint32_t* value) {
  uint8_t raw[4];
  if (uint32_t rc = m_directory.Read(index, raw)) return VIM_FAIL(m_log, rc);
  *value = le::get<uint32_t>(raw);
  return 0;
}

uint32_t VMDKGrainTable::ReadEx(uint64_t grain, void* entry, uint32_t* tableIndex,
                                uint32_t* directoryEntry) {
  if (!Bound() || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t t = grain / m_count;
  const uint64_t j = grain % m_count;
  if (t > 0xFFFFFFFFu) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const bool commit = InCommitMode();
  const bool inMemory = commit && t == m_current;
  uint64_t offset = 0;
  if (!commit || t < m_current) {
    uint8_t raw[4];
    if (uint32_t rc = m_directory.Read(t, raw)) return VIM_FAIL(m_log, rc);
    if (directoryEntry) std::memcpy(directoryEntry, raw, 4);
    offset = uint64_t{le::get<uint32_t>(raw)} * m_sectorSize;
  }
  if (tableIndex) *tableIndex = static_cast<uint32_t>(t);
  if (inMemory) return AllocTableCache::Read(j, entry);
  if (offset == 0) {
    std::memset(entry, 0, 4);  // unallocated
    return 0;
  }
  if (m_offset != offset) Replace(offset);
  // The grain table in the file, never the in-memory one.
  // NOLINTNEXTLINE(bugprone-parent-virtual-call): the cache is bypassed on purpose
  if (uint32_t rc = ImBaseAllocTable::Read(j, entry)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t VMDKGrainTable::Read(uint64_t grain, void* entry) {
  return ReadEx(grain, entry, nullptr, nullptr);
}

uint32_t VMDKGrainTable::Write(uint64_t grain, const void* entry) {
  if (!Bound() || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t t = grain / m_count;
  const uint64_t j = grain % m_count;
  if (t > 0xFFFFFFFFu) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (InCommitMode() && t >= m_current) {
    m_current = static_cast<uint32_t>(t);
    if (uint32_t rc = AllocTableCache::Write(j, entry)) return VIM_FAIL(m_log, rc);
    m_modified = true;
    return 0;
  }
  uint32_t directory = 0;
  if (uint32_t rc = ReadDirectoryEntry(t, &directory)) return VIM_FAIL(m_log, rc);
  // Grain tables are never allocated here: hosted extents are created with
  // all of theirs, stream-optimized ones get theirs in commit mode.
  if (directory == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t at = uint64_t{directory} * m_sectorSize + j * 4;
  if (uint32_t rc = DirectWrite(at, entry)) return VIM_FAIL(m_log, rc);
  if (m_rgdOffset != 0) {
    // The redundant table lies as far from the primary one as the
    // redundant directory from the primary directory.
    const uint64_t distance =
        (m_gdOffset > m_rgdOffset ? m_gdOffset - m_rgdOffset : m_rgdOffset - m_gdOffset) *
        m_sectorSize;
    const uint64_t dir = m_directory.GetOffset();
    const bool usedIsLater = (dir == m_gdOffset * m_sectorSize && m_rgdOffset < m_gdOffset) ||
                             (dir == m_rgdOffset * m_sectorSize && m_rgdOffset > m_gdOffset);
    const uint64_t other = usedIsLater ? at - distance : at + distance;
    if (uint32_t rc = DirectWrite(other, entry)) return VIM_FAIL(m_log, rc);
  }
  m_modified = true;
  return 0;
}

uint32_t VMDKGrainTable::DirectWrite(uint64_t byteOffset, const void* entry) {
  if (!m_window || !m_file || m_entrySize == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (uint32_t rc = m_file->WriteBytes(byteOffset, entry, 4)) return VIM_FAIL(m_log, rc);
  if (m_windowStart < m_count) {
    const uint64_t from = m_offset + m_windowStart * 4;
    const uint64_t to = m_offset + (m_windowStart + m_capacity) * 4;
    if (byteOffset >= from && byteOffset < to) {
      const uint64_t at = byteOffset - from;
      const uint64_t n = to - byteOffset < 4 ? to - byteOffset : 4;
      std::memcpy(m_window + at, entry, n);
    }
  }
  return 0;
}

void VMDKGrainTable::SetIoMode(void* directory, void* table) {
  SetCache(table);
  m_directory.SetCache(directory);
  if (!directory) m_directory.Replace(m_gdOffset * m_sectorSize);
  Replace(0);
  m_current = 0;
}

uint32_t VMDKGrainTable::SetGDE(uint32_t index, uint32_t value) {
  uint8_t raw[4];
  le::put<uint32_t>(raw, value);
  if (uint32_t rc = m_directory.Write(index, raw)) return VIM_FAIL(m_log, rc);
  return 0;
}

void VMDKGrainTable::FlushGDE(uint32_t value) {
  SetGDE(m_current, value);
  if (m_cache) {
    std::memset(m_cache, 0, m_count * 4);
    ++m_current;
  }
}

void VMDKGrainTable::SetGD(uint64_t gdOffset, uint64_t rgdOffset) {
  m_gdOffset = gdOffset;
  m_rgdOffset = rgdOffset;
}

}  // namespace VIM

#undef VIM_SOURCE
