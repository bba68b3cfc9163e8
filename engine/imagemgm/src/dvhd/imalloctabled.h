// SPDX-License-Identifier: GPL-2.0-or-later
// ImAllocTableD: the entries of a DVHD block table, 48 bytes each, cached
// in a window of up to 65,536 of them. Writes go into the window and mark
// it dirty; the window reaches the file when it moves, when it is flushed
// and when the table is destroyed.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"

namespace VIM {

class ImAllocTableD final : public ImBaseAllocTable {
 public:
  using ImBaseAllocTable::ImBaseAllocTable;
  ~ImAllocTableD() override;

  using ImBaseAllocTable::Init;
  uint32_t Init(OMVL::IFile* file, uint64_t tableOffset, uint64_t entryCount);
  uint32_t Read(uint64_t index, void* entry) override;
  uint32_t Write(uint64_t index, const void* entry);
  uint32_t Flush();
  // Zeros every entry in the file, a window at a time.
  uint32_t ZeroInit();
  uint64_t GetBATSize() const { return m_count * kEntrySize; }
  static uint32_t GetEntrySize() { return kEntrySize; }

  static constexpr uint32_t kEntrySize = 48;
  static constexpr uint32_t kMaxWindow = 65536;

 private:
  // Writes back a dirty window and loads the one holding index.
  uint32_t Reach(uint64_t index);

  bool m_dirty = false;
};

}  // namespace VIM
