// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/services/fscodemap.h"

#include <cstddef>
#include <cstring>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/fscodes.h"

namespace {

// Engine file-system codes and the library's type bits, in table order.
const struct {
  uint32_t library;
  uint32_t engine;
} kFsCodePairs[] = {
    {0x2, FS_NTFS},   {0x200, FS_FAT12}, {0x4, FS_FAT16},    {0x8, FS_FAT32},  {0x40, FS_EXT2},
    {0x40, FS_EXT3},  {0x40, FS_EXT4},   {0x20, FS_HFSPLUS}, {0x10, FS_EXFAT}, {0x1000, FS_REFS},
    {0x80, FS_LSWAP}, {0x80, FS_LSWAP2}, {0x2000, FS_XFS},
};

}  // namespace

namespace FsCodeMap {

int32_t ConvertOmvlFsType(uint32_t type, int direction) {
  const size_t count = sizeof kFsCodePairs / sizeof kFsCodePairs[0];
  if (direction == 0) {
    for (size_t i = 0; i < count; ++i)
      if (kFsCodePairs[i].engine == type) return static_cast<int32_t>(kFsCodePairs[i].library);
    return -1;
  }
  for (size_t i = count; i-- > 0;)
    if (kFsCodePairs[i].library == type) return static_cast<int32_t>(kFsCodePairs[i].engine);
  return -1;
}

int32_t GetOmvlFsType(OMVL::COMVL* volume, uint32_t kind) {
  const int32_t code = ConvertOmvlFsType(kind, 1);
  if (!volume || !volume->GetFileSystem() || (kind != 0x40 && kind != 0x80)) return code;
  const char* name = volume->GetFileSystem()->GetName();
  if (!name) return code;
  if (kind == 0x40) {
    if (std::strstr(name, "ext2")) return FS_EXT2;
    if (std::strstr(name, "ext3")) return FS_EXT3;
    if (std::strstr(name, "ext4")) return FS_EXT4;
  } else {
    if (std::strstr(name, "lswap2")) return FS_LSWAP2;
    if (std::strstr(name, "lswap")) return FS_LSWAP;
  }
  return code;
}

uint8_t GetOmvlFsVersion(uint8_t version) {
  if (version <= 2) return 0;
  if (version <= 6) return 1;
  if (version == 7) return 2;
  return 3;
}

}  // namespace FsCodeMap
