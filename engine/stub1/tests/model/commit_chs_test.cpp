// SPDX-License-Identifier: GPL-2.0-or-later
// The CHS forms of committed MBR entries, as fdisk -x shows them: below
// cylinder 1024 the real address; above it cylinder 1022 with the
// partition's own head and sector, or with the last head and sector when
// "Round over 8GB CHS" is on; and the marker 1023/254/63 in every used
// entry when "Forbid CHS addresses in MBR" is on.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "testsupport/needs.h"

namespace {

using vxcommit::CommitTest;
using vxscan::Sh;

struct ChsCase {
  const char* name;
  bool round;          // "Round over 8GB CHS"
  bool forbid;         // "Forbid CHS addresses in MBR"
  const char* first;   // start and end CHS of the partition below 8 GB
  const char* second;  // the one at cylinder 2000
};

// Start-C/H/S and End-C/H/S of each partition of fdisk -x.
std::vector<std::string> ChsColumns(const std::string& image) {
  std::vector<std::string> out;
  std::istringstream in(Sh("fdisk -x '" + image + "'"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(image, 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    std::string chs;
    for (const auto& x : w)
      if (std::count(x.begin(), x.end(), '/') == 2 &&
          x.find_first_not_of("0123456789/") == std::string::npos)
        chs += (chs.empty() ? "" : " ") + x;
    out.push_back(chs);
  }
  return out;
}

class ChsCommit : public CommitTest, public ::testing::WithParamInterface<ChsCase> {};

TEST_P(ChsCommit, FdiskShowsTheAddressesOfTheSetting) {
  if (!vxscan::Have("fdisk")) VX_MISSING() << "fdisk missing";
  const ChsCase& c = GetParam();
  const std::string image = Image("chs.img", 20ull << 30);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nstart=2048, size=8192, type=7\\n"
         "start=32130000, size=160650, type=83\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  ScanForWriting({image});
  ASSERT_NE(Disk(0), nullptr);
  ASSERT_EQ(Disk(0)->GetPhysicalGeometry().heads, 255u);
  ASSERT_EQ(Disk(0)->GetPhysicalGeometry().sectorsPerTrack, 63u);
  EngineSettings::m_Layout.setFlag(LF_ROUND_OVER_8GB_CHS, c.round);
  EngineSettings::m_Layout.setFlag(LF_FORBID_CHS_IN_MBR, c.forbid);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  const auto chs = ChsColumns(image);
  ASSERT_EQ(chs.size(), 2u) << Sh("fdisk -x '" + image + "'");
  EXPECT_EQ(chs[0], c.first);
  EXPECT_EQ(chs[1], c.second);
  std::string text;
  EXPECT_TRUE(vxcommit::SfdiskClean(image, &text)) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ChsCommit,
    ::testing::Values(ChsCase{"clamped", false, false, "0/32/33 0/162/34", "1022/0/1 1022/254/63"},
                      ChsCase{"round", true, false, "0/32/33 0/162/34", "1022/254/63 1022/254/63"},
                      ChsCase{"forbidden", true, true, "1023/254/63 1023/254/63",
                              "1023/254/63 1023/254/63"}),
    [](const ::testing::TestParamInfo<ChsCase>& info) { return std::string(info.param.name); });

// A small disk aligned by 1 MiB tracks has fewer working cylinders than
// physical ones: the addresses are still the physical ones, unclamped.
TEST_F(CommitTest, ASmallDiskGetsItsExactAddresses) {
  if (!vxscan::Have("fdisk")) VX_MISSING() << "fdisk missing";
  const std::string image = Image("small.img", 64ull << 20);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nstart=2048, size=12288, type=5\\nstart=69632, size=8192, type=83\\n"
         "start=4096, size=8192, type=7\\n' | sfdisk -q --no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  ScanForWriting({image});
  ASSERT_EQ(Disk(0)->GetPhysicalGeometry().heads, 4u);
  ASSERT_EQ(Disk(0)->GetPhysicalGeometry().sectorsPerTrack, 63u);
  ASSERT_LT(Disk(0)->GetLastCylinder(), 276u);  // the working geometry's
  EngineSettings::m_Layout.setFlag(LF_FORBID_CHS_IN_MBR, false);
  ASSERT_EQ(CTableCommit(*Disk(0)).Commit(), JRV_OK);
  Finish();
  const auto chs = ChsColumns(image);
  ASSERT_EQ(chs.size(), 3u) << Sh("fdisk -x '" + image + "'");
  // 69632 = 276 x 252 + 1 x 63 + 17; 77823 = 308 x 252 + 3 x 63 + 18.
  EXPECT_EQ(chs[1], "276/1/18 308/3/19");
  // The logical partition: 4096 = 16 x 252 + 1 x 63 + 1 and
  // 12287 = 48 x 252 + 3 x 63 + 2.
  EXPECT_EQ(chs[2], "16/1/2 48/3/3");
}

}  // namespace
