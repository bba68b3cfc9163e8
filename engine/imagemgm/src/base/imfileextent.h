// SPDX-License-Identifier: GPL-2.0-or-later
// What the extents kept in one file of their own share: the file, closing
// it with the extent, and splitting a sector range at block borders for
// the extents whose blocks are found through a table.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"

namespace VIM {

class ImFileExtent : public ImExtent {
 public:
  // kind names the extent in traces; it must outlive the extent.
  ImFileExtent(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, const char* kind)
      : ImExtent(log, mm, disk), m_kind(kind) {}

  // Closes the file when asked, then destroys the extent.
  uint32_t Close(bool closeFile) final;
  ImFile* GetFile() override { return m_file; }
  void TraceInfo() override;

 protected:
  ImFile* m_file = nullptr;

 private:
  const char* m_kind;
};

// One block's part of a sector range: the range's sector `at`, `done`
// sectors into the range, lies in `block` at `offset`; `count` sectors of
// the range lie in this block from there.
struct BlockPiece {
  uint64_t at;
  uint64_t block;
  uint32_t offset;
  uint32_t count;
  uint32_t done;
};

// Hands [first, first + count) to piece block by block, in order; stops at
// the first piece that returns a code and returns it. blockSectors > 0.
template <class Piece>
uint32_t ForEachBlockPiece(uint64_t first, uint32_t count, uint32_t blockSectors, Piece&& piece) {
  for (uint32_t done = 0; done < count;) {
    const uint64_t at = first + done;
    const auto offset = static_cast<uint32_t>(at % blockSectors);
    const uint32_t n = std::min(blockSectors - offset, count - done);
    if (const uint32_t rc = piece(BlockPiece{at, at / blockSectors, offset, n, done})) return rc;
    done += n;
  }
  return 0;
}

}  // namespace VIM
