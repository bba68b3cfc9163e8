// SPDX-License-Identifier: GPL-2.0-or-later
// Moving volumes made by the file systems' own tools along a disk file, in
// both directions, by shifts shorter and longer than the volume; the
// tools then check what arrived.
#include <gtest/gtest.h>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/core_movetest.h"
#include "compat/omvl/tests/testutil.h"
#include "testsupport/needs.h"

namespace core_move_test {

namespace {

using namespace omvltest;
using movetest::MoveDisk;

constexpr uint64_t MiB = 1 << 20;

struct MoveCase {
  const char* name;
  const char* fs;
  uint64_t volume;
  int64_t shiftSectors;
  uint64_t saverBytes;  // 0: no restart saver
  bool raw;
};

const MoveCase kCases[] = {
    {"Fat16ForwardOverlapNoSaver", "fat16", 16 * MiB, 3 * 2048, 0, false},
    {"Fat16BackwardOverlapSaver", "fat16", 16 * MiB, -3 * 2048, MiB, false},
    {"Fat16ForwardBeyondVolume", "fat16", 16 * MiB, 20 * 2048, MiB, false},
    {"Fat16BackwardBeyondVolumeRaw", "fat16", 16 * MiB, -20 * 2048, MiB, true},
    {"Fat16SmallShiftStaged", "fat16", 16 * MiB, 128, MiB + 8192, false},
    {"Fat16SmallShiftBackwardNoSaver", "fat16", 16 * MiB, -128, 0, false},
    {"Fat12OneSectorBackOneSectorSaver", "fat12", 4 * MiB, -1, 512, false},
    {"Fat12OneSectorForwardNoSaver", "fat12", 4 * MiB, 1, 0, true},
    {"Fat32Forward", "fat32", 40 * MiB, 5 * 2048 + 7, MiB, false},
    {"NtfsForwardSaver", "ntfs", 32 * MiB, 2 * 2048, MiB, false},
    {"NtfsBackwardNoSaver", "ntfs", 32 * MiB, -5 * 2048, 0, false},
    {"NtfsBeyondVolumeRaw", "ntfs", 32 * MiB, 40 * 2048, MiB, true},
};

bool HaveToolsFor(const std::string& fs) {
  if (fs == "exfat") return HaveTool("mkfs.exfat") && HaveTool("fsck.exfat");
  if (fs == "ntfs") return HaveTool("mkntfs") && HaveTool("ntfsfix") && HaveTool("ntfscat");
  return HaveTool("mkfs.fat") && HaveTool("fsck.fat") && HaveTool("mcopy");
}

class CoreMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(CoreMove, VolumeArrivesWholeAndNothingElseChanges) {
  const MoveCase& c = GetParam();
  if (!HaveToolsFor(c.fs)) VX_MISSING() << "needs the tools of " << c.fs;
  MoveDisk d;
  const uint64_t start = 48 * MiB;
  ASSERT_EQ(d.Build(c.fs, c.volume, start, start + c.volume + 48 * MiB), "");
  const int64_t shift = c.shiftSectors * 512;
  const uint64_t lo = std::min<int64_t>(start, start + shift);
  const uint64_t hi = std::max<int64_t>(start + c.volume, start + c.volume + shift);
  const uint64_t outside = d.HashOutside(lo, hi);

  FileBlock block(d.disk, start, c.volume);
  block.setBounded(false);
  MemSaver saver(c.saverBytes);
  TestMessage msg;
  uint32_t rc = OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), c.shiftSectors, c.raw ? 2 : 0,
                                 &msg, c.saverBytes ? &saver : nullptr, nullptr);
  ASSERT_EQ(rc, 0u);

