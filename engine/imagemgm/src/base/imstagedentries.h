// SPDX-License-Identifier: GPL-2.0-or-later
// Table entries held back until the blocks they name are on the disk. A
// writer places new blocks' data at once and stages their entries here;
// reads find the staged entry before the table's. When the writer settles
// it flushes the data first and then writes the staged entries out, runs
// of neighbouring entries in one write each, so that a cut anywhere leaves
// every entry on the disk naming data that is there. Until then a staged
// block is space nothing on the disk refers to: its data and any bitmap
// of it may be rewritten freely.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/imagemgm/src/base/imbase.h"

namespace VIM {

class ImStagedEntries : public ImBase {
 public:
  using ImBase::ImBase;
  ~ImStagedEntries() override;

  // Entries of `table` (at most 8 bytes each), at most `capacity` staged.
  uint32_t Init(ImAllocTable* table, uint32_t entrySize, uint32_t capacity);
  // The staged entry of `index`; false when none is staged.
  bool Find(uint64_t index, void* entry) const;
  // Stages (or restages) the entry of `index`; false when no room is left
  // for a new one (the writer settles first).
  bool Stage(uint64_t index, const void* entry);
  uint32_t Room() const { return m_capacity - m_count; }
  bool Empty() const { return m_count == 0; }
  // Writes every staged entry to the table, in order of index, and forgets
  // them; on failure they stay staged.
  uint32_t WriteOut();

 private:
  // The first staged slot whose index is not below `index`.
  uint32_t LowerBound(uint64_t index) const;

  ImAllocTable* m_table = nullptr;
  uint32_t m_entrySize = 0;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
  uint64_t* m_index = nullptr;   // ascending
  uint8_t* m_entries = nullptr;  // m_entrySize bytes each, beside m_index
};

}  // namespace VIM
