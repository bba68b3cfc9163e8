// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/manager/arcbackupblock.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/stub1/records/storedaction.h"
#include "mirel/settings/layout.h"

namespace arcbackup {

namespace {

// Applied only to a split size the caller did set; 0 has a meaning of its own and is handled apart
// in FixSplitSize.
constexpr uint32_t kLeastSplit = 8;  // MiB

// The messages of the size units.
constexpr uint32_t kMsgMB = 938;
constexpr uint32_t kMsgGB = 939;
constexpr uint32_t kMsgTB = 940;

const char* Bytes(const _BACKUP_INFO* info) { return reinterpret_cast<const char*>(info); }

// A range of `length` bytes at `offset` lies inside `size` bytes.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow. An empty range at the very end passes: offset 4000, length 0, size 4000.
  return offset <= size && length <= size - offset;
}

// A text at `offset` ends before `size`.
bool TextInside(const char* bytes, uint32_t offset, uint32_t size) {
  // The offset test must come first, or size - offset would wrap and memchr would run far past the
  // block.
  return offset < size && std::memchr(bytes + offset, 0, size - offset) != nullptr;
}

}  // namespace

// Works from the outside in: the passed size must cover the fixed part before the length field is
// read, and from then on every offset is measured against the declared length, not the passed one.
// Offset 0 means the block has no such area, so its length is not looked at.
JRV_STATUS CheckBlock(const void* block, uint32_t passed) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (passed < kLeastBlock) return JRV_E_PARAM_TOO_SMALL;
  const auto* info = static_cast<const _BACKUP_INFO*>(block);
  const uint32_t declared = info->length;
  if (declared > passed || declared < kLeastBlock) return JRV_E_BAD_PARAMETER;
  const char* bytes = Bytes(info);
  // The archive path has no offset field; it starts right behind the fixed part, at byte 3973. In
  // a block declaring 4000 bytes its ending zero must be among the last 27.
  if (!TextInside(bytes, sizeof(_BACKUP_INFO), declared)) return JRV_E_BAD_PARAMETER;
  if (info->excludeOffset != 0 && !Inside(info->excludeOffset, info->excludeLength, declared))
    return JRV_E_BAD_PARAMETER;
  if (info->writersOffset != 0 && !Inside(info->writersOffset, info->writersLength, declared))
    return JRV_E_BAD_PARAMETER;
  if (info->baseArchiveOffset != 0 && !TextInside(bytes, info->baseArchiveOffset, declared))
    return JRV_E_BAD_PARAMETER;
  // An offset equal to the declared length is accepted and means an empty trailing area. Small
  // values such as 0 pass here too; InsertBasePath refuses them itself.
  if (info->trailerOffset > declared) return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

std::string BasePathOf(const _BACKUP_INFO* info) {
  const uint32_t at = info->baseArchiveOffset;
  if (at == 0) return {};
  // The length minus the offset stays positive only because CheckBlock has placed the offset
  // inside the block.
  return std::string(Bytes(info) + at, strnlen(Bytes(info) + at, info->length - at));
}

std::string ArchivePathOf(const _BACKUP_INFO* info) {
  const char* path = Bytes(info) + sizeof(_BACKUP_INFO);
  return std::string(path, strnlen(path, info->length - sizeof(_BACKUP_INFO)));
}

// Turns 0 into kNoSplit plus automatic names, and raises 1 to 7 to 8. kNoSplit is the largest
// value, so a block that already carries it is left alone and a second call changes nothing.
void FixSplitSize(_BACKUP_INFO* info) {
  const uint32_t split = info->splitSize;
  if (split == 0) {
    info->splitSize = kNoSplit;
    info->flags = info->flags | BACKUP_AUTO_NAMES;
  } else if (split < kLeastSplit) {
    info->splitSize = kLeastSplit;
  }
}

