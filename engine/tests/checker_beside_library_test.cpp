// SPDX-License-Identifier: GPL-2.0-or-later
// libjrv as it is delivered: BIO_CheckHFS with no checker configured runs
// our own checker program from beside libjrv.so, on a disk whose whole
// image is the volume.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "compat/fsckhfs/tests/hfsvolume.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/hfs/checkhfs.h"
#include "mirel/errorcodes.h"
#include "testsupport/tempdir.h"

namespace {

// Makes an HFS+ volume in a temporary image, presents that image as the only disk and checks it
// twice: once as made, once with its volume header altered. The environment has to name the image
// before I86Init, and the disk stays registered across both checks. Each check collects its texts
// and progress in a Seen of its own, which the two callbacks reach through the void pointer.
TEST(LibjrvDelivered, BIO_CheckHFSRunsOurCheckerBesideTheLibrary) {
  struct Seen {
    std::vector<int> progress;
    std::vector<std::string> texts;
  };
  const HFSCheckProgress onProgress = [](void* c, int p) {
    static_cast<Seen*>(c)->progress.push_back(p);
  };
  const HFSCheckMessage onMessage = [](void* c, const char* t) {
    static_cast<Seen*>(c)->texts.push_back(t);
  };
  vxtest::TempDir tmp;
  const std::string image = tmp.path() + "/hfs.img";
  ASSERT_EQ(hfstest::MakeVolume(image, 16, 0, 0, "Macintosh"), "");
  unsetenv(kHfsCheckerEnv);
  setenv("VANTRYX_DISKS", image.c_str(), 1);
  ASSERT_EQ(I86Init(127, 8192), 0);
  ASSERT_EQ(DPrs_Count, 1u);
  Seen clean;
  EXPECT_EQ(BIO_CheckHFS(0x100, onProgress, onMessage, &clean), JRV_OK);
  EXPECT_EQ(clean.texts, (std::vector<std::string>{"Checking the HFS+ volume Macintosh.",
                                                   "The volume Macintosh is consistent."}));
  ASSERT_FALSE(clean.progress.empty());
  EXPECT_EQ(clean.progress.back(), 100);

  // The volume header starts at byte 1024 and holds its free block count, big-endian, at offset
  // 48, so these four bytes make the count 5.
  hfstest::WriteAt(image, 1024 + 48, {0, 0, 0, 5});
  Seen damaged;
  EXPECT_EQ(BIO_CheckHFS(0x100, onProgress, onMessage, &damaged), JRV_E_FS_ALLOCATION);
  // Opening line, problem and summary: with three texts, texts[1] cannot be the last one.
  ASSERT_GE(damaged.texts.size(), 3u);
  EXPECT_EQ(damaged.texts[1].rfind("Problem: volume header: free block count 5 should be", 0), 0u);
  EXPECT_EQ(damaged.texts.back(), "The volume Macintosh needs repair; problems found: 1.");
  I86Close();
  unsetenv("VANTRYX_DISKS");
}

}  // namespace
