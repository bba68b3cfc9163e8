// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmstream.h"

#include "engine/VM/src/base/vmstatus.h"

namespace VM {

namespace {
// Moves bytes between callers and one range of a file through a single buffer. Init must come
// first: it sets the position and the window, the part of the buffer that still lies inside the
// range. Output fills the window, and Advance writes it out once more room is needed; the last
// part reaches the file only through Flush. Input works the other way, with Read calling Load for
// the next chunk when the current one is used up.
uint32_t Shrunk(uint32_t window, uint64_t position, uint64_t end) {
  // The comparison keeps the unsigned subtraction from wrapping when the position is at or past
  // the end.
  const uint64_t left = end > position ? end - position : 0;
  return left < window ? static_cast<uint32_t>(left) : window;
}
}  // namespace

FileStream::~FileStream() {
  if (m_buffer) m_mem->Free(m_buffer);
}

uint32_t FileStream::Init(OMVL::IFile* file, uint64_t start, uint64_t end, uint32_t bufferSize) {
  if (!file || bufferSize == 0) return Report(m_log, VM_E_INVALID);
  if (end < start) end = start;
  // Allocated before any member changes, so a failed Init leaves an earlier binding usable.
  auto* buffer = static_cast<uint8_t*>(m_mem->Malloc(bufferSize));
  if (!buffer) return Report(m_log, VM_E_NO_MEMORY);
  // The file is borrowed: the stream never closes it, so it must stay open while the stream is in
  // use.
  m_file = file;
  m_position = start;
  m_end = end;
  if (m_buffer) m_mem->Free(m_buffer);
  m_buffer = buffer;
  m_bufferSize = bufferSize;
  m_used = 0;
  m_window = Shrunk(bufferSize, start, end);
  m_loaded = false;
  return VM_OK;
}

// Called only with a full window, so moving by `m_window` matches the bytes written. A range of
// 600 bytes with a 256-byte buffer gives windows of 256, 256 and 88, then 0. After a failed write
// the position and the buffered bytes are unchanged.
uint32_t OFStream::Advance() {
  if (const uint32_t rc = m_file->WriteBytes(m_position, m_buffer, m_used))
    return Report(m_log, rc);
  m_position += m_window;
  m_used = 0;
  m_window = Shrunk(m_window, m_position, m_end);
  return VM_OK;
}

// A window that has just been filled stays buffered until another byte arrives or Flush is called.
// When the range runs out midway, the bytes that fitted have already been taken.
uint32_t OFStream::Write(const void* bytes, uint32_t count) {
  if (!bytes || !m_buffer) return Report(m_log, VM_E_INVALID);
  const auto* from = static_cast<const uint8_t*>(bytes);
  while (count > 0) {
    if (m_used < m_window) {
      const uint32_t room = m_window - m_used;
      const uint32_t n = count < room ? count : room;
      m_mem->Memcpy(m_buffer + m_used, from, n);
      m_used += n;
      from += n;
      count -= n;
      continue;
    }
    // Without this test the loop would never end, since advancing an empty window makes no room.
    if (m_window == 0) return Report(m_log, VM_E_END_OF_RANGE);
    if (const uint32_t rc = Advance()) return Report(m_log, rc);
  }
  return VM_OK;
}

uint32_t OFStream::WriteByte(uint8_t byte) {
  if (!m_buffer) return Report(m_log, VM_E_INVALID);
  if (m_window == 0) return Report(m_log, VM_E_STREAM_FULL);
  if (m_used >= m_window) {
    if (const uint32_t rc = Advance()) return Report(m_log, rc);
    // Advance may just have used up the range, so the window is tested again before the byte is
    // stored.
    if (m_window == 0) return Report(m_log, VM_E_STREAM_FULL);
  }
  m_buffer[m_used++] = byte;
  return VM_OK;
}

// Neither the position nor the fill count changes, so a later write continues in the same window
// and the next Flush writes these bytes again at the same offset.
uint32_t OFStream::Flush() {
  if (!m_file || !m_buffer) return Report(m_log, VM_E_INVALID);
  if (m_window == 0) return VM_OK;
  if (const uint32_t rc = m_file->WriteBytes(m_position, m_buffer, m_used))
    return Report(m_log, rc);
  if (const uint32_t rc = m_file->Flush()) return Report(m_log, rc);
  return VM_OK;
}

uint32_t IFStream::Load() {
  m_window = Shrunk(m_window, m_position, m_end);
  if (m_window == 0) return VM_E_END_OF_RANGE;
  if (!m_file) return Report(m_log, VM_E_INVALID);
  if (const uint32_t rc = m_file->ReadBytes(m_position, m_buffer, m_window))
    return Report(m_log, rc);
  // Unlike output, the position moves as soon as the chunk is read and names the next chunk's
  // offset.
  m_position += m_window;
  m_used = 0;
  m_loaded = true;
  return VM_OK;
}

uint32_t IFStream::Read(void* buffer, uint32_t count) {
  if (!buffer || !m_buffer) return Report(m_log, VM_E_INVALID);
  auto* to = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Right after Init nothing is consumed and the window is already set, which would look like
    // unread data; `m_loaded` tells the two apart.
    if (!m_loaded || m_used == m_window) {
      const uint32_t rc = Load();
      // The end of the range is passed on without a log entry, unlike other failures. Bytes copied
      // earlier in this call remain in the caller's buffer.
      if (rc == VM_E_END_OF_RANGE) return rc;
      if (rc) return Report(m_log, rc);
      continue;
    }
    const uint32_t left = m_window - m_used;
    const uint32_t n = count < left ? count : left;
    m_mem->Memcpy(to, m_buffer + m_used, n);
    m_used += n;
    to += n;
    count -= n;
  }
  return VM_OK;
}

uint32_t IFStream::ReadByte(uint8_t& byte) { return Read(&byte, 1); }

}  // namespace VM
