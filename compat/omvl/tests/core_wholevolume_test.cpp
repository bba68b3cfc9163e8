// SPDX-License-Identifier: GPL-2.0-or-later
// The whole-volume functions: format, check, the used-cluster bitmap, the
// size rules, the copy of a volume, tracing, and the honest refusals of
// everything the library does not do.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>

#include "compat/omvl/omvl_filetree.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_volume.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/core_movetest.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"

namespace core_wholevolume_test {

namespace {

using namespace omvltest;

constexpr uint64_t MiB = 1 << 20;

std::string Out(const std::string& command, int* status = nullptr) {
  std::string out;
  int rc = omvltest::Run(command + " 2>/dev/null", &out);
  if (status) *status = rc;
  return out;
}

bool HaveFatTools() { return HaveTool("mkfs.fat") && HaveTool("fsck.fat") && HaveTool("mcopy"); }

TEST(CoreFormat, Fat32ThroughTheTypeBitsAndUtf16Label) {
  if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
  TempDir dir;
  std::string img = dir.file("f.img");
  ASSERT_TRUE(MakeSparseFile(img, 64 * MiB));
  FileBlock block(img);
  OMVL::OptFormat opt{};
  opt.hiddenSectors = 2048;
  opt.sectorsPerTrack = 63;
  opt.heads = 255;
  opt.mediaDescriptor = 0xF8;
  TestMessage msg;
  ASSERT_EQ(OMVL::FormatFs(0x8, Mm(), Strings(), &block, Time(), &msg, true, 512, 512,
                           OMVL::STR_TYPE_UTF16, u"FRESH", &opt, nullptr),
            0u);
  std::string out;
  ASSERT_EQ(omvltest::Run("fsck.fat -n " + Quote(img), &out), 0) << out;
  std::string blk = Out("blkid -p -o export " + Quote(img));
  EXPECT_NE(blk.find("VERSION=FAT32"), std::string::npos) << blk;
  EXPECT_NE(blk.find("LABEL=FRESH"), std::string::npos) << blk;
  std::vector<uint8_t> boot;
  ASSERT_TRUE(ReadFileRange(img, 0, 512, &boot));
  EXPECT_EQ(le::u32(&boot[0x1C]), 2048u);
  EXPECT_EQ(boot[0x0D], 1u);
}

// Each kind reaches the driver that makes it, past drivers that probe
// first.
TEST(CoreFormat, HfsPlusReachesItsDriver) {
  TempDir dir;
  std::string img = dir.file("h.img");
  ASSERT_TRUE(MakeSparseFile(img, 32 * MiB));
  FileBlock block(img);
  OMVL::OptFormat opt{};
  opt.mediaDescriptor = 1;  // journaled
  ASSERT_EQ(OMVL::FormatFs(0x20, Mm(), Strings(), &block, Time(), nullptr, true, 512, 4096,
                           OMVL::STR_TYPE_UTF16, u"Mac", &opt, nullptr),
            0u);
  OMVL::COMVL vol(Mm());
  uint32_t bits = 0;
  ASSERT_EQ(vol.Init(Strings(), &block, 0xFFFFFFFF, Time(), &bits, 0, nullptr), 0u);
  EXPECT_EQ(bits, 0x20u);
  char label[16] = {};
  uint32_t cs = 0;
  ASSERT_EQ(vol.GetVolumeInfo(nullptr, nullptr, &cs, nullptr, OMVL::STR_TYPE_8BIT, label, 16), 0u);
  EXPECT_STREQ(label, "Mac");
  EXPECT_EQ(cs, 4096u);
  vol.Dtor();
  if (HaveTool("fsstat")) {
    std::string out = Out("fsstat " + Quote(img));
    EXPECT_NE(out.find("HFS+"), std::string::npos) << out;
    EXPECT_NE(out.find("Journaled"), std::string::npos) << out;
  }
}

TEST(CoreFormat, KindsWithoutAFormatterAreRefusedUntouched) {
  TempDir dir;
  std::string img = dir.file("f.img");
  ASSERT_TRUE(MakeSparseFile(img, 8 * MiB));
  ASSERT_TRUE(FillPattern(img, 0, 8 * MiB, 1));
  uint64_t before = HashFileRange(img, 0, 8 * MiB);
  FileBlock block(img);
  for (uint32_t type : {0x1000u, 0x2000u, 0x80u, 0u, 0x12345u}) {
    EXPECT_EQ(OMVL::FormatFs(type, Mm(), Strings(), &block, Time(), nullptr, true, 512, 0,
                             OMVL::STR_TYPE_8BIT, "X", nullptr, nullptr),
              OMVL::OMVL_E_NOT_SUPPORTED)
        << std::hex << type;
  }
  // A kind with type bits of its own but no formatter (ext) fails as well.
  EXPECT_NE(OMVL::FormatFs(0x40, Mm(), Strings(), &block, Time(), nullptr, true, 512, 0,
                           OMVL::STR_TYPE_8BIT, "X", nullptr, nullptr),
            0u);
  EXPECT_EQ(HashFileRange(img, 0, 8 * MiB), before);
  FileBlock ro(img, 0, 0, 512, true);
  EXPECT_EQ(OMVL::FormatFs(0x4, Mm(), Strings(), &ro, Time(), nullptr, true, 512, 0,
                           OMVL::STR_TYPE_8BIT, "X", nullptr, nullptr),
            OMVL::OMVL_E_ACCESS_DENIED);
}

// The first word of the report: 0 clean, 1 inconsistent, 2 cross-linked.
TEST(CoreCheck, ReportsWhatIsLeftAndRepairs) {
  if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
  movetest::MoveDisk d;
  ASSERT_EQ(d.Build("fat16", 16 * MiB, 0, 16 * MiB), "");
  std::string img = d.disk;
  uint32_t report[4] = {9, 9, 9, 9};
  OMVL::OptCheck opt{};
  {
    FileBlock ro(img, 0, 0, 512, true);
    ASSERT_EQ(OMVL::CheckFs(0x4, Mm(), Strings(), &ro, Time(), nullptr, &opt, "MOVED", report), 0u);
    EXPECT_EQ(report[0], 0u);
  }
  // Make the second FAT differ from the first.
  std::vector<uint8_t> boot;
  ASSERT_TRUE(ReadFileRange(img, 0, 512, &boot));
  uint64_t fat2 = (le::u16(&boot[14]) + le::u16(&boot[22])) * 512ull;
  uint8_t junk[4] = {0x34, 0x12, 0x78, 0x56};
  ASSERT_TRUE(WriteFileRange(img, fat2 + 40, junk, 4));
  TestMessage msg;
  {
    FileBlock ro(img, 0, 0, 512, true);
    ASSERT_EQ(OMVL::CheckFs(0x4, Mm(), Strings(), &ro, Time(), &msg, &opt, "MOVED", report), 0u);
    EXPECT_EQ(report[0], 1u);
    EXPECT_FALSE(msg.texts.empty());
    // Repairs need a writable block.
    opt.fixErrors = 1;
    EXPECT_EQ(OMVL::CheckFs(0x4, Mm(), Strings(), &ro, Time(), &msg, &opt, "MOVED", report),
              OMVL::OMVL_E_ACCESS_DENIED);
  }
  FileBlock rw(img);
  ASSERT_EQ(OMVL::CheckFs(0x4, Mm(), Strings(), &rw, Time(), &msg, &opt, "MOVED", report), 0u);
  EXPECT_EQ(report[0], 0u);
  std::string out;
  EXPECT_EQ(omvltest::Run("fsck.fat -n " + Quote(img), &out), 0) << out;
  // No driver checks this one.
  TempDir dir;
  std::string other = dir.file("x.img");
  ASSERT_TRUE(MakeSparseFile(other, 4 * MiB));
  FileBlock none(other);
  EXPECT_EQ(OMVL::CheckFs(0xFFFFFFFF, Mm(), Strings(), &none, Time(), nullptr, &opt, "", report),
            OMVL::OMVL_E_UNKNOWN_FS);
}

// Copying only what the bitmap marks, into zeros, must give a volume that
// checks clean and holds every file: the bitmap misses nothing.
TEST(CoreMetaBitmap, UsedUnitsCarryTheWholeVolume) {
  if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
  movetest::MoveDisk d;
  ASSERT_EQ(d.Build("fat16", 16 * MiB, 0, 16 * MiB), "");
  FileBlock block(d.disk, 0, 0, 512, true);
  uint8_t* bits = nullptr;
  uint64_t units = 0;
  uint32_t shift = 0, reserved = 7;
  ASSERT_EQ(OMVL::GetVolumeMetaBitmap(0xFFFFFFFF, Mm(), &block, nullptr, &bits, &units, &shift,
                                      &reserved),
            0u);
  ASSERT_NE(bits, nullptr);
  const uint64_t unit = 1ull << shift;
  EXPECT_EQ(units, (16 * MiB + unit - 1) / unit);
  TempDir dir;
  std::string copy = dir.file("copy.img");
  ASSERT_TRUE(MakeSparseFile(copy, 16 * MiB));
  uint64_t used = 0;
  for (uint64_t u = 0; u < units; ++u) {
    if (!((bits[u / 8] >> (u % 8)) & 1)) continue;
    ++used;
    std::vector<uint8_t> piece;
    ASSERT_TRUE(ReadFileRange(d.disk, u * unit, unit, &piece));
    ASSERT_TRUE(WriteFileRange(copy, u * unit, piece.data(), piece.size()));
  }
  Mm()->Free(bits);
  EXPECT_LT(used * unit, 8 * MiB) << "free clusters must be left out";
  EXPECT_EQ(d.Verify(copy, 0), "");
  // A volume whose allocation nobody knows has no bitmap.
  std::string blank = dir.file("blank.img");
  ASSERT_TRUE(MakeSparseFile(blank, 4 * MiB));
  FileBlock none(blank);
  EXPECT_EQ(
      OMVL::GetVolumeMetaBitmap(0xFFFFFFFF, Mm(), &none, nullptr, &bits, &units, &shift, nullptr),
      OMVL::OMVL_E_NOT_SUPPORTED);
  EXPECT_EQ(bits, nullptr);
}

// The smallest FAT16 for 10 MiB of data: formatted with that cluster
// size, it has at least that many clusters (fsck.fat counts them).
TEST(CoreSizes, FatMinimumHoldsTheDataItWasAskedFor) {
  if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
  TempDir dir;
  for (uint32_t cluster : {2048u, 4096u}) {
    uint32_t clusters = 0xA00000 / 512 / (cluster / 512);
    uint64_t sectors = 0;
    ASSERT_EQ(OMVL::GetFsMinSize(0x4, 512, cluster, clusters, 0, 1, &sectors), 0u);
    std::string img = dir.file("m" + std::to_string(cluster) + ".img");
    ASSERT_TRUE(MakeSparseFile(img, sectors * 512));
    FileBlock block(img);
    ASSERT_EQ(OMVL::FormatFs(0x4, Mm(), Strings(), &block, Time(), nullptr, true, 512, cluster,
                             OMVL::STR_TYPE_8BIT, "MIN", nullptr, nullptr),
              0u);
    std::string out = Out("fsck.fat -n -v " + Quote(img));
    vxtest::PatternGroups m;
    ASSERT_TRUE(vxtest::TextPattern("/(\\d+) clusters").Finds(out, &m)) << out;
    EXPECT_NE(Out("blkid -p -o export " + Quote(img)).find("VERSION=FAT16"), std::string::npos);
    uint64_t made = std::stoull(m[1]);
    EXPECT_GE(made, std::max<uint64_t>(clusters, 4085)) << cluster;
    EXPECT_LE(made, std::max<uint64_t>(clusters, 4085) + 64) << "not much more than asked";
  }
  uint64_t sectors = 7;
  EXPECT_EQ(OMVL::GetFsMinSize(0x4, 500, 2048, 100, 0, 1, &sectors), OMVL::OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(sectors, 0u);
  EXPECT_EQ(OMVL::GetFsMinSize(0x10, 512, 4096, 100, 0, 1, &sectors), OMVL::OMVL_E_NOT_SUPPORTED);
}

// The cluster-size range of a FAT32 format: mkfs.fat makes FAT32 with the
// smallest and largest size, and refuses the next size up.
TEST(CoreSizes, FatFormatParametersAgreeWithMkfs) {
  if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
  TempDir dir;
  std::string img = dir.file("p.img");
  ASSERT_TRUE(MakeSparseFile(img, 1024 * MiB));
  OMVL::t_FormatParams p{};
  ASSERT_TRUE(OMVL::GetFsFormatParameters(0x8, 2 * 1024 * 1024, 512, nullptr, nullptr, &p));
  EXPECT_LE(p.minClusterSize, p.clusterSize);
  EXPECT_LE(p.clusterSize, p.maxClusterSize);
  // mkfs.fat makes FAT32 even with too few clusters (it warns); the count
  // fsck.fat reports says whether the volume is a valid FAT32.
  auto clusters = [&](uint32_t cluster) -> uint64_t {
    int rc = 0;
    Out("mkfs.fat -F 32 -s " + std::to_string(cluster / 512) + " " + Quote(img), &rc);
    if (rc != 0) return 0;
    vxtest::PatternGroups m;
    std::string out = Out("fsck.fat -n -v " + Quote(img));
    return vxtest::TextPattern("/(\\d+) clusters").Finds(out, &m) ? std::stoull(m[1]) : 0;
  };
  EXPECT_GE(clusters(p.minClusterSize), 65525u);
  EXPECT_GE(clusters(p.maxClusterSize), 65525u);
  EXPECT_LT(clusters(p.maxClusterSize * 2), 65525u);
  // FAT16 cannot hold a gigabyte and more in 32 KiB clusters... but 1 GiB fits.
  EXPECT_TRUE(OMVL::GetFsFormatParameters(0x4, 2 * 1024 * 1024, 512, nullptr, nullptr, &p));
  EXPECT_FALSE(OMVL::GetFsFormatParameters(0x4, 8 * 1024 * 1024, 512, nullptr, nullptr, &p));
  EXPECT_FALSE(OMVL::GetFsFormatParameters(0x200, 1024 * 1024, 512, nullptr, nullptr, &p));
  EXPECT_FALSE(OMVL::GetFsFormatParameters(0x1000, 1024 * 1024, 512, nullptr, nullptr, &p));
  // HFS+: 4 KiB blocks unless a volume needs more than 2^32 of them; too
  // small a volume for its B-trees and journal cannot be formatted.
  ASSERT_TRUE(OMVL::GetFsFormatParameters(0x20, 128 * 1024, 512, nullptr, nullptr, &p));
  EXPECT_EQ(p.clusterSize, 4096u);
  EXPECT_EQ(p.minClusterSize, 512u);
  EXPECT_EQ(p.maxClusterSize, 65536u);
  ASSERT_TRUE(OMVL::GetFsFormatParameters(0x20, 5ull << 30, 4096, nullptr, nullptr, &p));
  EXPECT_EQ(p.clusterSize, 8192u);
  EXPECT_EQ(p.minClusterSize, 8192u);
  EXPECT_FALSE(OMVL::GetFsFormatParameters(0x20, 32, 512, nullptr, nullptr, &p));
}

TEST(CoreSizes, GigabytesAndHundredths) {
  struct {
    uint64_t bytes;
    uint32_t gb, hundredths;
  } cases[] = {{0, 0, 0},
               {(1ull << 30) - 1, 0, 99},
               {1ull << 30, 1, 0},
               {(5ull << 30) + (1ull << 29), 5, 50},
               {(1ull << 40) + (1ull << 30) / 4, 1024, 25}};
  for (auto& c : cases) {
    uint32_t gb = 9, h = 9;
    OMVL::FormatSizeGb(c.bytes, &gb, &h);
    EXPECT_EQ(gb, c.gb) << c.bytes;
    EXPECT_EQ(h, c.hundredths) << c.bytes;
  }
}

TEST(CoreCopy, VolumeToALargerBlock) {
  if (!HaveFatTools()) VX_MISSING() << "needs dosfstools and mtools";
  movetest::MoveDisk d;
  ASSERT_EQ(d.Build("fat16", 16 * MiB, 0, 16 * MiB), "");
  TempDir dir;
  std::string target = dir.file("t.img");
  ASSERT_TRUE(MakeSparseFile(target, 20 * MiB));
  FileBlock src(d.disk, 0, 0, 512, true);
  FileBlock dst(target);
  TestMessage msg;
  ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &dst, 0, 0x10, &msg, nullptr, 2,
                             nullptr, nullptr),
            0u);
  EXPECT_LT(dst.bytesWritten, 8 * MiB) << "only used clusters";
  EXPECT_EQ(msg.pos, msg.max);
  std::vector<uint8_t> head;
  ASSERT_TRUE(ReadFileRange(target, 0, 16 * MiB, &head));
  std::string part = dir.file("part.img");
  ASSERT_TRUE(MakeSparseFile(part, 0));
  ASSERT_TRUE(WriteFileRange(part, 0, head.data(), head.size()));
  EXPECT_EQ(d.Verify(part, 0), "");

