// SPDX-License-Identifier: GPL-2.0-or-later
// Which destination volumes take the containers of a backup: FAT volumes
// made by mkfs.fat on a disk image, seen through the disk table as the
// engine sees them at start. FAT32 takes QVHD split below 4 GiB, after
// the user agreed while the step is planned; no FAT volume takes the other
// types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "mirel/errorcodes.h"
#include "mirel/mirel.h"

namespace vdarctarget_test {

namespace {

using namespace VD_ArcSupp;
using vxscan::Sh;

// The host's answers, in turn, and what it was asked.
struct Host {
  std::vector<int32_t> answers;
  std::vector<std::string> texts;
  std::vector<uint32_t> styles;
  std::vector<uint32_t> codes;
};
Host* g_host = nullptr;

int32_t Answer(uint32_t code, void* data) {
  g_host->codes.push_back(code);
  if (code == CRITANS_MESSAGE_BOX && data) {
    auto* record = static_cast<MESSAGE_BOX_QUESTION*>(data);
    g_host->texts.push_back(record->text ? record->text : "");
    g_host->styles.push_back(record->style);
  }
  if (g_host->answers.empty()) return 0;
  const int32_t a = g_host->answers.front();
  g_host->answers.erase(g_host->answers.begin());
  return a;
}

// Partitions of the test disk (sectors).
constexpr uint64_t kFat32 = 2048, kFat16 = 83968, kFat12 = 116736, kPlain = 124928;

class VDArcTarget : public vxscan::ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("mkfs.fat", "fsck.fat");
    if (IsSkipped()) return;
    saved_ = CritAns;
    CritAns = &Answer;
    g_host = &host_;
    MakeDisk();
  }
  void TearDown() override {
    CritAns = saved_;
    g_host = nullptr;
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  // FAT32 (40 MiB), FAT16 (16 MiB), FAT12 (4 MiB) and an unformatted
  // Linux partition on one MBR disk; the checker must find each FAT clean.
  void MakeDisk() {
    const std::string image = Image("fat.img", 128ull << 20);
    int st = 0;
    const std::string out =
        Sh("printf 'start=2048,size=81920,type=c\\nstart=83968,size=32768,type=6\\n"
           "start=116736,size=8192,type=1\\nstart=124928,size=8192,type=83\\n' | sfdisk -q '" +
               image + "' && mkfs.fat -F 32 -s 1 -n VXFAT32 --offset 2048 '" + image +
               "' 40960 && mkfs.fat -F 16 -n VXFAT16 --offset 83968 '" + image +
               "' 16384 && mkfs.fat -F 12 -n VXFAT12 --offset 116736 '" + image + "' 4096",
           &st);
    ASSERT_EQ(st, 0) << out;
    // Each volume on its own, judged by fsck.fat.
    const auto checkVolume = [&](uint64_t start, uint64_t sectors) {
      const std::string part = dir_ / ("part" + std::to_string(start));
      Sh("dd if='" + image + "' of='" + part + "' bs=512 skip=" + std::to_string(start) +
         " count=" + std::to_string(sectors) + " status=none");
      int checked = -1;
      Sh("fsck.fat -n '" + part + "'", &checked);
      return checked;
    };
    for (const auto& [start, sectors] : {std::pair{kFat32, 81920}, {kFat16, 32768}, {kFat12, 8192}})
      ASSERT_EQ(checkVolume(start, sectors), 0) << start;
    Scan({image});
    ASSERT_NE(Disk(0), nullptr);
  }

  CPartition* Part(uint64_t start) {
    CPartition* p = Disk(0)->GetPartByStart(start);
    EXPECT_NE(p, nullptr) << start;
    return p;
  }

  Host host_;
  CRITANS_PROC saved_ = nullptr;
};

TEST_F(VDArcTarget, TheDiskModelSeesTheFileSystemsMkfsMade) {
  EXPECT_TRUE(Part(kFat32)->IsFAT());
  EXPECT_TRUE(Part(kFat32)->IsFAT32());
  EXPECT_TRUE(Part(kFat16)->IsFAT());
  EXPECT_FALSE(Part(kFat16)->IsFAT32());
  EXPECT_TRUE(Part(kFat12)->IsFAT());
  EXPECT_FALSE(Part(kFat12)->IsFAT32());
  EXPECT_FALSE(Part(kPlain)->IsFAT());
}

constexpr uint64_t kNoSplit = kVDArcNoSplit, kSplit = kVDArcFat32SplitSize;

TEST_F(VDArcTarget, FatVolumesTakeOnlyQvhdOnFat32SplitBelow4GiB) {
  const struct {
    uint64_t part;
    uint32_t type;
    uint64_t split;
    bool planning;
    std::vector<int32_t> answers;
    JRV_STATUS result;
    uint64_t splitAfter;
    bool asked;
  } cases[] = {
      // QVHD on FAT32: a split that fits passes as it is, without a question.
      {kFat32, VD_CONTAINER_QVHD, kSplit, true, {}, JRV_OK, kSplit, false},
      {kFat32, VD_CONTAINER_QVHD, kSplit - 1, true, {}, JRV_OK, kSplit - 1, false},
      {kFat32, VD_CONTAINER_QVHD, 1u << 20, true, {}, JRV_OK, 1u << 20, false},
      {kFat32, VD_CONTAINER_QVHD, 0, true, {}, JRV_OK, 0, false},
      // No split or a larger one: asked while planning; only yes (1) goes on.
      {kFat32, VD_CONTAINER_QVHD, kNoSplit, true, {1}, JRV_OK, kSplit, true},
      {kFat32, VD_CONTAINER_QVHD, kSplit + 1, true, {1}, JRV_OK, kSplit, true},
      {kFat32, VD_CONTAINER_QVHD, 8ull << 30, true, {1}, JRV_OK, kSplit, true},
      {kFat32, VD_CONTAINER_QVHD, kNoSplit, true, {0}, JRV_E_BROKEN_BY_USER, kNoSplit, true},
      {kFat32, VD_CONTAINER_QVHD, kSplit + 1, true, {2}, JRV_E_BROKEN_BY_USER, kSplit + 1, true},
      {kFat32, VD_CONTAINER_QVHD, kNoSplit, true, {-1}, JRV_E_BROKEN_BY_USER, kNoSplit, true},
      // Applied: the user agreed when the step was planned.
      {kFat32, VD_CONTAINER_QVHD, kNoSplit, false, {}, JRV_OK, kSplit, false},
      {kFat32, VD_CONTAINER_QVHD, kSplit + 1, false, {}, JRV_OK, kSplit, false},
      // The other types on FAT32, and every type on FAT16 and FAT12.
      {kFat32, VD_CONTAINER_VMDK, kNoSplit, true, {1}, JRV_E_FAT_DESTINATION, kNoSplit, false},
      {kFat32, VD_CONTAINER_VHD, kNoSplit, false, {}, JRV_E_FAT_DESTINATION, kNoSplit, false},
      {kFat32, VD_CONTAINER_VHDX, kSplit, true, {}, JRV_E_FAT_DESTINATION, kSplit, false},
      {kFat16, VD_CONTAINER_QVHD, kSplit, true, {1}, JRV_E_FAT_DESTINATION, kSplit, false},
      {kFat16, VD_CONTAINER_QVHD, kNoSplit, true, {1}, JRV_E_FAT_DESTINATION, kNoSplit, false},
      {kFat16, VD_CONTAINER_VHD, kNoSplit, false, {}, JRV_E_FAT_DESTINATION, kNoSplit, false},
      {kFat12, VD_CONTAINER_QVHD, kNoSplit, true, {1}, JRV_E_FAT_DESTINATION, kNoSplit, false},
      {kFat12, VD_CONTAINER_VMDK, kNoSplit, true, {}, JRV_E_FAT_DESTINATION, kNoSplit, false},
      // A volume that is no FAT takes everything and keeps the split.
      {kPlain, VD_CONTAINER_QVHD, kNoSplit, true, {}, JRV_OK, kNoSplit, false},
      {kPlain, VD_CONTAINER_VHDX, kNoSplit, false, {}, JRV_OK, kNoSplit, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "part " << c.part << " type " << c.type << " split 0x"
                                    << std::hex << c.split << " planning " << c.planning);
    host_ = Host{};
    host_.answers = c.answers;
    CBaseObj::m_writeEnable = c.planning ? 0 : 1;
    uint64_t split = c.split;
    EXPECT_EQ(VD_ArcSupp_CheckContainerTarget(man_, Part(c.part), "/unused", c.type, &split),
              c.result);
    CBaseObj::m_writeEnable = 0;
    EXPECT_EQ(split, c.splitAfter);
    ASSERT_EQ(host_.codes.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(host_.codes[0], 273u);
      ASSERT_EQ(host_.texts.size(), 1u);
      EXPECT_EQ(host_.texts[0],
                "FAT32 doesn't support files with size more than 4GB. Archive will be "
                "splitted!\nDo you want to continue operation?");
      EXPECT_EQ(host_.styles[0], 0xC5000000u);
    }
  }
}

TEST_F(VDArcTarget, WithoutAPartitionTheVolumeIsFoundByItsMountPath) {
  Part(kFat32)->SetMountPath("/media/vxfat32");
  Part(kFat16)->SetMountPath("/media/vxfat16");
  const struct {
    const char* path;
    uint32_t type;
    JRV_STATUS result;
    uint64_t splitAfter;
  } cases[] = {
      {"/media/vxfat32/b/Mon/Mon.qfi", VD_CONTAINER_QVHD, JRV_OK, kSplit},
      {"/media/vxfat32/b/Mon/Mon.qfi", VD_CONTAINER_VHD, JRV_E_FAT_DESTINATION, kNoSplit},
      {"/media/vxfat16/Mon/Mon.qfi", VD_CONTAINER_QVHD, JRV_E_FAT_DESTINATION, kNoSplit},
      // A longer folder name is another folder; no volume holds these paths.
      {"/media/vxfat32x/Mon/Mon.qfi", VD_CONTAINER_VHD, JRV_OK, kNoSplit},
      {"/srv/backups/Mon/Mon.qfi", VD_CONTAINER_VMDK, JRV_OK, kNoSplit},
  };
  CBaseObj::m_writeEnable = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    uint64_t split = kNoSplit;
    EXPECT_EQ(VD_ArcSupp_CheckContainerTarget(man_, nullptr, c.path, c.type, &split), c.result);
    EXPECT_EQ(split, c.splitAfter);
  }
  CBaseObj::m_writeEnable = 0;
  EXPECT_TRUE(host_.codes.empty());

  // Nothing to look the path up in, or no path: nothing to refuse.
  uint64_t split = kNoSplit;
  EXPECT_EQ(VD_ArcSupp_CheckContainerTarget(nullptr, nullptr, "/media/vxfat16/x", VD_CONTAINER_VHD,
                                            &split),
            JRV_OK);
  EXPECT_EQ(VD_ArcSupp_CheckContainerTarget(man_, nullptr, nullptr, VD_CONTAINER_VHD, &split),
            JRV_OK);
  // QVHD on FAT32 needs the split to lower.
  EXPECT_EQ(
      VD_ArcSupp_CheckContainerTarget(man_, Part(kFat32), nullptr, VD_CONTAINER_QVHD, nullptr),
      JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace vdarctarget_test
