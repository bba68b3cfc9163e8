// SPDX-License-Identifier: GPL-2.0-or-later
// Buffered sequential writing into, and reading from, a byte range of an
// open file: the serializers' many tiny writes become one WriteBytes per
// buffer-full, and nothing is ever written beyond the range's end.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/VM/src/base/vmbase.h"

namespace VM {

class FileStream : public LogBased {
 public:
  FileStream(OMVL::CLog* log, OMVL::CMemoryManager* mem) : LogBased(log, mem) {}
  ~FileStream() override;

  // Binds the stream to [start, end) of `file` with a buffer of
  // `bufferSize` bytes; an end below the start gives an empty range.
  uint32_t Init(OMVL::IFile* file, uint64_t start, uint64_t end, uint32_t bufferSize);

 protected:
  OMVL::IFile* m_file = nullptr;
  uint64_t m_position = 0;  // output: where the buffer's first byte goes; input: next chunk
  uint64_t m_end = 0;
  uint8_t* m_buffer = nullptr;
  uint32_t m_used = 0;    // output: bytes filled; input: bytes consumed
  uint32_t m_window = 0;  // bytes of the buffer that belong to the range here
  uint32_t m_bufferSize = 0;
  bool m_loaded = false;  // input: a chunk was read since Init
};

class OFStream : public FileStream {
 public:
  using FileStream::FileStream;
  uint32_t Write(const void* bytes, uint32_t count);
  uint32_t WriteByte(uint8_t byte);
  // Writes what is buffered and asks the file to flush; the position stays,
  // so callers flush once at the end.
  uint32_t Flush();

 private:
  // Writes the full buffer and moves the window on. The file itself is
  // flushed only by Flush: one flush per buffer-full would cost a disk
  // round trip every 256 bytes.
  uint32_t Advance();
};

class IFStream : public FileStream {
 public:
  using FileStream::FileStream;
  uint32_t Read(void* buffer, uint32_t count);
  uint32_t ReadByte(uint8_t& byte);
  uint32_t Load();
};

}  // namespace VM
