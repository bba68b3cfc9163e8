// SPDX-License-Identifier: GPL-2.0-or-later
// Open files. Every open of the same entry shares one FileNode, so that
// the cluster chain and size seen by all of them agree.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "compat/omvl/src/fat/fat_layout.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl::fat {

class FatVolume;

struct FileNode {
  FatVolume* vol = nullptr;  // null once the volume is gone
  uint64_t entryOffset = 0;  // device offset of the short entry
  uint8_t shortName[11];     // to recognise the entry when writing it back
  std::vector<uint32_t> chain;
  uint64_t size = 0;
  bool chainComplete = true;  // the chain covers the size
  bool dirty = false;         // size or chain differ from the entry
  bool modified = false;      // data written since the last write-back

  // Writes the size, first cluster and (after writes) the modification
  // time and archive bit into the entry; the FAT goes first.
  uint32_t Sync();
  uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done);
  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done);
  uint32_t SetSize(uint64_t size);

 private:
  uint32_t Grow(uint64_t newSize);
  // Reads or writes [offset, offset + length) of the allocated clusters.
  uint32_t Transfer(uint64_t offset, uint8_t* buffer, uint64_t length, bool write,
                    const uint8_t* source);
  uint32_t WriteZeros(uint64_t offset, uint64_t length);
};

class FatFile : public FsFile {
 public:
  FatFile(std::shared_ptr<FileNode> node, bool writable)
      : node_(std::move(node)), writable_(writable) {}
  ~FatFile() override;
  uint32_t Read(uint64_t offset, void* buffer, uint32_t length, uint32_t* done) override;
  uint32_t Write(uint64_t offset, const void* buffer, uint32_t length, uint32_t* done) override;
  uint64_t Size() const override { return node_->size; }
  uint32_t SetSize(uint64_t size) override;
  uint32_t Flush() override;

 private:
  std::shared_ptr<FileNode> node_;
  bool writable_;
};

// The largest file a FAT entry can describe.
inline constexpr uint64_t kMaxFileSize = 0xFFFFFFFFull;

}  // namespace omvl::fat