  std::string moved = d.Extract(shift);
  EXPECT_EQ(d.Verify(moved, shift), "");
  EXPECT_EQ(d.HashOutside(lo, hi), outside) << "bytes outside source and target changed";
  if (c.raw || c.saverBytes == MiB + 8192) {
    // Every sector went across.
    EXPECT_TRUE(d.SameAsBuilt(moved));
  } else if (std::string(c.fs) != "ntfs") {
    // Free clusters stay where they are: far less than the volume moves.
    EXPECT_LT(block.bytesWritten, c.volume / 2);
  }
  // Progress: one main bar, filled.
  EXPECT_EQ(msg.progressCalls, 1u);
  EXPECT_EQ(msg.pos, msg.max);
  if (c.saverBytes) {
    EXPECT_EQ(saver.running, 0) << "the saver we started must be stopped";
    EXPECT_EQ(saver.dataSize, 0u) << "restart data must be released";
  }
}

INSTANTIATE_TEST_SUITE_P(Shifts, CoreMove, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MoveCase>& i) { return i.param.name; });

// The bulk of a move goes in transfers that start on 4 KiB boundaries of a
// disk where the volume and the shift lie on them, in both directions,
// though the volume's size is no multiple of 4 KiB (as a Windows partition
// running to the disk's last sector): the chunk grid starts at the
// volume's start, not at its end.
TEST(CoreMoveGrid, LargeWritesStartOnFourKiBBoundariesBothWays) {
  if (!HaveToolsFor("ntfs")) VX_MISSING() << "needs the tools of ntfs";
  for (const int64_t shiftSectors : {int64_t{6 * 2048}, int64_t{-6 * 2048}}) {
    SCOPED_TRACE(shiftSectors);
    MoveDisk d;
    const uint64_t start = 16 * MiB, volume = 64 * MiB + 3 * 512;
    ASSERT_EQ(d.Build("ntfs", volume, start, start + volume + 16 * MiB), "");
    FileBlock block(d.disk, start, volume);
    block.setBounded(false);
    MemSaver saver(MiB);
    TestMessage msg;
    ASSERT_EQ(
        OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), shiftSectors, 0, &msg, &saver, nullptr),
        0u);
    uint64_t large = 0;
    for (const auto& [at, bytes] : block.writes) {
      if (bytes < 64 * 1024) continue;
      ++large;
      EXPECT_EQ(at % 4096, 0u) << "a write of " << bytes << " bytes at " << at;
    }
    EXPECT_GT(large, 0u);
    EXPECT_EQ(d.Verify(d.Extract(shiftSectors * 512), shiftSectors * 512), "");
  }
}

// A volume whose files lie with small holes between them (every other
// file deleted) moves writing no more than its used bytes and a hundredth:
// the holes a read takes along are not written. mtools says what is free,
// fsck.fat and mtools judge what arrived, in both directions.
TEST(CoreMoveHoles, WritesTheUsedBytesNotTheHolesBetweenThem) {
  if (!HaveToolsFor("fat16") || !HaveTool("mdel") || !HaveTool("mdir"))
    VX_MISSING() << "needs dosfstools and mtools";
  for (const int64_t shiftSectors : {int64_t{-4 * 2048}, int64_t{40 * 2048}}) {
    SCOPED_TRACE(shiftSectors);
    MoveDisk d;
    const uint64_t start = 8 * MiB, volume = 32 * MiB;
    ASSERT_EQ(d.Build("fat16", volume, start, start + volume + 48 * MiB), "");
    const std::string at = Quote(d.disk + "@@" + std::to_string(start));
    std::string out;
    for (int i = 0; i < 60; ++i) {
      const std::string name = "F" + std::to_string(i) + ".BIN";
      const std::string local = d.dir.file(name);
      ASSERT_TRUE(MakeSparseFile(local, 0));
      std::vector<uint8_t> data(48 << 10, static_cast<uint8_t>(i * 7 + 1));
      ASSERT_TRUE(WriteFileRange(local, 0, data.data(), data.size()));
      std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -i " + at;
      copy += " " + Quote(local) + " ::/" + name;
      ASSERT_EQ(omvltest::Run(copy, &out), 0) << out;
      if (i % 2) d.files.emplace_back(name, local);
    }
    for (int i = 0; i < 60; i += 2)
      ASSERT_EQ(
          omvltest::Run("MTOOLS_SKIP_CHECK=1 mdel -i " + at + " ::/F" + std::to_string(i) + ".BIN",
                        &out),
          0)
          << out;
    ASSERT_EQ(omvltest::Run("MTOOLS_SKIP_CHECK=1 mdir -i " + at + " ::/", &out), 0) << out;
    const size_t freeAt = out.rfind(" bytes free");
    ASSERT_NE(freeAt, std::string::npos) << out;
    std::string digits;
    for (size_t i = out.rfind('\n', freeAt) + 1; i < freeAt; ++i)
      if (out[i] >= '0' && out[i] <= '9') digits += out[i];
    const uint64_t used = volume - std::stoull(digits);

    FileBlock block(d.disk, start, volume);
    block.setBounded(false);
    MemSaver saver(MiB);
    ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), shiftSectors, 0, nullptr, &saver,
                               nullptr),
              0u);
    EXPECT_LE(block.bytesWritten, used + used / 100) << "of " << used << " bytes in use";
    EXPECT_EQ(d.Verify(d.Extract(shiftSectors * 512), shiftSectors * 512), "");
  }
}

