// SPDX-License-Identifier: GPL-2.0-or-later
// An LVM2 logical volume spanned over two loop disks: the model makes one
// piece per disk, the pieces find each other and match what lvs says, and
// a volume formatted and relabelled through one piece shows the label on
// every piece; the volume put together from the disks' extents checks
// clean with fsck.fat and carries the label for blkid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/dyninfo.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/move/partitionentrymove.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/wipe/partwipe.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// One segment of the volume: the disk it lies on and its sectors there.
struct Segment {
  std::string device;
  uint64_t start = 0, sectors = 0;
};

class DynVolume : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"pvcreate", "vgcreate", "lvcreate", "lvs", "pvs", "fsck.fat", "blkid"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
    if (IsSkipped()) return;
    group_ = "vx" + std::to_string(::getpid()) + "span";
    for (int i = 0; i < 2; ++i) {
      images_.push_back(Image("pv" + std::to_string(i) + ".img", 64ull << 20));
      devices_.push_back(Loop(images_.back()));
      if (devices_.back().empty()) VX_MISSING() << "needs root and free loop devices";
    }
    if (IsSkipped()) return;
    // lvm2 with a configuration of its own: only these loop devices, no
    // device-mapper, no udev, no locking, no backups in the host's folders.
    std::string filter;
    for (const auto& d : devices_) filter += "\"a|^" + d + "$|\",";
    vxtest::WriteFileBytes(
        dir_ / "lvm.conf",
        std::string_view(
            "devices { filter=[" + filter + "\"r|.*|\"] global_filter=[" + filter +
            "\"r|.*|\"] obtain_device_list_from_udev=0 external_device_info_source=\"none\" "
            "scan=[\"/dev\"] }\n"
            "global { use_lvmetad=0 event_activation=0 }\n"
            "activation { udev_sync=0 udev_rules=0 monitoring=0 }\n"
            "backup { backup=0 archive=0 }\n"));
    int st = 0;
    std::string out = Lvm("pvcreate -q " + devices_[0] + " " + devices_[1], &st);
    ASSERT_EQ(st, 0) << out;
    out = Lvm("vgcreate -q -s 4m " + group_ + " " + devices_[0] + " " + devices_[1], &st);
    ASSERT_EQ(st, 0) << out;
    made_ = true;
    out = Lvm("lvcreate -q -an -Zn -L 96m -n span " + group_, &st);
    ASSERT_EQ(st, 0) << out;
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    Close();
    if (made_) {
      Lvm("vgremove -q -f " + group_);
      Lvm("pvremove -q " + devices_[0] + " " + devices_[1]);
    }
    ScanTest::TearDown();
  }

  // An lvm2 command (its name first) with the test's configuration.
  std::string Lvm(const std::string& command, int* status = nullptr) {
    return Sh("LVM_SYSTEM_DIR='" + std::string(dir_.path()) + "' LVM_SUPPRESS_FD_WARNINGS=1 " +
                  command + " --driverloaded n --nolocking",
              status);
  }

  // The volume's segments in volume order, by lvs and pvs.
  std::vector<Segment> Segments() {
    std::vector<Segment> out;
    std::istringstream in(Lvm("lvs --noheadings --segments -o seg_pe_ranges " + group_ + "/span"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      for (std::string range; words >> range;) {
        const size_t colon = range.rfind(':'), dash = range.rfind('-');
        if (colon == std::string::npos || dash == std::string::npos || range.rfind("/dev/", 0) != 0)
          continue;
        Segment s;
        s.device = range.substr(0, colon);
        const uint64_t first = std::stoull(range.substr(colon + 1, dash - colon - 1));
        const uint64_t last = std::stoull(range.substr(dash + 1));
        uint64_t peStart = 0;
        std::istringstream pv(Lvm("pvs --noheadings --units s --nosuffix -o pe_start " + s.device));
        for (std::string word; pv >> word;)
          if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
            peStart = std::stoull(word);
            break;
          }
        s.start = peStart + first * 8192;
        s.sectors = (last - first + 1) * 8192;
        out.push_back(s);
      }
    }
    return out;
  }

  // Every piece of the volume on the disks of the model.
  std::vector<CDynamicVolume*> Pieces() {
    std::vector<CDynamicVolume*> out;
    for (uint32_t slot = 0; Disk(slot); ++slot)
      for (CPartition* p = Disk(slot)->GetFirstPartition(); p; p = Disk(slot)->GetNextPartition(p))
        if (auto* v = dynamic_cast<CDynamicVolume*>(p); v && !v->IsFreeSpace()) out.push_back(v);
    return out;
  }

  // The volume as lvm2 puts it together from the disks' extents.
  std::string Assembled(const std::vector<Segment>& segments) {
    std::string volume = dir_ / "assembled.img";
    const std::string piece = dir_ / "piece.img";
    Sh("rm -f '" + volume + "' && : > '" + volume + "'");
    uint64_t at = 0;
    for (const Segment& s : segments) {
      const size_t index = s.device == devices_[0] ? 0 : 1;
      EXPECT_TRUE(vxtest::ExtractRange(images_[index], s.start * 512, s.sectors * 512, piece));
      EXPECT_TRUE(vxtest::PutFileAt(piece, volume, at));
      at += s.sectors * 512;
    }
    Sh("rm -f '" + piece + "'");
    return volume;
  }

  // A checksum of every byte of each disk outside the volume's extents:
  // the group's labels and metadata and whatever else the disks hold.
  std::vector<std::string> Outside(const std::vector<Segment>& segments) {
    std::vector<std::string> sums;
    for (size_t i = 0; i < images_.size(); ++i) {
      const std::string copy = dir_ / "outside.img";
      Sh("cp --sparse=always '" + images_[i] + "' '" + copy + "'");
      for (const Segment& s : segments)
        if (s.device == devices_[i])
          Sh("dd if=/dev/zero of='" + copy +
             "' bs=1M iflag=count_bytes oflag=seek_bytes seek=" + std::to_string(s.start * 512) +
             " count=" + std::to_string(s.sectors * 512) + " conv=notrunc status=none");
      sums.push_back(vxtest::FileDigest(copy));
    }
    return sums;
  }

  // Formats the volume through the first piece of a fresh model; writes
  // from the cut-th on (-1: none) do not reach the disks. The result.
  JRV_STATUS FormatCut(int64_t cut, const char* label, uint32_t* writes = nullptr) {
    Scan(devices_, false);
    std::vector<CDynamicVolume*> pieces = Pieces();
    EXPECT_EQ(pieces.size(), 2u);
    if (pieces.empty()) return JRV_E_INTERNAL;
    auto made = std::make_shared<int64_t>(0);
    if (cut >= 0)
      for (auto* g : guards_) g->failWhere = [made, cut](uint64_t) { return (*made)++ >= cut; };
    auto request = std::make_unique<_PARTITION_INFO>();
    request->FSType = FS_FAT32;
    std::strcpy(request->VolumeLabel, label);
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = pieces[0]->Format(request.get(), 0, FormatOptions{.surfaceTest = true});
    CBaseObj::m_writeEnable = 0;
    if (writes) *writes = Writes();
    Close();
    return rc;
  }

  // Relabels the volume through its second piece, cut as FormatCut.
  JRV_STATUS LabelCut(int64_t cut, const char* label, uint32_t* writes = nullptr) {
    Scan(devices_, false);
    std::vector<CDynamicVolume*> pieces = Pieces();
    EXPECT_EQ(pieces.size(), 2u);
    if (pieces.size() < 2) return JRV_E_INTERNAL;
    auto made = std::make_shared<int64_t>(0);
    if (cut >= 0)
      for (auto* g : guards_) g->failWhere = [made, cut](uint64_t) { return (*made)++ >= cut; };
    auto request = std::make_unique<_PARTITION_INFO>();
    std::strcpy(request->VolumeLabel, label);
    CBaseObj::m_writeEnable = 1;
    const JRV_STATUS rc = pieces[1]->ChangeLabel(request.get());
    CBaseObj::m_writeEnable = 0;
    if (writes) *writes = Writes();
    Close();
    return rc;
  }

  // A label change cut at a sample of its writes (every one with
  // `every`): the group stays whole, nothing outside the volume changes,
  // and the volume checks clean (after the checker's repair of the two
  // label copies, when the cut fell between them) with the old label or
  // the new one.
  void CutLabels(bool every) {
    if (!vxscan::Have("vgck")) VX_MISSING() << "vgck missing";
    if (IsSkipped()) return;
    const std::vector<Segment> segments = Segments();
    ASSERT_EQ(segments.size(), 2u);
    const std::vector<std::string> outside = Outside(segments);
    ASSERT_EQ(FormatCut(-1, "OLDNAME"), JRV_OK);
    uint32_t total = 0;
    ASSERT_EQ(LabelCut(-1, "NEWNAME", &total), JRV_OK);
    ASSERT_GT(total, 0u);
    std::vector<int64_t> cuts;
    for (int64_t k = 0; k < total; ++k)
      if (every || k == 0 || k == int64_t(total / 2) || k == int64_t(total) - 1) cuts.push_back(k);
    for (int64_t k : cuts) {
      SCOPED_TRACE("label cut at write " + std::to_string(k));
      ASSERT_EQ(FormatCut(-1, "OLDNAME"), JRV_OK);
      EXPECT_NE(LabelCut(k, "NEWNAME"), JRV_OK);
      int st = 0;
      const std::string check = Lvm("vgck " + group_, &st);
      EXPECT_EQ(st, 0) << check;
      EXPECT_EQ(Outside(segments), outside);
      const std::string volume = Assembled(segments);
      const std::string fsck = Sh("fsck.fat -n '" + volume + "'", &st);
      if (st != 0) {
        // FAT keeps its label twice (boot sector and root directory): a cut
        // between the two writes leaves them apart, which is all the
        // checker may find, and its repair settles it.
        EXPECT_NE(fsck.find("stored in root directory and label"), std::string::npos) << fsck;
        Sh("fsck.fat -a '" + volume + "'");
        const std::string again = Sh("fsck.fat -n '" + volume + "'", &st);
        EXPECT_EQ(st, 0) << again;
      }
      const std::string label = vxscan::Trim(Sh("blkid -p -s LABEL -o value '" + volume + "'"));
      EXPECT_TRUE(label == "OLDNAME" || label == "NEWNAME") << label;
    }
  }

  // The outside tools' word on the group after a cut format: lvm2 checks
  // it clean, the volume lies where it lay, nothing outside it changed;
  // formatted again, the volume checks clean and carries the label.
  void JudgeAfterCut(int64_t cut, const std::vector<Segment>& segments,
                     const std::vector<std::string>& outside) {
    SCOPED_TRACE("cut at write " + std::to_string(cut));
    int st = 0;
    const std::string check = Lvm("vgck " + group_, &st);
    EXPECT_EQ(st, 0) << check;
    const std::vector<Segment> now = Segments();
    ASSERT_EQ(now.size(), segments.size());
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].device, segments[i].device);
      EXPECT_EQ(now[i].start, segments[i].start);
      EXPECT_EQ(now[i].sectors, segments[i].sectors);
    }
    EXPECT_EQ(Outside(segments), outside);
    ASSERT_EQ(FormatCut(-1, "AGAIN"), JRV_OK);
    const std::string volume = Assembled(segments);
    const std::string fsck = Sh("fsck.fat -n '" + volume + "'", &st);
    EXPECT_EQ(st, 0) << fsck;
    EXPECT_EQ(vxscan::Trim(Sh("blkid -p -s LABEL -o value '" + volume + "'")), "AGAIN");
  }

  // A format cut at a sample of its writes (every one with `every`).
  void CutFormats(bool every) {
    if (!vxscan::Have("vgck")) VX_MISSING() << "vgck missing";
    if (IsSkipped()) return;
    const std::vector<Segment> segments = Segments();
    ASSERT_EQ(segments.size(), 2u);
    const std::vector<std::string> outside = Outside(segments);
    uint32_t total = 0;
    ASSERT_EQ(FormatCut(-1, "WHOLE", &total), JRV_OK);
    ASSERT_GT(total, 2u);
    std::vector<int64_t> cuts;
    if (every) {
      for (int64_t k = 0; k < total; ++k) cuts.push_back(k);
    } else {
      cuts = {0, int64_t(total / 2), int64_t(total) - 1};
    }
    for (int64_t k : cuts) {
      // A format that lost a write must not say it succeeded.
      EXPECT_NE(FormatCut(k, "CUTVOL"), JRV_OK) << "cut at write " << k;
      JudgeAfterCut(k, segments, outside);
      if (HasFatalFailure()) return;
    }
  }

  std::string group_;
  std::vector<std::string> images_, devices_;
  bool made_ = false;
};

