// SPDX-License-Identifier: GPL-2.0-or-later
// The Mac side as a CoreStorage physical volume: it keeps no resize bit of
// its own, yet is offered the redistribution when it carries exactly one
// logical volume (the platform's CoreStorage service resizes the stack);
// on this platform, which has no CoreStorage service, the stack resize of
// a real disk is refused before anything on the disk changes; and with a
// working service (a fake over the image) the redistribution runs to its
// end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/stub1/redistribute/corestoragestack.h"
#include "engine/stub1/redistribute/redistributionwalk.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "engine/stub1/tests/fake_corestorage.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::Sh;

constexpr uint32_t kPhysical = 1, kLogical = 2;
constexpr char kGroup[] = "7C0F0F43-6D1B-4E1A-9A2B-0C8D1E2F3A4B";
constexpr char kLogicalUuid[] = "2B6E4C1D-8F3A-4B5C-9D6E-7F8A9B0C1D2E";
constexpr char kPhysicalUuid[] = "5E1A2B3C-4D5E-4F60-8172-93A4B5C6D7E8";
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
    mac->SetCoreStorage(kPhysical, "Macintosh HD", kGroup, "", kPhysicalUuid);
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
  const std::string before = vxtest::FileDigest(demo_);
  ScanForWriting({demo_, lv_});
  CPartition* mac = MakeStack(1);
  ASSERT_NE(mac, nullptr);
  const uint64_t size = mac->GetSize();
  const uint64_t smaller = size - 2048 * 64;
  // No measure of the stack's smallest size: no shrink is within limits.
  EXPECT_EQ(CRedistributionWalk(*Disk(0), mac, {.coreStorage = true}).Run(smaller),
            JRV_E_OUT_OF_RANGE);
  // The stack resize itself: the service answers that it is not there.
  EXPECT_EQ(CCoreStorageStackResize(*Disk(0), mac).Run(smaller), JRV_E_NO_FREE_SPACE);
  EXPECT_EQ(mac->GetSize(), size);
  EXPECT_EQ(writeLog_.size(), 0u);
  Finish();
  EXPECT_EQ(vxtest::FileDigest(demo_), before);
}