// After every move the volume records its absolute start on the disk,
// sector 0 included, whatever the field held before: a move to the disk's
// start and one away from it again. A block that does not tell its place
// leaves the library only the recorded value to go by.
struct PositionCase {
  const char* name;
  const char* fs;
  uint64_t volume;
  bool blockTellsStart;
};

const PositionCase kPositionCases[] = {
    {"Fat16", "fat16", 16 * MiB, true},
    {"Fat32BothBootSectors", "fat32", 40 * MiB, true},
    {"NtfsBothBootSectors", "ntfs", 32 * MiB, true},
    // Made in a file, it records 0 while it lies 2 MiB into the disk.
    {"ExfatStaleZeroWithChecksums", "exfat", 16 * MiB, true},
    {"Fat16BlockDoesNotTell", "fat16", 16 * MiB, false},
    {"NtfsBlockDoesNotTell", "ntfs", 32 * MiB, false},
};

class CorePosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(CorePosition, EveryMoveRecordsTheAbsoluteStartZeroIncluded) {
  const PositionCase& c = GetParam();
  if (!HaveToolsFor(c.fs)) VX_MISSING() << "needs the tools of " << c.fs;
  MoveDisk d;
  const uint64_t start = 2 * MiB;
  ASSERT_EQ(d.Build(c.fs, c.volume, start, 4 * MiB + c.volume + 2 * MiB), "");
  uint64_t at = start;
  // To the disk's first sector, away from it, and back by part of that.
  for (int64_t shiftSectors : {-int64_t(2 * 2048), int64_t(4 * 2048), -int64_t(2048 + 8)}) {
    FileBlock block(d.disk, at, c.volume);
    block.setBounded(false);
    block.setTellsDiskStart(c.blockTellsStart);
    MemSaver saver;
    ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), shiftSectors, 0, nullptr, &saver,
                               nullptr),
              0u);
    at = static_cast<uint64_t>(static_cast<int64_t>(at) + shiftSectors * 512);
    const int64_t fromBuilt = static_cast<int64_t>(at) - static_cast<int64_t>(start);
    EXPECT_EQ(d.Verify(d.Extract(fromBuilt), fromBuilt), "") << "at sector " << at / 512;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CorePosition, ::testing::ValuesIn(kPositionCases),
                         [](const ::testing::TestParamInfo<PositionCase>& i) {
                           return i.param.name;
                         });

