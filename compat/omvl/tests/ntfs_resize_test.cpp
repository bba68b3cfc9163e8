// SPDX-License-Identifier: GPL-2.0-or-later
// Shrinking and growing NTFS volumes: data that lies in the part to be cut
// off moves, the result passes ntfsresize's and ntfsfix's checks, every
// file reads back the same through sleuthkit and ntfscat, and refusals
// leave the volume untouched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/tests/ntfs_testutil.h"
#include "testsupport/needs.h"

namespace ntfs_resize_test {

namespace {

using namespace ntfstest;
using omvltest::TempDir;

constexpr uint64_t kMiB = 1ull << 20;

// A volume whose files sit at its end: a filler takes the front while they
// are written, and goes.
class NtfsResize : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveNtfsTools()) VX_MISSING() << "ntfs-3g tools are not installed";
    image = dir.file("vol.img");
  }

  void Build(uint64_t bytes, uint32_t clusterSize = 4096, uint32_t fillerPercent = 70,
             int manyNames = 120) {
    size = bytes;
    ASSERT_TRUE(MakeVolume(image, bytes, clusterSize, "Data"));
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    omvl::FsInfo info;
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    const uint64_t filler = info.freeClusters * info.clusterSize / 100 * fillerPercent;
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/filler", std::string(filler, 'f')));
    Add(m, "/empty", "");
    Add(m, "/tiny.txt", "resident in its record");
    Add(m, "/one-cluster", Pattern(clusterSize, 11));
    Add(m, "/odd.bin", Pattern(5 * kMiB + 333, 12));
    ASSERT_EQ(0u, m.vol->MkDir("/Many"));
    // Enough names for the folder's index to need clusters of its own.
    for (int i = 0; i < manyNames; ++i)
      Add(m, "/Many/file number " + std::to_string(i) + ".txt", Pattern(100 + i * 37, 100 + i));
    ASSERT_EQ(0u, m.vol->MkDir("/Deep"));
    ASSERT_EQ(0u, m.vol->MkDir("/Deep/Er"));
    Add(m, "/Deep/Er/nested.bin", Pattern(300000, 13));
    // Two files written in turns end up in many runs each.
    {
      std::unique_ptr<omvl::FsFile> a, b;
      ASSERT_EQ(0u, m.vol->Create("/frag-a", &a));
      ASSERT_EQ(0u, m.vol->Create("/frag-b", &b));
      std::string da, db;
      for (int i = 0; i < 64; ++i) {
        const std::string pa = Pattern(12288, 200 + i), pb = Pattern(8192, 300 + i);
        uint32_t done = 0;
        ASSERT_EQ(0u, a->Write(da.size(), pa.data(), static_cast<uint32_t>(pa.size()), &done));
        ASSERT_EQ(0u, b->Write(db.size(), pb.data(), static_cast<uint32_t>(pb.size()), &done));
        da += pa;
        db += pb;
      }
      files["/frag-a"] = da;
      files["/frag-b"] = db;
    }
    ASSERT_EQ(0u, m.vol->Unlink("/filler"));
    m.reset();
    ASSERT_TRUE(OraclesClean(image));
  }

  void Add(Mounted& m, const std::string& path, const std::string& data) {
    ASSERT_EQ(0u, WriteFile(m.vol.get(), path, data)) << path;
    files[path] = data;
  }

  // The volume as a partition of `bytes` bytes: a copy of the image cut to
  // that size, which the tools then judge.
  std::string Partition(uint64_t bytes) {
    std::string part = dir.file("part.img");
    std::filesystem::copy_file(image, part, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(part, bytes);
    return part;
  }

  // Through the driver: cheaper than a process per file.
  void ExpectFilesHere(const std::string& img, uint64_t length) {
    Mounted m;
    ASSERT_EQ(0u, Mount(img, false, &m, 0, length));
    for (const auto& [path, data] : files) {
      std::string got;
      ASSERT_EQ(0u, ReadFile(m.vol.get(), path, &got)) << path;
      ASSERT_EQ(data, got) << path;
    }
  }

  // By the outside readers: sleuthkit reads every file, ntfs-3g every kind
  // of file. In a folder of many similar small files (/Many, /Lots) it
  // reads the first, one in the middle and the last.
  void ExpectFiles(const std::string& img) {
    std::map<std::string, std::vector<std::string>> byFolder;
    for (const auto& entry : files)
      byFolder[entry.first.substr(0, entry.first.rfind('/'))].push_back(entry.first);
    std::set<std::string> viaNtfscat;
    for (const auto& [folder, paths] : byFolder) {
      if (paths.size() <= 8) {
        viaNtfscat.insert(paths.begin(), paths.end());
      } else {
        viaNtfscat.insert({paths.front(), paths[paths.size() / 2], paths.back()});
      }
    }
    EXPECT_TRUE(ReadBackByOthers(
        img, files, [&](const std::string& path) { return viaNtfscat.count(path) > 0; }));
  }

  uint32_t ResizeTo(uint64_t bytes, omvltest::TestMessage* msg = nullptr) {
    Mounted m;
    if (uint32_t rc = Mount(image, true, &m)) return rc;
    omvl::Progress progress;
    progress.msg = msg;
    return m.vol->Resize(bytes, &progress, nullptr);
  }

  uint64_t MinSize() {
    Mounted m;
    EXPECT_EQ(0u, Mount(image, false, &m));
    uint64_t bytes = 0;
    EXPECT_EQ(0u, m.vol->GetMinSize(&bytes));
    return bytes;
  }

  TempDir dir;
  std::string image;
  uint64_t size = 0;
  std::map<std::string, std::string> files;
};

