// SPDX-License-Identifier: GPL-2.0-or-later
// One ISO 9660 directory record read from a block of an image: the reader
// shared by the extraction and the image patcher, so that both hold the
// same checks against what an outside image claims.
#pragma once
#include <cstddef>
#include <cstdint>

namespace isorecord {

inline constexpr uint32_t kBlockBytes = 2048;
// Directory record fields.
inline constexpr size_t kRecordMin = 33, kExtentAt = 2, kLengthAt = 10, kFlagsAt = 25,
                        kIdLengthAt = 32;
inline constexpr uint8_t kFlagDirectory = 0x02, kFlagMultiExtent = 0x80;
// The root's record inside the primary volume descriptor.
inline constexpr size_t kRootRecordAt = 156;

struct Record {
  uint32_t extent = 0;
  uint32_t length = 0;
  uint8_t flags = 0;
  uint8_t recordLength = 0;
  const uint8_t* id = nullptr;
  size_t idLength = 0;
  const uint8_t* systemUse = nullptr;
  size_t systemUseLength = 0;

  bool isFolder() const { return (flags & kFlagDirectory) != 0; }
  // "." and "..": the folder itself and its parent.
  bool isSelfOrParent() const { return idLength == 1 && id[0] <= 1; }
};

// The record at byte `at` of a block of `blockBytes` bytes. False when the
// record does not fit its length or its length the block.
bool ParseRecord(const uint8_t* block, size_t at, Record& r, size_t blockBytes = kBlockBytes);

}  // namespace isorecord
