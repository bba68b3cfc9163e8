// SPDX-License-Identifier: GPL-2.0-or-later
// The NTFS driver does not defragment (neither files nor the master file
// table): both requests answer "not supported", and the volume is left
// byte for byte as it was, judged by its hash and ntfsfix -n.
#include <gtest/gtest.h>

#include <string>

#include "compat/omvl/omvl.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace ntfs_defrag_test {

namespace {

constexpr uint64_t kBytes = 32ull << 20;

}  // namespace

TEST(NtfsDefrag, BothRequestsAreRefusedAndChangeNothing) {
  if (!ntfstest::HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools or sleuthkit missing";
  omvltest::TempDir dir;
  const std::string image = dir.file("ntfs.img");
  ASSERT_TRUE(ntfstest::MakeVolume(image, kBytes));
  {
    ntfstest::Mounted m;
    ASSERT_EQ(ntfstest::Mount(image, true, &m), 0u);
    ASSERT_EQ(ntfstest::WriteFile(m.vol.get(), "/data.bin", ntfstest::Pattern(300000, 7)), 0u);
  }
  const uint64_t before = omvltest::HashFileRange(image, 0, kBytes);

  omvltest::FileBlock block(image);
  OMVL::OMVL_FS_DEFRAG options{};
  options.size = sizeof options;
  uint32_t count = 7;
  omvltest::TestMessage msg;
  EXPECT_EQ(OMVL::DefragFs(0x2, omvltest::Mm(), &block, omvltest::Strings(), omvltest::Time(), &msg,
                           &options, nullptr, 0, &count, nullptr),
            OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(omvltest::HashFileRange(image, 0, kBytes), before);

  OMVL::COMVL volume(omvltest::Mm());
  uint32_t bits = 0;
  ASSERT_EQ(
      volume.Init(omvltest::Strings(), &block, 0xFFFFFFFF, omvltest::Time(), &bits, 0x10, nullptr),
      0u);
  struct {
    OMVL::IMessage* handler;
    uint32_t reserved;
  } __attribute__((packed)) request{&msg, 0};
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_DEFRAG_FILE_TABLE, &request, 4, nullptr, 0, nullptr),
            OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_DEFRAG_FILE_TABLE, &request, sizeof request, nullptr, 0,
                               nullptr),
            OMVL::OMVL_E_NOT_SUPPORTED);
  volume.Dtor();
  std::string text;
  EXPECT_TRUE(ntfstest::FixClean(image, &text)) << text;
}

}  // namespace ntfs_defrag_test
