// SPDX-License-Identifier: GPL-2.0-or-later
// Control 51 (first extent of an open file) with control 13 gives the byte
// offset of the file's first cluster inside the volume.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace core_firstextent_test {

using namespace omvltest;

namespace {

TEST(CoreFirstExtent, OffsetOfAnNtfsFileHoldsItsFirstBytes) {
  if (!HaveTool("mkntfs") || !HaveTool("ntfscp")) VX_MISSING() << "needs ntfs-3g";
  TempDir dir;
  const std::string img = dir.file("ntfs.img");
  const std::string data = dir.file("data.bin");
  ASSERT_TRUE(MakeSparseFile(img, 32 << 20));
  ASSERT_EQ(omvltest::Run("mkntfs -F -Q -c 4096 " + Quote(img) + " >/dev/null 2>&1"), 0);
  ASSERT_TRUE(MakeSparseFile(data, 0));
  ASSERT_TRUE(FillPattern(data, 0, 64 << 10, 51));
  ASSERT_EQ(
      omvltest::Run("ntfscp -f " + Quote(img) + " " + Quote(data) + " data.bin >/dev/null 2>&1"),
      0);

  FileBlock block(img);
  OMVL::COMVL volume(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(volume.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr), 0u);
  void* handle = nullptr;
  ASSERT_EQ(volume.Open(&handle, OMVL::STR_TYPE_8BIT, "/data.bin", 0), 0u);
  OMVL::CFsObject* internal = static_cast<OMVL::FileHandleRecord*>(handle)->file;

  uint8_t request[24] = {};
  std::memcpy(request, &internal, sizeof internal);
  uint8_t answer[16] = {};
  uint32_t returned = 0;
  ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, request, sizeof request, answer,
                               sizeof answer, &returned),
            0u);
  ASSERT_EQ(returned, 16u);
  uint64_t offset = 0;
  ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, answer + 12, 4, &offset,
                               sizeof offset, &returned),
            0u);
  std::vector<uint8_t> onDisk, expected;
  ASSERT_TRUE(ReadFileRange(img, offset, 4096, &onDisk));
  ASSERT_TRUE(ReadFileRange(data, 0, 4096, &expected));
  EXPECT_EQ(onDisk, expected);

  // A pointer that is no open file of this volume is refused, not followed.
  uint8_t stranger[24] = {};
  void* bogus = &stranger;
  std::memcpy(stranger, &bogus, sizeof bogus);
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, stranger, sizeof stranger, answer,
                               sizeof answer, &returned),
            OMVL::OMVL_E_BAD_HANDLE);
  volume.Close(handle);
  volume.Dtor();
}

}  // namespace

}  // namespace core_firstextent_test
