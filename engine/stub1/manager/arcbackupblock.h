// SPDX-License-Identifier: GPL-2.0-or-later
// The backup record (_BACKUP_INFO) as the backup action reads and rewrites
// it: the bounds of its variable area, the split size and disc settings,
// the base path put into a step's stored copy, and the size texts the
// backup shows.
#pragma once
#include <cstdint>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "mirel/errorcodes.h"

struct _STUBACTION;
struct t_Layout;

namespace arcbackup {

// The record with its archive path's first byte: the least block.
inline constexpr uint32_t kLeastBlock = sizeof(_BACKUP_INFO) + 1;
static_assert(kLeastBlock == 3974);
inline constexpr uint32_t kNoSplit = 0xFFFFFFFF;

// A block whose own length or variable area lies outside what was passed
// is refused before any of its offsets is followed: the declared length
// is within the passed one, the archive path and the base path end inside
// the block, and the exclude masks, the writers and the trailing area lie
// inside it.
JRV_STATUS CheckBlock(const void* block, uint32_t passed);

// The base archive path the block carries, "" for none; only after
// CheckBlock.
std::string BasePathOf(const _BACKUP_INFO* info);
// The archive file path after the fixed part; only after CheckBlock.
std::string ArchivePathOf(const _BACKUP_INFO* info);

// 0 asks for automatic names without a limit; the smallest part is 8 MiB.
void FixSplitSize(_BACKUP_INFO* info);
// A disc backup takes its parts, level and boot disc from the settings;
// disc archives are always signed.
void ApplyDiscSettings(_BACKUP_INFO* info, const t_Layout& layout);

// The stored copy of a step with the base path put in front of its
// trailing area, its password and credentials those of the block; the
// stored action takes the new copy. 0x1100A for a copy whose trailing
// area lies outside it.
JRV_STATUS InsertBasePath(_STUBACTION* stored, const std::string& path, const _BACKUP_INFO* block);

// "Approximate archive size" for a size in MiB: the number and the
// message of its unit.
struct SizeText {
  std::string number;
  uint32_t unitMessage = 0;
};
SizeText ArchiveSizeText(uint64_t mib);

// The discs of each class a backup of that many MiB needs.
struct DiscCounts {
  uint32_t cd = 0, dvd = 0, bd = 0;
};
DiscCounts DiscsNeeded(uint64_t mib);

}  // namespace arcbackup
