// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/base/imfilestream.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

// Moves one buffered window along a region of a file: reading refills the window through Load,
// writing fills it and sends it out through Flush. Both directions share the window's position,
// length and cursor, so one stream cannot mix them. A writer must end with Flush, because the
// destructor only frees the buffer.
#define VIM_SOURCE "base/imfilestream"

ImFileStream::~ImFileStream() {
  if (m_buffer) m_mm->Free(m_buffer);
}

uint32_t ImFileStream::Init(OMVL::IFile* file, uint64_t start, uint64_t length,
                            uint32_t bufferSize) {
  // The sum test refuses a region whose end wraps past 64 bits; later subtractions from m_end rely
  // on it.
  if (!file || bufferSize == 0 || start + length < start)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The new buffer is taken before the old one is freed, so a failed allocation leaves the stream
  // as it was.
  auto* buffer = static_cast<uint8_t*>(m_mm->Malloc(bufferSize));
  if (!buffer) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (m_buffer) m_mm->Free(m_buffer);
  m_buffer = buffer;
  m_file = file;
  m_start = start;
  m_end = start + length;
  m_windowPos = start;
  m_cursor = 0;
  m_windowLength = static_cast<uint32_t>(length < bufferSize ? length : bufferSize);
  m_loaded = false;
  return 0;
}

uint32_t ImFileStream::Load() {
  // The first load stays at the region start; later ones step over the window just used. With 10
  // bytes and a buffer of 4, windows start at 0, 4 and 8 with lengths 4, 4 and 2; the next has
  // length 0 and ends the stream.
  if (m_loaded) m_windowPos += m_windowLength;
  m_cursor = 0;
  const uint64_t left = m_end - m_windowPos;
  if (left < m_windowLength) m_windowLength = static_cast<uint32_t>(left);
  if (m_windowLength == 0) return VIM_E_END_OF_REGION;
  if (!m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_loaded = true;  // a failed read still moves the stream on
  if (uint32_t rc = m_file->ReadBytes(m_windowPos, m_buffer, m_windowLength))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImFileStream::Read(void* buffer, uint32_t count) {
  if (!buffer || !m_buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (!m_loaded || m_cursor == m_windowLength) {
      const uint32_t rc = Load();
      // Bytes before the region's end are already copied when this code comes back; GetPos tells
      // how far the stream got.
      if (rc == VIM_E_END_OF_REGION) return rc;
      if (rc != 0) return VIM_FAIL(m_log, rc);
    }
    uint32_t n = m_windowLength - m_cursor;
    if (n > count - done) n = count - done;
    std::memcpy(out + done, m_buffer + m_cursor, n);
    m_cursor += n;
    done += n;
  }
  return 0;
}

uint32_t ImFileStream::Write(const void* buffer, uint32_t count) {
  if (!buffer || !m_buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < count) {
    if (m_cursor == m_windowLength) {
      if (m_windowLength == 0) return VIM_FAIL(m_log, VIM_E_END_OF_REGION);  // region full
      if (uint32_t rc = Flush()) return VIM_FAIL(m_log, rc);
      m_windowPos += m_windowLength;
      m_cursor = 0;
      const uint64_t left = m_end - m_windowPos;
      if (left < m_windowLength) m_windowLength = static_cast<uint32_t>(left);
      // The window may have shrunk to nothing, so the test for a full region has to run again
      // before copying.
      continue;
    }
    uint32_t n = m_windowLength - m_cursor;
    if (n > count - done) n = count - done;
    std::memcpy(m_buffer + m_cursor, in + done, n);
    m_cursor += n;
    done += n;
  }
  return 0;
}

uint32_t ImFileStream::Flush() {
  if (!m_file || !m_buffer) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The cursor stays where it is, so a flush in mid-window is followed by a later one that writes
  // the same bytes again, together with those added since.
  if (m_windowLength != 0 && m_cursor != 0) {
    if (uint32_t rc = m_file->WriteBytes(m_windowPos, m_buffer, m_cursor))
      return VIM_FAIL(m_log, rc);
  }
  if (uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
