// SPDX-License-Identifier: GPL-2.0-or-later
// One data extent of a QVHD disk: a range of the disk's sectors whose blocks
// live in the extent's own data file (split into parts), found through the
// extent's block index in the image's main file. Reads and writes go
// through a small cache of blocks; a changed block is packed and stored
// when it leaves the cache or at a flush, in its old place while it fits
// there, else at the end of the data file (the old place is lost).
//
// Crash order: a block's record reaches the data file before its index
// entry can reach the main file, and a data file that gains a part has its
// parts list and extent record rewritten before the first block goes there;
// so an image cut at any write reopens with each block old or new. Every
// record read back is checked before use.
#pragma once
#include <cstdint>

#include "engine/imagemgm/src/base/imdisk.h"
#include "engine/imagemgm/src/qvhd/extentfile.h"
#include "engine/imagemgm/src/qvhd/imalloctableindex.h"
#include "engine/imagemgm/src/qvhd/qvhdblock.h"
#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"
#include "engine/imagemgm/src/qvhd/qvhdextentinfo.h"

namespace VIM {

// Block status of CheckBlockCRC.
enum class QvhdBlockState : uint32_t { NoRecord = 0, Intact = 1, Damaged = 2 };

// Sectors of block `block` inside an extent of `capacity` sectors: the last
// block may be short; 0 beyond the extent.
uint32_t GetBlockActualCapacity(uint64_t block, uint64_t capacity, uint32_t sectorsPerBlock);

class ImExtentQvhd final : public ImExtent {
 public:
  ImExtentQvhd(OMVL::CLog* log, OMVL::CMemoryManager* mm, ImDisk* disk, OMVL::IFileIo* io,
               OMVL::ICompress* compressor, OMVL::ICrypt* cipher);
  ~ImExtentQvhd() override;
  ImExtentQvhd(const ImExtentQvhd&) = delete;
  ImExtentQvhd& operator=(const ImExtentQvhd&) = delete;

  // A new extent whose info record goes at *end in the main file.
  uint32_t Create(ImFile* mainFile, uint64_t* end, const QVHD_ExtentInfo* info,
                  const QVHD_DiskInfo* diskInfo);
  // The extent whose info record lies at *position; *position moves past it.
  uint32_t Open(ImFile* mainFile, uint64_t* position, uint32_t index, uint32_t mode,
                const QVHD_DiskInfo* diskInfo, uint64_t* end);

  uint32_t Close(bool closeFile) override;
  uint32_t Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* status) override;
  uint32_t Write(uint64_t sector, uint32_t count, const void* data, uint32_t flags) override;
  uint32_t GetBlockAllocRange(uint64_t block, uint32_t sector, uint32_t* count,
                              bool* allocated) override;
  uint64_t GetCapacity() override { return m_info.Capacity; }
  uint32_t GetBlockSize() override { return m_blockSize / m_sectorSize; }
  ImFile* GetFile() override { return m_file; }
  void TraceInfo() override;
  uint32_t FastGetBlockAllocRange(uint64_t block, uint32_t sector, uint32_t* count,
                                  bool* allocated);

  uint64_t GetExtentOffset() const { return m_info.FirstSector; }
  uint32_t Flush(bool full);
  uint32_t SetBlocksNumber(uint32_t n);
  uint32_t CheckBlockCRC(uint64_t block, uint32_t* status);
  // Every entry of the block index (qvhdcheck.cpp): its index record
  // readable, and the block's record inside the data file as it now lies.
  // VIM_E_INVALID_IMAGE with *check naming the block.
  uint32_t CheckRecords(VimLayoutCheck* check);
  uint64_t LostBlocks() const { return m_lostBlocks; }
  uint64_t LostBytes() const { return m_lostBytes; }

 private:
  uint32_t SectorsPerBlock() const { return m_blockSize / m_sectorSize; }
  bool Compact() const {
    return (m_info.ExtentFlags & (QVHD_EXTENT_UNPACKED | QVHD_EXTENT_FIXED_SLOTS)) == 0;
  }
  void MoveToFront(uint32_t i);
  uint32_t MakeIndex(uint64_t tablePosition, uint64_t totalBlocks, uint64_t* end);
  uint32_t ReadDescriptor();
  uint32_t GetBlock(uint64_t block, bool create, QvhdBlock** out);
  uint32_t LoadBlock(QvhdBlock* block, const QVHD_BlockAddress& entry);
  uint32_t SaveBlock(QvhdBlock* block);
  uint32_t StoreAtEnd(const uint8_t* record, uint32_t slot, uint32_t used, uint64_t* at);
  uint32_t ReadEntry(uint64_t block, QVHD_BlockAddress* entry);
  uint32_t WritePartsInfo();
  uint32_t WriteExtentInfo();
  uint32_t WriteExtentDescriptor();
  uint32_t BuildDescriptor();
  uint32_t DataFilePath(const char* name);

  OMVL::IFileIo* m_io;
  OMVL::ICompress* m_compressor;
  OMVL::ICrypt* m_cipher;
  ExtentFile* m_file = nullptr;  // the data file
  ImFile* m_mainFile = nullptr;  // the image's main file
  uint64_t* m_end = nullptr;     // the disk's end of the main file's chain
  uint32_t m_sectorSize = 512;
  uint32_t m_blockSize = 0;
  uint32_t m_mode = 0;
  ImAllocTableIndex* m_index = nullptr;
  const QVHD_DiskInfo* m_diskInfo = nullptr;
  QVHD_ExtentInfo m_info{};
  char* m_path = nullptr;
  uint64_t m_infoPosition = 0;
  bool m_infoChanged = false;
  uint8_t* m_descriptor = nullptr;
  uint32_t m_descriptorSize = 0;
  uint64_t m_append = 0;
  QvhdBlock** m_cache = nullptr;  // [0]: most recently used
  uint32_t m_cached = 0;
  uint64_t m_lostBlocks = 0;
  uint64_t m_lostBytes = 0;
};

}  // namespace VIM
