// SPDX-License-Identifier: GPL-2.0-or-later
// A GPT made for one disk size placed on a disk of another, judged by
// sgdisk: the first blocks fitted in memory, written after the refitted
// backup, give a table sgdisk finds clean on a larger and on a smaller
// disk; the fit is the one FitGptToDisk makes on the disk itself; blocks
// that cannot be fitted are refused and left as they were read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fdisk/gptfit.h"
#include "engine/fdisk/src/gpt/gptdisk.h"
#include "gpt_test_support.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"

namespace {

using namespace fdisktest;

constexpr uint64_t kMib = 1ull << 20;
constexpr uint32_t kFirstBlocks = 34;  // the MBR, the primary header and its array
// Made for a 64 MiB disk: two partitions ending at 44 MiB.
const std::vector<std::string> kSourceRecipe = {"-n 1:40:20479 -t 1:ef00",
                                                "-n 2:20480:90111 -t 2:0700"};

class GptFit : public ::testing::Test {
 protected:
  void SetUp() override {
    FDISK_NEED_ORACLE(HaveTool("sgdisk"), "sgdisk");
    ASSERT_TRUE(SgdiskImage(source_, 64 * kMib, kSourceRecipe));
    first_ = ReadBytes(source_, 0, kFirstBlocks * 512);
    ASSERT_EQ(first_.size(), kFirstBlocks * 512);
  }

  // An empty target image of the given size.
  std::string Target(uint64_t bytes, const std::string& name = "target.img") {
    std::string path = dir_.File(name);
    EXPECT_TRUE(MakeImage(path, bytes));
    return path;
  }
  static uint64_t HeaderField(const std::vector<uint8_t>& blocks, size_t offset) {
    return le::get<uint64_t>(blocks.data() + 512 + offset);
  }
  static std::string Partitions(const std::string& image) {
    return Shell("sgdisk -p '" + image + "' 2>/dev/null | grep '^ *[0-9]'").out;
  }

  TempDir dir_;
  std::string source_ = dir_.File("source.img");
  std::vector<uint8_t> first_;
  TestMemory mm_;
};

// The backup refitted at the target's end, then the first blocks with
// their header fitted in memory: sgdisk finds the source's entries in a
// clean table ending at the target's own end.
TEST_F(GptFit, FittedFirstBlocksAfterTheRefittedBackupGiveACleanTableOfTheTargetsSize) {
  for (const uint64_t mib : {96ull, 48ull}) {
    SCOPED_TRACE(std::to_string(mib) + " MiB target");
    const std::string target = Target(mib * kMib);
    ImageDisk from(source_), to(target);
    ASSERT_TRUE(from.ok() && to.ok());
    std::vector<uint8_t> blocks = first_;
    ASSERT_EQ(FitGptPrimaryInBlocks(blocks.data(), kFirstBlocks, 512, &to), 0u);
    const uint64_t last = mib * kMib / 512 - 1;
    EXPECT_EQ(HeaderField(blocks, 32), last);       // the alternate LBA
    EXPECT_EQ(HeaderField(blocks, 48), last - 33);  // the last usable LBA
    // Nothing but the header's block changed: the MBR and the entries
    // arrive as the source has them.
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (i < 512 || i >= 1024) {
        ASSERT_EQ(blocks[i], first_[i]) << i;
      }
    }
    // The fit writes nothing itself.
    EXPECT_TRUE(to.Writes().empty());
    ASSERT_EQ(WriteRefittedGptBackup(&from, &to, &mm_), 0u);
    ASSERT_TRUE(WriteBytes(target, 0, blocks.data(), blocks.size()));
    std::string text;
    EXPECT_TRUE(SgdiskClean(target, &text)) << text;
    EXPECT_EQ(Partitions(target), Partitions(source_));
  }
}

// FitGptToDisk mends a primary copied as it was onto a larger disk, and
// its header is the one the fit in memory gives.
TEST_F(GptFit, FitGptToDiskWritesTheHeaderTheFitInMemoryGives) {
  const std::string target = Target(96 * kMib);
  ASSERT_TRUE(WriteBytes(target, 0, first_.data(), first_.size()));
  ImageDisk to(target);
  ASSERT_TRUE(to.ok());
  std::vector<uint8_t> blocks = first_;
  ASSERT_EQ(FitGptPrimaryInBlocks(blocks.data(), kFirstBlocks, 512, &to), 0u);
  ASSERT_EQ(FitGptToDisk(&to, &mm_), 0u);
  EXPECT_EQ(ReadBytes(target, 512, 512),
            std::vector<uint8_t>(blocks.begin() + 512, blocks.begin() + 1024));
  std::string text;
  EXPECT_TRUE(SgdiskClean(target, &text)) << text;
}

// Blocks that cannot be fitted to the disk are refused as read.
TEST_F(GptFit, BlocksThatCannotBeFittedAreRefusedUnchanged) {
  struct Case {
    const char* what;
    uint64_t targetBytes;
    uint32_t targetSector;
    uint32_t blockCount;
    size_t flipAt;  // a byte of the blocks spoilt first, 0 for none
    bool refused;
  };
  const Case cases[] = {
      {"a partition past the smaller disk's usable end", 40 * kMib, 512, kFirstBlocks, 0, true},
      {"blocks that do not hold the array", 96 * kMib, 512, 20, 0, true},
      {"a header whose CRC fails", 96 * kMib, 512, kFirstBlocks, 512 + 60, true},
      {"an entry array whose CRC fails", 96 * kMib, 512, kFirstBlocks, 1024 + 40, true},
      {"a disk of other blocks", 96 * kMib, 4096, kFirstBlocks, 0, true},
      {"a table already made for the disk", 64 * kMib, 512, kFirstBlocks, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = Target(c.targetBytes);
    ImageDisk to(target, c.targetSector);
    ASSERT_TRUE(to.ok());
    std::vector<uint8_t> blocks = first_;
    if (c.flipAt) blocks[c.flipAt] ^= 0x5A;
    const std::vector<uint8_t> before = blocks;
    const uint32_t status = FitGptPrimaryInBlocks(blocks.data(), c.blockCount, 512, &to);
    EXPECT_EQ(status != 0, c.refused) << status;
    EXPECT_EQ(blocks, before);
    EXPECT_TRUE(to.Writes().empty());
  }
}

}  // namespace