  std::string small = dir.file("s.img");
  ASSERT_TRUE(MakeSparseFile(small, 8 * MiB));
  FileBlock tiny(small);
  EXPECT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &tiny, 0, 0, nullptr, nullptr, 2,
                             nullptr, nullptr),
            OMVL::OMVL_E_NO_SPACE);
  TestMessage stop;
  stop.breakAfter = 0;
  EXPECT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &dst, 0, 0, &stop, nullptr, 2, nullptr,
                             nullptr),
            OMVL::OMVL_E_BROKEN_BY_USER);
}

// Asked to resize, a volume copied onto a smaller block shrinks on the
// way: the copy checks clean with every file, the source is never
// written, and a block below the volume's smallest size is refused before
// anything is written.
TEST(CoreCopy, VolumeShrinksOntoASmallerBlockWhenAskedToResize) {
  if (!HaveFatTools() || !HaveTool("mkntfs") || !HaveTool("ntfsfix") || !HaveTool("ntfscat"))
    VX_MISSING() << "needs dosfstools, mtools and ntfs-3g";
  constexpr uint32_t kResize = 0x8;
  struct Case {
    const char* fs;
    uint64_t volume, target;
  } cases[] = {{"ntfs", 64 * MiB, 24 * MiB}, {"fat32", 96 * MiB, 48 * MiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fs);
    movetest::MoveDisk d;
    ASSERT_EQ(d.Build(c.fs, c.volume, 0, c.volume), "");
    const uint64_t sourceHash = omvltest::HashFileRange(d.disk, 0, c.volume);
    TempDir dir;
    const std::string target = dir.file("t.img");
    ASSERT_TRUE(MakeSparseFile(target, c.target));
    FileBlock src(d.disk, 0, 0, 512, true);
    {
      FileBlock dst(target);
      TestMessage msg;
      ASSERT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &dst, 0, kResize, &msg, nullptr, 2,
                                 nullptr, nullptr),
                0u);
    }
    EXPECT_EQ(d.Verify(target, 0), "");
    EXPECT_EQ(omvltest::HashFileRange(d.disk, 0, c.volume), sourceHash);

    const std::string tiny = dir.file("tiny.img");
    ASSERT_TRUE(MakeSparseFile(tiny, 2 * MiB));
    FileBlock small(tiny);
    EXPECT_EQ(OMVL::ITE_CopyFs(&src, Mm(), Strings(), Time(), &small, 0, kResize, nullptr, nullptr,
                               2, nullptr, nullptr),
              OMVL::OMVL_E_NO_SPACE);
    EXPECT_EQ(small.bytesWritten, 0u);
  }
}

