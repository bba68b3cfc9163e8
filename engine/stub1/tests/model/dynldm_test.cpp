// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic volumes of Windows dynamic-disk (LDM) groups that make_ldm.py
// writes: the record of a piece names the group, the volume and its
// layout as the group's layout.json does, and only a simple volume of a
// healthy group may be resized or moved (on a GPT disk only when the
// settings allow it).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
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

  // The first volume's first partition as ldmtool reads it off the disk:
  // its absolute start and its size, and the volume's size, in sectors.
  struct Extent {
    uint64_t start = 0, size = 0, volumeSize = 0;
  };
  Extent LdmtoolExtent(const std::string& image) {
    const std::string group = " " + Layout("d['group']['guid']") + " ";
    const std::string show = "ldmtool -d '" + image + "' show ";
    const std::string print =
        " 2>/dev/null | python3 -c \"import json,sys; d=json.load(sys.stdin); print(d['start'] "
        "if 'start' in d else 0, d['size'])\"";
    std::istringstream part(
        Sh(show + "partition" + group + Layout("d['volumes'][0]['plexes'][0][0]['name']") + print));
    std::istringstream volume(
        Sh(show + "volume" + group + Layout("d['volumes'][0]['name']") + print));
    Extent e;
    uint64_t none = 0;
    part >> e.start >> e.size;
    volume >> none >> e.volumeSize;
    e.start += std::stoull(Layout("d['data_start']"));
    return e;
  }

  // A move up with a shrink of the simple volume (the shrink first, then
  // the move: two database changes), on a fresh group; writes from the
  // cut-th on (-1: none) do not reach the disk. The result.
  JRV_STATUS ShrinkAndMoveCut(int64_t cut, uint32_t* writes = nullptr, uint64_t* to = nullptr) {
    const std::vector<std::string> images = Make("simple --retained", 1);
    Scan(images, false);
    CDynamicVolume* piece = PieceAt(comp_->GetDiskByNumber(0), VolumeStart());
    EXPECT_NE(piece, nullptr);
    if (!piece) return JRV_E_INTERNAL;
    // The sectors written, one entry a write the cut can fall on (the
    // guard's count also holds the table controls).
    std::vector<std::pair<uint64_t, uint32_t>> written;
    for (auto* g : guards_) {
      g->log = &written;
      if (cut >= 0) g->writesLeft = cut;
    }
    uint64_t start = VolumeStart() + kCutShift;
    const JRV_STATUS rc =
        WriteEnabled([&] { return CPartitionEntryMove(*piece).MoveResize(start, &kCutSize); });
    for (auto* g : guards_) g->log = nullptr;
    if (writes) *writes = static_cast<uint32_t>(written.size());
    if (to) *to = start;
    Close();
    return rc;
  }

  // Where make_ldm.py put the volume.
  uint64_t VolumeStart() {
    return std::stoull(Layout("d['data_start']")) +
           std::stoull(Layout("d['volumes'][0]['plexes'][0][0]['start']"));
  }

  template <class Step>
  static JRV_STATUS WriteEnabled(Step step) {
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = step();
    CBaseObj::m_writeEnable = 0;
    return rc;
  }

  // Every cut (a sample without `every`) leaves a group ldmtool reads with
  // the volume in its old place, shrunk in place or in its new place, and
  // the same change made again from a new scan finishes there.
  void CutShrinkAndMove(bool every) {
    if (!vxscan::Have("ldmtool")) VX_MISSING() << "ldmtool missing";
    if (IsSkipped()) return;
    uint32_t total = 0;
    uint64_t target = 0;  // the start the disk's grid gives
    ASSERT_EQ(ShrinkAndMoveCut(-1, &total, &target), JRV_OK);
    ASSERT_GT(total, 1u);
    const uint64_t start = VolumeStart();
    const uint64_t size = std::stoull(Layout("d['volumes'][0]['size']"));
    std::vector<int64_t> cuts;
    for (int64_t k = 0; k < total; ++k)
      if (every || k == 0 || k == int64_t(total / 2) || k == int64_t(total) - 1) cuts.push_back(k);
    for (int64_t k : cuts) {
      SCOPED_TRACE("cut at write " + std::to_string(k) + " of " + std::to_string(total));
      EXPECT_NE(ShrinkAndMoveCut(k), JRV_OK);
      const std::string image = dir_ / "ldm/disk0.img";
      const Extent e = LdmtoolExtent(image);
      EXPECT_EQ(e.size, e.volumeSize);
      const bool old = e.start == start && e.size == size;
      const bool shrunk = e.start == start && e.size == kCutSize;
      const bool moved = e.start == target && e.size == kCutSize;
      EXPECT_TRUE(old || shrunk || moved) << e.start << " " << e.size << " " << e.volumeSize;
      // The user runs the change again on what the disk now holds.
      Scan({image}, false);
      CDynamicVolume* piece = PieceAt(comp_->GetDiskByNumber(0), e.start);
      ASSERT_NE(piece, nullptr);
      EXPECT_EQ(piece->GetSize(), e.size);
      uint64_t to = target;
      EXPECT_EQ(WriteEnabled([&] { return CPartitionEntryMove(*piece).MoveResize(to, &kCutSize); }),
                JRV_OK);
      Close();
      const Extent done = LdmtoolExtent(image);
      EXPECT_EQ(done.start, target);
      EXPECT_EQ(done.size, kCutSize);
      EXPECT_EQ(done.volumeSize, kCutSize);
      // The MBR entry that describes the volume for the BIOS lies where the
      // database puts the volume again.
      bool entry = false;
      for (const vxscan::SfPart& p : vxscan::SfdiskDump(image))
        entry = entry || (p.start == done.start && p.size == done.size);
      EXPECT_TRUE(entry) << Sh("sfdisk -d '" + image + "'");
    }
  }

  static constexpr int64_t kCutShift = 2048;
  static constexpr uint64_t kCutSize = 12288;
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

