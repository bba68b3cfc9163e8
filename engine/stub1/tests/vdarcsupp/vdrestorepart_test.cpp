// SPDX-License-Identifier: GPL-2.0-or-later
// Action 835 restoring one archive partition onto an existing partition of
// another disk, the partition the user chose, as a host asks it: the
// handles are the step's own, the step is planned and then applied. The
// target disk has a table of its own (MBR or GPT) with a partition before
// and one after the target. The outside tools judge the result: sfdisk
// reads the table (the neighbours, the disk's identity and the target's
// start stay as they were), cmp finds the neighbours' bytes untouched,
// fsck.fat or ntfsfix check the restored volume, mtools and ntfscat give
// back the source's files; sgdisk checks a GPT. A target smaller than the
// archived volume is refused while the step is planned: the image's hash
// does not change.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/stub1/tests/vdarcsupp/vdrestore_fixture.h"
#include "mirel/errorcodes.h"

namespace vdrestorepart_test {
namespace {

using namespace vdrestoretest;

constexpr uint64_t kBeforeStart = kPartBeforeStart, kBeforeSize = kPartBeforeSize,
                   kTargetStart = kPartTargetStart, kAfterStart = kPartAfterStart,
                   kAfterSize = kPartAfterSize;

struct Case {
  const char* name;
  bool gpt;
  uint32_t item;  // the archive partition
  uint64_t targetSize;
  bool fits;
};

class VdRestorePart : public RestoreTest {
 protected:
  static std::string DiskIdentity(const std::string& image) {
    return Shell("sfdisk -d " + ShellQuote(image) + " | grep -E '^(label|label-id):'");
  }

  // The restored volume as the outside tools read it.
  void JudgeVolume(const Archive& a, const std::string& image, uint32_t item, uint64_t sectors) {
    if (item == kMbrFatIndex) {
      EXPECT_EQ(FsckFat(image, kTargetStart, sectors), 0);
      const std::string source = FatFiles(a.mbr, kMbrFat, "source");
      const std::string restored = FatFiles(image, kTargetStart, "restored");
      for (const char* f : kFatFiles)
        EXPECT_EQ(Shell("sha256sum < " + ShellQuote(restored + "/" + f)),
                  Shell("sha256sum < " + ShellQuote(a.files + "/" + f)))
            << f;
      EXPECT_EQ(vxtest::RunCommand("diff -r " + ShellQuote(source) + " " + ShellQuote(restored)),
                0);
      return;
    }
    EXPECT_EQ(NtfsFix(image, kTargetStart, sectors), 0);
    const std::string ntfs = Extract(image, kTargetStart, sectors, "restored.ntfs");
    for (const char* f : kNtfsFiles)
      EXPECT_EQ(Shell("ntfscat " + ShellQuote(ntfs) + " " + f + " | sha256sum"),
                Shell("sha256sum < " + ShellQuote(a.files + "/" + f)))
          << f;
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    const Archive& a = Archived();
    ASSERT_EQ(a.error, "");
    const std::string image = F(c.gpt ? "gpt.img" : "mbr.img");
    MakePartTarget(image, c.targetSize, c.gpt);
    const std::string before = CopyOf(image, "before.img");
    const auto rowsBefore = vxscan::SfdiskDump(image);
    ASSERT_EQ(rowsBefore.size(), 3u);
    const std::string identity = DiskIdentity(image);
    const std::string hash = Shell("sha256sum < " + ShellQuote(image));
    const uint64_t volume = c.item == kMbrFatIndex ? kMbrFatSize : kMbrNtfsSize;

    ASSERT_EQ(Start(image), 0u);
    uint32_t planned = 1;
    const uint32_t rc = RestorePartOnto(a.index, c.item, kTargetStart, &planned);
    stubDone();
    if (!c.fits) {
      EXPECT_EQ(planned, uint32_t{JRV_E_NO_FREE_SPACE}) << "not refused while planning";
      EXPECT_NE(rc, 0u);
      EXPECT_EQ(Shell("sha256sum < " + ShellQuote(image)), hash);
      return;
    }
    ASSERT_EQ(planned, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid* | tail -n 30");
    ASSERT_EQ(rc, 0u) << Shell("cat " + ShellQuote(work_.path()) + "/zid* | tail -n 30");

    // The table: the disk's identity and the neighbours as they were, the
    // restored partition where the chosen one began, holding the volume
    // and not reaching past the chosen one's room.
    const auto rows = vxscan::SfdiskDump(image);
    ASSERT_EQ(rows.size(), 3u) << Shell("sfdisk -d " + ShellQuote(image));
    EXPECT_EQ(DiskIdentity(image), identity);
    for (const size_t i : {size_t{0}, size_t{2}}) {
      EXPECT_EQ(rows[i].start, rowsBefore[i].start) << i;
      EXPECT_EQ(rows[i].size, rowsBefore[i].size) << i;
      EXPECT_EQ(rows[i].type, rowsBefore[i].type) << i;
    }
    EXPECT_EQ(rows[1].start, kTargetStart) << Shell("sfdisk -d " + ShellQuote(image));
    EXPECT_GE(rows[1].size, volume);
    EXPECT_LE(rows[1].start + rows[1].size, kAfterStart);
    EXPECT_TRUE(SameRange(image, before, kBeforeStart, kBeforeSize));
    EXPECT_TRUE(SameRange(image, before, kAfterStart, kAfterSize));
    if (c.gpt) {
      const std::string verify = Shell("sgdisk -v " + ShellQuote(image) + " 2>&1 || true");
      EXPECT_NE(verify.find("No problems found"), std::string::npos) << verify;
    }
    JudgeVolume(a, image, c.item, rows[1].size);
  }
};

TEST_F(VdRestorePart, FatOntoAnEqualPartitionOfAnotherMbrDisk) {
  Run({"equal", false, kMbrFatIndex, kMbrFatSize, true});
}

TEST_F(VdRestorePart, FatOntoALargerPartitionOfAnotherMbrDisk) {
  Run({"larger", false, kMbrFatIndex, kMbrFatSize + 4096, true});
}

TEST_F(VdRestorePart, NtfsOntoALargerPartitionOfAnotherMbrDisk) {
  Run({"ntfs larger", false, kMbrNtfsIndex, kMbrNtfsSize + 6144, true});
}

TEST_F(VdRestorePart, ASmallerPartitionIsRefusedBeforeAnythingIsWritten) {
  Run({"smaller", false, kMbrFatIndex, kMbrFatSize - 4096, false});
}

TEST_F(VdRestorePart, FatOntoAnEqualPartitionOfAGptDisk) {
  Run({"gpt equal", true, kMbrFatIndex, kMbrFatSize, true});
}

}  // namespace
}  // namespace vdrestorepart_test
