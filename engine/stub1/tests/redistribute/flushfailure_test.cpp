// SPDX-License-Identifier: GPL-2.0-or-later
// Redistributions whose flush N fails, on the filled demo disk (1 GiB) as
// the fixture lays it out and as a Mac lays it out (EFI at sector 40,
// Windows up to the last usable sector). The disk layer fails the flush
// once, the drive keeping the writes since the flush before, or losing
// them (their old bytes put back, as the system drops pages whose
// writeback failed and answers the next flush with 0).
//
// - the walk answers an error with a text, never success;
// - the next start (the user answering "finish": the scan) and the same
//   redistribution asked again (another start) end in the asked layout with every file,
//   judged by the outside readers only: the table sgdisk prints, sgdisk -v
//   and the fixture's verifier (the hybrid MBR against the GPT, every
//   manifest file read back, ntfsfix -n, ntfsresize --info, the NTFS boot
//   sector's hidden sectors, the HFS+ checker).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/disks/disktesthooks.h"
#include "engine/api/restartquestion.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/redistribute/redistributionwalk.h"
#include "engine/stub1/restart/restartwork.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/demo_fixture.h"
#include "mirel/mirel.h"
#include "prim/byteorder.h"
#include "testsupport/fixturedisk.h"

namespace flushfailure_test {

namespace {

using vxdemo::Extent;
using vxscan::ReadAt;
using vxscan::Sh;
namespace hooks = compat::disks::testhooks;

constexpr uint64_t kMiB = 2048;  // sectors
constexpr int kMacNumber = 2, kWinNumber = 3;

struct FlushCase {
  const char* name;
  const char* options;  // the fixture's layout
  int64_t changeMiB;    // of the Mac partition's size
};

const FlushCase kCases[] = {
    {"DemoShrink", "--apple-boot 0", -256},
    {"MacLayoutShrink", "--mac-layout --apple-boot 0", -256},
    {"DemoGrow", "--apple-boot 0", 128},
    {"MacLayoutGrow", "--mac-layout --apple-boot 0", 128},
};

class FlushFailureDisk : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS(VX_DEMO_TOOLS);
  }
  void TearDown() override {
    hooks::ClearAll();
    CommitTest::TearDown();
  }

  // A fresh copy of the filled demo disk in the layout of options.
  void PrepareLaidOut(const std::string& options) {
    const vxtest::FixtureDisk& m = vxtest::MadeFixtureDisk(options, "1G");
    ASSERT_EQ(m.error, "");
    manifest_ = m.manifest;
    image_ = dir_ / "disk.img";
    Sh("cp --sparse=always '" + m.image + "' '" + image_ + "'");
  }

  Extent Entry(int number) { return vxdemo::EntryExtent(image_, number); }

  std::string Verify() { return vxdemo::VerifyResized(image_, "mac,windows", manifest_); }

  std::string SgdiskV() {
    std::string text;
    return vxcommit::SgdiskClean(image_, &text) ? std::string() : text;
  }

  bool RecordStands() { return le::u32(ReadAt(image_, 440, 4).data()) == kRestartSaverTag; }

  // The Mac partition resized to size sectors by the whole walk.
  JRV_STATUS Redistribute(uint64_t macFirst, uint64_t size) {
    ScanForWriting({image_});
    CPartition* mac = PartAt(macFirst);
    EXPECT_NE(mac, nullptr);
    const JRV_STATUS rc =
        mac ? CRedistributionWalk(*Disk(0), mac).Run(size) : JRV_STATUS{JRV_E_INTERNAL};
    Finish();
    return rc;
  }

