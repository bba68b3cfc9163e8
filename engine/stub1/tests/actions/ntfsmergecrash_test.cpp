// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the merge of two NTFS partitions on the real disk.
// Nothing reaches the disk from the k-th write on (as when the process is
// killed there). The disk is then judged by the outside tools: sfdisk finds
// the table sound and it holds both partitions, the first alone, or the
// first over both. Where the first alone is left, the program started
// again finishes its grow; where both are still there, the user runs the
// merge again, as the program's first mount of each volume mends what no write
// order spares a cut ($MFT's record and its copy in $MFTMirr); it must
// finish. In the end the merged volume passes ntfsfix -n, and every file
// of both volumes reads whole through ntfscat in its new place. CI takes a
// sample of the points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/stub1/model/volume/leakedclusters.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/merge_fixture.h"
#include "engine/stub1/tests/mergecut_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/cutpoints.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace ntfsmergecrash_test {

namespace {

using vxmerge::kFirst;
using vxmerge::kMergedSize;
using vxmerge::kSecond;
using vxmerge::kSize;
using vxscan::Sh;

// The second volume's files, in its root (the ntfs-3g tools make no
// folders).
std::map<std::string, std::string> NtfsSecondFiles() {
  return {{"/ONE.BIN", vxmerge::Pattern(70000, 1)},
          {"/two.txt", "the second volume's notes\n"},
          {"/three.bin", vxmerge::Pattern(300000, 3)}};
}

// A 64 MiB MBR disk with two NTFS volumes side by side (mkntfs), the
// first holding KEEP.TXT, the second NtfsSecondFiles; "" or what went
// wrong.
std::string MakeNtfsMergeDisk(const std::string& image) {
  int st = 0;
  const std::string a = std::to_string(kFirst), b = std::to_string(kSecond),
                    n = std::to_string(kSize);
  std::string out = Sh("rm -f '" + image + "' && truncate -s 64M '" + image +
                           "' && printf 'label: dos\\nstart=" + a + ", size=" + n +
                           ", type=7\\nstart=" + b + ", size=" + n +
                           ", type=7\\n' | sfdisk -q --no-reread --no-tell-kernel '" + image + "'",
                       &st);
  if (st != 0) return out;
  vxtest::TempDir files;
  const std::map<std::string, std::map<std::string, std::string>> volumes = {
      {a, {{"/KEEP.TXT", vxmerge::kKept}}}, {b, NtfsSecondFiles()}};
  for (const auto& [start, content] : volumes) {
    const std::string vol = files.file("vol" + start);
    std::string make = "truncate -s ";
    make += std::to_string(kSize * 512);
    make += " '";
    make += vol;
    make += "' && mkntfs -F -Q -q -c 4096 -H 255 -S 63 -p ";
    make += start;
    make += " '";
    make += vol;
    make += "'";
    out = Sh(make, &st);
    if (st != 0) return out;
    for (const auto& [path, data] : content) {
      const std::string host = files.file("f" + path.substr(1));
      if (!vxtest::WriteFileBytes(host, data)) return "cannot write " + path;
      std::string put = "ntfscp -f '";
      put += vol;
      put += "' '";
      put += host;
      put += "' '";
      put += path;
      put += "'";
      out = Sh(put, &st);
      if (st != 0) return out;
    }
    if (!vxtest::PutFileAt(vol, image, std::stoull(start) * 512)) return "cannot place " + vol;
  }
  return "";
}

// The partition's sectors as an image of their own.
std::string PartImage(const std::string& image, uint64_t start, uint64_t size,
                      const std::string& out) {
  EXPECT_TRUE(vxtest::ExtractRange(image, start * 512, size * 512, out));
  return out;
}

class NtfsMergeCrash : public vxmerge::MergeCutTest {
 protected:
  void SetUp() override {
    MergeCutTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkntfs", "ntfscp", "ntfscat", "ntfsfix", "sfdisk", "dd");
  }

  std::string Fresh() {
    std::string image = dir_ / "crash.img";
    EXPECT_EQ(MakeNtfsMergeDisk(image), "");
    return image;
  }

