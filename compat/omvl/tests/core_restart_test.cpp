// SPDX-License-Identifier: GPL-2.0-or-later
// Moves cut off between any two writes (the disk's or the restart saver's;
// in CI a sample of them, every one under the label exhaustive) and
// finished after a simulated restart: the volume must arrive whole,
// as if nothing had happened, and nothing outside the move may change.
// The disk may also lose any write made since its last flush, as a real
// one may at a power loss: the record must never count data that was not
// flushed, nor let a write land on old data it still needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/core_movetest.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace core_restart_test {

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
  uint64_t stride;      // every how many writes a cut is tried
  bool readsAhead;      // the block tells its host file: reads run on their own thread
  uint64_t maxRecords;  // most record writes an uncut move may take (0: not checked)
};

const RestartCase kCases[] = {
    {"Fat16BackwardUsedClusters", "fat16", 8 * MiB, -2048, MiB, false, 1, true, 0},
    {"Fat16ForwardRaw", "fat16", 8 * MiB, 3072, MiB, true, 1, true, 0},
    {"Fat16ForwardUsedClusters", "fat16", 8 * MiB, 3072, MiB, false, 1, true, 0},
    {"Fat16ForwardRawReadInline", "fat16", 8 * MiB, 3072, MiB, true, 1, false, 0},
    {"Fat16SmallShiftStaged", "fat16", 8 * MiB, 128, MiB + 8192, false, 2, true, 0},
    {"Fat16SmallShiftBackwardStaged", "fat16", 8 * MiB, -128, MiB + 8192, false, 2, true, 0},
    {"Fat12TinyShiftOneSectorOfRestartData", "fat12", 2 * MiB, -8, 512, false, 53, true, 0},
    {"NtfsBackward", "ntfs", 16 * MiB, -3 * 2048, MiB, false, 1, true, 0},
    // Shifts longer than a chunk: several chunks go under one record, and
    // the record is brought up to date only before a chunk lands on old
    // data written since (begin, that one, copied, done).
    {"Fat16ForwardFarRaw", "fat16", 36 * MiB, 20 * 2048, MiB, true, 1, true, 4},
    {"NtfsBackwardFarUsedClusters", "ntfs", 36 * MiB, -20 * 2048, MiB, false, 1, true, 4},
    {"Fat16BackwardFarRawReadInline", "fat16", 36 * MiB, -20 * 2048, MiB, true, 2, false, 4},
    // Beyond the volume: one record for the whole copy.
    {"Fat16ForwardBeyondVolumeRaw", "fat16", 34 * MiB, 36 * 2048, MiB, true, 2, true, 3},
};

// What a disk that lost power kept of the writes it had not flushed: all,
// none, or every other one (writes reach a disk in any order).
size_t LoseUnflushed(FaultPlan* plan, uint64_t cut) {
  switch (cut % 3) {
    case 0:
      return plan->LoseUnflushed([](size_t) { return false; });
    case 1:
      return plan->LoseUnflushed([](size_t) { return true; });
    default:
      return plan->LoseUnflushed([](size_t i) { return i % 2 == 1; });
  }
}

bool Exhaustive() {
  const char* e = std::getenv("VX_EXHAUSTIVE");
  return e && *e && std::string(e) != "0";
}

// Where to cut a move of `writes` writes. With VX_EXHAUSTIVE=1 (the ctest
// label exhaustive) every `stride`-th write and the last. Otherwise, once
// that would be more than kSampleAbove cuts, a sample that keeps what
// matters: the first writes, each record write with the writes either side
// of it (a record not yet written, torn, or just landed), the last writes,
// and an even spread between them. The spread's step is no multiple of 3
// or 5 so that every way of losing unflushed writes and of cutting the
// restart is still met.
constexpr size_t kSampleAbove = 24;

std::vector<uint64_t> CutPoints(uint64_t writes, uint64_t stride,
                                const std::vector<uint64_t>& recordWrites) {
  std::set<uint64_t> cuts;
  for (uint64_t cut = 0; cut < writes; cut += stride) cuts.insert(cut);
  cuts.insert(writes - 1);
  if (Exhaustive() || cuts.size() <= kSampleAbove) return {cuts.begin(), cuts.end()};
  cuts.clear();
  for (uint64_t cut = 0; cut < std::min<uint64_t>(writes, 6); ++cut) cuts.insert(cut);
  for (uint64_t at : recordWrites)
    for (uint64_t cut = at > 0 ? at - 1 : 0; cut <= at + 1 && cut < writes; ++cut) cuts.insert(cut);
  for (uint64_t back = 1; back <= std::min<uint64_t>(writes, 3); ++back) cuts.insert(writes - back);
  uint64_t step = std::max<uint64_t>(stride, writes / 8);
  while (step % 3 == 0 || step % 5 == 0) ++step;
  for (uint64_t cut = 0; cut < writes; cut += step) cuts.insert(cut);
  return {cuts.begin(), cuts.end()};
}

