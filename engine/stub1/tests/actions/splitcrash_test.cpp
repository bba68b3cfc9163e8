// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the split of a partition on the real disk. Nothing
// reaches the disk from the k-th write on (as when the process is killed
// there); the disk is then judged by the outside tools alone: sfdisk finds
// the table (MBR or GPT) sound and it holds the partition whole, or shrunk with the new
// partition behind it; no file system reaches past its entry; each volume
// passes fsck.fat (after its repair at most: a file write cut short leaves
// clusters no entry owns); and every file is whole in its old place or,
// for the moving folder, in the new volume (mtools). Where the table still
// holds the partition whole, the user runs the split again and it
// finishes. CI takes a sample of the points; the exhaustive variant takes
// every one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/split_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/ntfsfindings.h"

namespace splitcrash_test {

namespace {

using vxscan::Sh;
using vxsplit::kKeeps;
using vxsplit::kNewSize;
using vxsplit::kNewStart;
using vxsplit::kStart;
using vxsplit::kWhole;

class SplitCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("fsck.fat", "mcopy", "sfdisk", "dd");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(vxsplit::MakeSplitDisk(image, gpt_), "");
    return image;
  }

  // The split with writes cut after the first `left` of them (-1: none
  // cut); the writes it made.
  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    CPartition* part = PartAt(kStart);
    EXPECT_TRUE(part);
    JRV_STATUS rc = JRV_E_BAD_PARAMETER;
    CPartition* made = nullptr;
    if (part)
      rc = Disk(0)->SplitPartition(part, &made, kKeeps, 0, vxsplit::kMovingList.data(), nullptr);
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
      EXPECT_TRUE(made);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  static void Judge(const std::string& image) {
    int st = 0;
    const std::string check = Sh("sfdisk -V '" + image + "'", &st);
    EXPECT_EQ(st, 0) << check;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_FALSE(parts.empty());
    ASSERT_LE(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, kStart);
    const bool both = parts.size() == 2;
    if (both) {
      EXPECT_EQ(parts[0].size, kKeeps);
      EXPECT_EQ(parts[1].start, kNewStart);
      EXPECT_EQ(parts[1].size, kNewSize);
      EXPECT_LE(vxmerge::FatSectors(image, kNewStart), kNewSize);
    } else {
      EXPECT_EQ(parts[0].size, kWhole);
    }
    EXPECT_LE(vxmerge::FatSectors(image, kStart), parts[0].size);
    EXPECT_TRUE(vxmerge::SoundOrMended(image, kStart, vxmerge::FatSectors(image, kStart)));
    if (both) {
      EXPECT_TRUE(vxmerge::SoundOrMended(image, kNewStart, kNewSize));
    }
    const auto first = vxmerge::ReadFat(image, kStart);
    const auto second = both ? vxmerge::ReadFat(image, kNewStart) : decltype(first){};
    for (const auto& [path, data] : vxsplit::Files()) {
      const bool moves = vxsplit::Moves(path);
      EXPECT_TRUE(vxmerge::Holds(first, path, data) ||
                  (moves && vxmerge::Holds(second, path, data)))
          << path;
    }
  }

  void Points(bool every) {
    for (const bool gpt : {false, true}) {
      SCOPED_TRACE(gpt ? "GPT" : "MBR");
      gpt_ = gpt;
      ASSERT_NO_FATAL_FAILURE(PointsOfOneDisk(every));
    }
  }

  void PointsOfOneDisk(bool every) {
    const size_t total = Run(Fresh(), -1);
    ASSERT_GT(total, 0u);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      ASSERT_NO_FATAL_FAILURE(Judge(image));
      if (vxscan::SfdiskDump(image).size() != 1) continue;
      // The table still holds the partition whole: the user runs the split
      // again and it finishes.
      Run(image, -1);
      const auto parts = vxscan::SfdiskDump(image);
      ASSERT_EQ(parts.size(), 2u);
      std::string text;
      EXPECT_EQ(vxmerge::FsckFat(image, kNewStart, kNewSize, &text), 0) << text;
      const auto second = vxmerge::ReadFat(image, kNewStart);
      for (const auto& [path, data] : vxsplit::Files()) {
        if (vxsplit::Moves(path)) {
          EXPECT_TRUE(vxmerge::Holds(second, path, data)) << path;
        }
      }
    }
  }

  bool gpt_ = false;
};

TEST_F(SplitCrash, ACutAtSampledWritesLosesNoFile) { Points(false); }
TEST_F(SplitCrash, ACutAtEveryWriteLosesNoFile) { Points(true); }