TEST_F(NtfsResize, ShrinkToNearTheMinimumAndGrowBack) {
  Build(128 * kMiB);
  uint64_t theirs = 0;
  ASSERT_TRUE(ResizeInfo(image, &theirs));
  const uint64_t ours = MinSize();
  EXPECT_GE(ours, theirs);
  EXPECT_LE(ours, theirs + theirs / 10) << "ours " << ours << " theirs " << theirs;

  const uint64_t target = (ours + ours / 20) / 512 * 512;
  omvltest::TestMessage msg;
  ASSERT_EQ(0u, ResizeTo(target, &msg));
  EXPECT_GT(msg.max, 0u);  // data had to move
  const std::string part = Partition(target);
  EXPECT_TRUE(OraclesClean(part));
  ExpectFiles(part);
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, false, &m, 0, target));
    omvl::FsInfo info;
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    EXPECT_EQ((target / 512 - 1) / 8, info.totalClusters);
    omvl::CheckReport report;
    ASSERT_EQ(0u, m.vol->Check(false, &report, nullptr));
    EXPECT_EQ(0u, report.errors) << (report.lines.empty() ? "" : report.lines[0]);
  }

  ASSERT_EQ(0u, ResizeTo(size));
  EXPECT_TRUE(OraclesClean(image));
  ExpectFiles(image);
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    omvl::FsInfo info;
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    EXPECT_EQ((size / 512 - 1) / 8, info.totalClusters);
    // The space that came back can be used.
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/after-grow", Pattern(info.freeClusters * 4096 / 2, 9)));
  }
  EXPECT_TRUE(OraclesClean(image));
}

TEST_F(NtfsResize, ShrinkBelowTheMinimumLeavesTheVolumeUntouched) {
  Build(128 * kMiB);
  const uint64_t min = MinSize();
  const uint64_t before = omvltest::HashFileRange(image, 0, size);
  EXPECT_EQ(OMVL::OMVL_E_NO_SPACE, ResizeTo(min - 4096));
  EXPECT_EQ(OMVL::OMVL_E_NO_SPACE, ResizeTo(min / 2));
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, size));
  // Beyond the block is no size at all.
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, ResizeTo(size + 4096));
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, size));
}

