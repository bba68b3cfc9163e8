// SPDX-License-Identifier: GPL-2.0-or-later
// The grain directory and grain tables of a VMDK sparse extent. A grain's
// entry is found through directory entry g / numGTEsPerGT (the sector of
// its grain table) and entry g mod numGTEsPerGT of that table (the sector of
// the grain, 0 when unallocated). Entries stay in file byte order.
//
// File mode reads through 128-entry windows and writes each entry at once,
// to the primary table and to its redundant copy. Commit mode (a
// stream-optimized extent being written) keeps the whole directory and the
// one grain table being built in memory.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/vmdk/vmdkformat.h"

namespace VIM {

// An allocation table that can be switched onto a complete in-memory copy
// of itself (not owned).
class AllocTableCache : public ImAllocTable {
 public:
  using ImAllocTable::ImAllocTable;
  uint32_t Read(uint64_t index, void* entry) override;
  uint32_t Write(uint64_t index, const void* entry) override;
  virtual void SetCache(void* cache) { m_cache = static_cast<uint8_t*>(cache); }

 protected:
  uint8_t* m_cache = nullptr;
};

class VMDKGrainTable : public AllocTableCache {
 public:
  VMDKGrainTable(OMVL::CMemoryManager* mm, OMVL::CLog* log)
      : AllocTableCache(mm, log), m_directory(mm, log) {}

  using AllocTableCache::Init;
  uint32_t Init(OMVL::IFile* file, uint32_t sectorSize, const VMDKSparseHeader* header);
  // The tables of an ESX COW extent: VMDK_COW_GT_ENTRIES entries per grain
  // table, a directory entry for every VMDK_COW_GT_ENTRIES sectors, no
  // redundant copy.
  uint32_t Init(OMVL::IFile* file, uint32_t sectorSize, const VMDKCOWHeader* header);

  // The grain's entry; the grain table index and, when the directory was
  // consulted, the directory entry (file byte order) on request.
  uint32_t ReadEx(uint64_t grain, void* entry, uint32_t* tableIndex, uint32_t* directoryEntry);
  uint32_t Read(uint64_t grain, void* entry) override;
  // Records a grain's entry; a grain whose table is not allocated is refused.
  uint32_t Write(uint64_t grain, const void* entry) override;
  // One entry at a byte offset of the file, keeping the window in step.
  uint32_t DirectWrite(uint64_t byteOffset, const void* entry);

  // Commit mode: in-memory directory and grain table (both null: leave).
  void SetIoMode(void* directory, void* table);
  void FlushGDE(uint32_t value);
  uint32_t SetGDE(uint32_t index, uint32_t value);
  void SetGD(uint64_t gdOffset, uint64_t rgdOffset);
  uint32_t GetGT() const { return m_current; }
  bool InCommitMode() const { return m_cache != nullptr; }

  // Grains the tables can address.
  uint64_t GetTotalBlocks() const override { return m_count * m_directory.GetTotalBlocks(); }
  uint64_t GetDirectoryEntries() const { return m_directory.GetTotalBlocks(); }
  // Directory entry i in host order.
  uint32_t ReadDirectoryEntry(uint64_t index, uint32_t* value);

  bool IsModified() const { return m_modified; }
  void SetModified() { m_modified = true; }
  uint64_t GetGdOffset() const { return m_gdOffset; }
  uint64_t GetRgdOffset() const { return m_rgdOffset; }

 private:
  bool Bound() const { return m_count != 0 && m_file && m_window; }
  // The directory at sector gdOffset with `directoryEntries` entries, grain
  // tables of `perTable` entries.
  uint32_t Bind(OMVL::IFile* file, uint32_t sectorSize, uint64_t gdOffset, uint64_t rgdOffset,
                uint64_t directoryEntries, uint64_t perTable);

  bool m_modified = false;
  AllocTableCache m_directory;
  uint32_t m_sectorSize = VIM_SECTOR_SIZE;
  uint64_t m_rgdOffset = 0;
  uint64_t m_gdOffset = 0;
  uint32_t m_current = 0;  // commit mode: the grain table built in memory
};

}  // namespace VIM
