// SPDX-License-Identifier: GPL-2.0-or-later
// Moves cut off between any two writes (the disk's or the restart saver's)
// and finished after a simulated restart: the volume must arrive whole,
// as if nothing had happened, and nothing outside the move may change.
#include <gtest/gtest.h>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/tests/core_movetest.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace {

using namespace omvltest;
using movetest::MoveDisk;

constexpr uint64_t MiB = 1 << 20;

struct RestartCase {
  const char* name;
  const char* fs;
  uint64_t volume;
  int64_t shiftSectors;
  uint64_t saverBytes;
  bool raw;
  uint64_t stride;  // every how many writes a cut is tried
};

const RestartCase kCases[] = {
    {"Fat16BackwardUsedClusters", "fat16", 8 * MiB, -2048, MiB, false, 1},
    {"Fat16ForwardRaw", "fat16", 8 * MiB, 3072, MiB, true, 1},
    {"Fat16ForwardUsedClusters", "fat16", 8 * MiB, 3072, MiB, false, 1},
    {"Fat16SmallShiftStaged", "fat16", 8 * MiB, 128, MiB + 8192, false, 2},
    {"Fat16SmallShiftBackwardStaged", "fat16", 8 * MiB, -128, MiB + 8192, false, 2},
    {"Fat12TinyShiftOneSectorOfRestartData", "fat12", 2 * MiB, -8, 512, false, 53},
    {"NtfsBackward", "ntfs", 16 * MiB, -3 * 2048, MiB, false, 1},
};

class CoreRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(CoreRestart, CutAtAnyWriteResumesToTheSameVolume) {
  const RestartCase& c = GetParam();
  bool ntfs = std::string(c.fs) == "ntfs";
  if (ntfs ? !HaveTool("mkntfs") || !HaveTool("ntfsfix") : !HaveTool("mkfs.fat") || !HaveTool("mcopy"))
    VX_MISSING() << "needs the tools of " << c.fs;
  MoveDisk d;
  const uint64_t start = 32 * MiB;
  ASSERT_EQ(d.Build(c.fs, c.volume, start, start + c.volume + 32 * MiB), "");
  const int64_t shift = c.shiftSectors * 512;
  const uint64_t lo = std::min<int64_t>(start, start + shift);
  const uint64_t hi = std::max<int64_t>(start + c.volume, start + c.volume + shift);
  std::vector<uint8_t> pristine;
  ASSERT_TRUE(ReadFileRange(d.disk, lo, hi - lo, &pristine));
  const uint64_t outside = d.HashOutside(lo, hi);
  auto restore = [&] { ASSERT_TRUE(WriteFileRange(d.disk, lo, pristine.data(), pristine.size())); };
  auto move = [&](FaultPlan* plan, MemSaver* saver) {
    FileBlock block(d.disk, start, c.volume);
    block.setBounded(false);
    block.setFaults(plan);
    saver->setFaults(plan);
    return OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), c.shiftSectors, c.raw, nullptr,
                            saver, nullptr);
  };
  auto resume = [&](FaultPlan* plan, MemSaver* saver) {
    FileBlock block(d.disk, start, c.volume);
    block.setBounded(false);
    block.setFaults(plan);
    saver->setFaults(plan);
    return OMVL::ITE_RestartMoveFs(&block, Mm(), Strings(), Time(), nullptr, saver, nullptr);
  };

  // How many writes a whole move takes. As in the engine, the saver runs
  // before the move begins and after it ends.
  FaultPlan count;
  MemSaver first(c.saverBytes);
  first.Start();
  ASSERT_EQ(move(&count, &first), 0u);
  const uint64_t writes = count.writes;
  ASSERT_GT(writes, 3u);
  EXPECT_EQ(d.Verify(d.Extract(shift), shift), "");

  std::vector<uint64_t> cuts;
  for (uint64_t cut = 0; cut < writes; cut += c.stride) cuts.push_back(cut);
  cuts.push_back(writes - 1);
  int resumed = 0;
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    restore();
    MemSaver saver(c.saverBytes);
    saver.Start();
    FaultPlan plan;
    plan.writesAllowed = static_cast<int64_t>(cut);
    ASSERT_NE(move(&plan, &saver), 0u);

    saver.SimulateReboot();
    FaultPlan again;
    // Every third restart is itself cut off once.
    if (cut % 3 == 1) {
      again.writesAllowed = static_cast<int64_t>(1 + cut % 5);
      resume(&again, &saver);
      saver.SimulateReboot();
      again.Reset();
    }
    uint32_t rc = resume(&again, &saver);
    if (rc == OMVL::OMVL_E_BAD_STATE) {
      // Cut before the move's record was written: nothing has moved.
      std::string old = d.Extract(0);
      EXPECT_TRUE(d.SameAsBuilt(old));
      EXPECT_LE(cut, 1u);
      continue;
    }
    ASSERT_EQ(rc, 0u);
    ++resumed;
    std::string moved = d.Extract(shift);
    ASSERT_EQ(d.Verify(moved, shift), "");
    if (c.raw || c.saverBytes == MiB + 8192) {
      EXPECT_TRUE(d.SameAsBuilt(moved));
    }
    EXPECT_EQ(d.HashOutside(lo, hi), outside);
    // A finished move answers a second restart with success and no writes.
    saver.SimulateReboot();
    FaultPlan none;
    none.writesAllowed = 0;
    EXPECT_EQ(resume(&none, &saver), 0u);
  }
  EXPECT_GT(resumed, 0);
}