TEST_F(NtfsResize, ResizeToTheSameSizeChangesNothing) {
  Build(64 * kMiB);
  const uint64_t before = omvltest::HashFileRange(image, 0, size);
  ASSERT_EQ(0u, ResizeTo(size));
  EXPECT_EQ(before, omvltest::HashFileRange(image, 0, size));
}

// Cluster sizes change what a cluster count means everywhere; the small
// and the large ones are where an off-by-one shows.
class NtfsResizeClusters : public NtfsResize, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(NtfsResizeClusters, ShrinkAndGrowKeepEveryFile) {
  const uint32_t cs = GetParam();
  Build(128 * kMiB, cs, 50);
  const uint64_t min = MinSize();
  const uint64_t target = (min + min / 8 + 12345) / 512 * 512;  // not a whole cluster
  ASSERT_EQ(0u, ResizeTo(target));
  const std::string part = Partition(target);
  EXPECT_TRUE(OraclesClean(part));
  ExpectFiles(part);
  ASSERT_EQ(0u, ResizeTo(size - 3 * 512));  // nor is this
  const std::string grown = Partition(size - 3 * 512);
  EXPECT_TRUE(OraclesClean(grown));
  ExpectFiles(grown);
}

INSTANTIATE_TEST_SUITE_P(Sizes, NtfsResizeClusters, ::testing::Values(512u, 4096u, 65536u));

// The $MFT itself (and its bitmap) grew into the end of the volume: the
// only free clusters were there when many files were made.
TEST_F(NtfsResize, AnMftThatGrewIntoTheEndMoves) {
  size = 64 * kMiB;
  ASSERT_TRUE(MakeVolume(image, size, 4096));
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    omvl::FsInfo info;
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    // The data zone fills up to a tail of 2 MiB; the tail file takes that,
    // a second filler takes the rest (the zone kept for the MFT).
    const uint64_t tail = 2 * kMiB;
    std::vector<uint8_t> bits;
    ASSERT_EQ(0u, m.vol->GetUsedBitmap(&bits));
    uint64_t lastUsed = 0;
    for (uint64_t c = 0; c < info.totalClusters; ++c)
      if (bits[c / 8] & (1u << (c % 8))) lastUsed = c;
    const uint64_t dataZone = (info.totalClusters - lastUsed - 1) * 4096;
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/filler1", std::string(dataZone - tail, 'a')));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/tail", std::string(tail, 't')));
    ASSERT_EQ(0u, m.vol->GetInfo(&info));
    ASSERT_EQ(0u,
              WriteFile(m.vol.get(), "/filler2", std::string((info.freeClusters - 8) * 4096, 'b')));
    ASSERT_EQ(0u, m.vol->Unlink("/tail"));
    ASSERT_EQ(0u, m.vol->MkDir("/Lots"));
    for (int i = 0; i < 400; ++i)
      Add(m, "/Lots/" + std::to_string(i), "record " + std::to_string(i));
    ASSERT_EQ(0u, m.vol->Unlink("/filler1"));
    ASSERT_EQ(0u, m.vol->Unlink("/filler2"));
  }
  ASSERT_TRUE(OraclesClean(image));
  const uint64_t min = MinSize();
  const uint64_t target = (min + min / 20) / 512 * 512;
  ASSERT_LT(target, size / 2);
  ASSERT_EQ(0u, ResizeTo(target));
  const std::string part = Partition(target);
  EXPECT_TRUE(OraclesClean(part));
  ExpectFiles(part);
}

