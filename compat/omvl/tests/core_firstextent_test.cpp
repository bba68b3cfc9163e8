// SPDX-License-Identifier: GPL-2.0-or-later
// Control 51 (first extent of an open file) with control 13 gives the byte
// offset of the file's first cluster inside the volume, and the open
// file's information record gives the same place in sectors: the bytes
// there are the file's, as the outside tool put them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace core_firstextent_test {

using namespace omvltest;

namespace {

// A volume made and filled by the outside tools: data.bin holds 64 KiB,
// small.txt a few bytes (kept inside its record on NTFS, one cluster on
// FAT), empty.txt nothing.
struct Kind {
  const char* name;
  const char* tools[2];
  const char* make;  // %I the image
  const char* put;   // %I the image, %S the host file, %N its name on the volume
  bool smallHasClusters;
};

std::string Fill(std::string text, const std::string& image, const std::string& host,
                 const std::string& name) {
  for (const auto& [key, value] :
       {std::pair<std::string, std::string>{"%I", Quote(image)}, {"%S", Quote(host)}, {"%N", name}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 2, value);
  return text;
}

class CoreFirstExtent : public ::testing::TestWithParam<Kind> {};

TEST_P(CoreFirstExtent, TheFileOffsetAndSectorHoldItsFirstBytes) {
  const Kind& k = GetParam();
  for (const char* tool : k.tools)
    if (!HaveTool(tool)) VX_MISSING() << "needs " << tool;
  TempDir dir;
  const std::string img = dir.file("vol.img");
  ASSERT_TRUE(MakeSparseFile(img, 40 << 20));
  ASSERT_EQ(omvltest::Run(Fill(k.make, img, "", "") + " >/dev/null 2>&1"), 0);
  const struct {
    const char* name;
    uint64_t bytes;
  } files[] = {{"data.bin", 64 << 10}, {"small.txt", 5}, {"empty.txt", 0}};
  for (const auto& f : files) {
    const std::string host = dir.file(f.name);
    ASSERT_TRUE(MakeSparseFile(host, 0));
    if (f.bytes) {
      ASSERT_TRUE(FillPattern(host, 0, f.bytes, 51));
    }
    std::string said;
    ASSERT_EQ(omvltest::Run(Fill(k.put, img, host, f.name) + " 2>&1", &said), 0) << said;
  }

  FileBlock block(img);
  OMVL::COMVL volume(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(volume.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0x10, nullptr), 0u);
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const bool placed = f.bytes > 0 && (f.bytes > 5 || k.smallHasClusters);
    void* handle = nullptr;
    ASSERT_EQ(volume.Open(&handle, OMVL::STR_TYPE_8BIT, (std::string("/") + f.name).c_str(), 0),
              0u);
    OMVL::CFsObject* internal = static_cast<OMVL::FileHandleRecord*>(handle)->file;

    uint8_t request[24] = {};
    std::memcpy(request, &internal, sizeof internal);
    uint8_t answer[16] = {};
    uint32_t returned = 0;
    const uint32_t rc = volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, request, sizeof request,
                                           answer, sizeof answer, &returned);
    OMVL::FileInfo info{};
    ASSERT_EQ(internal->GetInfo(&info), 0u);
    if (!placed) {
      EXPECT_EQ(rc, OMVL::OMVL_E_NOT_FOUND);
      EXPECT_EQ(static_cast<uint64_t>(info.firstSector), 0u) << "nothing to load";
      volume.Close(handle);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ASSERT_EQ(returned, 16u);
    uint64_t offset = 0;
    ASSERT_EQ(volume.FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, answer + 12, 4, &offset,
                                 sizeof offset, &returned),
              0u);
    const uint64_t check = f.bytes < 4096 ? f.bytes : 4096;
    std::vector<uint8_t> onDisk, expected;
    ASSERT_TRUE(ReadFileRange(img, offset, check, &onDisk));
    ASSERT_TRUE(ReadFileRange(dir.file(f.name), 0, check, &expected));
    EXPECT_EQ(onDisk, expected);
    EXPECT_EQ(info.firstSector * 512, offset);
    volume.Close(handle);
  }

  // A pointer that is no open file of this volume is refused, not followed.
  uint8_t stranger[24] = {};
  void* bogus = &stranger;
  std::memcpy(stranger, &bogus, sizeof bogus);
  uint8_t answer[16] = {};
  uint32_t returned = 0;
  EXPECT_EQ(volume.FsIoControl(OMVL::FSCTL_FIRST_EXTENT, stranger, sizeof stranger, answer,
                               sizeof answer, &returned),
            OMVL::OMVL_E_BAD_HANDLE);
  volume.Dtor();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CoreFirstExtent,
    ::testing::Values(
        Kind{"ntfs", {"mkntfs", "ntfscp"}, "mkntfs -F -Q -c 4096 %I", "ntfscp -f %I %S %N", false},
        Kind{"fat32",
             {"mkfs.fat", "mcopy"},
             "mkfs.fat -F 32 -s 1 %I",
             "MTOOLS_SKIP_CHECK=1 mcopy -i %I %S ::/%N",
             true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace core_firstextent_test