TEST_F(DynVolume, ASpannedVolumeIsOnePieceADiskAndTheyActAsOne) {
  const std::vector<Segment> segments = Segments();
  ASSERT_EQ(segments.size(), 2u);
  Scan(devices_, false);
  std::vector<CDynamicVolume*> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(pieces[i]->IsLvm());
    EXPECT_STREQ(pieces[i]->GetDynVolumeName(), "span");
    EXPECT_EQ(pieces[i]->GetSize(), segments[i].sectors);
    EXPECT_EQ(pieces[i]->GetStart(), segments[i].start);
    CDynamicVolume** all = pieces[i]->GetVolumePartitions(nullptr);
    ASSERT_NE(all, nullptr);
    size_t n = 0;
    while (all[n]) ++n;
    delete[] all;
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(pieces[i]->IsPieceOf(pieces[1 - i]));
    EXPECT_TRUE(pieces[i]->IsVolumeUniqueByName());
  }
  EXPECT_EQ(pieces[0]->IsVolumeFirst(), true);
  EXPECT_EQ(pieces[1]->IsVolumeFirst(), false);

  // A label set in the model on one piece is the label of both.
  pieces[1]->SetLabel("MODEL");
  EXPECT_STREQ(pieces[0]->GetLabel(), "MODEL");

  // Formatted and relabelled on disk through one piece each.
  CBaseObj::m_writeEnable = 1;
  bool supported = false;
  uint8_t label[] = "SPAN";
  ASSERT_EQ(pieces[0]->FormatOmvlSdk(FS_FAT32, label, 0, 1, supported, 0), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  Scan(devices_, false);
  pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1]->GetFSType(), uint32_t(FS_FAT32));
  CBaseObj::m_writeEnable = 1;
  auto request = std::make_unique<_PARTITION_INFO>();
  std::strcpy(request->VolumeLabel, "NEWSPAN");
  ASSERT_EQ(pieces[1]->ChangeLabel(request.get()), JRV_OK);
  EXPECT_STREQ(pieces[0]->GetLabel(), "NEWSPAN");
  CBaseObj::m_writeEnable = 0;
  Close();

  // The volume as lvm2 puts it together from the two disks.
  const std::string volume = Assembled(segments);
  int st = 0;
  const std::string out = Sh("fsck.fat -n '" + volume + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(vxscan::Trim(Sh("blkid -p -s LABEL -o value '" + volume + "'")), "NEWSPAN");
}