// A file in thousands of pieces needs extent records and an attribute
// list of its own; every piece beyond the new end moves all the same.
TEST_F(NtfsResize, AFileInThousandsOfPiecesMoves) {
  size = 128 * kMiB;
  ASSERT_TRUE(MakeVolume(image, size, 4096));
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    ASSERT_EQ(0u, WriteFile(m.vol.get(), "/filler", std::string(60 * kMiB, 'f')));
    std::unique_ptr<omvl::FsFile> a, b;
    ASSERT_EQ(0u, m.vol->Create("/pieces", &a));
    ASSERT_EQ(0u, m.vol->Create("/gaps", &b));
    std::string data;
    for (int i = 0; i < 6000; ++i) {
      const std::string piece = Pattern(4096, 1000 + i);
      uint32_t done = 0;
      ASSERT_EQ(0u, a->Write(data.size(), piece.data(), 4096, &done));
      ASSERT_EQ(0u, b->Write(uint64_t(i) * 4096, piece.data(), 4096, &done));
      data += piece;
    }
    files["/pieces"] = data;
    a.reset();
    b.reset();
    ASSERT_EQ(0u, m.vol->Unlink("/gaps"));
    ASSERT_EQ(0u, m.vol->Unlink("/filler"));
  }
  std::string info;
  ASSERT_EQ(0, omvltest::Run("ntfsinfo -F /pieces " + omvltest::Quote(image), &info));
  ASSERT_NE(std::string::npos, info.find("$ATTRIBUTE_LIST"))
      << "the fixture needs an attribute list";
  ASSERT_TRUE(OraclesClean(image));
  const uint64_t min = MinSize();
  const uint64_t target = (min + min / 20) / 512 * 512;
  ASSERT_EQ(0u, ResizeTo(target));
  const std::string part = Partition(target);
  EXPECT_TRUE(OraclesClean(part));
  ExpectFiles(part);
}

// Power fails after any write of a shrink: the volume left behind mounts,
// loses nothing that a file owns (at worst clusters stay marked that no
// file owns), and the same shrink repeated finishes the job.
TEST_F(NtfsResize, AnInterruptedShrinkIsSafeAndFinishedByRepeatingIt) {
  Build(64 * kMiB, 4096, 70, 30);
  const uint64_t min = MinSize();
  const uint64_t target = (min + min / 10) / 512 * 512;
  const std::string original = dir.file("original.img");
  std::filesystem::copy_file(image, original);

  // How many writes a whole shrink takes.
  uint64_t writes = 0;
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    const uint64_t before = m.block->writeCalls;
    ASSERT_EQ(0u, m.vol->Resize(target, nullptr, nullptr));
    writes = m.block->writeCalls - before;
  }
  ASSERT_GT(writes, 10u);
  std::vector<uint64_t> cuts;
  for (uint64_t i = 1; i <= 7; ++i) cuts.push_back(writes * i / 8);
  for (uint64_t back = 1; back <= 4; ++back) cuts.push_back(writes - back);  // the cut itself
  for (uint64_t cut : cuts) {
    SCOPED_TRACE("power lost after write " + std::to_string(cut) + " of " + std::to_string(writes));
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
    {
      omvltest::FaultPlan plan;
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      plan.writesAllowed = static_cast<int64_t>(cut);
      m.block->setFaults(&plan);
      EXPECT_NE(0u, m.vol->Resize(target, nullptr, nullptr));
    }
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    omvl::CheckReport report;
    ASSERT_EQ(0u, m.vol->Check(false, &report, nullptr));
    for (const std::string& line : report.lines) {
      EXPECT_EQ(std::string::npos, line.find("marked free")) << line;
      EXPECT_EQ(std::string::npos, line.find("cross-linked")) << line;
      EXPECT_EQ(std::string::npos, line.find("damaged")) << line;
    }
    // Repeating the shrink is all it takes.
    ASSERT_EQ(0u, m.vol->Resize(target, nullptr, nullptr));
    m.reset();
    const std::string part = Partition(target);
    ASSERT_TRUE(OraclesClean(part));
    if (cut == cuts.back())
      ExpectFiles(part);
    else
      ExpectFilesHere(part, target);
  }
}

// Every flush, with VX_EXHAUSTIVE set.
bool ExhaustiveFlushes() {
  const char* e = std::getenv("VX_EXHAUSTIVE");
  return e && *e && std::string(e) != "0";
}