  // One start of the program over the image, the host answering the
  // restart question "continue": the restart work, and again in a model
  // read anew for as long as a pass finished something, as the engine
  // builds itself again after such a pass and runs the work once more.
  void Start() {
    const CRITANS_PROC answer = [](uint32_t code, void*) -> int32_t {
      return code == RESTART_QUESTION ? 1 : 0;
    };
    for (int pass = 0; pass < 8; ++pass) {
      Scan({image_}, false);
      const CRITANS_PROC saved = CritAns;
      CritAns = answer;
      ExternCritAns = answer;
      const int finished = Disk(0) ? CRestartWork(*man_).Run(Disk(0)) : 0;
      ExternCritAns = nullptr;
      CritAns = saved;
      Finish();
      if (!finished) return;
    }
    ADD_FAILURE() << "the restart work goes on and on";
  }

  // The partition at first resized alone to size sectors, as the resize
  // action resizes it.
  JRV_STATUS ResizeAt(uint64_t first, uint64_t size) {
    ScanForWriting({image_});
    CPartition* p = PartAt(first);
    EXPECT_NE(p, nullptr);
    const JRV_STATUS rc =
        p ? CPartitionResize(*p).Run(size, nullptr, ResizeOptionTestSurface::No,
                                     ResizeOptionChangeRegistry::Yes, ResizeOptionOpenProgress::No,
                                     ResizeOptionHotResize::OfflineOnly)
          : JRV_STATUS{JRV_E_INTERNAL};
    Finish();
    return rc;
  }

  std::string image_, manifest_;
};

class FlushFailure : public FlushFailureDisk, public ::testing::WithParamInterface<FlushCase> {
 protected:
  // A fresh copy of the filled demo disk in the case's layout.
  void Prepare() { PrepareLaidOut(GetParam().options); }

  // The flushes of the walk on a fresh disk; the asked layout in mac/win.
  uint32_t FlushesOfTheWalk(Extent* mac, Extent* win) {
    Prepare();
    if (HasFatalFailure()) return 0;
    const Extent before = Entry(kMacNumber);
    uint32_t flushes = 0;
    EXPECT_TRUE(hooks::ObserveFlushes(image_, [&] { ++flushes; }));
    EXPECT_EQ(Redistribute(before.first, Size(before)), JRV_OK);
    hooks::ClearAll();
    *mac = Entry(kMacNumber);
    *win = Entry(kWinNumber);
    return flushes;
  }

  uint64_t Size(const Extent& mac) {
    return static_cast<uint64_t>(static_cast<int64_t>(mac.last - mac.first + 1) +
                                 GetParam().changeMiB * static_cast<int64_t>(kMiB));
  }

  // Flush n (from 1) fails once, with the loss; then the next start and
  // the same redistribution again must reach the asked layout.
  void FailFlushAndFinish(uint32_t n, hooks::FlushLoss loss, const Extent& macAsked,
                          const Extent& winAsked) {
    SCOPED_TRACE("flush " + std::to_string(n) +
                 (loss == hooks::FlushLoss::None ? " fails" : " fails losing its writes"));
    hooks::ClearAll();
    Prepare();
    if (HasFatalFailure()) return;
    const Extent mac = Entry(kMacNumber);
    ASSERT_TRUE(hooks::FailFlushes(image_, n - 1, 1, loss));
    const JRV_STATUS rc = Redistribute(mac.first, Size(mac));
    hooks::ClearAll();
    EXPECT_NE(rc, JRV_OK) << "a walk whose flush failed answered success";
    EXPECT_STRNE(getErrorDescription(rc), "") << std::hex << rc;

    // The scan and the redistribution asked again, each a start of the
    // program, which first finishes what the restart record names.
    Start();
    Start();
    EXPECT_EQ(Redistribute(mac.first, Size(mac)), JRV_OK) << "the same redistribution again";
    EXPECT_FALSE(RecordStands());
    EXPECT_EQ(Entry(kMacNumber), macAsked);
    EXPECT_EQ(Entry(kWinNumber), winAsked);
    EXPECT_EQ(SgdiskV(), "");
    EXPECT_EQ(Verify(), "");
  }