void ApplyDiscSettings(_BACKUP_INFO* info, const t_Layout& layout) {
  info->splitSize = kNoSplit;
  info->flags = (info->flags | BACKUP_AUTO_NAMES) & ~uint32_t{BACKUP_NO_SIGNATURE};
  info->compression = 2;
  info->maxDiscSize = layout.dvdMaximumSize;
  info->discReserve = layout.dvdReservedSize;
  info->bootDiscMode = layout.bootableBackup;
  std::memset(info->bootImage, 0, sizeof info->bootImage);
  // At most one byte less than the field is copied over the cleared buffer, so the name stays
  // zero-ended even when the setting fills its whole array.
  std::memcpy(info->bootImage, layout.bootableBackupIso,
              strnlen(layout.bootableBackupIso,
                      std::min(sizeof layout.bootableBackupIso, sizeof info->bootImage - 1)));
}

// Builds the grown copy completely before touching the stored action, so every failure leaves the
// old parameters in place. With length 4100, trailer at 4000 and a 9-character path, the path
// takes 4000 to 4009, the trailer moves to 4010 and the new length is 4110.
JRV_STATUS InsertBasePath(_STUBACTION* stored, const std::string& path, const _BACKUP_INFO* block) {
  const uint32_t length = stored->length;
  auto* old = reinterpret_cast<_BACKUP_INFO*>(stored->params);
  const uint32_t trailer = old->trailerOffset;
  // The path may not be put inside the fixed part or the first path byte, and length - trailer
  // below must not wrap.
  if (trailer < kLeastBlock || trailer > length) return JRV_E_BAD_PARAMETER;
  const uint64_t grown = uint64_t{length} + path.size() + 1;
  if (grown > UINT32_MAX) return JRV_E_BAD_PARAMETER;
  auto* copy = new (std::nothrow) uint8_t[grown];
  if (!copy) return JRV_E_NO_MEMORY;
  // Bytes in front of the trailer keep their positions, so offsets pointing there stay right
  // without being rewritten.
  std::memcpy(copy, stored->params, trailer);
  std::memcpy(copy + trailer, path.c_str(), path.size() + 1);
  std::memcpy(copy + trailer + path.size() + 1, stored->params + trailer, length - trailer);
  auto* info = reinterpret_cast<_BACKUP_INFO*>(copy);
  info->baseArchiveOffset = trailer;
  info->trailerOffset = static_cast<uint32_t>(trailer + path.size() + 1);
  info->length = static_cast<uint32_t>(grown);
  // The replay needs the secrets the base was opened with; the copy stays
  // in memory and the action log leaves them out.
  std::memcpy(info->password, block->password, sizeof info->password - 1);
  info->credentials = block->credentials;
  // The stored action owns its parameters as a new[] array; the old one can go only now, after
  // both of its parts were copied.
  delete[] stored->params;
  stored->params = copy;
  stored->length = static_cast<uint32_t>(grown);
  return JRV_OK;
}

SizeText ArchiveSizeText(uint64_t mib) {
  char text[48];
  SizeText out;
  // Up to 1023 the number is whole; from 1024 it has one decimal, cut off and not rounded.
  if (mib <= 1023) {
    std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(mib));
    out.unitMessage = kMsgMB;
  } else if (mib < (uint64_t{1024} << 10)) {
    // The remainder is at most 1023, and 1023 / 103 is 9, so the decimal stays a single digit:
    // 2047 MiB gives "1.9". A divisor of 102 could give 10.
    std::snprintf(text, sizeof text, "%u.%u", static_cast<unsigned>(mib >> 10),
                  static_cast<unsigned>((mib & 0x3FF) / 103));
    out.unitMessage = kMsgGB;
  } else {
    std::snprintf(text, sizeof text, "%llu.%u", static_cast<unsigned long long>(mib >> 20),
                  static_cast<unsigned>(((mib >> 10) & 0x3FF) / 103));
    out.unitMessage = kMsgTB;
  }
  out.number = text;
  return out;
}

DiscCounts DiscsNeeded(uint64_t mib) {
  // Gives one disc more than the number filled completely: 699 MiB needs 1 CD, 700 needs 2, and 0
  // still counts as 1.
  auto count = [mib](uint64_t disc) { return static_cast<uint32_t>((mib + disc) / disc); };
  return {count(700), count(4700), count(23306)};
}

}  // namespace arcbackup
