// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic volumes of Windows dynamic-disk (LDM) groups that make_ldm.py
// writes: the record of a piece names the group, the volume and its
// layout as the group's layout.json does, and only a simple volume of a
// healthy group may be resized or moved (on a GPT disk only when the
// settings allow it).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/fdisk/string2guid.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/dyninfo.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "mirel/settings/layout.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

class DynLdm : public ScanTest {
 protected:
  void TearDown() override {
    EngineSettings::m_Layout.setFlag(LF_UNINTERRUPTED_GPT_DYNAMIC, false);
    ScanTest::TearDown();
  }

  // The group's disks, written by make_ldm.py with the given arguments.
  std::vector<std::string> Make(const std::string& args, int disks) {
    int st = 0;
    const std::string set = dir_ / "ldm";
    const std::string out = Sh("rm -rf '" + set + "'; python3 '" + vxtest::SourceDir() +
                                   "/tools/fixtures/make_ldm.py' " + args + " '" + set + "'",
                               &st);
    EXPECT_EQ(st, 0) << out;
    std::vector<std::string> images;
    images.reserve(disks);
    for (int i = 0; i < disks; ++i) images.push_back(set + "/disk" + std::to_string(i) + ".img");
    return images;
  }

  // A value of layout.json, by a Python expression over `d`.
  std::string Layout(const std::string& expression) {
    return vxscan::Trim(Sh("python3 -c \"import json; d=json.load(open('" +
                           std::string(dir_ / "ldm/layout.json") + "')); print(" + expression +
                           ")\""));
  }

  static CDynamicVolume* PieceAt(CDisk* disk, uint64_t start) {
    return disk ? dynamic_cast<CDynamicVolume*>(disk->GetPartByStart(start)) : nullptr;
  }
};

TEST_F(DynLdm, TheRecordOfEachPieceNamesTheGroupTheVolumeAndItsLayout) {
  const std::vector<std::string> images = Make("spanned", 2);
  Scan(images);
  const uint64_t dataStart = std::stoull(Layout("d['data_start']"));
  _GUID volumeGuid{};
  ASSERT_TRUE(String2Guid(&volumeGuid, Layout("d['volumes'][0]['guid']").c_str()));
  const std::string group = Layout("d['group']['name']");
  CDynamicVolume* pieces[2] = {
      PieceAt(comp_->GetDiskByNumber(0),
              dataStart + std::stoull(Layout("d['volumes'][0]['plexes'][0][0]['start']"))),
      PieceAt(comp_->GetDiskByNumber(1),
              dataStart + std::stoull(Layout("d['volumes'][0]['plexes'][0][1]['start']")))};
  for (CDynamicVolume* piece : pieces) {
    ASSERT_NE(piece, nullptr);
    auto info = std::make_unique<_PARTITION_INFO>();
    ASSERT_EQ(piece->GetInfo(info.get()), JRV_OK);
    const uint64_t state = info->stateFlags;
    EXPECT_TRUE(state & PINFO_DYNAMIC);
    EXPECT_FALSE(state & PINFO_LVM);
    DynVolumeInfoLdm r;
    std::memcpy(&r, info->dynamicVolumeInfo, sizeof r);
    EXPECT_EQ(std::string(r.groupName), group);
    EXPECT_EQ(std::string(r.volumeName), Layout("d['volumes'][0]['name']"));
    EXPECT_EQ(std::memcmp(&r.volumeGuid, &volumeGuid, sizeof volumeGuid), 0);
    EXPECT_EQ(uint32_t(r.groupState), 1u);
    EXPECT_EQ(uint32_t(r.layout), 4u);  // spanned
    EXPECT_STREQ(r.layoutText, CPartition::GetLdmPartTypeDesc(4));
    ObjID_tag id{};
    ASSERT_EQ(piece->GetID(&id), JRV_OK);
    EXPECT_EQ(std::memcmp(&id.volumeGuid, &volumeGuid, sizeof volumeGuid), 0);
    // A spanned volume's extents belong to the group: no table resize.
    uint64_t size = piece->GetSize();
    EXPECT_EQ(CPartitionEntryMove(*piece).PrepareResize(size), JRV_E_NOT_SUPPORTED);
  }
  EXPECT_TRUE(pieces[0]->IsPieceOf(pieces[1]));
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// A formatted simple volume on a GPT disk: resize and move only with the
// settings' option on.
TEST_F(DynLdm, ASimpleVolumeIsResizedAndMovedOnGptOnlyWhenTheSettingsAllow) {
  if (!vxscan::Have("mkfs.fat")) VX_MISSING() << "mkfs.fat missing";
  if (IsSkipped()) return;
  const struct {
    const char* args;
    bool option;
    bool movable;
  } cases[] = {{"simple --gpt", false, false}, {"simple --gpt", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + (c.option ? " with the option" : ""));
    const std::vector<std::string> images = Make(c.args, 1);
    const uint64_t start = std::stoull(Layout("d['data_start']")) +
                           std::stoull(Layout("d['volumes'][0]['plexes'][0][0]['start']"));
    const uint64_t size = std::stoull(Layout("d['volumes'][0]['size']"));
    int st = 0;
    Sh("mkfs.fat -F 16 -s 1 -n SIMPLE --offset " + std::to_string(start) + " '" + images[0] + "' " +
           std::to_string(size / 2),
       &st);
    ASSERT_EQ(st, 0);
    EngineSettings::m_Layout.setFlag(LF_UNINTERRUPTED_GPT_DYNAMIC, c.option);
    Scan(images);
    CDynamicVolume* piece = PieceAt(comp_->GetDiskByNumber(0), start);
    ASSERT_NE(piece, nullptr);
    ASSERT_TRUE(piece->IsFormatted());
    EXPECT_EQ(piece->GetDynType(), 1u);
    ACT_FLAGS flags{};
    ASSERT_EQ(piece->GetActionFlags(&flags, 0), JRV_OK);
    const uint32_t w0 = flags.word[0];
    EXPECT_EQ((w0 >> ACT_W0_RESIZE) & 1u, c.movable ? 1u : 0u);
    EXPECT_EQ((w0 >> ACT_W0_MOVE) & 1u, c.movable ? 1u : 0u);
    EXPECT_EQ((w0 >> 26) & 1u, 1u);  // the only piece opens the files
    Close();
    EXPECT_EQ(Writes(), 0u);
  }
}

}  // namespace
