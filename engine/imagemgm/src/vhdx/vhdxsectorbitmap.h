// SPDX-License-Identifier: GPL-2.0-or-later
// The sector bitmaps of a differencing VHDX image, seen as one bitmap over
// every virtual sector: a set bit means the sector of a partially present
// block is stored in this file, a clear one that it comes from the parent.
// Each 1 MiB bitmap block covers 2^23 sectors and is made on its first
// change; the bitmap is read through one 4 KiB window and every change is
// written at once, through the log when the image is writable.
//
// Everything read from the file is untrusted: a bitmap block must lie
// inside the file, on a whole MiB, apart from the head and the regions.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imbase.h"
#include "engine/imagemgm/src/base/imfile.h"
#include "engine/imagemgm/src/vhdx/vhdxbat.h"

namespace VIM::VHDX {

// New space at the end of the image file, on a whole MiB; it reads as
// zeros until written.
class FileAllocator : public MmAllocated {
 public:
  explicit FileAllocator(ImFile* file) : m_file(file) {}
  uint32_t Allocate(uint64_t bytes, uint64_t* offset);
  uint32_t GetFileSize(uint64_t* size) { return m_file->GetSize(size); }

 private:
  ImFile* m_file;
};

class ConcatenatedSectorBitmap : public ImBase {
 public:
  static constexpr uint64_t kSectorsPerPart = uint64_t{1} << 23;
  static constexpr uint32_t kPartBytes = 0x100000;
  static constexpr uint32_t kWindowBytes = 4096;

  using ImBase::ImBase;
  // work: the file bitmap changes are written through; reserved: ranges no
  // bitmap block may overlap.
  uint32_t Init(VhdxBat* bat, ImFile* file, OMVL::IFile* work, FileAllocator* allocator,
                uint64_t capacity, const VhdxRange* reserved, uint32_t reservedCount);
  uint32_t GetBitState(uint64_t sector, bool* set);
  // The run of sectors from `sector`, at most `count`, whose bits equal
  // the first one's.
  uint32_t Run(uint64_t sector, uint64_t count, bool* set, uint64_t* run);
  uint32_t SetBitSequence(uint64_t start, uint64_t count, bool set);
  uint64_t GetCapacity() const { return m_capacity; }

 private:
  // The file offset of a part's block; 0 when it is not present.
  uint32_t PartOffset(uint64_t part, uint64_t* offset);
  uint32_t AllocatePart(uint64_t part, uint64_t* offset);
  uint32_t LoadWindow(uint64_t fileOffset);

  VhdxBat* m_bat = nullptr;
  ImFile* m_file = nullptr;
  OMVL::IFile* m_work = nullptr;
  FileAllocator* m_allocator = nullptr;
  uint64_t m_capacity = 0;
  VhdxRange m_reserved[4] = {};
  uint32_t m_reservedCount = 0;
  uint8_t m_window[kWindowBytes] = {};
  uint64_t m_windowAt = UINT64_MAX;  // the window's file offset
};

}  // namespace VIM::VHDX