INSTANTIATE_TEST_SUITE_P(Cuts, CoreRestart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RestartCase>& i) { return i.param.name; });

// The window given to the restart must be the one the move began with.
TEST(CoreRestartArgs, AnotherWindowIsRefused) {
  TempDir dir;
  std::string img = dir.file("d.img");
  ASSERT_TRUE(MakeSparseFile(img, 16 * MiB));
  ASSERT_TRUE(FillPattern(img, 0, 16 * MiB, 3));
  MemSaver saver;
  saver.Start();
  FaultPlan plan;
  plan.writesAllowed = 3;
  {
    FileBlock block(img, 4 * MiB, 4 * MiB);
    block.setBounded(false);
    block.setFaults(&plan);
    saver.setFaults(&plan);
    ASSERT_NE(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 2048 * 2, 1, nullptr, &saver, nullptr),
              0u);
  }
  saver.SimulateReboot();
  plan.Reset();
  FileBlock other(img, 4 * MiB, 3 * MiB);
  other.setBounded(false);
  EXPECT_EQ(OMVL::ITE_RestartMoveFs(&other, Mm(), Strings(), Time(), nullptr, &saver, nullptr),
            OMVL::OMVL_E_VOLUMES_MISMATCH);
  // A damaged record is no record.
  saver.area[20] ^= 0x40;
  FileBlock same(img, 4 * MiB, 4 * MiB);
  same.setBounded(false);
  EXPECT_EQ(OMVL::ITE_RestartMoveFs(&same, Mm(), Strings(), Time(), nullptr, &saver, nullptr),
            OMVL::OMVL_E_BAD_STATE);
}

// A finished move leaves its record in the saver's area. A later move of
// the same volume back to where it was, cut off before it wrote a record
// of its own, must not be taken for finished.
TEST(CoreRestartArgs, ARecordOfAnEarlierMoveIsNotTakenForThisOne) {
  if (!HaveTool("mkfs.fat") || !HaveTool("mcopy")) VX_MISSING() << "needs dosfstools and mtools";
  MoveDisk d;
  const uint64_t start = 16 * MiB, vol = 8 * MiB;
  ASSERT_EQ(d.Build("fat16", vol, start, start + vol + 16 * MiB), "");
  MemSaver saver;
  saver.Start();
  {
    FileBlock block(d.disk, start, vol);
    block.setBounded(false);
    ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 4096, 0, nullptr, &saver, nullptr), 0u);
  }
  // Back again, cut off right after the saver reserved its data.
  FaultPlan plan;
  plan.writesAllowed = 1;
  {
    FileBlock block(d.disk, start + 2 * MiB, vol);
    block.setBounded(false);
    block.setFaults(&plan);
    saver.setFaults(&plan);
    ASSERT_NE(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), -4096, 0, nullptr, &saver, nullptr), 0u);
  }
  saver.SimulateReboot();
  plan.Reset();
  FileBlock block(d.disk, start + 2 * MiB, vol);
  block.setBounded(false);
  EXPECT_EQ(OMVL::ITE_RestartMoveFs(&block, Mm(), Strings(), Time(), nullptr, &saver, nullptr),
            OMVL::OMVL_E_BAD_STATE);
  // The volume is still whole where the first move put it.
  EXPECT_EQ(d.Verify(d.Extract(2 * MiB), 2 * MiB), "");
}

}  // namespace
