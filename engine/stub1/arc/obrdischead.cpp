// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/arc/obrdischead.h"

#include <algorithm>
#include <cstring>

#include "prim/bothendian.h"
#include "prim/byteorder.h"

namespace {

// ISO 9660 (ECMA-119) places, as the image builder writes them.
constexpr uint32_t kFirstDescriptor = 16;
constexpr uint32_t kMostDescriptors = 32;
constexpr uint8_t kPrimary = 1, kSupplementary = 2, kTerminator = 255;
constexpr uint32_t kVolumeSpaceAt = 80;
constexpr uint32_t kRootRecordAt = 156;
// Fields of a directory record.
constexpr uint32_t kExtentAt = 2, kDataLengthAt = 10, kFlagsAt = 25;
constexpr uint8_t kDirectoryFlag = 0x02;
// A record has 33 fixed bytes and at least one byte of identifier, so a smaller length byte cannot
// belong to a record.
constexpr uint32_t kLeastRecord = 34;

bool IsDescriptor(const uint8_t* b) { return std::memcmp(b + 1, "CD001", 5) == 0; }

}  // namespace

bool ObrDiscHead::RewriteDescriptors(uint32_t volumeBlocks, uint32_t* rootAt, uint32_t* rootBytes) {
  uint8_t b[kBlockBytes];
  bool primary = false;
  for (uint32_t at = kFirstDescriptor; at < kFirstDescriptor + kMostDescriptors; ++at) {
    if (!m_read(at, b) || !IsDescriptor(b)) return false;
    // The terminator ends the set. Without a primary descriptor before it the result is false, as
    // the caller would have no root directory to walk.
    if (b[0] == kTerminator) return primary;
    if (b[0] != kPrimary && b[0] != kSupplementary) continue;
    if (b[0] == kPrimary && !primary) {
      primary = true;
      *rootAt = le::get<uint32_t>(b + kRootRecordAt + kExtentAt);
      *rootBytes = le::get<uint32_t>(b + kRootRecordAt + kDataLengthAt);
    }
    // ISO 9660 stores this number in both byte orders, little-endian first, which is also why
    // le::get can read such fields from their start.
    both::put<uint32_t>(b + kVolumeSpaceAt, volumeBlocks);
    if (!m_write(at, b)) return false;
  }
  return false;
}

// Every record of the block that names a pool file by its extent: its
// length becomes the bytes written, or it goes when there are none (the
// records behind it move up, as records may not span blocks anyway).
bool ObrDiscHead::RewriteDirectoryBlock(uint32_t block, const std::vector<ObrWrittenPool>& pools) {
  uint8_t b[kBlockBytes];
  if (!m_read(block, b)) return false;
  bool changed = false;
  uint32_t at = 0;
  while (at + kLeastRecord <= kBlockBytes && b[at] != 0) {
    const uint32_t length = b[at];
    if (length < kLeastRecord || at + length > kBlockBytes) return false;
    const uint32_t extent = le::get<uint32_t>(b + at + kExtentAt);
    const uint32_t bytes = le::get<uint32_t>(b + at + kDataLengthAt);
    // The pool file's room must also cover the recorded length, and a record of zero length
    // matches nothing. The product needs 64 bits: 2097152 blocks already make 2^32 bytes.
    const auto pool = std::find_if(pools.begin(), pools.end(), [&](const ObrWrittenPool& p) {
      return p.location == extent && p.blocks != 0 && uint64_t{p.blocks} * kBlockBytes >= bytes &&
             bytes > 0;
    });
    if ((b[at + kFlagsAt] & kDirectoryFlag) != 0 || pool == pools.end()) {
      at += length;
      continue;
    }
    changed = true;
    if (pool->bytes == 0) {
      // The offset stays put because the next record now lies there. With a record of 50 bytes at
      // 68, bytes 118 to 2047 move down to 68 and the last 50 are cleared, so the loop still meets
      // a zero length byte behind the last record.
      std::memmove(b + at, b + at + length, kBlockBytes - at - length);
      std::memset(b + kBlockBytes - length, 0, length);
      continue;
    }
    both::put<uint32_t>(b + at + kDataLengthAt,
                        static_cast<uint32_t>(std::min<uint64_t>(pool->bytes, bytes)));
    at += length;
  }
  return !changed || m_write(block, b);
}

bool ObrDiscHead::Rewrite(const std::vector<ObrWrittenPool>& pools, uint32_t volumeBlocks) {
  uint32_t rootAt = 0, rootBytes = 0;
  // The descriptors come first because they yield the root directory's place and length.
  if (!RewriteDescriptors(volumeBlocks, &rootAt, &rootBytes)) return false;
  const uint32_t rootBlocks = (rootBytes + kBlockBytes - 1) / kBlockBytes;
  for (uint32_t i = 0; i < rootBlocks; ++i)
    if (!RewriteDirectoryBlock(rootAt + i, pools)) return false;
  return true;
}
