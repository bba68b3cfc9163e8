// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of one archive partition through the real copy engine: the
// demo disk's FAT32 volume (standing for a container disk's partition) is
// restored onto the partition at its default location on a second image
// disk, judged from outside: the target's table (sgdisk), fsck.fat -n on
// the restored volume and its file read back with mtools. The same
// restore cut at sampled writes to the target disk reports a failure,
// never touches the source and leaves a table whose entry is the old one.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarccore_copyparts.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace vdarc_copyparts_disk_test {

namespace {

using namespace VD_ArcCore;
using vxscan::kDemoEfi;
using vxscan::kDemoMac;
using vxscan::Sh;

// The default location of every archive partition: the target disk's
// partition at the FAT volume's start.
CPartition* g_location = nullptr;

JRV_STATUS AtTheOldPlace(CComputer*, PtrsList<CDisk>*, VD_Arc::_VDArcPart*, CPartition** found,
                         unsigned long long* start, bool) {
  *found = g_location;
  if (start) *start = kDemoEfi;
  return g_location ? JRV_OK : JRV_E_PARTITIONS_DIFFER;
}

class PartitionRestore : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"fsck.fat", "mcopy", "mtype"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    g_location = nullptr;
    ScanTest::TearDown();
  }

  // The source disk with a file on its FAT volume, once per test; the
  // target disk empty where the volume lay.
  void MakeDisks() {
    if (source_.empty()) {
      source_ = DemoImage();
      const std::string file = dir_ / "data.bin";
      int st = -1;
      Sh("head -c 300000 /dev/urandom > '" + file + "' && mcopy " + At(source_) + "'" + file +
             "' ::/data.bin",
         &st);
      ASSERT_EQ(st, 0);
    }
    Sh("rm -f '" + std::string(dir_ / "target.img") + "'");
    target_ = Image("target.img", 128u << 20);
    int st = -1;
    Sh("sgdisk -o '" + target_ + "'", &st);
    ASSERT_EQ(st, 0);
  }
  static std::string At(const std::string& image, uint64_t sector = kDemoEfi) {
    return "-i '" + image + "@@" + std::to_string(sector * 512) + "' ";
  }

  // The model over both disks, and the free space of the target where
  // the volume lay as its default location.
  void Prepare() {
    Scan({source_, target_}, false);
    g_location = Disk(1) ? Disk(1)->GetPartByAddress(kDemoEfi) : nullptr;
  }
  // The restore of the source's FAT volume as the only selection, applied.
  JRV_STATUS RunRestore() {
    PtrsList<_VDPartSelect> selects;
    auto* s = new _VDPartSelect;
    s->part = Disk(0) ? Disk(0)->GetPartByStart(kDemoEfi) : nullptr;
    VD_Arc::_VDArcPart record{};
    s->arc_part = &record;
    selects.addToTail(s);
    CopyPartsOptions o;
    o.computer = comp_;
    o.selects = &selects;
    o.raw_policy = RawPolicy::Skip;
    o.default_location = &AtTheOldPlace;
    if (!s->part || !g_location) return JRV_E_INTERNAL;
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = VD_ArcCore_CopyParts(o);
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // The target's one entry (first and last sector), or none.
  std::vector<std::pair<uint64_t, uint64_t>> Entries() {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    const std::string text = Sh("sgdisk -p '" + target_ + "' | awk '/^ +[0-9]+ /{print $2, $3}'");
    unsigned long long first = 0, last = 0;
    for (size_t at = 0; at < text.size();) {
      if (std::sscanf(text.c_str() + at, "%llu %llu", &first, &last) == 2)
        out.emplace_back(first, last);
      const size_t nl = text.find('\n', at);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return out;
  }
  int Fsck(uint64_t first, uint64_t last) {
    const std::string part = dir_ / "vol.img";
    if (!vxtest::ExtractRange(target_, first * 512, (last - first + 1) * 512, part)) return -1;
    int st = -1;
    Sh("fsck.fat -n '" + part + "'", &st);
    return st;
  }

  std::string source_, target_;
};

TEST_F(PartitionRestore, TheVolumeLandsAtItsDefaultLocationWholeAndChecksClean) {
  MakeDisks();
  const std::string sourceSum = vxtest::FileDigest(source_);
  Prepare();
  ASSERT_EQ(RunRestore(), JRV_OK);
  Close();
  EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
  const auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u) << Sh("sgdisk -p '" + target_ + "'");
  EXPECT_EQ(entries[0].second - entries[0].first + 1, kDemoMac - kDemoEfi);
  EXPECT_EQ(Fsck(entries[0].first, entries[0].second), 0);
  EXPECT_EQ(Sh("mtype " + At(target_, entries[0].first) + "::/data.bin | b2sum"),
            Sh("mtype " + At(source_) + "::/data.bin | b2sum"));
}

TEST_F(PartitionRestore, ARestoreCutAtItsWritesFailsAndLeavesTheSourceAlone) {
  MakeDisks();
  // The number of writes of a whole restore, counted on a first run.
  std::vector<std::pair<uint64_t, uint32_t>> writes;
  Prepare();
  guards_[1]->log = &writes;
  ASSERT_EQ(RunRestore(), JRV_OK);
  guards_[1]->log = nullptr;
  Close();
  const auto total = static_cast<int64_t>(writes.size());
  ASSERT_GT(total, 1);
  const std::string sourceSum = vxtest::FileDigest(source_);
  for (int64_t cut : {int64_t{0}, total / 2, total - 1}) {
    SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
    MakeDisks();
    Prepare();
    guards_[1]->writesLeft = cut;
    EXPECT_NE(RunRestore(), JRV_OK);
    Close();
    EXPECT_EQ(vxtest::FileDigest(source_), sourceSum);
    // The table has no entry, or one whose volume is whole.
    const auto entries = Entries();
    ASSERT_LE(entries.size(), 1u);
    if (!entries.empty()) {
      EXPECT_EQ(Fsck(entries[0].first, entries[0].second), 0);
    }
  }
}

}  // namespace

}  // namespace vdarc_copyparts_disk_test