// A flush of a shrink or of a grow fails once, the disk keeping the
// writes before it or losing those since the flush before: the resize
// reports it, and the same resize asked again leaves a volume that ntfsfix
// -n and ntfsresize's check accept, every file whole. The flushes sampled:
// the first, a spread, the last few.
TEST_F(NtfsResize, AFailedFlushIsAnErrorAndTheSameResizeFinishes) {
  Build(64 * kMiB, 4096, 70, 30);
  const uint64_t min = MinSize();
  const uint64_t small = (min + min / 10) / 512 * 512;
  const std::string original = dir.file("original.img"), shrunk = dir.file("shrunk.img");
  std::filesystem::copy_file(image, original);
  ASSERT_EQ(0u, ResizeTo(small));
  std::filesystem::copy_file(image, shrunk);
  struct Case {
    const char* name;
    const std::string* from;
    uint64_t target;
  };
  for (const Case& c : {Case{"shrink", &original, small}, Case{"grow", &shrunk, size}}) {
    SCOPED_TRACE(c.name);
    const auto restore = [&] {
      std::filesystem::copy_file(*c.from, image, std::filesystem::copy_options::overwrite_existing);
    };
    // Flushes of the resize itself, not of the unmount after it.
    const auto resize = [&](omvltest::FaultPlan* plan) {
      Mounted m;
      EXPECT_EQ(0u, Mount(image, true, &m));
      if (!m.vol) return uint32_t{OMVL::OMVL_E_NO_VOLUME};
      m.block->setFaults(plan);
      const uint32_t rc = m.vol->Resize(c.target, nullptr, nullptr);
      m.block->setFaults(nullptr);
      return rc;
    };
    restore();
    omvltest::FaultPlan counting;  // counts the flushes, fails none
    counting.flushFault = omvltest::FaultPlan::FlushFault::FailOnce;
    ASSERT_EQ(0u, resize(&counting));
    const uint64_t flushes = counting.flushes;
    ASSERT_GT(flushes, 1u);
    std::vector<uint64_t> points;
    for (uint64_t n = 1; n <= flushes; ++n)
      if (ExhaustiveFlushes() || n == 1 || n % std::max<uint64_t>(flushes / 3, 1) == 0 ||
          n + 2 >= flushes)
        points.push_back(n);
    for (const bool lose : {false, true})
      for (uint64_t n : points) {
        SCOPED_TRACE("flush " + std::to_string(n) + " of " + std::to_string(flushes) + " fails" +
                     (lose ? ", losing the writes since the flush before" : ""));
        restore();
        omvltest::FaultPlan plan;
        plan.flushFault = lose ? omvltest::FaultPlan::FlushFault::LoseWrites
                               : omvltest::FaultPlan::FlushFault::FailOnce;
        plan.failingFlush = static_cast<int64_t>(n - 1);
        EXPECT_NE(0u, resize(&plan)) << "a resize whose flush failed answered done";
        ASSERT_EQ(0u, ResizeTo(c.target)) << "the same resize again";
        const std::string part = Partition(c.target);
        ASSERT_TRUE(OraclesClean(part));
        ExpectFilesHere(part, c.target);
        if (HasFailure()) return;
      }
  }
}

}  // namespace

namespace {

using omvltest::FaultPlan;

bool EveryPoint() {
  const char* e = std::getenv("VX_EXHAUSTIVE");
  return e && *e && std::string(e) != "0";
}

// A shrink stopped at one of its writes: by a write that fails once (a
// bad sector, the disk full for a moment) or by the power going. Either
// way the volume must mount as it is. After a failed write the shrink
// gives back what it had taken before it answers, so the check finds
// nothing at all; after a cut, clusters marked that no file owns are all
// it may find (two places, a record and the bitmap, change for every move)
// besides what the mount mended, and the next shrink frees them.
// ntfsfix -n judges the volume as the stop left it, before any mount of
// ours, over the sectors its boot sector names (the partition follows a
// finished shrink only later): it must find nothing, but after a cut
// between two writes that no order makes one ($MFT's record and its copy
// in $MFTMirr, the boot sector's pointer to a moved mirror and the
// record, the boot sector and its copy), and then the very next write
// must close what it found.
struct StopCase {
  const char* name;
  FaultPlan::Fault fault;
};

class NtfsShrinkStopped : public NtfsResize, public ::testing::WithParamInterface<StopCase> {
 protected:
  // The original volume shrunk with the fault after `n` writes; the
  // shrink's answer.
  uint32_t StopAt(uint64_t n) {
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
    FaultPlan plan;
    plan.fault = GetParam().fault;
    Mounted m;
    EXPECT_EQ(0u, Mount(image, true, &m));
    if (!m.vol) return OMVL::OMVL_E_NO_VOLUME;
    plan.writesAllowed = static_cast<int64_t>(n);
    m.block->setFaults(&plan);
    return m.vol->Resize(target, nullptr, nullptr);
  }

