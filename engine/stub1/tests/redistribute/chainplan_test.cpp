// SPDX-License-Identifier: GPL-2.0-or-later
// Where a redistribution puts each partition after the Mac one, on disks
// the outside tools lay out: the Mac layout (EFI at sector 40, HFS+, then
// NTFS to the last usable sector), with an Apple Boot partition and free
// space between, the pair at the back of the disk, a hybrid MBR and a disk
// with only an MBR; the Mac partition shrinking and growing. The extents
// are the ones the walk has always reached on these disks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/redistribute/redistributionplan.h"
#include "engine/stub1/tests/scan_fixture.h"

namespace chainplan_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

constexpr uint64_t kDiskBytes = 512ull << 20;
constexpr uint64_t kSectors = kDiskBytes / 512;
constexpr uint64_t kLastUsable = kSectors - 34;  // behind it the backup GPT

// A disk: what lays out its table on "$IMG", the Mac partition's start
// and the partner's extent, which mkntfs formats.
struct Layout {
  const char* name;
  std::string table;
  uint64_t mac;
  uint64_t partnerStart, partnerEnd;
};

std::string Sgdisk(const std::string& args) { return "sgdisk -a 8 " + args + " \"$IMG\""; }

const std::string kMacParts = "-n 1:40:409639 -t 1:ef00 -n 2:409640:729639 -t 2:af00 -n 3:729640:" +
                              std::to_string(kLastUsable) + " -t 3:0700";

const Layout kLayouts[] = {
    {"MacLayout", Sgdisk(kMacParts), 409640, 729640, kLastUsable},
    {"Hybrid", Sgdisk(kMacParts) + " && sgdisk -h 2:3 \"$IMG\"", 409640, 729640, kLastUsable},
    // An Apple Boot partition moves along between the two; a small gap in
    // front of it and a large one in front of the partner.
    {"AppleBootBetween",
     Sgdisk("-n 1:40:409639 -t 1:ef00 -n 2:409640:689639 -t 2:af00 -n 3:691688:731687 -t 3:ab00 "
            "-n 4:751688:" +
            std::to_string(kLastUsable) + " -t 4:0700"),
     409640, 751688, kLastUsable},
    // The pair at the back of the disk, behind a data partition and free
    // space, with a few sectors of slack between them.
    {"AtTheBack",
     Sgdisk("-n 1:2048:204799 -t 1:0700 -n 2:300000:639999 -t 2:af00 -n 3:640008:" +
            std::to_string(kLastUsable) + " -t 3:0700"),
     300000, 640008, kLastUsable},
    {"MbrOnly",
     "printf 'start=2048, size=400000, type=af\\nstart=402048, type=7\\n' | sfdisk -q \"$IMG\"",
     2048, 402048, kSectors - 1},
};

struct PlanCase {
  const char* name;
  size_t layout;     // into kLayouts
  uint64_t newSize;  // the Mac partition's
  bool fits;
  std::vector<std::pair<uint64_t, uint64_t>> want;  // start and size of each after it
};

const PlanCase kCases[] = {
    {"MacLayoutShrinks", 0, 200000, true, {{610304, 438239}}},
    {"MacLayoutGrows", 0, 400000, true, {{811008, 237535}}},
    {"MacLayoutGrowsPastThePartner", 0, 640000, false, {}},
    {"HybridShrinks", 1, 200000, true, {{610304, 438239}}},
    {"HybridGrows", 1, 400000, true, {{811008, 237535}}},
    {"AppleBootBetweenShrinks", 2, 200000, true, {{610304, 40000}, {671744, 376799}}},
    {"AppleBootBetweenGrows", 2, 360000, true, {{770048, 40000}, {831488, 217055}}},
    {"AtTheBackShrinks", 3, 200000, true, {{503808, 544735}}},
    {"AtTheBackGrows", 3, 420000, true, {{720896, 327647}}},
    {"MbrOnlyShrinks", 4, 300000, true, {{303104, 745472}}},
    {"MbrOnlyGrows", 4, 500000, true, {{503808, 544768}}},
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class ChainPlan : public ScanTest, public ::testing::WithParamInterface<PlanCase> {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sgdisk", "sfdisk", "mkntfs");
  }
  // The disk laid out and its partner formatted.
  std::string MakeDisk(const Layout& layout) {
    std::string image = Image("chain.img", kDiskBytes);
    const std::string part = image + ".ntfs";
    const uint64_t bytes = (layout.partnerEnd - layout.partnerStart + 1) * 512;
    int st = 0;
    const std::string out =
        Sh("IMG='" + image + "'; " + layout.table + " && truncate -s " + std::to_string(bytes) +
               " '" + part + "' && mkntfs -F -Q -q -L Win -s 512 -p " +
               std::to_string(layout.partnerStart) + " -H 255 -S 63 '" + part + "' && dd if='" +
               part + "' of=\"$IMG\" bs=64K oflag=seek_bytes seek=" +
               std::to_string(layout.partnerStart * 512) +
               " conv=notrunc,sparse status=none; r=$?; rm -f '" + part + "'; exit $r",
           &st);
    EXPECT_EQ(st, 0) << out;
    return image;
  }
};

TEST_P(ChainPlan, EveryPartitionAfterTheMacOneLandsWhereTheWalkPutsIt) {
  const PlanCase& c = GetParam();
  const Layout& layout = kLayouts[c.layout];
  const std::string image = MakeDisk(layout);
  ASSERT_FALSE(HasFailure());
  Scan({image});
  ASSERT_NE(Disk(0), nullptr);
  CPartition* mac = Disk(0)->GetPartByStart(layout.mac);
  ASSERT_NE(mac, nullptr);
  PtrsList<CPartition> between;
  between.setNoDelete(true);
  CPartition* partner = RedistributionPartner(mac, &between);
  ASSERT_NE(partner, nullptr) << "no partner";
  EXPECT_EQ(partner->GetStart(), layout.partnerStart);
  std::vector<CPartition*> after;
  for (auto it = between.begin(); it.isValid(); it++) after.push_back(it.get());
  between.clear();
  after.push_back(partner);

  std::vector<ChainPlacement> library;
  const bool fits = PlanRedistribution(mac, after, c.newSize, &library);
  EXPECT_EQ(fits, c.fits);
  if (!fits) return;
  ASSERT_EQ(library.size(), after.size());
  ASSERT_EQ(c.want.size(), after.size());
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(library[i].part, after[i]);
    EXPECT_EQ(library[i].start, c.want[i].first);
    EXPECT_EQ(library[i].size, c.want[i].second);
  }
  // The partner keeps its end.
  EXPECT_EQ(library.back().start + library.back().size - 1, layout.partnerEnd);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ChainPlan, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PlanCase>& i) { return i.param.name; });

}  // namespace

}  // namespace chainplan_test
