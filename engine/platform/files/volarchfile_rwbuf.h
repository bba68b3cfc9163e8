// SPDX-License-Identifier: GPL-2.0-or-later
// rwbuf<F>: a sector-aligned write-back window over a file kind F whose
// transfers reach the volume in whole sectors. The container library
// writes many small block headers and pieces of data; gathered here into
// one window of the process-wide write chunk (CNAFile::m_WriteChunkSize,
// KiB), they reach the volume as few large, aligned writes. Partial head
// and tail sectors are read before they are written back, so the bytes
// around a small write keep their contents.
//
// F provides the handle-file contract (CNAHandleFile): ReadFileEx with a
// count, open_nobuf, get_ssize. That contract is kept: a short read at an
// offset is no error of the counted form, and a read at an offset leaves
// the file pointer behind what it read.
//
// Invariants of the window (buffer byte i is file byte m_winStart + i):
//   [0, m_valid) holds the file's contents (or data not yet written);
//   [m_dirtyStart, m_dirtyEnd) is not yet on the volume, m_dirtyEnd 0
//   meaning nothing is; the dirty range lies inside the valid data.
// Every length and offset is checked against the file size and the
// capacity before a byte is copied, so nothing is read past the window.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "polder/cnafile.h"

template <class F>
class rwbuf : public F {
 public:
  rwbuf() = default;
  ~rwbuf() override { rwbuf::CloseFile(); }

  uint32_t OpenCreateFile(const char* name, uint32_t disposition, uint32_t access,
                          uint32_t share) override {
    // The file held so far is replaced: its data goes out first, or stays
    // with its error.
    if (const uint32_t rc = WriteOutWindow()) return rc;
    const bool aligned = (access & NAFILE_NO_BUFFERING) != 0;
    access &= ~NAFILE_NO_BUFFERING;
    const uint32_t rc = aligned ? F::open_nobuf(name, disposition, access, share)
                                : F::OpenCreateFile(name, disposition, access, share);
    if (rc != 0) return rc;
    m_aligned = aligned;
    m_position = 0;
    InvalidateBuf(disposition == NAFILE_OPEN_EXISTING && access == NAFILE_READ, F::get_ssize(name));
    return 0;
  }

  uint32_t CloseFile() override {
    const uint32_t flushed = WriteOutWindow();
    FreeBuffer();
    m_rawSize = 0;  // a closed file buffers nothing until the next open
    const uint32_t closed = F::CloseFile();
    return flushed ? flushed : closed;
  }

  uint32_t ReadFile(void* buffer, uint32_t length) override {
    NeedB();
    if (!m_buf) return F::ReadFile(buffer, length);
    if (!buffer || length == 0) return 0;
    const uint64_t at = m_position;
    const uint32_t rc = this->ReadFileEx(buffer, length, at);
    if (rc == 0) m_position = at + length;
    return rc;
  }

  using F::ReadFileEx;
  uint32_t ReadFileEx(void* buffer, uint32_t length, uint64_t offset, uint32_t* count) override {
    if (count) *count = 0;
    NeedB();
    if (!m_buf) return F::ReadFileEx(buffer, length, offset, count);
    if (length == 0) return 0;
    if (!buffer) return NAFILE_FAIL;
    uint64_t end = offset + length;
    if (end < offset || !Alignable(end)) return NAFILE_FAIL;
    // Beyond the end only what the file holds is read: a short count.
    if (offset >= m_fileSize) return 0;
    if (end > m_fileSize) {
      end = m_fileSize;
      length = static_cast<uint32_t>(end - offset);
    }
    const uint32_t rc = ReadRange(static_cast<uint8_t*>(buffer), length, offset);
    if (rc != 0) return rc;
    if (count) *count = length;
    m_position = end;
    return 0;
  }

  uint32_t WriteFile(const void* buffer, uint32_t length) override {
    NeedB();
    if (!m_buf) return F::WriteFile(buffer, length);
    if (!buffer || length == 0) return 0;
    const uint32_t rc = this->WriteFileEx(buffer, length, m_position);
    if (rc == 0) m_position += length;
    return rc;
  }

