// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imalloctable.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/base/vimutils.h"

namespace VIM {

// Serves single entries of an on-disk table from a memory window, and adds sector geometry and a
// hexadecimal dump as helpers. Init must succeed before the other calls; Read loads a window
// through ReadWindow on a miss, while Write and WriteRun go to the file first and then patch the
// window. A window start equal to m_count marks the window as empty.
#define VIM_SOURCE "base/imalloctable"

ImBaseAllocTable::~ImBaseAllocTable() {
  if (m_window) m_mm->Free(m_window);
}

uint32_t ImBaseAllocTable::Init(OMVL::IFile* file, uint64_t tableOffset, uint32_t entrySize,
                                uint64_t entryCount, uint32_t windowCapacity) {
  if (!file || entrySize == 0 || windowCapacity == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t bytes = uint64_t{entrySize} * windowCapacity;
  if (bytes > 0xFFFFFFFFu) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The new window is obtained before the old one is freed, so a failed Init leaves the table as
  // it was.
  auto* window = static_cast<uint8_t*>(m_mm->Malloc(bytes));
  if (!window) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (m_window) m_mm->Free(m_window);
  m_window = window;
  m_file = file;
  m_offset = tableOffset;
  m_entrySize = entrySize;
  m_count = entryCount;
  m_capacity = windowCapacity;
  m_windowStart = m_count;
  return 0;
}

void ImBaseAllocTable::Replace(uint64_t tableOffset) {
  m_offset = tableOffset;
  // The entry count and size stay, and the next Read loads from the new place.
  m_windowStart = m_count;
}

// The window begins at the index asked for, so an ascending scan loads once per m_capacity
// entries, but a descending one can load for each entry.
uint32_t ImBaseAllocTable::ReadWindow(uint64_t index) {
  if (index >= m_count || !m_file || !m_window) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_windowStart = index;
  // Near the end only the rest is read: of 5000 entries with a capacity of 2048, index 4096 loads
  // 904.
  const uint64_t n = m_count - index < m_capacity ? m_count - index : m_capacity;
  if (uint32_t rc = m_file->ReadBytes(m_offset + index * m_entrySize, m_window,
                                      static_cast<uint32_t>(n * m_entrySize))) {
    // The buffer may be partly overwritten, so it must not serve any later Read.
    m_windowStart = m_count;
    return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t ImBaseAllocTable::Read(uint64_t index, void* entry) {
  // InWindow compares with the capacity, not with the entries loaded, so this bound keeps reads
  // off the unfilled tail.
  if (index >= m_count || !entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!InWindow(index)) {
    if (uint32_t rc = ReadWindow(index)) return VIM_FAIL(m_log, rc);
  }
  std::memcpy(entry, m_window + (index - m_windowStart) * m_entrySize, m_entrySize);
  return 0;
}

uint32_t ImAllocTable::Write(uint64_t index, const void* entry) {
  if (index >= m_count || !entry || !m_file || !m_window || m_entrySize == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The file comes first: a failed write leaves the window's copy alone.
  if (uint32_t rc = m_file->WriteBytes(m_offset + index * m_entrySize, entry, m_entrySize))
    return VIM_FAIL(m_log, rc);
  if (InWindow(index))
    std::memcpy(m_window + (index - m_windowStart) * m_entrySize, entry, m_entrySize);
  return 0;
}

uint32_t ImAllocTable::WriteRun(uint64_t index, uint32_t count, const void* entries) {
  const uint64_t bytes = uint64_t{count} * m_entrySize;
  // Comparing count with m_count - index avoids a sum that could wrap.
  if (count == 0 || index >= m_count || m_count - index < count || !entries || !m_file ||
      !m_window || bytes > UINT32_MAX)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (uint32_t rc =
          m_file->WriteBytes(m_offset + index * m_entrySize, entries, static_cast<uint32_t>(bytes)))
    return VIM_FAIL(m_log, rc);
  const auto* from = static_cast<const uint8_t*>(entries);
  // The run may overlap the window only partly: with a window from 100, a run of 20 from 90
  // refreshes entries 100 to 109.
  for (uint32_t i = 0; i < count; ++i)
    if (InWindow(index + i))
      std::memcpy(m_window + (index + i - m_windowStart) * m_entrySize,
                  from + uint64_t{i} * m_entrySize, m_entrySize);
  return 0;
}

uint32_t ImDWORDAllocTable::Init(OMVL::IFile* file, uint64_t tableOffset, uint32_t entryCount) {
  return ImAllocTable::Init(file, tableOffset, 4, entryCount, 2048);
}

void CalculateLBAGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack) {
  cylinders = 0;
  heads = 0;
  sectorsPerTrack = 0;
  if (sectors == 0) return;
  sectorsPerTrack = 63;
  // For 2097152 sectors, 2048 / 63 gives 32, so 32 heads and 2097152 / 2016 = 1040 cylinders. The
  // division drops the last 512 sectors, and below 1008 sectors cylinders is 0.
  const uint64_t q = (sectors / 1024 + (sectors % 1024 ? 1 : 0)) / 63;
  heads = q <= 16 ? 16 : q <= 32 ? 32 : q <= 64 ? 64 : q <= 128 ? 128 : 255;
  cylinders = sectors / (uint64_t{heads} * 63);
}

uint32_t DumpBytes(const void* bytes, char* text, uint32_t count) {
  if (!bytes || !text || count == 0) return 0;
  const auto* b = static_cast<const uint8_t*>(bytes);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) {
      text[n++] = ' ';
      text[n++] = ' ';
    }
    n += num2str(b[i], text + n, 2, 2, 16, false);
  }
  // The bytes 0A FF give "0a  ff" and 6.
  return n;
}

}  // namespace VIM

#undef VIM_SOURCE
