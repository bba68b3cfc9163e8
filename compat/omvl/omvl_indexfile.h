// SPDX-License-Identifier: GPL-2.0-or-later
// The tagged index file: a file of records kept beside a backup, reached
// over an RW block (ITE_GetIndexFile in omvl_fs.h). Callers find records by
// the four bytes each record begins with; what lies behind them is theirs.
#pragma once
#include <cstdint>

namespace OMVL {

// Opening modes of ITE_GetIndexFile: 0 reads; any other mode may also
// write, and makes an empty block an index file.
enum : uint32_t {
  INDEX_MODE_READ = 0,
  INDEX_MODE_WRITE = 1,
  INDEX_MODE_UPDATE = 2,
};

// Append's flag: the record reaches the block before the call returns.
inline constexpr uint32_t INDEX_APPEND_FLUSH = 1;

class CIndexFile {
 public:
  // Flushes what was written and destroys the object.
  virtual void Release() = 0;
  // The next FindNext starts at the first record again.
  virtual uint32_t Rewind() = 0;
  // Moves to the next record whose first four bytes are tag and gives its
  // length; OMVL_E_NOT_FOUND when no further record has that tag.
  virtual uint32_t FindNext(const char tag[4], uint32_t* length) = 0;
  // Reads the record FindNext moved to; OMVL_E_BUFFER_TOO_SMALL when size
  // is below its length.
  virtual uint32_t Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  // Adds a record at the end (flags: INDEX_APPEND_*).
  virtual uint32_t Append(const void* data, uint32_t length, uint32_t flags, uint32_t* written) = 0;
  // Writes the record FindNext moved to anew, at its own length.
  virtual uint32_t Rewrite(const void* data, uint32_t length, uint32_t* written) = 0;
  // Reads every record from the block again: OMVL_E_READ_DATA for the
  // first one whose data no longer checks, with the byte offset of its
  // frame in *offset. FindNext passes over such a record, so a reader
  // that must not miss one asks here.
  virtual uint32_t Verify(uint64_t* offset) = 0;

 protected:
  ~CIndexFile() = default;
};

}  // namespace OMVL