// ---- NTFS ----
//
// The split of an NTFS partition, cut the same way, judged by the ntfs-3g
// tools before any mount of ours: sfdisk finds the table sound, holding
// the partition whole or the part kept with the new one behind it; the
// volume in the part kept passes ntfsfix -n over the sectors its boot
// sector names (the shrink leaves it smaller than its entry until the
// table follows), and so does a new volume that has its entry; every file
// reads whole through ntfscat where it was or, if chosen, in the new
// volume. The part kept ends below the middle of the partition, where
// mkntfs put $MFTMirr, so the mirror moves too. Where ntfsfix -n finds
// something, it must be a difference between two places that hold one
// fact, which no order of writes spares a cut, and the very next write
// must close it. Where the table still holds the partition whole, the
// user runs the split again and it finishes.

// The part kept ends on the disk's 2 MiB grid, at 12 MiB.
constexpr uint64_t kNtfsKeeps = 22528;
constexpr uint64_t kNtfsNewStart = kStart + kNtfsKeeps, kNtfsNewSize = kWhole - kNtfsKeeps;
// The files chosen by a name pattern: the ntfs-3g tools make no folders.
constexpr char kNtfsMoving[] = "*.doc\0";
const std::string kNtfsMovingList(kNtfsMoving, sizeof kNtfsMoving);

std::map<std::string, std::string> NtfsFiles() {
  return {{"/KEEP.TXT", "stays in the first part\n"},
          {"/C.BIN", vxmerge::Pattern(90000, 5)},
          {"/a.doc", "moves to the new volume\n"},
          {"/b.doc", vxmerge::Pattern(250000, 7)}};
}

bool NtfsMoves(const std::string& path) { return path.size() > 4 && path.ends_with(".doc"); }

// A 64 MiB MBR disk with one NTFS partition at kStart (mkntfs, the files
// put by ntfscp); "" or what went wrong.
std::string MakeNtfsSplitDisk(const std::string& image, const std::string& work) {
  int st = 0;
  std::string out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image +
                           "' && printf 'label: dos\\nstart=" + std::to_string(kStart) +
                           ", size=" + std::to_string(kWhole) +
                           ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
                       &st);
  if (st != 0) return out;
  const std::string vol = work + "/vol.img";
  out = Sh("rm -f '" + vol + "' && truncate -s " + std::to_string(kWhole * 512) + " '" + vol +
               "' && mkntfs -F -Q -q -c 4096 -H 255 -S 63 -L WHOLE -p " + std::to_string(kStart) +
               " '" + vol + "'",
           &st);
  if (st != 0) return out;
  for (const auto& [path, data] : NtfsFiles()) {
    const std::string host = work + "/host" + path.substr(1);
    if (!vxtest::WriteFileBytes(host, data)) return "cannot write " + path;
    std::string put = "ntfscp -f '" + vol;
    put += "' '";
    put += host;
    put += "' '";
    put += path;
    put += "'";
    out = Sh(put, &st);
    if (st != 0) return out;
  }
  out = Sh(
      "dd if='" + vol + "' of='" + image +
          "' bs=1M oflag=seek_bytes conv=notrunc status=none seek=" + std::to_string(kStart * 512),
      &st);
  return st == 0 ? "" : out;
}

using vxtest::kBootCopyDiffers;
using vxtest::kMirrorDiffers;
using vxtest::kMirrorPlaceDiffers;
using vxtest::kOtherFinding;
using vxtest::NtfsFindings;

