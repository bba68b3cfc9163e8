// SPDX-License-Identifier: GPL-2.0-or-later
// The block deduplication service that the library's block-wise volume
// copy drives: the copy cuts a volume into blocks of the service's size,
// names each by a 32-byte identifier and asks the service to store, find
// or read the blocks. The engine implements the service and lends it
// through a registry (omvl_interface.h, SERVICE_ID_DEDUP).
#pragma once
#include <cstdint>

namespace OMVL {

#pragma pack(push, 1)
// Identifier of one deduplicated block. The service reads and fills the
// fields named below; every other byte is the library's and part of the
// key.
struct BlockID {
  uint8_t bytes[32];
};
#pragma pack(pop)
static_assert(sizeof(BlockID) == 32);

// Where the fields of a BlockID lie.
inline constexpr uint32_t BLOCKID_SECTORS_AT = 6;  // u16, bits 0-13: data length in 512-byte units
inline constexpr uint32_t BLOCKID_CRC_AT = 8;      // u32: CRC-32 of the data, set by the service
inline constexpr uint32_t BLOCKID_MD5_AT = 12;     // 16 bytes: MD5 of the data, set by the service
inline constexpr uint16_t BLOCKID_SECTORS_MASK = 0x3FFF;
inline constexpr uint32_t BLOCKID_SECTOR_BYTES = 512;

// The list kind GetDedupList and GetExcludeList report when they have no
// list to give.
inline constexpr uint8_t DEDUP_LIST_NONE = 2;

class IFileBlockDedupServer {
 public:
  // The block size in bytes: data is passed at this stride.
  virtual uint32_t GetBlockSize() = 0;
  // The smallest run worth deduplicating, in bytes.
  virtual uint32_t GetMinDedupSize() = 0;
  // Stores or references `count` blocks whose data lie at a stride of the
  // block size; fills the checksum fields of the identifiers.
  virtual uint32_t PutBlocks(BlockID* ids, uint32_t count, const void* data) = 0;
  // Reads `count` blocks into data at a stride of the block size.
  virtual uint32_t GetBlocks(const BlockID* ids, uint32_t count, void* data) = 0;
  // Checks that every block can be read.
  virtual uint32_t QueryBlocks(const BlockID* ids, uint32_t count) = 0;
  virtual uint32_t GetDedupList(uint8_t* kind, void** list) = 0;
  virtual uint32_t GetExcludeList(uint8_t* kind, void** list) = 0;
  virtual uint32_t FreeList(void* list) = 0;
  virtual ~IFileBlockDedupServer() = default;
};

}  // namespace OMVL