// With a working service the redistribution runs to its end: the service
// is asked once, by the two volumes' identifiers, for the logical volume's
// size less what the Mac side gives; the model takes the table the service
// wrote, and the Windows side takes the room. sgdisk judges the table,
// ntfsfix the moved Windows volume, and the stack's headers read back
// with the new sizes.
TEST_F(CoreStorageRedistribution, WithTheServiceTheStackShrinksAndWindowsTakesTheRoom) {
  VX_NEED_TOOLS("ntfsfix");
  using vxscan::kDemoEnd;
  using vxscan::kDemoMac;
  using vxscan::kDemoWin;
  constexpr uint64_t kKeep = 2048;  // sectors the stack keeps beyond its logical volume
  const uint64_t pvSectors = kDemoWin - kDemoMac, lvSectors = pvSectors - kKeep;
  vxcs::StackHeaders headers;
  headers.pvBytes = pvSectors * 512;
  headers.lvBytes = lvSectors * 512;
  vxcs::UuidBytes(kPhysicalUuid, headers.pvId);
  vxcs::UuidBytes(kLogicalUuid, headers.lvId);
  ASSERT_TRUE(vxcs::WriteHeaders(demo_, kDemoMac, headers, kGroup));
  // The logical volume's own disk, of the size the headers record.
  const std::string lv = Image("lvfull.img", (lvSectors + 4096) * 512);
  int st = 0;
  Sh("printf 'label: dos\\nstart=2048, size=" + std::to_string(lvSectors) +
         ", type=af\\n' | sfdisk -q --no-reread --no-tell-kernel '" + lv + "'",
     &st);
  ASSERT_EQ(st, 0);
  const std::string macGuid = vxscan::SgdiskInfo(demo_, 2, "Partition unique GUID");
  const uint64_t winSize = kDemoEnd + 1 - kDemoWin;

  const uint64_t minStack = 16384;  // sectors
  vxcs::FakeCoreStorage service(demo_, 2, minStack * 512);
  ScanForWriting({demo_, lv});
  CPartition* mac = MakeStack(1);
  ASSERT_NE(mac, nullptr);
  // The service's measure, and the room the stack keeps beyond its volume.
  EXPECT_EQ(mac->GetCoreStoragePhysicalVolumeMinSize(), minStack + kKeep);
  EXPECT_EQ(service.LimitQueries(), std::vector<std::string>{kLogicalUuid});
  const uint64_t smaller = pvSectors - 2048 * 64;
  ASSERT_EQ(CRedistributionWalk(*Disk(0), mac, {.coreStorage = true}).Run(smaller), JRV_OK);
  EXPECT_EQ(mac->GetSize(), smaller);
  Finish();

  const std::vector<vxcs::FakeCoreStorage::Call> calls = service.Resizes();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].lvUuid, kLogicalUuid);
  EXPECT_EQ(calls[0].pvUuid, kPhysicalUuid);
  const uint64_t lvNow = lvSectors - (pvSectors - smaller);
  EXPECT_EQ(calls[0].bytes, lvNow * 512);

  std::string verdict;
  EXPECT_TRUE(vxcommit::SgdiskClean(demo_, &verdict)) << verdict;
  auto info = [&](int n, const char* key) {
    return std::stoull("0" + vxscan::SgdiskInfo(demo_, n, key));
  };
  EXPECT_EQ(info(2, "First sector"), kDemoMac);
  EXPECT_EQ(info(2, "Last sector"), kDemoMac + smaller - 1);
  EXPECT_EQ(vxscan::SgdiskInfo(demo_, 2, "Partition unique GUID"), macGuid);
  EXPECT_GT(info(3, "First sector"), kDemoMac + smaller - 1);
  EXPECT_LT(info(3, "First sector"), kDemoWin);
  EXPECT_EQ(info(3, "Last sector"), kDemoEnd);

  const vxcs::StackHeaders now = vxcs::ReadHeaders(demo_, kDemoMac);
  EXPECT_TRUE(now.signature);
  EXPECT_EQ(now.pvBytes, smaller * 512);
  EXPECT_EQ(now.lvBytes, lvNow * 512);
  EXPECT_EQ(std::memcmp(now.lvId, headers.lvId, 16), 0);
  EXPECT_EQ(std::memcmp(now.pvId, headers.pvId, 16), 0);

  // The Windows volume, moved to its new place, is sound and has grown.
  const std::string win = Image("win.img", 0);
  const uint64_t winFirst = info(3, "First sector");
  EXPECT_TRUE(vxtest::ExtractRange(demo_, winFirst * 512, (kDemoEnd + 1 - winFirst) * 512, win));
  const std::string out = Sh("ntfsfix -n '" + win + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_GT(kDemoEnd + 1 - winFirst, winSize);

  // And back: the Windows side gives the room up again, and the stack is
  // asked for the largest size the room before it allows (0).
  ScanForWriting({demo_, lv});
  mac = MakeStack(1);
  ASSERT_NE(mac, nullptr);
  ASSERT_EQ(CRedistributionWalk(*Disk(0), mac, {.coreStorage = true}).Run(pvSectors), JRV_OK);
  Finish();
  const std::vector<vxcs::FakeCoreStorage::Call> back = service.Resizes();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].bytes, 0u);
  EXPECT_TRUE(vxcommit::SgdiskClean(demo_, &verdict)) << verdict;
  const uint64_t macEnd = info(2, "Last sector");
  EXPECT_EQ(info(3, "First sector"), macEnd + 1);
  EXPECT_GE(macEnd + 1 - kDemoMac, pvSectors);
  EXPECT_EQ(info(3, "Last sector"), kDemoEnd);
  const vxcs::StackHeaders grown = vxcs::ReadHeaders(demo_, kDemoMac);
  EXPECT_EQ(grown.pvBytes, (macEnd + 1 - kDemoMac) * 512);
  EXPECT_EQ(grown.lvBytes, grown.pvBytes - kKeep * 512);
  EXPECT_TRUE(vxtest::ExtractRange(demo_, (macEnd + 1) * 512, (kDemoEnd - macEnd) * 512, win));
  const std::string windowsAgain = Sh("ntfsfix -n '" + win + "'", &st);
  EXPECT_EQ(st, 0) << windowsAgain;
}

}  // namespace
