// SPDX-License-Identifier: GPL-2.0-or-later
// The raw copy of the demo disk onto a larger and onto a smaller disk,
// judged from outside: every partition that fits is the source's byte for
// byte, the target's table (sgdisk) names exactly those, and the target
// keeps its own disk signature. A copy cut off at its writes leaves a
// target whose table names nothing or the whole copy.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/stub1/model/comp.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

using vxscan::kDemoEfi;
using vxscan::kDemoEnd;
using vxscan::kDemoMac;
using vxscan::kDemoWin;
using vxscan::Sh;

constexpr uint32_t kTargetSignature = 0x5EC0DA7A;

class CopyDiskRaw : public vxscan::ScanTest {
 protected:
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }
  std::string Target(uint64_t mib) {
    std::string image = Image("target.img", mib << 20);
    int st = -1;
    Sh("printf 'label: dos\nlabel-id: 0x5ec0da7a\n' | sfdisk --quiet '" + image + "'", &st);
    EXPECT_EQ(st, 0);
    return image;
  }
  static std::string Range(const std::string& image, uint64_t first, uint64_t end) {
    return Sh("dd if='" + image + "' bs=512 skip=" + std::to_string(first) +
              " count=" + std::to_string(end - first) + " status=none | sha256sum");
  }
  static uint32_t Signature(const std::string& image) {
    return le::get<uint32_t>(vxscan::ReadAt(image, 440, 4).data());
  }
  static std::string Entries(const std::string& image) {
    return Sh("sgdisk -p '" + image + "' 2>/dev/null | awk '/^ +[0-9]+ /{print $2, $3}'");
  }

  // Cuts the copy at writes through the target (every one, or a sample
  // that holds the first, the last, the emptying's and the writes around
  // the tables'),
  // starting again from a fresh target each time.
  void Cuts(bool every) {
    const std::string source = DemoImage();
    std::string target = Target(256);
    Scan({source, target}, false);
    std::vector<std::pair<uint64_t, uint32_t>> writes;
    guards_[1]->log = &writes;
    CBaseObj::m_writeEnable = 1;
    ASSERT_EQ(comp_->CopyDiskRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}),
              JRV_OK);
    CBaseObj::m_writeEnable = 0;
    guards_[1]->log = nullptr;
    Close();
    const auto total = static_cast<int64_t>(writes.size());
    ASSERT_GT(total, 4);
    // The copy of the first chunk (the source's tables) is the one write
    // at sector 0 after the data.
    int64_t tables = -1;
    for (int64_t n = total - 1; n >= 0 && tables < 0; --n)
      if (writes[static_cast<size_t>(n)].first == 0 && writes[static_cast<size_t>(n)].second > 64)
        tables = n;
    ASSERT_GT(tables, 0);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t n = 0; n < total; ++n) cuts.push_back(n);
    } else {
      // 3 and 4 fall between the style conversion of the emptied target
      // and the commit after it, which once left a GPT naming only a
      // reserved partition that neither disk had.
      cuts = {0, 3, 4, tables - 1, tables, total - 1};
    }
    const std::string sourceEntries = Entries(source);
    const std::string sourceSum = vxscan::Sha256(source);
    for (int64_t cut : cuts) {
      if (cut < 0 || cut >= total) continue;
      SCOPED_TRACE("cut at write " + std::to_string(cut) + " of " + std::to_string(total));
      int st = -1;
      Sh("rm -f '" + target + "'", &st);
      target = Target(256);
      Scan({source, target}, false);
      guards_[1]->writesLeft = cut;
      CBaseObj::m_writeEnable = 1;
      EXPECT_NE(comp_->CopyDiskRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}),
                JRV_OK);
      CBaseObj::m_writeEnable = 0;
      Close();
      EXPECT_EQ(vxscan::Sha256(source), sourceSum);
      const std::string entries = Entries(target);
      if (entries.empty()) continue;
      // A table that names partitions names the source's, over their data.
      EXPECT_EQ(entries, sourceEntries);
      for (auto [first, end] :
           {std::pair{kDemoEfi, kDemoMac}, {kDemoMac, kDemoWin}, {kDemoWin, kDemoEnd + 1}})
        EXPECT_EQ(Range(target, first, end), Range(source, first, end)) << first;
    }
  }
};

TEST_F(CopyDiskRaw, ALargerTargetGetsEveryPartitionAndKeepsItsSignature) {
  const std::string source = DemoImage();
  const std::string target = Target(256);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(comp_->CopyDiskRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  for (auto [first, end] :
       {std::pair{kDemoEfi, kDemoMac}, {kDemoMac, kDemoWin}, {kDemoWin, kDemoEnd + 1}})
    EXPECT_EQ(Range(target, first, end), Range(source, first, end)) << first;
  EXPECT_EQ(Signature(target), kTargetSignature);
  EXPECT_NE(Sh("sgdisk -v '" + target + "'").find("No problems found"), std::string::npos)
      << Sh("sgdisk -v '" + target + "'");
  const std::string parts = Sh("sgdisk -p '" + target + "' | awk '/^ +[0-9]+ /{print $2, $3}'");
  EXPECT_EQ(parts, Sh("sgdisk -p '" + source + "' | awk '/^ +[0-9]+ /{print $2, $3}'"));
}

TEST_F(CopyDiskRaw, ASmallerTargetGetsThePartitionsThatFit) {
  const std::string source = DemoImage();
  // Ends inside the Windows partition.
  const std::string target = Target(160);
  Scan({source, target}, false);
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(comp_->CopyDiskRaw(Disk(0), Disk(1), RawDiskCopyOptions{.noBootFixups = true}), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Close();
  EXPECT_EQ(Range(target, kDemoMac, kDemoWin), Range(source, kDemoMac, kDemoWin));
  EXPECT_EQ(Signature(target), kTargetSignature);
  const std::string parts = Sh("sgdisk -p '" + target + "' | awk '/^ +[0-9]+ /{print $2, $3}'");
  EXPECT_EQ(parts, std::to_string(kDemoEfi) + " " + std::to_string(kDemoMac - 1) + "\n" +
                       std::to_string(kDemoMac) + " " + std::to_string(kDemoWin - 1) + "\n");
  // The table is the target's own: its backup copy at the target's end.
  EXPECT_NE(Sh("sgdisk -v '" + target + "'").find("No problems found"), std::string::npos)
      << Sh("sgdisk -v '" + target + "'");
}

TEST_F(CopyDiskRaw, ACutAtSampledWritesLeavesAnEmptyTableOrTheWholeCopy) { Cuts(false); }
TEST_F(CopyDiskRaw, ACutAtEveryWriteLeavesAnEmptyTableOrTheWholeCopy) { Cuts(true); }

TEST_F(CopyDiskRaw, RefusesTheSameDiskAndMissingOnes) {
  const std::string source = Image("small.img", 8u << 20);
  int st = -1;
  Sh("sgdisk -o '" + source + "'", &st);
  ASSERT_EQ(st, 0);
  Scan({source}, false);
  EXPECT_EQ(comp_->CopyDiskRaw(Disk(0), Disk(0), RawDiskCopyOptions{}), JRV_E_DISK_NOT_VALID);
  EXPECT_EQ(comp_->CopyDiskRaw(Disk(0), nullptr, RawDiskCopyOptions{}), JRV_E_BAD_PARAMETER);
}

}  // namespace
