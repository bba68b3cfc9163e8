// SPDX-License-Identifier: GPL-2.0-or-later
// Tables of fixed-size entries in an image file (block allocation tables,
// grain directories), read through a window of consecutive entries held in
// memory. Writes go straight to the file and refresh the window's copy, so
// there is never anything to write back. Entries are raw bytes: their byte
// order is the caller's business.
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/imagemgm/src/base/imbase.h"

namespace VIM {

class ImBaseAllocTable : public ImBase {
 public:
  ImBaseAllocTable(OMVL::CMemoryManager* mm, OMVL::CLog* log) : ImBase(mm, log) {}
  ~ImBaseAllocTable() override;

  virtual uint32_t Init(OMVL::IFile* file, uint64_t tableOffset, uint32_t entrySize,
                        uint64_t entryCount, uint32_t windowCapacity);
  // The table now lives at another byte offset; the window is emptied.
  virtual void Replace(uint64_t tableOffset);
  virtual uint32_t Read(uint64_t index, void* entry);
  virtual uint64_t GetOffset() const { return m_offset; }
  virtual uint64_t GetTotalBlocks() const { return m_count; }
  // Loads the window starting at index.
  virtual uint32_t ReadWindow(uint64_t index);

 protected:
  bool InWindow(uint64_t index) const {
    return index >= m_windowStart && index - m_windowStart < m_capacity && m_windowStart < m_count;
  }

  OMVL::IFile* m_file = nullptr;  // not owned
  uint64_t m_offset = 0;
  uint32_t m_entrySize = 1;
  uint64_t m_count = 0;
  uint64_t m_windowStart = 0;  // == m_count: the window is empty
  uint32_t m_capacity = 1;
  uint8_t* m_window = nullptr;
};

class ImAllocTable : public ImBaseAllocTable {
 public:
  using ImBaseAllocTable::ImBaseAllocTable;
  virtual uint32_t Write(uint64_t index, const void* entry);
  // `count` neighbouring entries from index on, in one write.
  uint32_t WriteRun(uint64_t index, uint32_t count, const void* entries);
};

// 32-bit entries, a window of 2048 of them.
class ImDWORDAllocTable : public ImAllocTable {
 public:
  using ImAllocTable::ImAllocTable;
  using ImAllocTable::Init;
  virtual uint32_t Init(OMVL::IFile* file, uint64_t tableOffset, uint32_t entryCount);
};

// Cylinders, heads (16 to 255) and 63 sectors per track for a size.
void CalculateLBAGeometry(uint64_t sectors, uint64_t& cylinders, uint32_t& heads,
                          uint32_t& sectorsPerTrack);
// Bytes as lower-case hexadecimal pairs separated by two blanks; no
// terminator; 4 * count - 2 characters.
uint32_t DumpBytes(const void* bytes, char* text, uint32_t count);

}  // namespace VIM
