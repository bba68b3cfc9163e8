// SPDX-License-Identifier: GPL-2.0-or-later
// Volumes of 4096-byte sectors, as on 4Kn disks.
#include <gtest/gtest.h>

#include <map>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/fat_testutil.h"

namespace fat_sector4k_test {

using namespace omvl;
using fattest::Image;
using fattest::Pattern;

TEST(FatSector4k, ReadsWritesAndShrinksMkfsVolumes) {
  FAT_NEED_TOOLS();
  Image img;
  // Takes effect at the next Attach, which Mkfs runs, so it has to come first.
  img.setSectorSize(4096);
  ASSERT_TRUE(img.Mkfs(96 << 20, "-S 4096 -F 16"));
  std::map<std::string, std::string> files;
  uint64_t min = 0;
  {
    auto vol = img.MountOk(true);
    ASSERT_TRUE(vol);
    ASSERT_EQ(vol->MkDir("/folder"), 0u);
    // Takes 60 of the 96 MiB ahead of the files, so that once it is unlinked the shrink finds
    // their clusters in the tail and has to move them.
    ASSERT_EQ(fattest::PutFile(*vol, "/filler", Pattern(60 << 20, 1)), 0u);
    for (int i = 0; i < 20; ++i) {
      std::string path = "/folder/file " + std::to_string(i) + ".bin";
      // Sizes run from 1 byte (i = 0) to 95001 (i = 19), all odd, so each file ends inside a
      // sector.
      files[path] = Pattern(5000 * i + 1, i);
      ASSERT_EQ(fattest::PutFile(*vol, path, files[path]), 0u);
    }
    ASSERT_EQ(vol->Unlink("/filler"), 0u);
    ASSERT_EQ(vol->GetMinSize(&min), 0u);
    EXPECT_EQ(min % 4096, 0u);
    ASSERT_EQ(vol->Resize(min, nullptr, nullptr), 0u);
  }
  // No Attach is needed after the cut: fsck.fat and mtools open the image by its path.
  ASSERT_EQ(truncate(img.path().c_str(), off_t(min)), 0);
  EXPECT_TRUE(img.Clean());
  const fattest::MtoolsTree read = img.MReadAll();
  for (const auto& [path, data] : files)
    EXPECT_TRUE(read.Holds(path, data)) << path << "\n" << read.log;
}

TEST(FatSector4k, FormatsWithTheDeviceSectorSize) {
  FAT_NEED_TOOLS();
  Image img;
  img.setSectorSize(4096);
  ASSERT_TRUE(img.Make(300 << 20));
  FormatOptions o;
  o.label = "FOURK";
  ASSERT_EQ(fat::kFatDriver.Format(img.dev(), o), 0u);
  // Bytes per sector in the boot sector; the options set only a label, so 4096 comes from the
  // device.
  EXPECT_EQ(fattest::PeekU16(img.path(), 11), 4096);
  EXPECT_TRUE(img.Clean());
  auto vol = img.MountOk(true);
  ASSERT_EQ(fattest::PutFile(*vol, "/x.txt", "four k"), 0u);
  vol.reset();
  EXPECT_TRUE(img.Clean());
  EXPECT_EQ(img.MRead("/x.txt"), "four k");
}

}  // namespace fat_sector4k_test
