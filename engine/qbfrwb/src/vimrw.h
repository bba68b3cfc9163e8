// SPDX-License-Identifier: GPL-2.0-or-later
// The sector layer over an image of the image library, and the table that
// turns the library's codes into codes of the file-system library's family
// (what a block operation of a drive answers).
#pragma once
#include <cstdint>

#include "engine/qbfrwb/src/bitmaprw.h"

namespace VIM {
class VimDisk;
}

namespace VDRIVE {

// 0 for 0; the listed image-library codes to their file-system library
// counterparts; anything else to 0xFFFFFFFF.
uint32_t VIM2OMVLError(uint32_t vimCode);

// Reads, writes and allocation through the image; the allocation state of
// a sector the image lacks is asked of every parent image attached below
// it. The image stays its owner's.
class CVimRW final : public CBitmapRW {
 public:
  // Makes the layer (engine codes): JRV_E_BAD_PARAMETER without an image
  // or an out pointer, and for a chain of parents that comes back to an
  // image of itself, which no walk down the chain would ever leave.
  static uint32_t Create(VIM::VimDisk* image, IBitmapRW** out);

  uint32_t ReadSectors(uint64_t first, void* buffer, uint32_t count) override;
  uint32_t WriteSectors(uint64_t first, const void* buffer, uint32_t count) override;
  // The drive decides about write protection, not the layer.
  uint32_t Flush() override { return 0; }
  bool IsReadOnly() override { return false; }
  uint64_t GetNumberOfSectors() override { return m_sectors; }
  uint32_t GetSectorSize() override { return m_sectorSize; }
  uint32_t QueryAllocSectors(uint64_t first, uint64_t count, uint64_t& run,
                             bool& allocated) override;

 private:
  CVimRW(VIM::VimDisk* image, uint32_t parents);
  ~CVimRW() override = default;

  VIM::VimDisk* m_image;
  uint32_t m_parents;  // images attached below m_image
  uint64_t m_sectors = 0;
  uint32_t m_sectorSize = 512;
};

// The number of images attached below `image`, or false when the chain
// comes back to one of its own images.
bool CountVimParents(VIM::VimDisk* image, uint32_t* parents);

}  // namespace VDRIVE
