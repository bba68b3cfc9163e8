// SPDX-License-Identifier: GPL-2.0-or-later
// One contiguous run of logical blocks of an image under construction: the
// file system gives it its first block in Precalculate, it computes its
// size and inner addresses, builds its small buffers in Prepare and then
// produces any of its blocks on request.
#pragma once
#include <cstdint>

#include "obr/ObrImageRecords.h"
#include "obr/os/Cobr_Base.h"

class Cobr_BaseFileSystem;

class OBR_EXPORT Cobr_BaseDataSection : public Cobr_Base {
 public:
  explicit Cobr_BaseDataSection(Cobr_BaseFileSystem* owner);
  virtual int Precalculate();
  virtual int Prepare();
  virtual int GetData(uint32_t lba, void* data, _OBR_FILESYSTEM_CURRENT_DATA_INFO* info);

  uint32_t GetFirstLBA() const { return m_FirstLBA; }
  void PutFirstLBA(uint32_t lba) { m_FirstLBA = lba; }
  uint32_t GetSizeInLBs() const { return m_SizeInLBs; }

 protected:
  // Whether `lba` (absolute) lies inside the section.
  bool Covers(uint32_t lba) const { return lba >= m_FirstLBA && lba - m_FirstLBA < m_SizeInLBs; }
  // Names the section in the caller's note of what produced a block.
  static void Describe(_OBR_FILESYSTEM_CURRENT_DATA_INFO* info, const char* name);

  Cobr_BaseFileSystem* m_Owner = nullptr;
  uint32_t m_FirstLBA = 0;
  uint32_t m_SizeInLBs = 0;
};