// A move and a resize of a simple volume reach the group's database:
// ldmtool finds the volume where the model put it, and the model reads the
// same after a scan of the disk again. Where an MBR entry describes the
// volume, that entry follows.
TEST_F(DynLdm, AMoveAndAResizeOfASimpleVolumeAreWrittenToTheGroupsDatabase) {
  if (!vxscan::Have("ldmtool")) VX_MISSING() << "ldmtool missing";
  if (IsSkipped()) return;
  enum class Change { Move, Resize, Both };
  const struct {
    const char* args;
    Change change;
    int64_t shift;  // sectors
    uint64_t size;  // sectors, 0: as it is
  } cases[] = {
      {"simple", Change::Move, 4096, 0},
      {"simple", Change::Resize, 0, 24576},
      {"simple", Change::Resize, 0, 8192},
      {"simple", Change::Both, -1024, 20480},
      {"simple --retained", Change::Both, 2048, 12288},
      {"simple --gpt", Change::Move, 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args) + " shift " + std::to_string(c.shift) + " size " +
                 std::to_string(c.size));
    EngineSettings::m_Layout.setFlag(LF_UNINTERRUPTED_GPT_DYNAMIC, true);
    const std::vector<std::string> images = Make(c.args, 1);
    const uint64_t start = std::stoull(Layout("d['data_start']")) +
                           std::stoull(Layout("d['volumes'][0]['plexes'][0][0]['start']"));
    Scan(images, false);
    CDynamicVolume* piece = PieceAt(comp_->GetDiskByNumber(0), start);
    ASSERT_NE(piece, nullptr);
    uint64_t newStart = start + static_cast<uint64_t>(c.shift);
    const uint64_t newSize = c.size ? c.size : piece->GetSize();
    CBaseObj::m_writeEnable = 1;
    CPartitionEntryMove entry(*piece);
    JRV_STATUS rc = JRV_OK;
    if (c.change == Change::Move)
      rc = entry.Move(newStart);
    else if (c.change == Change::Resize)
      rc = entry.Resize(newSize);
    else
      rc = entry.MoveResize(newStart, &newSize);
    CBaseObj::m_writeEnable = 0;
    ASSERT_EQ(rc, JRV_OK);
    const uint64_t modelStart = piece->GetStart(), modelSize = piece->GetSize();
    EXPECT_EQ(modelStart, newStart);
    EXPECT_EQ(modelSize, newSize);
    Close();
    const Extent e = LdmtoolExtent(images[0]);
    EXPECT_EQ(e.start, modelStart);
    EXPECT_EQ(e.size, modelSize);
    EXPECT_EQ(e.volumeSize, modelSize);
    if (std::string(c.args).find("--retained") != std::string::npos) {
      bool found = false;
      for (const vxscan::SfPart& p : vxscan::SfdiskDump(images[0]))
        found = found || (p.start == modelStart && p.size == modelSize);
      EXPECT_TRUE(found) << Sh("sfdisk -d '" + images[0] + "'");
    }
    Scan(images);
    CDynamicVolume* again = PieceAt(comp_->GetDiskByNumber(0), modelStart);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetSize(), modelSize);
    EXPECT_EQ(PieceAt(comp_->GetDiskByNumber(0), start) == nullptr, modelStart != start);
    Close();
  }
}

// A move and resize of a simple volume cut at a write (as when the
// process is killed there) reports the failure and leaves a group ldmtool
// reads with the volume whole at one of its places; run again, it ends
// where it was asked.
TEST_F(DynLdm, ACutMoveOfASimpleVolumeLeavesTheGroupReadableAndARerunFinishes) {
  CutShrinkAndMove(false);
}
TEST_F(DynLdm, ExhaustiveACutMoveOfASimpleVolumeLeavesTheGroupReadableAndARerunFinishes) {
  CutShrinkAndMove(true);
}

}  // namespace
