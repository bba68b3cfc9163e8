// SPDX-License-Identifier: GPL-2.0-or-later
// Where new things go in a VHDX image: the allocator interface, the ranges
// reserved inside a fixed area (the metadata region's items), and new
// space at the end of the image file (payload blocks, sector bitmap
// blocks).
#pragma once
#include <cstdint>

#include "compat/omvl/services/omvl_fileio.h"
#include "engine/imagemgm/src/base/imbase.h"

namespace VIM::VHDX {

class IAllocater : public ImBase {
 public:
  using ImBase::ImBase;
  // `size` bytes of free space; zeroFill: they are written as zeros.
  virtual uint32_t Allocate(uint64_t size, uint64_t* offset, bool zeroFill) = 0;
  virtual uint32_t Free(uint64_t offset, uint64_t size) = 0;
};

// Ranges reserved inside an area, sorted by start and apart from each
// other (half-open: one that ends where another begins does not touch
// it). New ranges go first fit, in address order, right behind the range
// before them.
class AbstractAllocator : public IAllocater {
 public:
  using IAllocater::IAllocater;
  ~AbstractAllocator() override;
  // Where range B lies against range A.
  enum Orientation : uint32_t { kOverlap = 0, kAfter = 1, kBefore = 2, kEmpty = 3 };

  uint32_t Init(uint64_t start, uint64_t length);
  // VIM_E_BAD_ARGUMENT for a range outside the area or overlapping one
  // reserved before.
  uint32_t ReserveSubarea(uint64_t start, uint64_t length);
  uint32_t Allocate(uint64_t size, uint64_t* offset, bool zeroFill) override;
  // Releases the range that starts at `offset`, whatever its length.
  uint32_t Free(uint64_t offset, uint64_t size) override;
  void Clear();
  static Orientation CalculateMutualOrientation(uint64_t aStart, uint64_t aLength, uint64_t bStart,
                                                uint64_t bLength);

 private:
  struct Range {
    uint64_t start;
    uint64_t length;
    Range* next;
  };
  // Links a new range after `before` (null: first).
  uint32_t Insert(Range* before, uint64_t start, uint64_t length);

  Range* m_first = nullptr;
  uint64_t m_start = 0;
  uint64_t m_length = 0;
};

// New space at the end of the image file, on a whole MiB: the file grows
// by it. Space once given is never taken back.
class FileAllocator : public IAllocater {
 public:
  using IAllocater::IAllocater;
  // write: the file zeros go through; grow: the file that grows (null:
  // the same).
  uint32_t Init(OMVL::IFile* write, OMVL::IFile* grow);
  // `size` a whole number of MiB. The space starts at the file's end
  // rounded up to a MiB (as qemu places its blocks), or right after the
  // last space given while the file is longer than that: the file grows
  // in steps of kGrowStep, not once per block.
  uint32_t Allocate(uint64_t size, uint64_t* offset, bool zeroFill) override;
  uint32_t Free(uint64_t offset, uint64_t size) override;
  uint32_t GetFileSize(uint64_t* size) { return m_grow->GetSize(size); }
  // Gives back the room grown ahead and not used: the file ends where its
  // last space does.
  uint32_t Trim();

 private:
  static constexpr uint64_t kGrowStep = uint64_t{32} << 20;  // 32 MiB

  OMVL::IFile* m_write = nullptr;
  OMVL::IFile* m_grow = nullptr;
  // The length this allocator gave the file, and the end of the space it
  // gave out; both 0 until it grows the file. A file of another length
  // was changed by someone else: its end is taken afresh.
  uint64_t m_grownTo = 0;
  uint64_t m_usedTo = 0;
};

}  // namespace VIM::VHDX