// The record of a piece describes the group and the volume as lvm2 does,
// marks the volume dynamic and LVM2, and names the segment's layout.
TEST_F(DynVolume, TheRecordOfAPieceNamesTheGroupAndTheVolumeAsLvmDoes) {
  // The last word lvm2 prints (warnings come first).
  auto last = [](const std::string& out) {
    std::istringstream words(out);
    std::string word, kept;
    while (words >> word) kept = word;
    return kept;
  };
  const std::string vgUuid = last(Lvm("vgs --noheadings -o vg_uuid " + group_));
  const std::string lvUuid = last(Lvm("lvs --noheadings -o lv_uuid " + group_ + "/span"));
  ASSERT_FALSE(vgUuid.empty());
  ASSERT_FALSE(lvUuid.empty());
  Scan(devices_);
  const std::vector<CDynamicVolume*> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  for (CDynamicVolume* piece : pieces) {
    auto info = std::make_unique<_PARTITION_INFO>();
    ASSERT_EQ(piece->GetInfo(info.get()), JRV_OK);
    const uint64_t state = info->stateFlags;
    EXPECT_TRUE(state & PINFO_DYNAMIC);
    EXPECT_TRUE(state & PINFO_LVM);
    DynVolumeInfoLvm r;
    std::memcpy(&r, info->dynamicVolumeInfo, sizeof r);
    EXPECT_EQ(std::string(r.groupName), group_);
    EXPECT_EQ(std::string(r.volumeName), "span");
    EXPECT_EQ(std::string(r.groupUuid), vgUuid);
    EXPECT_EQ(std::string(r.volumeUuid), lvUuid);
    EXPECT_EQ(uint32_t(r.segmentType), piece->GetDynType());
    EXPECT_NE(r.segmentTypeText[0], '\0');
  }
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// What only a simple LDM volume may do is refused on an LVM2 volume, and
// of the two pieces only the first opens the volume's files; a piece
// that lost its table item opens nothing rather than its own sectors.
TEST_F(DynVolume, AnLvmVolumeIsNeitherResizedNorMovedAndOnlyItsFirstPieceOpensIt) {
  if (!vxscan::Have("mkfs.fat")) VX_MISSING() << "mkfs.fat missing";
  ASSERT_EQ(FormatCut(-1, "FLAGS"), JRV_OK);
  Scan(devices_);
  const std::vector<CDynamicVolume*> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  ASSERT_TRUE(pieces[0]->IsVolumeFirst());
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    uint64_t size = pieces[i]->GetSize() - 2048;
    EXPECT_EQ(CPartitionEntryMove(*pieces[i]).PrepareResize(size), JRV_E_NOT_SUPPORTED);
    ACT_FLAGS flags{};
    ASSERT_EQ(pieces[i]->GetActionFlags(&flags, 1), JRV_OK);
    const uint32_t w0 = flags.word[0];
    EXPECT_FALSE(w0 & (1u << ACT_W0_RESIZE));
    EXPECT_FALSE(w0 & (1u << ACT_W0_MOVE));
    EXPECT_FALSE(uint32_t(flags.word[1]) & (1u << ACT_W1_REDISTRIBUTE));
    EXPECT_EQ((w0 >> 26) & 1u, i == 0 ? 1u : 0u);
  }
  pieces[1]->ReleaseFDiskItem();
  EXPECT_EQ(pieces[1]->GetVolumeRWBlock(VOLACC_READ_ONLY), nullptr);
  EXPECT_EQ(pieces[1]->GetLastError(), JRV_E_INTERNAL);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// A format is recorded on every piece and written once for the volume:
// fsck.fat checks the volume lvm2 puts together clean, blkid reads the
// label, and every piece reads the new file system back. A whole wipe
// recorded leaves every piece unformatted.
TEST_F(DynVolume, AFormatIsRecordedOnEveryPieceAndWrittenOnceForTheVolume) {
  Scan(devices_);
  std::vector<CDynamicVolume*> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  auto request = std::make_unique<_PARTITION_INFO>();
  request->FSType = FS_FAT32;
  std::strcpy(request->VolumeLabel, "RECORDED");
  ASSERT_EQ(pieces[1]->Format(request.get(), 0, FormatOptions{.surfaceTest = true}), JRV_OK);
  for (CDynamicVolume* p : pieces) {
    EXPECT_TRUE(p->IsFormatted());
    EXPECT_EQ(p->GetFSType(), uint32_t(FS_FAT32));
    EXPECT_STREQ(p->GetLabel(), "RECORDED");
  }
  EXPECT_EQ(CPartitionWipe(*pieces[0])
                .Wipe(PartitionWipeOptions{.allSectors = true}, 0, 0, 0, nullptr, nullptr),
            JRV_OK);
  for (CDynamicVolume* p : pieces) {
    EXPECT_FALSE(p->IsFormatted());
    // No file system: no files to open, nothing to check or resize.
    ACT_FLAGS flags{};
    ASSERT_EQ(p->GetActionFlags(&flags, 0), JRV_OK);
    EXPECT_EQ(uint32_t(flags.word[0]) & ((1u << 26) | (1u << 20) | (1u << 12)), 0u);
  }
  Close();
  EXPECT_EQ(Writes(), 0u);

  ASSERT_EQ(FormatCut(-1, "WRITTEN"), JRV_OK);
  const std::vector<Segment> segments = Segments();
  ASSERT_EQ(segments.size(), 2u);
  int st = 0;
  const std::string volume = Assembled(segments);
  const std::string out = Sh("fsck.fat -n '" + volume + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(vxscan::Trim(Sh("blkid -p -s LABEL -o value '" + volume + "'")), "WRITTEN");
  Scan(devices_);
  pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  for (CDynamicVolume* p : pieces) {
    EXPECT_EQ(p->GetFSType(), uint32_t(FS_FAT32));
    EXPECT_STREQ(p->GetLabel(), "WRITTEN");
  }
}

// A format cut at a write (as when the process is killed there) reports
// the failure, leaves the group whole for lvm2 and every byte outside the
// volume as it was; formatted again, the volume checks clean.
TEST_F(DynVolume, ACutFormatLeavesTheGroupWholeAndAFormatAgainChecksClean) { CutFormats(false); }
TEST_F(DynVolume, ExhaustiveACutFormatLeavesTheGroupWholeAndAFormatAgainChecksClean) {
  CutFormats(true);
}

// A relabel of the spanned volume cut at a write leaves the group whole
// and the volume clean with one of the two labels.
TEST_F(DynVolume, ACutLabelChangeLeavesTheVolumeCleanWithTheOldOrTheNewLabel) { CutLabels(false); }
TEST_F(DynVolume, ExhaustiveACutLabelChangeLeavesTheVolumeCleanWithTheOldOrTheNewLabel) {
  CutLabels(true);
}

// The query of a volume's pieces through the action: a block too small
// for both handles learns the size needed and holds no handle; one of
// that size gets both, in the volume's order, and nothing past it.
TEST_F(DynVolume, TheVolumeQueryHandsOutEveryPieceInOrder) {
  Scan(devices_, false);
  const std::vector<CDynamicVolume*> pieces = Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  actdispatch::ActHandler query =
      actdispatch::FindHandler(static_cast<int32_t>(ActCode::queryVolumePartitions));
  ASSERT_NE(query, nullptr);
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> b(64, kGuard);
  blockfield::Put<uint32_t>(b.data(), 0, 16);
  blockfield::Put<uint64_t>(b.data(), 4, HandleOf(pieces[1]));
  EXPECT_EQ(query(man_, b.data(), 64, nullptr), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(blockfield::Get<uint32_t>(b.data(), 0), 32u);
  EXPECT_EQ(blockfield::Get<uint32_t>(b.data(), 12), 0u);
  EXPECT_EQ(b[16], kGuard);
  // A declared size past the block's length is held to the length.
  blockfield::Put<uint32_t>(b.data(), 0, 4096);
  EXPECT_EQ(query(man_, b.data(), 24, nullptr), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(b[16], kGuard);
  blockfield::Put<uint32_t>(b.data(), 0, 32);
  ASSERT_EQ(query(man_, b.data(), 64, nullptr), JRV_OK);
  EXPECT_EQ(blockfield::Get<uint32_t>(b.data(), 12), 2u);
  EXPECT_EQ(blockfield::Get<uint64_t>(b.data(), 16), HandleOf(pieces[0]));
  EXPECT_EQ(blockfield::Get<uint64_t>(b.data(), 24), HandleOf(pieces[1]));
  for (size_t i = 32; i < b.size(); ++i) ASSERT_EQ(b[i], kGuard) << i;
  Close();
}

}  // namespace
