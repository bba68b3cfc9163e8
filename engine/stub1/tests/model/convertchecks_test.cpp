// SPDX-License-Identifier: GPL-2.0-or-later
// The checks a recorded file-system conversion makes on a volume that
// starts Windows from a boot store of its own (the demo disk's Windows
// volume, NTFS with 4 KiB clusters and Boot/BCD): the file system may not
// change, and clusters above 4 KiB are taken only when the user says so.
// Nothing is written while recording.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/windemo.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace convertchecks_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// The questions the host was asked, and its answer to each.
struct Asked {
  // The two vectors grow together, one entry each per message box, so styles[i] belongs to
  // texts[i].
  std::vector<std::string> texts;
  std::vector<uint32_t> styles;
  int32_t answer = 0;
};
// The callback gets no fixture pointer, so it reaches the running test through this one. It is set
// in SetUp and null again after TearDown, and a null makes Answer return 0 without recording.
Asked* g_asked = nullptr;

int32_t Answer(uint32_t code, void* data) {
  // Other question codes are answered 0 and leave no trace, so an empty texts means that no
  // message box was shown, not that the host was never called.
  if (code != CRITANS_MESSAGE_BOX || !g_asked) return 0;
  const auto* q = static_cast<const MESSAGE_BOX_QUESTION*>(data);
  g_asked->texts.emplace_back(q->text ? q->text : "");
  g_asked->styles.push_back(q->style);
  return g_asked->answer;
}

class ConvertChecks : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("hivexget", "mkntfs", "ntfscp", "flock", "sgdisk");
    if (IsSkipped()) return;
    saved_ = CritAns;
    CritAns = &Answer;
    g_asked = &asked_;
  }
  void TearDown() override {
    CritAns = saved_;
    g_asked = nullptr;
    ScanTest::TearDown();
  }

  // The demo disk whose Windows has that kernel version; the Windows
  // volume's first sector.
  uint64_t MakeDisk(const std::string& version) {
    image_ = dir_ / ("win-" + version + ".img");
    EXPECT_EQ(vxscan::MakeWindowsDemo("--windows-version " + version, image_), "");
    // sgdisk prints a line such as "First sector: 2048 (at 1024.0 KiB)". The label is 14
    // characters long, and stoull stops at the blank after the number.
    std::istringstream in(Sh("sgdisk -i 3 '" + image_ + "'"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("First sector: ", 0) == 0) return std::stoull(line.substr(14));
    // Zero stands for a missing line; both tests assert a start above 0 before they use it.
    return 0;
  }

  std::string image_;
  Asked asked_;
  CRITANS_PROC saved_ = nullptr;
};

TEST_F(ConvertChecks, ABootStoreHoldsTheClusterSizeAtFourKiBUnlessTheUserAgrees) {
  const uint64_t windows = MakeDisk("6.3.9600.16384");
  ASSERT_GT(windows, 0u);
  const std::string question = getMessage(38);
  const struct {
    const char* name;
    uint8_t fsType;
    // With 512-byte sectors, 8 is the volume's present 4 KiB, 16 is 8 KiB, 128 is 64 KiB and 2 is
    // 1 KiB.
    uint32_t cluster;  // sectors
    int32_t answer;
    JRV_STATUS rc;
    bool asks;
    uint32_t clusterAfter;
  } cases[] = {
      {"larger clusters, the user says no", FS_NTFS, 16, 0, JRV_E_BROKEN_BY_USER, true, 8},
      {"larger clusters, the user says yes", FS_NTFS, 16, 1, JRV_OK, true, 16},
      {"64 KiB clusters, the user says no", FS_NTFS, 128, 0, JRV_E_BROKEN_BY_USER, true, 8},
      {"smaller clusters need no question", FS_NTFS, 2, 0, JRV_OK, false, 2},
      {"another file system under a later Windows", FS_FAT32, 8, 1, JRV_E_CONVERT_VISTA_NTFS, false,
       8},
  };
  // All cases share one image. A conversion changes the model and not the image, so the new scan
  // gives each case NTFS with 8-sector clusters again, whatever the case before it did.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scan({image_});
    CPartition* part = Disk(0)->GetPartByStart(windows);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->GetFSType(), uint32_t(FS_NTFS));
    ASSERT_EQ(uint32_t(part->CachedInfo().ClusterSize), 8u);
    // Assigned in place, so g_asked keeps pointing at the same object.
    asked_ = Asked{};
    asked_.answer = c.answer;
    auto request = std::make_unique<_PARTITION_INFO>();
    request->FSType = c.fsType;
    request->ClusterSize = c.cluster;
    EXPECT_EQ(part->ConvertFileSystem(request.get(), nullptr), c.rc);
    if (c.asks) {
      EXPECT_EQ(asked_.texts, std::vector<std::string>{question});
      EXPECT_EQ(asked_.styles, std::vector<uint32_t>{0x05000000u});
    } else {
      // The FAT32 case has a yes waiting as its answer, yet nothing is asked: that refusal is not
      // the user's to lift.
      EXPECT_TRUE(asked_.texts.empty());
    }
    EXPECT_EQ(uint32_t(part->CachedInfo().ClusterSize), c.clusterAfter);
    EXPECT_EQ(part->GetFSType(), c.rc == JRV_OK ? uint32_t(c.fsType) : uint32_t(FS_NTFS));
    Close();
    // Counted after Close, so that a write made while closing would show as well.
    EXPECT_EQ(Writes(), 0u);
  }
}

TEST_F(ConvertChecks, AnEarlierWindowsWithABootStoreKeepsItsFileSystem) {
  const uint64_t windows = MakeDisk("5.2.3790.0");
  ASSERT_GT(windows, 0u);
  Scan({image_});
  CPartition* part = Disk(0)->GetPartByStart(windows);
  ASSERT_NE(part, nullptr);
  const uint32_t type = part->GetWindowsVersionOffline(nullptr) & 0xFF;
  // Holds the premise: the low byte must be 3 to 6 for this test to be about an earlier Windows,
  // otherwise the refusal below could come from another rule.
  ASSERT_GE(type, 3u);
  ASSERT_LT(type, 7u);
  auto request = std::make_unique<_PARTITION_INFO>();
  request->FSType = FS_FAT32;
  // The same 4 KiB the volume has, which leaves the change of file system as the one reason to
  // refuse.
  request->ClusterSize = 8;
  asked_.answer = 1;
  EXPECT_EQ(part->ConvertFileSystem(request.get(), nullptr), JRV_E_CONVERT_BCD);
  EXPECT_EQ(part->GetFSType(), uint32_t(FS_NTFS));
  EXPECT_TRUE(asked_.texts.empty());
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

}  // namespace convertchecks_test