  uint32_t WriteFileEx(const void* buffer, uint32_t length, uint64_t offset) override {
    NeedB();
    if (!m_buf) return F::WriteFileEx(buffer, length, offset);
    if (length == 0) return 0;
    if (!buffer) return NAFILE_FAIL;
    const uint64_t end = offset + length;
    if (end < offset || !Alignable(end)) return NAFILE_FAIL;
    const auto* src = static_cast<const uint8_t*>(buffer);
    bool done = false;
    if (m_dirtyEnd != 0) {
      if (const uint32_t rc = WriteJoiningDirty(src, length, offset, done); rc || done) return rc;
    }
    if (WriteInsideValid(src, length, offset)) return 0;
    return WriteNewWindows(src, length, offset);
  }

  uint64_t GetFilePointer() override { return m_buf ? m_position : F::GetFilePointer(); }

  uint32_t SetFilePointer(uint64_t offset) override {
    NeedB();
    if (!m_buf) return F::SetFilePointer(offset);
    m_position = offset;
    return 0;
  }

  uint64_t GetFileSize() override { return m_buf ? m_fileSize : F::GetFileSize(); }

  uint32_t SetFileSize(uint64_t size) override {
    NeedB();
    if (!m_buf) return F::SetFileSize(size);
    // Growing a file whose unwritten data reaches its end: the new tail is
    // zeros in the window, written with the rest.
    if (m_dirtyEnd != 0 && m_writtenEnd == m_fileSize && size > m_fileSize &&
        size - m_winStart <= m_capacity) {
      std::memset(m_buf + (m_fileSize - m_winStart), 0, size - m_fileSize);
      return SetupNwrEnd(size);
    }
    if (const uint32_t rc = WriteOutWindow()) return rc;
    if (m_aligned && !Alignable(size)) return NAFILE_FAIL;
    if (const uint32_t rc = F::SetFileSize(size)) return rc;
    m_fileSize = size;
    if (m_winStart > size) {
      m_winStart = 0;
      m_valid = 0;
    }
    if (m_winStart + m_valid > size) m_valid = static_cast<uint32_t>(size - m_winStart);
    if (m_winStart + m_valid < size && m_valid % m_sectorSize != 0) {
      const uint32_t upTo =
          static_cast<uint32_t>(std::min<uint64_t>(Align(m_valid), size - m_winStart));
      std::memset(m_buf + m_valid, 0, upTo - m_valid);
      m_valid = upTo;
    }
    if (m_position > size) m_position = size;
    return 0;
  }

  uint32_t SectorSize() const { return m_sectorSize; }
  uint32_t Capacity() const { return m_buf || m_rawSize ? m_capacity : 0; }

 private:
  // Largest window: the raw size (capacity + sector − 1) must stay 32-bit.
  static constexpr uint64_t kMaxCapacity = uint64_t{1} << 30;

  uint64_t Align(uint64_t n) const { return (n + m_sectorSize - 1) / m_sectorSize * m_sectorSize; }
  uint64_t AlignDown(uint64_t n) const { return n / m_sectorSize * m_sectorSize; }
  bool Alignable(uint64_t n) const { return n <= UINT64_MAX - (m_sectorSize - 1); }

  void FreeBuffer() {
    std::free(m_raw);
    m_raw = nullptr;
    m_buf = nullptr;
    m_valid = 0;
    m_dirtyStart = 0;
    m_dirtyEnd = 0;
  }

  // Run after every successful open: decides whether and how large a window
  // the file gets; the memory itself comes with the first transfer.
  void InvalidateBuf(bool readOnlyExisting, uint32_t sectorSize) {
    m_sectorSize = sectorSize ? sectorSize : 512;
    const uint64_t chunk = uint64_t(std::max<int32_t>(CNAFile::m_WriteChunkSize, 0)) * 1024;
    uint64_t capacity = AlignDown(std::min(chunk, kMaxCapacity));
    const uint64_t size = F::GetFileSize();
    if (capacity < m_sectorSize || size == UINT64_MAX) return RunUnbuffered();
    if (readOnlyExisting) {
      if (size == 0) return RunUnbuffered();
      if (size < capacity) capacity = Align(size);
    }
    m_capacity = static_cast<uint32_t>(capacity);
    if (m_raw && static_cast<uint64_t>(m_buf - m_raw) + m_capacity > m_rawSize) FreeBuffer();
    m_rawSize = m_capacity + m_sectorSize - 1;
    m_fileSize = size;
    m_winStart = 0;
    m_valid = 0;
    m_dirtyStart = 0;
    m_dirtyEnd = 0;
    m_writtenEnd = 0;
  }