// A move cut off with a break before it has overwritten any of the
// volume's old place leaves the volume there, whole.
TEST(CoreMoveBreak, BreakBeforeTheSourceIsTouchedStopsAndKeepsTheVolume) {
  if (!HaveToolsFor("fat16")) VX_MISSING() << "needs dosfstools and mtools";
  MoveDisk d;
  const uint64_t start = 8 * MiB, vol = 16 * MiB;
  ASSERT_EQ(d.Build("fat16", vol, start, start + vol + 24 * MiB), "");
  for (int64_t shift : {int64_t(-2048) * 2, int64_t(2048) * 20}) {
    FileBlock block(d.disk, start, vol);
    block.setBounded(false);
    MemSaver saver;
    TestMessage msg;
    msg.breakAfter = 0;
    EXPECT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), shift, 0, &msg, &saver, nullptr),
              OMVL::OMVL_E_BROKEN_BY_USER);
    EXPECT_EQ(d.Verify(d.Extract(0), 0), "");
    EXPECT_TRUE(d.SameAsBuilt(d.Extract(0)));
    EXPECT_EQ(saver.running, 0);
  }
  // Beyond the volume, breaks are honoured at any chunk.
  MoveDisk big;
  ASSERT_EQ(big.Build("fat32", 40 * MiB, start, start + 88 * MiB), "");
  FileBlock block(big.disk, start, 40 * MiB);
  block.setBounded(false);
  MemSaver saver;
  TestMessage msg;
  msg.breakAfter = 1;
  EXPECT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 2048 * 45, 1, &msg, &saver, nullptr),
            OMVL::OMVL_E_BROKEN_BY_USER);
  EXPECT_TRUE(big.SameAsBuilt(big.Extract(0)));
  EXPECT_GT(block.writeCalls, 0u);
}

// Once part of the old place is overwritten, stopping would leave the
// volume split between two places: the move goes on and succeeds.
TEST(CoreMoveBreak, BreakAfterThePointOfNoReturnFinishesTheMove) {
  if (!HaveToolsFor("fat16")) VX_MISSING() << "needs dosfstools and mtools";
  MoveDisk d;
  const uint64_t start = 48 * MiB, vol = 16 * MiB;
  ASSERT_EQ(d.Build("fat16", vol, start, start + vol + 48 * MiB), "");
  FileBlock block(d.disk, start, vol);
  block.setBounded(false);
  MemSaver saver;
  TestMessage msg;
  msg.breakAfter = 3;  // the shift is one chunk: the third chunk overwrites the old place
  ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), -2048, 1, &msg, &saver, nullptr), 0u);
  EXPECT_GT(msg.breakChecks, 3u);
  bool told = false;
  for (auto& t : msg.texts) told = told || t.find("must finish") != std::string::npos;
  EXPECT_TRUE(told);
  std::string moved = d.Extract(-2048 * 512);
  EXPECT_EQ(d.Verify(moved, -2048 * 512), "");
  EXPECT_TRUE(d.SameAsBuilt(moved));
}

TEST(CoreMoveArgs, NothingToDoAndRefusals) {
  TempDir dir;
  std::string img = dir.file("d.img");
  ASSERT_TRUE(MakeSparseFile(img, 8 * MiB));
  ASSERT_TRUE(FillPattern(img, 0, 8 * MiB, 5));
  uint64_t before = HashFileRange(img, 0, 8 * MiB);
  FileBlock block(img, MiB, 2 * MiB);
  block.setBounded(false);
  EXPECT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 0, 0, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(block.writeCalls, 0u);
  EXPECT_EQ(OMVL::ITE_MoveFs(nullptr, Mm(), Strings(), Time(), 8, 0, nullptr, nullptr, nullptr),
            OMVL::OMVL_E_BAD_PARAMETER);
  FileBlock ro(img, MiB, 2 * MiB, 512, true);
  EXPECT_EQ(OMVL::ITE_MoveFs(&ro, Mm(), Strings(), Time(), 8, 0, nullptr, nullptr, nullptr),
            OMVL::OMVL_E_ACCESS_DENIED);
  // A target past the end of the disk fails before anything is written.
  MemSaver saver;
  EXPECT_NE(
      OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 12 * 2048, 0, nullptr, &saver, nullptr),
      0u);
  EXPECT_EQ(HashFileRange(img, 0, 8 * MiB), before);
  // A restart without a move record refuses: the move had not begun.
  MemSaver empty;
  empty.Start();
  EXPECT_EQ(OMVL::ITE_RestartMoveFs(&block, Mm(), Strings(), Time(), nullptr, &empty, nullptr),
            OMVL::OMVL_E_NOT_FOUND);
  EXPECT_EQ(OMVL::ITE_RestartMoveFs(&block, Mm(), Strings(), Time(), nullptr, nullptr, nullptr),
            OMVL::OMVL_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace core_move_test