class NtfsSplitCrash : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "sfdisk", "dd");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(MakeNtfsSplitDisk(image, dir_.path()), "");
    return image;
  }

  size_t Run(const std::string& image, int64_t left) {
    writeLog_.clear();
    ScanForWriting({image}, left);
    CPartition* part = PartAt(kStart);
    EXPECT_TRUE(part);
    JRV_STATUS rc = JRV_E_BAD_PARAMETER;
    CPartition* made = nullptr;
    if (part)
      rc = Disk(0)->SplitPartition(part, &made, kNtfsKeeps, 0, kNtfsMovingList.data(), nullptr);
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
      EXPECT_TRUE(made);
    }
    const size_t writes = writeLog_.size();
    Finish();
    return writes;
  }

  // The sectors of a partition as an image of their own; for the part
  // kept, only those its volume's boot sector names.
  std::string Volume(const std::string& image, uint64_t start, uint64_t size, const char* name) {
    const std::vector<uint8_t> boot = vxscan::ReadAt(image, start * 512, 512);
    if (boot.size() == 512 && std::memcmp(&boot[3], "NTFS    ", 8) == 0)
      size = std::min<uint64_t>(size, le::u64(&boot[0x28]) + 1);
    std::string out = dir_ / name;
    EXPECT_TRUE(vxtest::ExtractRange(image, start * 512, size * 512, out)) << out;
    return out;
  }

  // Where the boot sector of the partition's volume names $MFTMirr.
  static uint64_t MirrorCluster(const std::string& image) {
    const std::vector<uint8_t> boot = vxscan::ReadAt(image, kStart * 512, 512);
    return boot.size() == 512 ? le::u64(&boot[0x38]) : 0;
  }

  static bool Holds(const std::string& volume, const std::string& path, const std::string& data) {
    int st = 0;
    const std::string got = Sh("ntfscat '" + volume + "' '" + path + "' 2>/dev/null", &st);
    return st == 0 && got == data;
  }

  // What ntfsfix -n finds in the volumes after a cut after `k` writes: by
  // kind, both volumes together.
  unsigned FindingsAfter(int64_t k, std::string* output) {
    const std::string image = Fresh();
    Run(image, k);
    return Findings(image, output);
  }

  unsigned Findings(const std::string& image, std::string* output) {
    const auto parts = vxscan::SfdiskDump(image);
    if (parts.empty()) return kOtherFinding;
    std::string one;
    unsigned found = NtfsFindings(Volume(image, kStart, parts[0].size, "first.vol"), &one);
    *output = one;
    if (parts.size() == 2) {
      found |= NtfsFindings(Volume(image, parts[1].start, parts[1].size, "second.vol"), &one);
      *output += one;
    }
    return found;
  }

  void Judge(const std::string& image, int64_t k) {
    int st = 0;
    const std::string check = Sh("sfdisk -V '" + image + "'", &st);
    EXPECT_EQ(st, 0) << check;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_FALSE(parts.empty());
    ASSERT_LE(parts.size(), 2u);
    EXPECT_EQ(parts[0].start, kStart);
    const bool both = parts.size() == 2;
    if (both) {
      EXPECT_EQ(parts[0].size, kNtfsKeeps);
      EXPECT_EQ(parts[1].start, kNtfsNewStart);
      EXPECT_EQ(parts[1].size, kNtfsNewSize);
    } else {
      EXPECT_EQ(parts[0].size, kWhole);
    }
    std::string fix;
    const unsigned found = Findings(image, &fix);
    if (found) {
      EXPECT_EQ(found & kOtherFinding, 0u) << fix;
      std::string after;
      EXPECT_EQ(FindingsAfter(k + 1, &after) & found, 0u) << fix << "\nand after the next write:\n"
                                                          << after;
      Fresh();
      Run(image, k);
    }
    const std::string first = Volume(image, kStart, parts[0].size, "first.vol");
    const std::string second =
        both ? Volume(image, parts[1].start, parts[1].size, "second.vol") : std::string();
    // ntfs-3g reads no file of a volume whose mirror is a record behind
    // until ntfsfix has mended it, as a user would (on a copy here).
    if (found & kMirrorDiffers) {
      for (const std::string& vol : {first, second})
        if (!vol.empty()) Sh("ntfsfix -d '" + vol + "' >/dev/null 2>&1");
    }
    // Nor, before the next write, a volume whose boot sector names the
    // mirror's old place: the split run again below reads every file.
    if (found & kMirrorPlaceDiffers) return;
    for (const auto& [path, data] : NtfsFiles()) {
      EXPECT_TRUE(Holds(first, path, data) ||
                  (both && NtfsMoves(path) && Holds(second, path, data)))
          << path;
    }
  }

  void Points(bool every) {
    const std::string whole = Fresh();
    const uint64_t mirrorWas = MirrorCluster(whole);
    const size_t total = Run(whole, -1);
    ASSERT_GT(total, 0u);
    ASSERT_NE(MirrorCluster(whole), mirrorWas) << "the split must move $MFTMirr";
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      ASSERT_NO_FATAL_FAILURE(Judge(image, k));
      if (vxscan::SfdiskDump(image).size() != 1) continue;
      // The table still holds the partition whole: the user runs the split
      // again and it finishes.
      Run(image, -1);
      const auto parts = vxscan::SfdiskDump(image);
      ASSERT_EQ(parts.size(), 2u);
      std::string fix;
      EXPECT_EQ(Findings(image, &fix), 0u) << fix;
      const std::string first = Volume(image, kStart, parts[0].size, "first.vol");
      const std::string second = Volume(image, parts[1].start, parts[1].size, "second.vol");
      for (const auto& [path, data] : NtfsFiles())
        EXPECT_TRUE(Holds(NtfsMoves(path) ? second : first, path, data)) << path;
    }
  }
};

TEST_F(NtfsSplitCrash, ACutAtSampledWritesLosesNoFile) { Points(false); }
TEST_F(NtfsSplitCrash, ACutAtEveryWriteLosesNoFile) { Points(true); }

}  // namespace

}  // namespace splitcrash_test
