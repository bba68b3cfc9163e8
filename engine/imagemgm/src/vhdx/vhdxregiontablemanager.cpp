// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxregiontablemanager.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vhdx/vhdxstructure.h"

namespace VIM::VHDX {

// Reads and writes one copy of the region table straight in the image file, keeping nothing
// between calls but the file and the copy's offset. Init has to bind both before the methods that
// touch the file work. Headers are checked on the way in and on the way out, entries only when
// they are read, so a caller that writes an entry answers for its contents. The lookup and the
// checksum are built on the same reads and therefore see what the file holds at that moment.
#define VIM_SOURCE "vhdxregiontablemanager"

bool RegionTableManager::Validate(const RegionTableEntry& entry) {
  // Zero is a multiple of everything, so offset and length each need their own test against it.
  // Offset 0x300000 with length 0x100000 passes; offset 0x180000, one and a half MiB, does not.
  const uint64_t offset = entry.FileOffset;
  const uint32_t length = entry.Length;
  return offset != 0 && offset % kMiB == 0 && length != 0 && length % kMiB == 0;
}

bool RegionTableManager::Validate(const RegionTableHeader& header) {
  return header.Signature == kRegionSignature && header.EntryCount <= kMaxTableEntries;
}

uint32_t RegionTableManager::Init(ImFile* file, uint64_t tableOffset) {
  if (!file || tableOffset % kRegionTableSize != 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_tableOffset = tableOffset;
  return 0;
}

uint64_t RegionTableManager::EntryOffset(uint32_t index) const {
  // The index is widened first so the product is formed in 64 bits. With the format's 16-byte
  // header and 32-byte entries, entry 2 of the copy at 192 KiB starts at 196608 + 16 + 64 =
  // 196688.
  return m_tableOffset + sizeof(RegionTableHeader) + uint64_t{index} * sizeof(RegionTableEntry);
}

uint32_t RegionTableManager::ReadRegionTableHeader(RegionTableHeader* out) {
  if (!m_file || !out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = ReadStructute(m_file, m_tableOffset, *out)) return VIM_FAIL(m_log, rc);
  return Validate(*out) ? 0u : VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
}

uint32_t RegionTableManager::WriteRegionTableHeader(const RegionTableHeader& header) {
  if (!m_file || !Validate(header)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = WriteStructute(m_file, m_tableOffset, header, false))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t RegionTableManager::ReadRegionTableEntry(uint32_t index, RegionTableEntry* out) {
  // A slot can be read whether or not the header counts it, so the caller has to stop at
  // EntryCount. Use *out only when the result is 0: it is filled before it is checked.
  if (index >= kMaxTableEntries) return VIM_E_BAD_ARGUMENT;
  if (!m_file || !out) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = ReadStructute(m_file, EntryOffset(index), *out))
    return VIM_FAIL(m_log, rc);
  return Validate(*out) ? 0u : VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
}

uint32_t RegionTableManager::WriteRegionTableEntry(uint32_t index, const RegionTableEntry& entry) {
  if (index >= kMaxTableEntries) return VIM_E_BAD_ARGUMENT;
  if (!m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = WriteStructute(m_file, EntryOffset(index), entry, false))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t RegionTableManager::ReadWholeTable(uint8_t* table) {
  if (!m_file || !table) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->ReadBytes(m_tableOffset, table, kRegionTableSize))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t RegionTableManager::WriteWholeTable(const uint8_t* table) {
  if (!m_file || !table) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = m_file->WriteBytes(m_tableOffset, table, kRegionTableSize))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t RegionTableManager::CalculateChecksummOverWholeTable(uint32_t* checksum) {
  if (!checksum) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  MmBuffer<uint8_t> table(m_mm, kRegionTableSize);
  if (!table.p) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = ReadWholeTable(table.p)) return VIM_FAIL(m_log, rc);
  // The header opens the buffer, so the address of its Checksum field tells the CRC routine which
  // bytes to count as zero. Otherwise the sum would depend on the value it is compared with.
  const auto* header = reinterpret_cast<const RegionTableHeader*>(table.p);
  *checksum = CalulateCrc32cCheckSumm(table.p, kRegionTableSize, &header->Checksum,
                                      sizeof header->Checksum, 0);
  return 0;
}

uint32_t RegionTableManager::LookupEntry(const GuidBytes& region, uint32_t* index) {
  if (!index) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  RegionTableHeader header;
  if (const uint32_t rc = ReadRegionTableHeader(&header)) return VIM_FAIL(m_log, rc);
  const uint32_t count = header.EntryCount;
  // The header check has already bounded count. Each step reads the file, and a broken entry ahead
  // of the match ends the search with its error.
  for (uint32_t i = 0; i < count; ++i) {
    RegionTableEntry entry;
    if (const uint32_t rc = ReadRegionTableEntry(i, &entry)) return VIM_FAIL(m_log, rc);
    if (std::memcmp(&entry.Guid, region.data(), region.size()) == 0) {
      *index = i;
      return 0;
    }
  }
  return VIM_FAIL(m_log, VIM_E_CANNOT_OPEN);
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
