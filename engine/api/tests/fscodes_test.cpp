// SPDX-License-Identifier: GPL-2.0-or-later
// The engine's file-system codes against libmirel's file-system names,
// which are keyed by the same numbers and written into the logs: a code
// that moved would name another file system there, and on the engine API.
#include "engine/api/fscodes.h"

#include <gtest/gtest.h>

#include "mirel/mirel.h"

namespace fscodes_test {

TEST(FsCodes, EachCodeIsTheNumberLibmirelNamesItsFileSystemBy) {
  const struct {
    uint8_t code;
    const char* name;
  } cases[] = {
      {FS_FAT16, "FAT16"},
      {FS_FAT12, "FAT12"},
      {FS_FAT32, "FAT32"},
      {FS_HPFS, "HPFS"},
      {FS_NTFS, "NTFS"},
      {FS_EXT2, "Linux Ext2"},
      {FS_LSWAP, "Linux Swap"},
      {FS_LSWAP2, "Linux Swap2"},
      {FS_EXT3, "Linux Ext3"},
      {FS_REISER, "ReiserFS"},
      {FS_BACKUP_KIST, "Backup Kist"},
      {FS_HFSPLUS, "HFS"},
      {FS_EXT4, "Linux Ext4"},
      {FS_EXFAT, "ExFAT"},
      {FS_REFS, "ReFS"},
      {FS_XFS, "XFS"},
  };
  for (const auto& c : cases) EXPECT_STREQ(getFTypeName(c.code), c.name) << int{c.code};
}

}  // namespace fscodes_test
