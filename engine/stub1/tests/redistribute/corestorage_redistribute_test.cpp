// SPDX-License-Identifier: GPL-2.0-or-later
// The Mac side as a CoreStorage physical volume: it keeps no resize bit of
// its own, yet is offered the redistribution when it carries exactly one
// logical volume (the platform's CoreStorage service resizes the stack);
// and on this platform, which has no CoreStorage service, the stack resize
// of a real disk is refused before anything on the disk changes.
#include <gtest/gtest.h>

#include <string>

#include "engine/stub1/tests/commit_fixture.h"

namespace {

using vxscan::Sh;

constexpr uint32_t kPhysical = 1, kLogical = 2;
constexpr char kGroup[] = "7C0F0F43-6D1B-4E1A-9A2B-0C8D1E2F3A4B";
constexpr char kLogicalUuid[] = "2B6E4C1D-8F3A-4B5C-9D6E-7F8A9B0C1D2E";
constexpr uint32_t kRedistributeBit = 19;

class CoreStorageRedistribution : public vxcommit::CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = DemoImage();
    // The logical volume shows as a disk of its own.
    lv_ = Image("lv.img", 16ull << 20);
    int st = 0;
    Sh("printf 'label: dos\\nstart=2048, size=8192, type=af\\n' | sfdisk --no-reread "
       "--no-tell-kernel '" +
           lv_ + "'",
       &st);
    ASSERT_EQ(st, 0);
  }

  // The Mac partition made a physical volume of the group; with
  // `logicalVolumes` partitions of the second disk its logical volumes.
  CPartition* MakeStack(int logicalVolumes) {
    CPartition* mac = Disk(0)->GetPartByStart(vxscan::kDemoMac);
    if (!mac) return nullptr;
    mac->SetCoreStorage(kPhysical, "Macintosh HD", kGroup, "", "");
    int made = 0;
    for (CPartition* p = Disk(1)->GetFirstNotFreePartition(); p && made < logicalVolumes;
         p = Disk(1)->GetNextNotFreePartition(p), ++made)
      p->SetCoreStorage(kLogical, "Macintosh HD", kGroup, "Macintosh HD", kLogicalUuid);
    return mac;
  }

  bool RedistributionOffered(CPartition* part) {
    ACT_FLAGS flags{};
    EXPECT_EQ(part->GetActionFlags(&flags, 1), JRV_OK);
    return (static_cast<uint32_t>(flags.word[1]) >> kRedistributeBit) & 1u;
  }

  std::string demo_, lv_;
};

TEST_F(CoreStorageRedistribution, OnlyAStackWithOneLogicalVolumeIsOffered) {
  for (int volumes : {0, 1}) {
    SCOPED_TRACE(volumes);
    Scan({demo_, lv_});
    CPartition* mac = MakeStack(volumes);
    ASSERT_NE(mac, nullptr);
    ASSERT_TRUE(mac->IsCoreStoragePhysicalVolume());
    EXPECT_EQ(mac->IsResizeAvailableByAppleDiskManagment(0), volumes == 1);
    EXPECT_EQ(RedistributionOffered(mac), volumes == 1);
    // Its smallest size stays its size without the service's measure.
    EXPECT_EQ(mac->GetCoreStoragePhysicalVolumeMinSize(), mac->GetSize());
  }
}

// The real disk: the stack's limits and its resize come from the
// platform's CoreStorage service, which this platform lacks; both refuse
// before anything is written.
TEST_F(CoreStorageRedistribution, WithoutTheServiceTheDiskStaysAsItWas) {
  const std::string before = vxscan::Sha256(demo_);
  ScanForWriting({demo_, lv_});
  CPartition* mac = MakeStack(1);
  ASSERT_NE(mac, nullptr);
  const uint64_t size = mac->GetSize();
  const uint64_t smaller = size - 2048 * 64;
  // No measure of the stack's smallest size: no shrink is within limits.
  EXPECT_EQ(Disk(0)->RedistributePartitionsCoreStorage(mac, smaller, 0), JRV_E_OUT_OF_RANGE);
  // The stack resize itself: the service answers that it is not there.
  EXPECT_EQ(Disk(0)->ResizeCoreStoragePhysicalVolume(mac, smaller), JRV_E_NO_FREE_SPACE);
  EXPECT_EQ(mac->GetSize(), size);
  EXPECT_EQ(writeLog_.size(), 0u);
  Finish();
  EXPECT_EQ(vxscan::Sha256(demo_), before);
}

}  // namespace