std::vector<std::string> g_lines;
void Collect(void*, int, const char* format, va_list args) {
  char buf[512];
  vsnprintf(buf, sizeof buf, format, args);
  g_lines.push_back(buf);
}

TEST(CoreTrace, LinesGoToTheInstalledFunctionOnly) {
  TempDir dir;
  std::string img = dir.file("t.img");
  ASSERT_TRUE(MakeSparseFile(img, 4 * MiB));
  FileBlock block(img, MiB, MiB);
  block.setBounded(false);
  g_lines.clear();
  OMVL::InitOmvlTrace(Collect, 0);
  ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), 8, 0, nullptr, nullptr, nullptr), 0u);
  OMVL::InitOmvlTrace(nullptr, 0);
  ASSERT_FALSE(g_lines.empty());
  EXPECT_NE(g_lines[0].find("move"), std::string::npos) << g_lines[0];
  size_t seen = g_lines.size();
  ASSERT_EQ(OMVL::ITE_MoveFs(&block, Mm(), Strings(), Time(), -8, 0, nullptr, nullptr, nullptr),
            0u);
  EXPECT_EQ(g_lines.size(), seen);
}

// Everything the library does not do says so, changes nothing, and
// clears what it would have answered.
TEST(CoreUnsupported, EveryOtherOperationRefusesHonestly) {
  using namespace OMVL;
  TempDir dir;
  std::string img = dir.file("u.img");
  ASSERT_TRUE(MakeSparseFile(img, 4 * MiB));
  ASSERT_TRUE(FillPattern(img, 0, 4 * MiB, 8));
  uint64_t before = HashFileRange(img, 0, 4 * MiB);
  FileBlock b(img);
  auto* mm = Mm();
  auto* st = Strings();
  auto* tm = Time();
  uint32_t count = 5;
  // A defragmentation needs its options, and a file system to work on.
  EXPECT_EQ(DefragFs(0x4, mm, &b, st, tm, nullptr, nullptr, nullptr, 0, &count, nullptr),
            OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(count, 0u);
  OMVL_FS_DEFRAG defrag{};
  defrag.size = sizeof defrag;
  count = 5;
  EXPECT_EQ(DefragFs(0x4, mm, &b, st, tm, nullptr, &defrag, nullptr, 0, &count, nullptr),
            OMVL_E_UNKNOWN_FS);
  EXPECT_EQ(count, 0u);
  // The file copies exist: one onto its own block, into no mounted file
  // system, or out of none, is refused.
  EXPECT_EQ(ITE_CopyFiles(&b, mm, st, tm, &b, nullptr, 0, nullptr, nullptr, 2, nullptr, nullptr,
                          nullptr, nullptr),
            OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ITE_CopyFilesFs(&b, mm, st, tm, nullptr, nullptr, 0, nullptr, nullptr, 2, nullptr,
                            nullptr, nullptr, nullptr),
            OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ITE_CopyFilesFromFs(nullptr, mm, st, tm, &b, nullptr, 0, nullptr, nullptr, 2, nullptr,
                                nullptr, nullptr, nullptr),
            OMVL_E_BAD_PARAMETER);
  // The split exists; a block without a file system is refused as such.
  EXPECT_EQ(ITE_SplitFS(&b, mm, st, tm, 1, 1, 1, 0, nullptr, nullptr, nullptr, nullptr, 2, nullptr,
                        nullptr),
            OMVL_E_UNKNOWN_FS);
  // The merge exists; one volume named twice is refused before anything.
  EXPECT_EQ(ITE_MergeFS(&b, mm, st, tm, &b, 1, 2, 0, nullptr, nullptr, nullptr, nullptr, 2, nullptr,
                        nullptr),
            OMVL_E_BAD_PARAMETER);
  // The conversion exists; a block without a file system is refused as such.
  EXPECT_EQ(ITE_ConvertFS(&b, mm, st, tm, 0x8, 4096, 0, nullptr, nullptr, 0, nullptr, nullptr,
                          nullptr, nullptr, 2, nullptr),
            OMVL_E_UNKNOWN_FS);
  // The syncs and the sector difference exist: one volume as its own
  // target, a second target that is another block, or no source is
  // refused before anything.
  FileBlock other(img);
  EXPECT_EQ(ITE_FileSync(&b, mm, st, tm, &b, nullptr, &b, nullptr, nullptr, nullptr, 2, nullptr,
                         nullptr, nullptr, nullptr, nullptr, 0),
            OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ITE_FileSync(&other, mm, st, tm, &b, nullptr, &other, nullptr, nullptr, nullptr, 2,
                         nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ITE_FileSyncFromFs(nullptr, mm, st, tm, &b, nullptr, &b, nullptr, nullptr, nullptr, 2,
                               nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(ITE_SectorDiffFs(&b, mm, st, tm, &b, nullptr, &b, nullptr, nullptr, nullptr, 2, nullptr,
                             nullptr, 0),
            OMVL_E_BAD_PARAMETER);
  // A block without a file system is no volume to sync.
  EXPECT_EQ(ITE_FileSync(&other, mm, st, tm, &b, nullptr, nullptr, nullptr, nullptr, nullptr, 2,
                         nullptr, nullptr, nullptr, nullptr, nullptr, 0),
            OMVL_E_UNKNOWN_FS);
  // A block without a file system has no journal to clear.
  EXPECT_EQ(ITE_ClearJournal(&b, mm, st, tm), OMVL_E_UNKNOWN_FS);
  EXPECT_EQ(ITE_ClearJournal(nullptr, mm, st, tm), OMVL_E_BAD_PARAMETER);
  // The estimates exist; with no file system on the block there is
  // nothing to measure.
  uint64_t s1 = 5, s2 = 5;
  EXPECT_NE(ITE_EstimateMinSize(&b, mm, st, tm, 0x8, 0, 0, 2, nullptr, nullptr, nullptr, &s1), 0u);
  EXPECT_EQ(s1, 0u);
  s1 = 5;
  EXPECT_EQ(ITE_EstimateExcludes(&b, mm, st, tm, 2, nullptr, nullptr, 0, nullptr, &s1),
            OMVL_E_UNKNOWN_FS);
  EXPECT_EQ(s1, 0u);
  s1 = 5;
  EXPECT_EQ(ITE_EstimateSplitSize(&b, mm, st, tm, nullptr, nullptr, 2, nullptr, nullptr, &s1, &s2),
            OMVL_E_UNKNOWN_FS);
  EXPECT_EQ(s1 + s2, 0u);
  // The file tree exists; over a block without a file system it is
  // refused as such.
  IFileTree* tree = ITE_GetFileTree(mm, st, tm);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->Open(&b, 0, FILETREE_OPEN_PROTECTED, 0), OMVL_E_UNKNOWN_FS);
  EXPECT_EQ(tree->Build(0, 2, nullptr, 0, 0), OMVL_E_NO_VOLUME);
  tree->Release();
  ITE_FreeProtectedRWBlock(mm, nullptr);
  // The restore area exists: a block that holds none has no area to
  // read, a block not handed out is not destroyed, and without a mounted
  // volume there is nothing to prepare or finish.
  ARCH_HDR* hdr = reinterpret_cast<ARCH_HDR*>(&count);
  EXPECT_EQ(QueryRestore(&b, mm, 0, &hdr), OMVL_E_NOT_FOUND);
  EXPECT_EQ(hdr, nullptr);
  CRWBlock* fb = &b;
  EXPECT_EQ(CreateArcRwBlock(&b, mm, 0, 0, nullptr, &fb), OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(DestroyArcRwBlock(&b), OMVL_E_BAD_PARAMETER);
  uint64_t off = 5;
  EXPECT_EQ(PrepareRestore(nullptr, nullptr, nullptr, 0, nullptr, 0, &off), OMVL_E_NO_VOLUME);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(ApplyRestore(nullptr, nullptr, 0), OMVL_E_NO_VOLUME);
  EXPECT_EQ(HashFileRange(img, 0, 4 * MiB), before);
}

}  // namespace

}  // namespace core_wholevolume_test
