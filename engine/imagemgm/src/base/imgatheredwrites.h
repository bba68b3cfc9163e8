// SPDX-License-Identifier: GPL-2.0-or-later
// Writes to neighbouring bytes of a file gathered into one: each write
// that starts where the gathered bytes end is added to them, and they go
// out as one write when a write lands elsewhere, when the buffer is full
// and when the owner writes them out. A writer that lays many small pieces
// end to end (a sparse format's new blocks, each a bitmap and its data)
// makes one system call of them instead of two a block.
//
// The gathered bytes are not in the file until WriteOut: the owner writes
// them out before it reads them, flushes the file, or writes anything the
// gathered bytes must precede.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/imagemgm/src/base/imbase.h"

namespace VIM {

class ImGatheredWrites : public ImBase {
 public:
  using ImBase::ImBase;
  ~ImGatheredWrites() override;

  // capacity: the most bytes gathered before they go out.
  uint32_t Init(OMVL::IFile* file, uint32_t capacity);
  // Gathers `length` bytes for `offset`, writing out what was gathered
  // first when they do not follow it; a write larger than the buffer goes
  // out at once.
  uint32_t Write(uint64_t offset, const void* data, uint32_t length);
  // Writes the gathered bytes in one write; on failure they are dropped
  // (the caller's write failed).
  uint32_t WriteOut();
  bool Empty() const { return m_length == 0; }

 private:
  OMVL::IFile* m_file = nullptr;
  uint8_t* m_buffer = nullptr;  // taken at the first gathered write
  uint32_t m_capacity = 0;
  uint64_t m_start = 0;
  uint32_t m_length = 0;
};

}  // namespace VIM