  void RunUnbuffered() {
    FreeBuffer();
    m_rawSize = 0;
  }

  void NeedB() {
    if (m_buf || m_rawSize == 0) return;
    m_raw = static_cast<uint8_t*>(std::malloc(m_rawSize));
    if (!m_raw) {
      m_rawSize = 0;
      return;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_raw);
    m_buf = m_raw + (Align(at) - at);
    m_winStart = 0;
    m_valid = 0;
    m_dirtyStart = 0;
    m_dirtyEnd = 0;
  }

  void EmptyWindow() {
    m_winStart = 0;
    m_valid = 0;
  }

  // Reads [at, at + length) of the base into the window at byte `into`;
  // `got` receives the count the base gave.
  uint32_t ReadBase(uint32_t into, uint64_t length, uint64_t at, uint32_t* got) {
    *got = 0;
    length = std::min<uint64_t>(length, m_capacity - into);
    return F::ReadFileEx(m_buf + into, static_cast<uint32_t>(length), at, got);
  }

  // A read of [offset, offset + length), all inside the file.
  uint32_t ReadRange(uint8_t* dst, uint32_t length, uint64_t offset) {
    const uint64_t end = offset + length;
    const uint64_t limit = std::min(m_fileSize, Align(end));
    if (m_valid != 0 && offset >= m_winStart && offset < m_winStart + m_valid) {
      const uint64_t validEnd = m_winStart + m_valid;
      if (end <= validEnd) {
        std::memcpy(dst, m_buf + (offset - m_winStart), length);
        return 0;
      }
      if (end - m_winStart <= m_capacity) {
        const uint64_t missing = limit - validEnd;
        uint32_t got = 0;
        if (const uint32_t rc = ReadBase(m_valid, Align(missing), validEnd, &got)) return rc;
        if (got < missing) return NAFILE_FAIL;
        m_valid += static_cast<uint32_t>(missing);
        std::memcpy(dst, m_buf + (offset - m_winStart), length);
        return 0;
      }
      const uint32_t head = static_cast<uint32_t>(validEnd - offset);
      std::memcpy(dst, m_buf + (offset - m_winStart), head);
      dst += head;
      offset += head;
      length -= head;
    }
    if (const uint32_t rc = WriteOutWindow()) return rc;
    return ReadWindows(dst, length, offset, limit);
  }

  // Reads the request through fresh windows, one after the other.
  uint32_t ReadWindows(uint8_t* dst, uint32_t length, uint64_t offset, uint64_t limit) {
    while (length > 0) {
      m_winStart = AlignDown(offset);
      m_valid = 0;
      const uint64_t want = std::min<uint64_t>(m_capacity, limit - m_winStart);
      uint32_t got = 0;
      if (const uint32_t rc = ReadBase(0, Align(want), m_winStart, &got)) {
        EmptyWindow();
        return rc;
      }
      if (got < want) {
        // The whole sectors that came back still hold the file's bytes.
        m_valid = static_cast<uint32_t>(AlignDown(got));
        return NAFILE_FAIL;
      }
      m_valid = static_cast<uint32_t>(want);
      const uint32_t part =
          static_cast<uint32_t>(std::min<uint64_t>(length, m_winStart + want - offset));
      std::memcpy(dst, m_buf + (offset - m_winStart), part);
      dst += part;
      offset += part;
      length -= part;
    }
    return 0;
  }

