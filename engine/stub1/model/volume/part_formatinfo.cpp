// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: what a format and a conversion of the partition would use
// (cluster size, reserved sectors, root entries, the kinds it may become),
// the Windows the partition holds, probed once, and the partition's
// locator in the file-system library's path scheme.
#include <cstring>

#include "engine/boot/checkwindows.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "mirel/errorcodes.h"
#include "unitext/unitext.h"

namespace {

// The file systems the engine formats, checks and converts between.
bool IsFormattable(uint32_t fsType) {
  switch (fsType) {
    case FS_FAT16:
    case FS_FAT12:
    case FS_FAT32:
    case FS_NTFS:
    case FS_EXT2:
    case FS_EXT3:
    case FS_HFSPLUS:
    case FS_EXT4:
    case FS_EXFAT:
    case FS_REFS:
      return true;
    default:
      return false;
  }
}

constexpr int kFormatFlagBits[] = {24, 20};  // W0: format, check

constexpr uint64_t kConvertBits =
    (1ull << FMT_BIT_FAT16) | (1ull << FMT_BIT_FAT32) | (1ull << FMT_BIT_NTFS) |
    (1ull << FMT_BIT_EXT2) | (1ull << FMT_BIT_EXT3) | (1ull << FMT_BIT_HFSPLUS) |
    (1ull << FMT_BIT_EXT4) | (1ull << FMT_BIT_EXFAT) | (1ull << FMT_BIT_REFS);

// The kinds the file-system library turns a volume of fsType into in
// place: a FAT volume into a FAT at least as wide, or into NTFS. Anything
// else it refuses (every file would have to be copied into a new
// structure), so offering it would only lead the user to an operation
// that fails.
uint64_t InPlaceTargets(uint32_t fsType) {
  constexpr uint64_t kFat16 = 1ull << FMT_BIT_FAT16, kFat32 = 1ull << FMT_BIT_FAT32,
                     kNtfs = 1ull << FMT_BIT_NTFS;
  switch (fsType) {
    case FS_FAT12:
    case FS_FAT16:
      return kFat16 | kFat32 | kNtfs;
    case FS_FAT32:
      return kFat32 | kNtfs;
    default:
      return 0;
  }
}

// FAT32 cluster sizes (sectors) by volume size (sectors): the sizes
// Windows picks, so that a volume formatted here looks as Windows makes it.
struct Fat32Step {
  uint64_t upTo;
  uint32_t cluster;
};
constexpr Fat32Step kFat32Clusters[] = {{0x7FFFF, 4}, {0xFFFFFF, 8}, {0x1FFFFFF, 16}, {~0ull, 32}};

}  // namespace

JRV_STATUS CPartition::GetFormatFlags(uint32_t fsType, ACT_FLAGS* flags) {
  if (!flags) return JRV_E_BAD_PARAMETER;
  for (auto& w : flags->word) w = 0;
  if (IsFormattable(fsType))
    for (int bit : kFormatFlagBits) flags->word[0] = uint32_t(flags->word[0]) | (1u << bit);
  return JRV_OK;
}

JRV_STATUS CPartition::GetFormatInfo(_PARTITION_INFO* info) {
  if (!info) return JRV_E_BAD_PARAMETER;
  const uint8_t type = info->FSType == FS_BACKUP_KIST ? uint8_t(FS_NTFS) : info->FSType;
  uint32_t smallest = 0, largest = 0, cluster = 0;
  if (!GetFormatOmvlSdkParams(type, &smallest, &largest, &cluster)) return JRV_E_UNKNOWN_FS_TYPE;
  info->ClusterSize = cluster;
  info->minClusterSize = smallest;
  info->maxClusterSize = largest;
  info->ReservedSectors = 1;
  info->formatInfo[0] = 1;
  info->formatInfo[1] = 1;
  info->RootEnries = 512;
  info->formatInfo[2] = 512;
  info->formatInfo[3] = 512;
  info->FATCount = 2;
  if (type == FS_NTFS) {
    info->FATCount = 0;
    info->ReservedSectors = 8;
    info->formatInfo[0] = 8;
    info->formatInfo[1] = 8;
    info->RootEnries = 16;
    info->formatInfo[2] = 16;
    info->formatInfo[3] = 16;
    const uint64_t fsSize = info->fsSize;
    if (fsSize != 0) {
      const uint64_t quarter = fsSize / 4;
      info->formatInfo[2] = quarter > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(quarter);
    }
  } else if (type == FS_FAT16) {
    if (smallest <= 8 && largest >= 16) info->ClusterSize = 16;
  } else if (type == FS_FAT32) {
    const uint64_t size = GetVolumeSize();
    for (const auto& step : kFat32Clusters)
      if (size <= step.upTo) {
        info->ClusterSize = step.cluster;
        break;
      }
  }
  if (uint32_t(info->ClusterSize) > largest) info->ClusterSize = largest;
  return JRV_OK;
}

JRV_STATUS CPartition::GetConvertInfo(_PARTITION_INFO* info) {
  if (JRV_STATUS rc = GetFormatInfo(info)) return rc;
  _PARTITION_INFO now{};
  if (JRV_STATUS rc = GetInfo(&now)) return rc;
  uint64_t convert = info->convertTypes;
  if (IsFormattable(now.FSType)) convert |= kConvertBits;
  const uint64_t offered = now.formatTypes;
  convert &= ~(kConvertBits & ~offered);
  convert &= ~(kConvertBits & ~InPlaceTargets(now.FSType));
  info->convertTypes = convert;
  // A FAT volume's data stays where it lies: its clusters can only be
  // split, never joined (that would move every file), so no cluster size
  // above its own is offered, whatever the target's format allows.
  const uint32_t own = now.ClusterSize;
  if (InPlaceTargets(now.FSType) != 0 && own != 0) {
    if (uint32_t{info->maxClusterSize} > own) info->maxClusterSize = own;
    if (uint32_t{info->ClusterSize} > own) info->ClusterSize = own;
  }
  return JRV_OK;
}

uint32_t CPartition::GetWindowsVersionOffline(uint32_t* out) {
  CFileSystem* fs = GetPhysicalFileSystem();
  if (!fs) return 0;
  uint32_t word = fs->Record().windowsWord;
  if (!(word & kWinProbed)) {
    word = CheckContainWindows(this, nullptr);
    fs->Record().windowsWord = word;
  }
  if (out) *out = word;
  return (word & kWinProbed) ? word : 0;
}
