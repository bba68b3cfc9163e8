// SPDX-License-Identifier: GPL-2.0-or-later
// An LVM2 logical volume spanned over two loop disks: the model makes one
// piece per disk, the pieces find each other and match what lvs says, and
// a volume formatted and relabelled through one piece shows the label on
// every piece; the volume put together from the disks' extents checks
// clean with fsck.fat and carries the label for blkid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/actcodes.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"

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
  const std::string volume = dir_ / "volume.img";
  for (const Segment& s : segments) {
    const size_t index = s.device == devices_[0] ? 0 : 1;
    Sh("dd if='" + images_[index] + "' bs=512 skip=" + std::to_string(s.start) +
       " count=" + std::to_string(s.sectors) + " status=none >> '" + volume + "'");
  }
  int st = 0;
  const std::string out = Sh("fsck.fat -n '" + volume + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(vxscan::Trim(Sh("blkid -p -s LABEL -o value '" + volume + "'")), "NEWSPAN");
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
