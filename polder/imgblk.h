// SPDX-License-Identifier: GPL-2.0-or-later
// The 95-byte header that opens every block of an archive, the block kinds
// and the on-disk layout of a block's body (bitmaps and payload, raw or as
// compressed chunks).
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"

namespace polder {

inline constexpr uint32_t kBlockHeaderBytes = 95;

// Bits 0-4 of `kind_flags`; bits 5-7 hold the BlockType.
enum BlkKindFlag : uint8_t {
  kBlkCompressed = 1u << 0,
  kBlkCallerBit = 1u << 1,
  kBlkBitmap = 1u << 2,
  kBlkExtBitmap = 1u << 3,
  kBlk64BitStart = 1u << 4,
};
inline constexpr unsigned kBlkTypeShift = 5;

enum class BlockType : uint8_t {
  kData = 0,
  kPartSwitch = 1,
  kEnd = 3,
  kFiller = 4,
  kFailedEnd = 5,
};

// Bits of `flags2`.
enum BlkFlag2 : uint8_t {
  kBlkNotCompared = 1u << 0,
  kBlkDelta = 1u << 1,
};

#pragma pack(push, 1)
struct imgblk_ {      // NOLINT(readability-identifier-naming): the record's own name
  char signature[2];  // "QB"
  uint8_t kind_flags;
  le::U32 start_sct32;
  le::U32 clusters;
  le::U32 data_size;  // payload bytes before compression
  uint8_t caller1[8];
  uint8_t crc[8];  // the first 4 bytes: CRC-32 of the payload
  uint8_t method;
  uint8_t cluster_sectors8;
  uint8_t flags2;
  le::U64 start_sct;
  le::U32 cluster_sectors;
  uint8_t caller2[49];

  bool HasSignature() const { return signature[0] == 'Q' && signature[1] == 'B'; }
  BlockType Type() const { return static_cast<BlockType>(kind_flags >> kBlkTypeShift); }
  void SetType(BlockType t) {
    kind_flags =
        static_cast<uint8_t>((kind_flags & 0x1Fu) | (static_cast<unsigned>(t) << kBlkTypeShift));
  }
  uint64_t GetStartSct() const {
    return (kind_flags & kBlk64BitStart) != 0 ? uint64_t{start_sct} : uint64_t{start_sct32};
  }
  uint32_t GetClusterSize() const {
    if (cluster_sectors != 0) return cluster_sectors;
    return cluster_sectors8 != 0 ? cluster_sectors8 : 1u;
  }
  bool IsCompressed() const { return (kind_flags & kBlkCompressed) != 0; }
  bool IsBitmap() const { return (kind_flags & kBlkBitmap) != 0 && clusters != 0; }
  bool IsExtBitmap() const { return IsBitmap() && (kind_flags & kBlkExtBitmap) != 0; }
  bool IsDelta() const { return (flags2 & kBlkDelta) != 0; }
  bool IsEndBlock() const { return HasSignature() && Type() == BlockType::kEnd; }
  uint32_t GetCrc32() const { return le::u32(crc); }
  void SetCrc32(uint32_t v) { le::put<uint32_t>(crc, v); }
};
#pragma pack(pop)

static_assert(sizeof(imgblk_) == kBlockHeaderBytes);
static_assert(offsetof(imgblk_, kind_flags) == 2 && offsetof(imgblk_, start_sct32) == 3 &&
              offsetof(imgblk_, clusters) == 7 && offsetof(imgblk_, data_size) == 11 &&
              offsetof(imgblk_, crc) == 23 && offsetof(imgblk_, method) == 31 &&
              offsetof(imgblk_, cluster_sectors8) == 32 && offsetof(imgblk_, flags2) == 33 &&
              offsetof(imgblk_, start_sct) == 34 && offsetof(imgblk_, cluster_sectors) == 42);

// Bytes of a cluster bitmap of `clusters` bits.
inline uint32_t GetBitmapSize(uint32_t clusters) {
  return static_cast<uint32_t>((uint64_t{clusters} + 7) / 8);
}

// Whether `length` decoded, deciphered payload bytes match the block's
// check value (kept when the archive's options ask for one).
inline bool PayloadCrcMatches(const imgblk_& h, const uint8_t* data, size_t length) {
  return crc32::Compute(data, length) == h.GetCrc32();
}

// Reads a block header from `length` bytes: JRV_E_SYSTEM (the I/O error
// readers report) when they are too few or the signature is not "QB". A
// header with both cluster-size fields 0 gets 1-sector clusters.
JRV_STATUS ReadBlockHeader(const uint8_t* bytes, size_t length, imgblk_* out);

// Where the body of a block lies, relative to the block's start.
struct BlockPiece {
  bool present = false;
  bool chunk = false;   // stored as a compressed chunk
  uint32_t code = 0;    // the chunk code, when `chunk`
  uint64_t offset = 0;  // of the stored bytes (after any chunk header)
  uint32_t length = 0;  // stored bytes
};
struct BlockLayout {
  BlockPiece bitmap;
  BlockPiece extBitmap;
  BlockPiece payload;
  uint64_t size = 0;  // the whole block on disk: the step to the next one
};

// What a reader knows of the archive when it lays out a block.
struct BlockContext {
  uint32_t chunkHeaderSize = 8;  // IMGHDR::ChunkHeaderSize
  bool increment = false;        // IMGHDR::IsImageIncrement
};

// Lays out the block whose header is `h` and whose bytes (header included)
// are the `available` bytes at `block`; chunk headers are read from there.
// Every piece must end within `available`: JRV_E_SYSTEM otherwise.
JRV_STATUS LayOutBlock(const imgblk_& h, const uint8_t* block, uint64_t available,
                       const BlockContext& ctx, BlockLayout* out);

}  // namespace polder
