// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imgatheredwrites.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

// Holds a single run of adjacent bytes, m_length of them from m_start on. A Write that has to send
// out the older run first returns that run's error, and its own data is then not taken. The
// destructor drops whatever is still gathered.
#define VIM_SOURCE "base/imgatheredwrites"

ImGatheredWrites::~ImGatheredWrites() {
  if (m_buffer) m_mm->Free(m_buffer);
}

uint32_t ImGatheredWrites::Init(OMVL::IFile* file, uint32_t capacity) {
  if (!file || capacity == 0 || m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_file = file;
  m_capacity = capacity;
  return 0;
}

uint32_t ImGatheredWrites::WriteOut() {
  if (m_length == 0) return 0;
  const uint32_t length = m_length;
  m_length = 0;
  if (const uint32_t rc = m_file->WriteBytes(m_start, m_buffer, length)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImGatheredWrites::Write(uint64_t offset, const void* data, uint32_t length) {
  if (!m_file || (!data && length != 0)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (length == 0) return 0;
  const bool follows = m_length != 0 && offset == m_start + m_length;
  // With a capacity of 100 and 80 bytes gathered from offset 0, 30 bytes for offset 80 do follow
  // but exceed the 20 left, so the 80 go out and the 30 start a new run.
  if (m_length != 0 && (!follows || length > m_capacity - m_length))
    if (const uint32_t rc = WriteOut()) return rc;
  if (length > m_capacity) {
    if (const uint32_t rc = m_file->WriteBytes(offset, data, length)) return VIM_FAIL(m_log, rc);
    return 0;
  }
  if (!m_buffer) {
    m_buffer = static_cast<uint8_t*>(m_mm->Malloc(m_capacity));
    // Without the buffer every write goes out at once.
    if (!m_buffer) {
      // Zero capacity sends the repeated call, and later ones, down the direct path above, so this
      // recursion is one level deep.
      m_capacity = 0;
      return Write(offset, data, length);
    }
  }
  if (m_length == 0) m_start = offset;
  std::memcpy(m_buffer + m_length, data, length);
  m_length += length;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
