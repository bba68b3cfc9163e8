// SPDX-License-Identifier: GPL-2.0-or-later
// The file system of a disc is laid out, and its first blocks written,
// before the archive's parts are: its directory gives every pool file its
// whole room, and the volume all of them. When the image of an emulated
// burner is finished this puts right what its head says: each pool file
// is as long as what was written into it, a pool file nothing was written
// into is no entry at all, and the volume ends where the image does.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// One pool file of the disc: where it lies, its room and what it holds.
struct ObrWrittenPool {
  uint32_t location = 0;
  uint32_t blocks = 0;
  uint64_t bytes = 0;
};

class ObrDiscHead {
 public:
  // A block of the head as it was written, and the block written anew.
  using ReadBlock = std::function<bool(uint32_t block, uint8_t* buffer)>;
  using WriteBlock = std::function<bool(uint32_t block, const uint8_t* buffer)>;

  ObrDiscHead(ReadBlock read, WriteBlock write)
      : m_read(std::move(read)), m_write(std::move(write)) {}

  // Rewrites the volume descriptors and the root directory; false when a
  // block cannot be read or written or the head is not one of ours.
  bool Rewrite(const std::vector<ObrWrittenPool>& pools, uint32_t volumeBlocks);

  static constexpr uint32_t kBlockBytes = 2048;

 private:
  bool RewriteDescriptors(uint32_t volumeBlocks, uint32_t* rootAt, uint32_t* rootBytes);
  bool RewriteDirectoryBlock(uint32_t block, const std::vector<ObrWrittenPool>& pools);

  ReadBlock m_read;
  WriteBlock m_write;
};