  // A write meeting unwritten data: joined to it in the window, or the
  // window written out. `done` tells whether the write is complete.
  uint32_t WriteJoiningDirty(const uint8_t*& src, uint32_t& length, uint64_t& offset, bool& done) {
    const uint64_t end = offset + length;
    const uint64_t dirtyAt = m_winStart + m_dirtyStart;
    if ((dirtyAt <= offset && offset <= m_writtenEnd) ||
        (m_winStart <= offset && offset < dirtyAt && dirtyAt <= end)) {
      const uint32_t sector = static_cast<uint32_t>(AlignDown(offset) - m_winStart);
      const uint32_t oldStart = m_dirtyStart;
      if (sector < m_dirtyStart) m_dirtyStart = sector;
      if (end - m_winStart <= m_capacity) {
        if (const uint32_t rc = SetupNwrEnd(end)) {
          m_dirtyStart = oldStart;
          return rc;
        }
        std::memcpy(m_buf + (offset - m_winStart), src, length);
        done = true;
        return 0;
      }
      // The window fills up: it goes out whole, the rest starts anew.
      const uint32_t placed = static_cast<uint32_t>(m_winStart + m_capacity - offset);
      std::memcpy(m_buf + (offset - m_winStart), src, placed);
      if (const uint32_t rc = F::WriteFileEx(m_buf + m_dirtyStart, m_capacity - m_dirtyStart,
                                             m_winStart + m_dirtyStart)) {
        m_dirtyEnd = m_capacity;
        m_valid = m_capacity;
        m_writtenEnd = m_winStart + m_capacity;
        m_fileSize = std::max(m_fileSize, m_writtenEnd);
        return rc;
      }
      m_fileSize = std::max(m_fileSize, m_winStart + m_capacity);
      m_dirtyEnd = 0;
      m_dirtyStart = 0;
      m_valid = 0;
      src += placed;
      offset += placed;
      length -= placed;
      return 0;
    }
    // Past the end of a file whose unwritten data reaches that end: the
    // gap is zeros, nothing need be read.
    if (offset > m_fileSize && m_writtenEnd == m_fileSize && end - m_winStart <= m_capacity) {
      std::memset(m_buf + m_dirtyEnd, 0, offset - m_winStart - m_dirtyEnd);
      std::memcpy(m_buf + (offset - m_winStart), src, length);
      m_writtenEnd = end;
      m_fileSize = end;
      m_dirtyEnd = static_cast<uint32_t>(end - m_winStart);
      m_valid = m_dirtyEnd;
      done = true;
      return 0;
    }
    return WriteOutWindow();
  }

  // A write that lies inside the window's valid data (nothing dirty).
  bool WriteInsideValid(const uint8_t* src, uint32_t length, uint64_t offset) {
    const uint64_t end = offset + length;
    if (m_valid != 0 && offset >= m_winStart && end - m_winStart <= m_valid) {
      std::memcpy(m_buf + (offset - m_winStart), src, length);
      m_dirtyStart = static_cast<uint32_t>(AlignDown(offset) - m_winStart);
      m_writtenEnd = std::min(m_fileSize, Align(end));
      m_dirtyEnd = static_cast<uint32_t>(m_writtenEnd - m_winStart);
      return true;
    }
    m_valid = 0;
    return false;
  }

  // Prepares the head of the window's first sector up to `offset`: the
  // file's bytes where it has them, zeros beyond.
  uint32_t PrepareHead(uint64_t offset) {
    const uint32_t head = static_cast<uint32_t>(offset - m_winStart);
    uint32_t kept = 0;
    if (m_winStart < m_fileSize) {
      uint32_t got = 0;
      if (const uint32_t rc = ReadBase(0, m_sectorSize, m_winStart, &got)) return rc;
      const uint32_t need = static_cast<uint32_t>(std::min(offset, m_fileSize) % m_sectorSize);
      if (got < need) return NAFILE_FAIL;
      kept = need;
      // What came back is the file's own bytes: a write ending in this
      // sector needs no second read of it.
      if (got >= head) m_valid = got;
    }
    std::memset(m_buf + kept, 0, head - kept);
    return 0;
  }