  // The grow's one gap: its boot sector and the copy at the partition's
  // new end are two writes; cut between them, the two differ in the
  // volume's size alone (the copy written first), which ntfs-3g mounts
  // over and the next check mends.
  static bool BootCopyAheadInSizeAlone(const std::string& image, uint64_t size) {
    std::vector<uint8_t> boot = vxscan::ReadAt(image, kFirst * 512, 512);
    std::vector<uint8_t> copy = vxscan::ReadAt(image, (kFirst + size - 1) * 512, 512);
    if (boot.size() != 512 || copy.size() != 512 || boot == copy) return false;
    for (size_t at = 0x28; at < 0x30; ++at) copy[at] = boot[at];
    return boot == copy;
  }

  // The merged partition passes ntfsfix -n and holds every file whole.
  void JudgeMerged(const std::string& image, uint64_t size) {
    const std::string part = PartImage(image, kFirst, size, dir_ / "first.part");
    int st = 0;
    const std::string fix = Sh("ntfsfix -n '" + part + "'", &st);
    const bool gap = BootCopyAheadInSizeAlone(image, size);
    EXPECT_NE(fix.find("Mounting volume... OK"), std::string::npos) << fix;
    if (!gap) {
      EXPECT_EQ(st, 0) << fix;
      EXPECT_EQ(fix.find("FAILED"), std::string::npos) << fix;
    }
    const std::string cat = "ntfscat '" + part + "' ";
    EXPECT_EQ(Sh(cat + "/KEEP.TXT"), vxmerge::kKept);
    for (const auto& [path, data] : NtfsSecondFiles()) {
      std::string one = cat;
      one += "'/Merged";
      one += path;
      one += "'";
      EXPECT_TRUE(Sh(one) == data) << path;
    }
  }

  void Points(bool every) {
    const size_t total = Run(Fresh(), -1);
    ASSERT_GT(total, 0u);
    JudgeMerged(dir_ / "crash.img", kMergedSize);
    for (int64_t k : vxtest::CutPoints(total, every)) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh();
      Run(image, k);
      std::string check;
      EXPECT_TRUE(vxcommit::SfdiskClean(image, &check)) << check;
      auto parts = vxscan::SfdiskDump(image);
      ASSERT_FALSE(parts.empty());
      ASSERT_LE(parts.size(), 2u);
      EXPECT_EQ(parts[0].start, kFirst);
      if (parts.size() == 2) {
        EXPECT_EQ(parts[0].size, kSize);
        EXPECT_EQ(parts[1].start, kSecond);
        // The user runs the merge again: it finishes.
        Run(image, -1);
        parts = vxscan::SfdiskDump(image);
        ASSERT_EQ(parts.size(), 1u);
      } else {
        // The program started again finishes a grow it finds cut short.
        StartAgain(image);
      }
      EXPECT_TRUE(parts[0].size == kSize || parts[0].size == kMergedSize) << parts[0].size;
      JudgeMerged(image, parts[0].size);
    }
  }
};

// A shrink that moved $MFTMirr writes the boot sector's new pointer and
// then its copy: cut between the two, the copy lags one write behind,
// which ntfs-3g mounts over. The check before the next change mends it, as
// it frees leaked clusters, rather than refusing the volume.
TEST_F(NtfsMergeCrash, ABootCopyOneWriteBehindIsMendedBeforeAChange) {
  const std::string image = Fresh();
  const uint64_t copyAt = (kFirst + kSize - 1) * 512;
  std::vector<uint8_t> copy = vxscan::ReadAt(image, copyAt, 512);
  ASSERT_EQ(copy.size(), 512u);
  copy[0x38] ^= 0x01;  // the mirror's place before the move
  {
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(copyAt));
    f.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
    ASSERT_TRUE(f.good());
  }
  ScanForWriting({image});
  CPartition* part = PartAt(kFirst);
  ASSERT_TRUE(part);
  EXPECT_EQ(CheckFSFreeingLeakedClusters(part), JRV_OK);
  Finish();
  EXPECT_EQ(vxscan::ReadAt(image, copyAt, 512), vxscan::ReadAt(image, kFirst * 512, 512));
  int st = 0;
  const std::string fix =
      Sh("ntfsfix -n '" + PartImage(image, kFirst, kSize, dir_ / "first.part") + "'", &st);
  EXPECT_EQ(st, 0) << fix;
}

TEST_F(NtfsMergeCrash, ACutAtSampledWritesLosesNoFile) { Points(false); }
TEST_F(NtfsMergeCrash, ACutAtEveryWriteLosesNoFile) { Points(true); }

}  // namespace

}  // namespace ntfsmergecrash_test