  unsigned Findings(std::string* output) {
    return FixFindings(VolumeExtent(image, dir.file("extent.img")), output);
  }

  std::string original;
  uint64_t target = 0;
};

TEST_P(NtfsShrinkStopped, LeavesAVolumeThatMountsAndPassesTheCheck) {
  VX_NEED_TOOLS("ntfsfix");
  Build(64 * kMiB, 4096, 70, 30);
  const uint64_t min = MinSize();
  target = (min + min / 10) / 512 * 512;
  original = dir.file("original.img");
  std::filesystem::copy_file(image, original);
  uint64_t writes = 0;
  {
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    const uint64_t before = m.block->writeCalls;
    ASSERT_EQ(0u, m.vol->Resize(target, nullptr, nullptr));
    writes = m.block->writeCalls - before;
  }
  ASSERT_GT(writes, 40u);
  // A sample spread over the moves, and every write of the end, where the
  // volume's own tables (the $MFT mirror among them) move and the boot
  // sectors change.
  std::vector<uint64_t> points;
  for (uint64_t n = 0; n < writes; ++n)
    if (EveryPoint() || n % (writes / 8) == writes / 16 || n + 16 >= writes) points.push_back(n);
  const bool cut = GetParam().fault == FaultPlan::Fault::PowerLoss;
  for (uint64_t n : points) {
    SCOPED_TRACE(std::string(GetParam().name) + " at write " + std::to_string(n + 1) + " of " +
                 std::to_string(writes));
    // Some writes of the library's own (a folder's index entry of a moved
    // file) fail without an answer; the volume is judged below.
    const uint32_t rc = StopAt(n);
    if (cut) {
      EXPECT_NE(0u, rc);
    }
    std::string fix;
    const unsigned found = Findings(&fix);
    if (found) {
      EXPECT_TRUE(cut) << fix;
      EXPECT_EQ(0u, found & kOtherFinding) << fix;
      // What a cut between two such writes leaves, the next write closes.
      StopAt(n + 1);
      std::string after;
      EXPECT_EQ(0u, Findings(&after) & found) << fix << "\nand after the next write:\n" << after;
      StopAt(n);
    }
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    omvl::CheckReport report;
    ASSERT_EQ(0u, m.vol->Check(false, &report, nullptr));
    for (const std::string& line : report.lines) {
      const bool mended = line.find("(repaired)") != std::string::npos;
      const bool leak = line.find("belong to no file") != std::string::npos;
      // The boot sector's copy follows the boot sector by one write, which
      // ntfsfix's judge above holds to.
      const bool copyBehind =
          (found & kBootCopyDiffers) && line == "The boot sector copy differs from the boot sector";
      EXPECT_TRUE(mended || (cut && (leak || copyBehind))) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NtfsShrinkStopped,
    ::testing::Values(StopCase{"a write failing once", FaultPlan::Fault::FailOnce},
                      StopCase{"the power going", FaultPlan::Fault::PowerLoss}),
    [](const ::testing::TestParamInfo<StopCase>& info) {
      return info.param.fault == FaultPlan::Fault::FailOnce ? "WriteFailsOnce" : "PowerGoes";
    });

// A shrink whose flush fails: once, every write kept, or with the writes
// since the last good flush lost, as Linux drops the dirty pages of a file
// whose flush failed. The step the flush stood for may not be on the
// disk, so the shrink must not answer success; the volume must be as a cut
// at that flush leaves one (it mounts, ntfsfix -n finds at most two places
// of one fact apart, the driver's check nothing it does not mend but
// clusters no file owns), and the same shrink again must finish it to a
// volume ntfsfix -n finds clean. A sample of the flushes and the last
// ones; every flush with VX_EXHAUSTIVE.
struct FlushCase {
  const char* name;
  FaultPlan::FlushFault fault;
};

class NtfsShrinkFlushFails : public NtfsResize, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(NtfsShrinkFlushFails, TheShrinkFailsAndTheSameShrinkAgainFinishesIt) {
  VX_NEED_TOOLS("ntfsfix");
  Build(64 * kMiB, 4096, 70, 30);
  const uint64_t min = MinSize();
  const uint64_t target = (min + min / 10) / 512 * 512;
  const std::string original = dir.file("original.img");
  std::filesystem::copy_file(image, original);
  uint64_t flushes = 0;
  {
    FaultPlan count;  // counts the flushes, fails none
    count.flushFault = FaultPlan::FlushFault::FailOnce;
    Mounted m;
    ASSERT_EQ(0u, Mount(image, true, &m));
    m.block->setFaults(&count);
    ASSERT_EQ(0u, m.vol->Resize(target, nullptr, nullptr));
    flushes = count.flushes;
  }
  ASSERT_GT(flushes, 2u);
  std::vector<uint64_t> points;
  const uint64_t step = std::max<uint64_t>(flushes / 4, 1);
  for (uint64_t n = 0; n < flushes; ++n)
    if (EveryPoint() || n % step == step / 2 || n + 3 >= flushes) points.push_back(n);
  for (uint64_t n : points) {
    SCOPED_TRACE(std::string(GetParam().name) + " at flush " + std::to_string(n + 1) + " of " +
                 std::to_string(flushes));
    std::filesystem::copy_file(original, image, std::filesystem::copy_options::overwrite_existing);
    uint32_t rc = 0;
    {
      FaultPlan plan;
      plan.flushFault = GetParam().fault;
      plan.failingFlush = static_cast<int64_t>(n);
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      m.block->setFaults(&plan);
      rc = m.vol->Resize(target, nullptr, nullptr);
      ASSERT_TRUE(plan.flushFailed);
    }
    EXPECT_NE(0u, rc) << "the shrink answered success after its flush failed";
    std::string fix;
    const unsigned found = FixFindings(VolumeExtent(image, dir.file("extent.img")), &fix);
    EXPECT_EQ(0u, found & kOtherFinding) << fix;
    {
      Mounted m;
      ASSERT_EQ(0u, Mount(image, true, &m));
      omvl::CheckReport report;
      ASSERT_EQ(0u, m.vol->Check(false, &report, nullptr));
      for (const std::string& line : report.lines) {
        const bool mended = line.find("(repaired)") != std::string::npos;
        const bool leak = line.find("belong to no file") != std::string::npos;
        const bool copyBehind = (found & kBootCopyDiffers) &&
                                line == "The boot sector copy differs from the boot sector";
        EXPECT_TRUE(mended || leak || copyBehind) << line;
      }
      EXPECT_EQ(0u, m.vol->Resize(target, nullptr, nullptr));
    }
    std::string after;
    EXPECT_EQ(0u, FixFindings(VolumeExtent(image, dir.file("extent.img")), &after)) << after;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FlushFaults, NtfsShrinkFlushFails,
    ::testing::Values(FlushCase{"a flush failing once", FaultPlan::FlushFault::FailOnce},
                      FlushCase{"a flush failing, the writes since the last one lost",
                                FaultPlan::FlushFault::LoseWrites}),
    [](const ::testing::TestParamInfo<FlushCase>& info) {
      return info.param.fault == FaultPlan::FlushFault::FailOnce ? "FlushFailsOnce"
                                                                 : "FlushLosesWrites";
    });

}  // namespace

}  // namespace ntfs_resize_test
