// SPDX-License-Identifier: GPL-2.0-or-later
// The demo disk's Windows volume with a journal Windows never replayed:
// the partition's journal clearing (what a restore, a hot copy and an
// image's partition do before they use the volume) leaves a volume that
// ntfs-3g, told not to recover anything itself, mounts for writing, with
// its files as before and ntfsfix -n clean; the rest of the disk is as it
// was. Before, the clearing failed and the volume stayed unwritable.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "compat/omvl/testing/ntfsjournal.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filerange.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"

namespace ntfsjournal_test {

namespace {

using vxscan::kDemoEnd;
using vxscan::kDemoWin;
using vxscan::Sh;

constexpr uint64_t kWinSectors = kDemoEnd + 1 - kDemoWin;

class NtfsJournalClear : public vxcommit::CommitTest {
 protected:
  std::string Windows(const std::string& image) {
    std::string part = image + ".win";
    EXPECT_TRUE(vxtest::ExtractRange(image, kDemoWin * 512, kWinSectors * 512, part));
    return part;
  }

  // $LogFile's first byte on the disk, as ntfsinfo reads the volume.
  uint64_t LogFileOffset(const std::string& image, uint64_t* size) {
    const std::string part = Windows(image);
    const std::string info = Sh("ntfsinfo -m '" + part + "' 2>/dev/null");
    const size_t c = info.find("Cluster Size:");
    const std::string runs = Sh("ntfsinfo -v -i 2 '" + part + "' 2>/dev/null");
    const size_t data = runs.find("Dumping attribute $DATA");
    const size_t list = runs.find("Runlist:", data);
    const size_t real = runs.find("Data size:", data);
    if (c == std::string::npos || data == std::string::npos || list == std::string::npos ||
        real == std::string::npos)
      return 0;
    const uint64_t cluster = std::stoull(info.substr(c + 13));
    std::istringstream in(runs.substr(runs.find('\n', list) + 1));
    std::string vcn, lcn;
    in >> vcn >> lcn;
    *size = std::stoull(runs.substr(real + 10));
    return kDemoWin * 512 + std::stoull(lcn, nullptr, 16) * cluster;
  }

  // ntfs-3g with "norecover" mounts only a clean journal read-write: a
  // file is written; keep.bin's digest is what it gives.
  bool MountsForWriting(const std::string& image, std::string* said) {
    const std::string mnt = dir_ / "mnt";
    int st = 0;
    *said = Sh("mkdir -p '" + mnt + "' && ntfs-3g -o norecover '" + Windows(image) + "' '" + mnt +
                   "' 2>&1 && { touch '" + mnt + "/judge' && sha256sum '" + mnt +
                   "/keep.bin'; r=$?; umount '" + mnt + "'; exit $r; }",
               &st);
    return st == 0;
  }
};

TEST_F(NtfsJournalClear, AJournalThatNeedsReplayIsClearedAndTheVolumeWritable) {
  VX_NEED_TOOLS("ntfsinfo", "ntfsfix", "ntfs-3g", "ntfscp");
  if (::access("/dev/fuse", R_OK | W_OK) != 0) VX_MISSING() << "no /dev/fuse for ntfs-3g";
  const std::string image = DemoImage();
  {
    const std::string part = Windows(image), keep = dir_ / "keep.bin";
    ASSERT_TRUE(vxtest::WriteFileBytes(keep, vxtest::PatternBytes(200000, 5)));
    int st = 0;
    const std::string out = Sh("ntfscp '" + part + "' '" + keep + "' /keep.bin 2>&1", &st);
    ASSERT_EQ(st, 0) << out;
    ASSERT_TRUE(vxtest::PutFileAt(part, image, kDemoWin * 512));
  }
  const std::string digest =
      Sh("sha256sum < '" + std::string(dir_ / "keep.bin") + "' | cut -c1-64");
  uint64_t size = 0;
  const uint64_t at = LogFileOffset(image, &size);
  ASSERT_NE(at, 0u);
  const std::vector<uint8_t> page = omvltesting::UncleanRestartPage(size);
  for (uint64_t page0 : {uint64_t(0), uint64_t(4096)})
    ASSERT_TRUE(vxtest::WriteFileBytesAt(image, at + page0, page.data(), page.size()));
  std::string said;
  ASSERT_FALSE(MountsForWriting(image, &said) && said.find("read-only") == std::string::npos)
      << "the fixture's journal needs replaying: " << said;
  const std::string head = dir_ / "head.bin";
  ASSERT_TRUE(vxtest::ExtractRange(image, 0, kDemoWin * 512, head));

  ScanForWriting({image});
  CPartition* win = PartAt(kDemoWin);
  ASSERT_TRUE(win);
  EXPECT_EQ(win->ClearNtfsJournal(), JRV_OK);
  Finish();

  EXPECT_TRUE(vxtest::RangesEqual(image, 0, head, 0, kDemoWin * 512)) << "the rest of the disk";
  int st = 0;
  const std::string fix = Sh("ntfsfix -n '" + Windows(image) + "' 2>&1", &st);
  EXPECT_EQ(st, 0) << fix;
  EXPECT_TRUE(MountsForWriting(image, &said)) << said;
  EXPECT_EQ(said.find("read-only"), std::string::npos) << said;
  EXPECT_EQ(said.substr(0, 64), digest.substr(0, 64)) << "keep.bin as it was";
}

}  // namespace

}  // namespace ntfsjournal_test