  uint32_t WriteNewWindows(const uint8_t* src, uint32_t length, uint64_t offset) {
    m_winStart = AlignDown(offset);
    m_valid = 0;
    if (offset != m_winStart) {
      if (const uint32_t rc = PrepareHead(offset)) return rc;
    }
    for (;;) {
      const uint64_t end = offset + length;
      if (end - m_winStart <= m_capacity) {
        m_dirtyStart = 0;
        m_dirtyEnd = 0;
        if (const uint32_t rc = SetupNwrEnd(end)) return rc;
        std::memcpy(m_buf + (offset - m_winStart), src, length);
        return 0;
      }
      const uint32_t placed = static_cast<uint32_t>(m_winStart + m_capacity - offset);
      std::memcpy(m_buf + (offset - m_winStart), src, placed);
      if (const uint32_t rc = F::WriteFileEx(m_buf, m_capacity, m_winStart)) return rc;
      m_fileSize = std::max(m_fileSize, m_winStart + m_capacity);
      src += placed;
      offset += placed;
      length -= placed;
      m_winStart = offset;
      m_valid = 0;
    }
  }

  // Extends the unwritten range to `end`, reading the sector that holds
  // end when the file goes on past it. A failure keeps what was unwritten
  // before: dropping it would lose data the caller was told was written.
  uint32_t SetupNwrEnd(uint64_t end) {
    const uint64_t rel = end - m_winStart;
    if (rel <= m_valid) {
      if (m_dirtyEnd == 0 || m_writtenEnd < end) {
        m_writtenEnd = std::min(m_fileSize, Align(end));
        m_dirtyEnd = static_cast<uint32_t>(m_writtenEnd - m_winStart);
      }
      return 0;
    }
    if (end < m_fileSize && end % m_sectorSize != 0) {
      const uint64_t sector = AlignDown(end);
      const uint64_t writtenEnd = std::min(m_fileSize, Align(end));
      uint32_t got = 0;
      const uint32_t at = static_cast<uint32_t>(sector - m_winStart);
      if (const uint32_t rc = ReadBase(at, m_sectorSize, sector, &got)) return rc;
      if (got < writtenEnd - sector) return NAFILE_FAIL;
      m_writtenEnd = writtenEnd;
      m_dirtyEnd = static_cast<uint32_t>(writtenEnd - m_winStart);
      m_valid = m_dirtyEnd;
      return 0;
    }
    m_dirtyEnd = static_cast<uint32_t>(rel);
    m_writtenEnd = end;
    m_fileSize = std::max(m_fileSize, end);
    m_valid = m_dirtyEnd;
    return 0;
  }

  // Writes the unwritten range out; in aligned mode a file's last sector
  // is padded with zeros first. A failed write keeps the data unwritten.
  uint32_t WriteOutWindow() {
    if (!m_buf || m_dirtyEnd == 0) return 0;
    if (m_aligned && m_writtenEnd == m_fileSize && m_writtenEnd % m_sectorSize != 0) {
      const uint32_t pad = static_cast<uint32_t>(Align(m_writtenEnd) - m_writtenEnd);
      std::memset(m_buf + m_dirtyEnd, 0, pad);
      m_dirtyEnd += pad;
      m_valid = std::max(m_valid, m_dirtyEnd);
      m_writtenEnd = Align(m_writtenEnd);
      m_fileSize = std::max(m_fileSize, m_writtenEnd);
    }
    if (!this->IsReadOnly()) {
      if (const uint32_t rc = F::WriteFileEx(m_buf + m_dirtyStart, m_dirtyEnd - m_dirtyStart,
                                             m_winStart + m_dirtyStart))
        return rc;
    }
    m_dirtyStart = 0;
    m_dirtyEnd = 0;
    return 0;
  }

  bool m_aligned = false;
  uint8_t* m_raw = nullptr;
  uint32_t m_rawSize = 0;
  uint8_t* m_buf = nullptr;
  uint32_t m_capacity = 0;
  uint64_t m_position = 0;
  uint32_t m_sectorSize = 512;
  uint64_t m_winStart = 0;
  uint32_t m_valid = 0;
  uint32_t m_dirtyStart = 0;
  uint32_t m_dirtyEnd = 0;
  uint64_t m_writtenEnd = 0;
  uint64_t m_fileSize = 0;
};