  // Every flush with both losses, or a sample: the first, the last two
  // and a few spread between.
  void Run(bool every) {
    Extent macAsked, winAsked;
    const uint32_t flushes = FlushesOfTheWalk(&macAsked, &winAsked);
    if (HasFatalFailure()) return;
    ASSERT_GT(flushes, 4u);
    std::vector<uint32_t> points;
    if (every) {
      for (uint32_t n = 1; n <= flushes; ++n) points.push_back(n);
    } else {
      points = {1, flushes / 3, flushes / 2, 2 * flushes / 3, flushes - 1, flushes};
    }
    for (const auto loss : {hooks::FlushLoss::None, hooks::FlushLoss::SinceLastOne})
      for (uint32_t n : points) {
        FailFlushAndFinish(n, loss, macAsked, winAsked);
        if (HasFatalFailure()) return;
      }
  }
};

TEST_P(FlushFailure, ASampledFlushFailingIsAnErrorAndTheNextStartFinishesTheWalk) { Run(false); }

TEST_P(FlushFailure, EveryFlushFailingIsAnErrorAndTheNextStartFinishesTheWalk) { Run(true); }

INSTANTIATE_TEST_SUITE_P(Layouts, FlushFailure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FlushCase>& i) { return i.param.name; });

// A partition grown alone into the room behind it (the Mac partition's
// HFS+ volume, the Windows partition's NTFS volume), each flush of the grow
// failing in turn, once or losing the writes since the flush before. A
// grow whose header may have reached the disk was once answered as done
// while the flush after it failed, and where it was not, its entry went
// back under a volume that may have grown: the grow fails, its entry holds
// the volume at either size, and the same grow asked again leaves the
// volume at its partition's size with every file.
TEST_F(FlushFailureDisk, AGrowWhoseFlushFailsFailsAndKeepsAnEntryThatHoldsTheVolume) {
  struct Case {
    const char* name;
    int number;  // the partition grown
  };
  for (const Case& c :
       {Case{"the Mac partition", kMacNumber}, Case{"the Windows partition", kWinNumber}}) {
    SCOPED_TRACE(c.name);
    hooks::ClearAll();
    PrepareLaidOut("--apple-boot 0");
    if (HasFatalFailure()) return;
    const Extent whole = Entry(c.number);
    const uint64_t size = whole.last - whole.first + 1;
    ASSERT_EQ(ResizeAt(whole.first, size - 64 * kMiB), JRV_OK);
    const Extent shrunk = Entry(c.number);
    ASSERT_EQ(shrunk.last, whole.last - 64 * kMiB);
    const std::string start = dir_ / "shrunk.img";
    Sh("cp --sparse=always '" + image_ + "' '" + start + "'");
    uint32_t flushes = 0;
    ASSERT_TRUE(hooks::ObserveFlushes(image_, [&] { ++flushes; }));
    ASSERT_EQ(ResizeAt(whole.first, size), JRV_OK);
    hooks::ClearAll();
    ASSERT_EQ(Entry(c.number), whole);
    ASSERT_GT(flushes, 1u);
    for (const auto loss : {hooks::FlushLoss::None, hooks::FlushLoss::SinceLastOne})
      for (uint32_t n = 1; n <= flushes; ++n) {
        SCOPED_TRACE("flush " + std::to_string(n) +
                     (loss == hooks::FlushLoss::None ? " fails" : " fails losing its writes"));
        Sh("cp --sparse=always '" + start + "' '" + image_ + "'");
        ASSERT_TRUE(hooks::FailFlushes(image_, n - 1, 1, loss));
        EXPECT_NE(ResizeAt(whole.first, size), JRV_OK) << "a grow whose flush failed answered done";
        hooks::ClearAll();
        const Extent after = Entry(c.number);
        EXPECT_TRUE(after == shrunk || after == whole) << after;
        EXPECT_EQ(SgdiskV(), "");
        EXPECT_EQ(ResizeAt(whole.first, size), JRV_OK) << "the same grow again";
        EXPECT_EQ(Entry(c.number), whole);
        EXPECT_EQ(Verify(), "");
      }
  }
}

}  // namespace
}  // namespace flushfailure_test
