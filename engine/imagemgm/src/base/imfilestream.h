// SPDX-License-Identifier: GPL-2.0-or-later
// ImFileStream: a buffered sequential byte stream over a region of a file,
// used either for reading or for writing, never both. Text descriptors are
// read and written through it. The end of the region shows as
// VIM_E_END_OF_REGION, which is the normal end of reading.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/imagemgm/src/base/imbase.h"

namespace VIM {

class ImFileStream : public ImBase {
 public:
  ImFileStream(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBase(mm, log) {}
  ~ImFileStream() override;

  uint32_t Init(OMVL::IFile* file, uint64_t start, uint64_t length, uint32_t bufferSize);
  uint32_t Read(void* buffer, uint32_t count);
  // Bytes reach the file when a window fills or on Flush.
  uint32_t Write(const void* buffer, uint32_t count);
  uint32_t Flush();
  uint32_t Load();
  // Offset of the next byte, from the region start.
  uint64_t GetPos() const { return m_windowPos - m_start + m_cursor; }
  bool IsEOF() const { return m_windowLength == 0; }

 private:
  OMVL::IFile* m_file = nullptr;  // not owned
  uint64_t m_start = 0;
  uint64_t m_end = 0;
  uint64_t m_windowPos = 0;
  uint8_t* m_buffer = nullptr;
  uint32_t m_cursor = 0;
  uint32_t m_windowLength = 0;
  bool m_loaded = false;
};

}  // namespace VIM