class CoreRestart : public ::testing::TestWithParam<RestartCase> {};

TEST_P(CoreRestart, CutAtAnyWriteResumesToTheSameVolume) {
  const RestartCase& c = GetParam();
  bool ntfs = std::string(c.fs) == "ntfs";
  if (ntfs ? !HaveTool("mkntfs") || !HaveTool("ntfsfix")
           : !HaveTool("mkfs.fat") || !HaveTool("mcopy"))
    VX_MISSING() << "needs the tools of " << c.fs;
  MoveDisk d;
  const int64_t shift = c.shiftSectors * 512;
  const uint64_t room = std::max<uint64_t>(32 * MiB, static_cast<uint64_t>(std::abs(shift)));
  const uint64_t start = room;
  ASSERT_EQ(d.Build(c.fs, c.volume, start, start + c.volume + room), "");
  const uint64_t lo = std::min<int64_t>(start, start + shift);
  const uint64_t hi = std::max<int64_t>(start + c.volume, start + c.volume + shift);
  std::vector<uint8_t> pristine;
  ASSERT_TRUE(ReadFileRange(d.disk, lo, hi - lo, &pristine));
  const uint64_t outside = d.HashOutside(lo, hi);
  auto restore = [&] {
    ASSERT_TRUE(WriteChangedRange(d.disk, lo, pristine.data(), pristine.size()));
  };
  auto move = [&](FaultPlan* plan, MemSaver* saver) {
    FileBlock block(d.disk, start, c.volume);
    block.setBounded(false);
    block.setTellsHostFile(c.readsAhead);
    block.setFaults(plan);
    saver->setFaults(plan);
    return OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), c.shiftSectors, c.raw, nullptr, saver,
                            nullptr);
  };
  auto resume = [&](FaultPlan* plan, MemSaver* saver) {
    FileBlock block(d.disk, start, c.volume);
    block.setBounded(false);
    block.setTellsHostFile(c.readsAhead);
    block.setFaults(plan);
    saver->setFaults(plan);
    return OMVL::ITE_RestartMoveFs(&block, Mm(), Strings(), Time(), nullptr, saver, nullptr);
  };

  // How many writes a whole move takes. As in the engine, the saver runs
  // before the move begins and after it ends.
  FaultPlan count;
  count.keepUnflushed = true;
  MemSaver first(c.saverBytes);
  first.Start();
  ASSERT_EQ(move(&count, &first), 0u);
  const uint64_t writes = count.writes;
  count.unflushed.clear();
  ASSERT_GT(writes, 3u);
  EXPECT_EQ(d.Verify(d.Extract(shift), shift), "");
  if (c.maxRecords) {
    EXPECT_LE(first.writeCalls, c.maxRecords);
  }

  ASSERT_FALSE(first.writeAt.empty());
  const std::vector<uint64_t> cuts = CutPoints(writes, c.stride, first.writeAt);
  int resumed = 0;
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(writes) + " writes");
    restore();
    MemSaver saver(c.saverBytes);
    saver.Start();
    FaultPlan plan;
    plan.writesAllowed = static_cast<int64_t>(cut);
    plan.keepUnflushed = true;
    ASSERT_NE(move(&plan, &saver), 0u);
    LoseUnflushed(&plan, cut);

    saver.SimulateReboot();
    FaultPlan again;
    // Every third restart is itself cut off once, losing what it had not
    // flushed.
    if (cut % 3 == 1) {
      again.writesAllowed = static_cast<int64_t>(1 + cut % 5);
      again.keepUnflushed = true;
      resume(&again, &saver);
      again.LoseUnflushed([](size_t) { return true; });
      saver.SimulateReboot();
      again.Reset();
      again.keepUnflushed = false;
    }
    uint32_t rc = resume(&again, &saver);
    if (rc == OMVL::OMVL_E_NOT_FOUND || rc == OMVL::OMVL_E_BAD_STATE) {
      // Cut before the move's record was written (no record), or while it
      // was written the first time: nothing has moved.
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
                         [](const ::testing::TestParamInfo<RestartCase>& i) {
                           return i.param.name;
                         });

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
    ASSERT_NE(
        OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 2048 * 2, 1, nullptr, &saver, nullptr),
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
    ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 4096, 0, nullptr, &saver, nullptr),
              0u);
  }
  // Back again, cut off right after the saver reserved its data.
  FaultPlan plan;
  plan.writesAllowed = 1;
  {
    FileBlock block(d.disk, start + 2 * MiB, vol);
    block.setBounded(false);
    block.setFaults(&plan);
    saver.setFaults(&plan);
    ASSERT_NE(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), -4096, 0, nullptr, &saver, nullptr),
              0u);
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

}  // namespace core_restart_test
