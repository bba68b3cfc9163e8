// SPDX-License-Identifier: GPL-2.0-or-later
// A range of a QVHD disk's sectors that no extent covers: it holds nothing
// of its own, reads from the parent disk (or as zeros without one) and
// refuses every write. It has no blocks and no file, so callers take it as
// a whole when they ask for allocated ranges.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"

namespace VIM {

class ImExtentDummy final : public ImExtent {
 public:
  ImExtentDummy(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk)
      : ImExtent(log, mm, disk) {}

  uint32_t Create(uint64_t firstSector, uint64_t capacity);

  // The object stays alive: the disk drops it after closing it.
  uint32_t Close(bool) override { return 0; }
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* status) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t flags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return m_capacity; }
  uint32_t GetBlockSize() override { return 0; }
  ImFile* GetFile() override { return nullptr; }
  void TraceInfo() override;
  uint64_t GetExtentOffset() const { return m_firstSector; }

 private:
  uint64_t m_firstSector = 0;
  uint64_t m_capacity = 0;
};

}  // namespace VIM
