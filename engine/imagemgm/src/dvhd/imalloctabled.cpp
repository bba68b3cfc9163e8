// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/dvhd/imalloctabled.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

// Serves table entries out of one window in memory that moves over the table in the file. Read and
// Write both go through Reach, so an entry is in the window before it is copied, and changes of at
// most one window wait to be written. Init comes first: without a window Read, Write and ZeroInit
// fail.
#define VIM_SOURCE "dvhddisk"

ImAllocTableD::~ImAllocTableD() { Flush(); }

uint32_t ImAllocTableD::Init(OMVL::IFile* file, uint64_t tableOffset, uint64_t entryCount) {
  // An empty table still gets a window of one entry.
  const uint32_t window =
      entryCount < kMaxWindow ? static_cast<uint32_t>(entryCount ? entryCount : 1) : kMaxWindow;
  m_dirty = false;
  return ImBaseAllocTable::Init(file, tableOffset, kEntrySize, entryCount, window);
}

uint32_t ImAllocTableD::Reach(uint64_t index) {
  if (InWindow(index)) return 0;
  // Loading replaces the window's contents, so changes go out first; if that fails, the window
  // stays where it is, still dirty.
  if (const uint32_t rc = Flush()) return rc;
  return ReadWindow(index);
}

uint32_t ImAllocTableD::Read(uint64_t index, void* entry) {
  if (index >= m_count || !entry || !m_window) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = Reach(index)) return VIM_FAIL(m_log, rc);
  std::memcpy(entry, m_window + (index - m_windowStart) * kEntrySize, kEntrySize);
  return 0;
}

uint32_t ImAllocTableD::Write(uint64_t index, const void* entry) {
  if (index >= m_count || !entry || !m_window) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (const uint32_t rc = Reach(index)) return VIM_FAIL(m_log, rc);
  std::memcpy(m_window + (index - m_windowStart) * kEntrySize, entry, kEntrySize);
  m_dirty = true;
  return 0;
}

uint32_t ImAllocTableD::Flush() {
  if (!m_dirty) return 0;
  if (!m_file || !m_window || m_windowStart >= m_count) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const uint64_t left = m_count - m_windowStart;
  // The last window may be short: with 100,000 entries and a window starting at 65,536, 34,464 are
  // written, never past the table's end.
  const uint64_t n = left < m_capacity ? left : m_capacity;
  if (const uint32_t rc = m_file->WriteBytes(m_offset + m_windowStart * kEntrySize, m_window,
                                             static_cast<uint32_t>(n * kEntrySize)))
    return VIM_FAIL(m_log, rc);
  m_dirty = false;
  return 0;
}

uint32_t ImAllocTableD::ZeroInit() {
  if (!m_window) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  for (uint64_t start = 0; start < m_count; start += m_capacity) {
    std::memset(m_window, 0, uint64_t{m_capacity} * kEntrySize);
    m_windowStart = start;
    m_dirty = true;
    if (const uint32_t rc = Flush()) return rc;
  }
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
