// SPDX-License-Identifier: GPL-2.0-or-later
// The split of a FAT volume (ITE_SplitFS), judged by mtools and fsck.fat:
// the file system shrinks to the first part, a new volume "SPLITVOL" is
// made in the second, and the chosen folder moves into it with its bytes.
// Cut at its writes (a sample; every write with VX_EXHAUSTIVE=1), each file
// is whole in the first volume or in the new one, and the first volume
// passes fsck.fat (after its repair at most).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/tests/fat_testutil.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/filerange.h"

namespace core_splitfs_test {

using namespace omvltest;
using fattest::Image;

namespace {

constexpr uint64_t MiB = 1 << 20;
constexpr uint64_t kWhole = 32 * MiB, kHalf = kWhole / 2 / 512;
// The folder that moves: "/Docs" and an empty string ending the list.
constexpr char kDocs[] = "/Docs\0";

std::map<std::string, std::string> Files() {
  return {{"/keep.txt", "stays in the first part\n"},
          {"/c.bin", fattest::Pattern(90000, 5)},
          {"/Docs/a.txt", "moves to the new volume\n"},
          {"/Docs/sub/b.bin", fattest::Pattern(250000, 7)}};
}

bool Moves(const std::string& path) { return path.rfind("/Docs/", 0) == 0; }

class CoreSplit : public ::testing::Test {
 protected:
  void SetUp() override { FAT_NEED_TOOLS(); }

  void Make() {
    ASSERT_TRUE(img_.Mkfs(kWhole, "-F 16 -n WHOLE"));
    auto v = img_.MountOk();
    ASSERT_TRUE(v);
    for (const char* folder : {"/Docs", "/Docs/sub"}) ASSERT_EQ(v->MkDir(folder), 0u);
    for (const auto& [path, data] : Files()) ASSERT_EQ(fattest::PutFile(*v, path, data), 0u);
    ASSERT_EQ(v->Flush(), 0u);
  }

  uint32_t Split(const void* moving, FaultPlan* faults = nullptr) {
    FileBlock b(img_.path());
    b.setFaults(faults);
    return OMVL::ITE_SplitFS(&b, Mm(), Strings(), Time(), kHalf, kHalf, kHalf, 0, nullptr, nullptr,
                             nullptr, nullptr, OMVL::STR_TYPE_8BIT, moving, nullptr);
  }

  // Every file of the second part that mtools reads.
  fattest::MtoolsTree ReadSecond() const {
    fattest::MtoolsTree moved;
    const std::string part = SecondPart();
    TempDir out;
    omvltest::Run(fattest::Mtools("mcopy") + "-s -n -i " + Quote(part) + " ::/ " +
                  Quote(out.path()));
    for (const auto& [path, data] : Files()) {
      const std::vector<uint8_t> bytes = vxtest::ReadFileBytes(out.path() + path);
      if (!bytes.empty()) moved.files[path] = std::string(bytes.begin(), bytes.end());
    }
    return moved;
  }

  // The second part as an image of its own.
  std::string SecondPart() const {
    std::string part = img_.dir().file("second.img");
    // To the end of the image, whatever its length.
    const uint64_t bytes = std::filesystem::file_size(img_.path());
    EXPECT_TRUE(vxtest::ExtractRange(img_.path(), kHalf * 512, bytes - kHalf * 512, part));
    return part;
  }

  Image img_{"whole.img"};
};

TEST_F(CoreSplit, TheChosenFolderMovesIntoANewVolumeBehindTheShrunkOne) {
  ASSERT_NO_FATAL_FAILURE(Make());
  ASSERT_EQ(Split(kDocs), 0u);
  EXPECT_EQ(fattest::PeekU16(img_.path(), 0x13) + uint64_t{fattest::PeekU32(img_.path(), 0x20)},
            kHalf);
  EXPECT_TRUE(img_.Clean());
  const std::string part = SecondPart();
  std::string text;
  EXPECT_EQ(omvltest::Run("fsck.fat -n " + Quote(part), &text), 0) << text;
  std::string label;
  omvltest::Run("blkid -o value -s LABEL " + Quote(part), &label);
  EXPECT_NE(label.find("SPLITVOL"), std::string::npos) << label;
  const fattest::MtoolsTree first = img_.MReadAll();
  const fattest::MtoolsTree moved = ReadSecond();
  for (const auto& [path, data] : Files()) {
    if (Moves(path)) {
      EXPECT_TRUE(moved.Holds(path, data)) << path;
      EXPECT_FALSE(first.files.count(path)) << path;
    } else {
      EXPECT_TRUE(first.Holds(path, data)) << path;
      EXPECT_FALSE(moved.files.count(path)) << path;
    }
  }
}

// A cut at a write of the split: every file is whole in the first volume
// or in the new one, and the first volume passes fsck.fat (after its
// repair at most: a file write cut short leaves clusters no entry owns).
TEST_F(CoreSplit, ACutAtAWriteLosesNoFile) {
  ASSERT_NO_FATAL_FAILURE(Make());
  FaultPlan count;
  ASSERT_EQ(Split(kDocs, &count), 0u);
  const uint64_t writes = count.writes;
  ASSERT_GT(writes, 10u);
  std::vector<uint64_t> points;
  const char* e = std::getenv("VX_EXHAUSTIVE");
  if (e && std::string(e) == "1") {
    for (uint64_t k = 0; k < writes; ++k) points.push_back(k);
  } else {
    points = {0, writes / 5, writes / 2, writes * 4 / 5, writes - 1};
  }
  for (uint64_t k : points) {
    SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
    ASSERT_NO_FATAL_FAILURE(Make());
    FaultPlan cut;
    cut.writesAllowed = static_cast<int64_t>(k);
    EXPECT_NE(Split(kDocs, &cut), 0u);
    if (!img_.Clean()) {
      std::string out;
      omvltest::Run("fsck.fat -a " + Quote(img_.path()), &out);
      EXPECT_TRUE(img_.Clean());
    }
    const fattest::MtoolsTree first = img_.MReadAll();
    const fattest::MtoolsTree moved = ReadSecond();
    for (const auto& [path, data] : Files())
      EXPECT_TRUE(first.Holds(path, data) || moved.Holds(path, data)) << path << "\n" << first.log;
  }
}

}  // namespace
}  // namespace core_splitfs_test
