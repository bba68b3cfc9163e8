// SPDX-License-Identifier: GPL-2.0-or-later
// Crash tests of the undelete action and of a disk made ready for a new
// Windows: the handler runs on the real disks with nothing reaching the
// disk from the k-th write on (as when the process is killed there). The
// user then starts again: the engine scans the disk afresh (the GPT
// copies made whole from a sound one, as at every start) and the same
// action runs to its end. The outside tools judge the disk after the cut
// (the table sfdisk reads is sound) and at the end: the lost volume back
// where it was (sgdisk, sfdisk, blkid, ntfsfix), an MBR disk holding one
// NTFS volume "Windows" (sfdisk, blkid, ntfsfix), or, with the Mac kept,
// a GPT disk whose shrunk HFS+ volume is followed by that NTFS volume
// (sgdisk, blkid, ntfsfix, our HFS+ checker). CI takes a sample of the
// points; the exhaustive variant takes every one.
#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filerange.h"
#include "testsupport/treepaths.h"

namespace recoverycrash_test {

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

enum class Op { Undelete, NewWindows, NewWindowsKeepingMac };

struct Scenario {
  const char* name;
  Op op;
};

// The lost NTFS volume of the undelete: 16 MiB at 4096 of a GPT disk.
constexpr uint64_t kLost = 4096, kLostSize = 32768;
// The kept Mac: an HFS+ volume from 411648 to the end of a 24 GiB GPT disk
// (room for the 16 GiB the action wants spare) gives 256 MiB to Windows.
constexpr uint64_t kMac = 411648, kMacWindows = 524288;
constexpr uint64_t kMacLastUsable = (24ull << 30) / 512 - 34;

int Status(const std::string& command) {
  int st = 0;
  Sh(command, &st);
  return st;
}

class RecoveryCrash : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const char* tool : {"blkid", "ntfsfix", "mkntfs"})
      if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  }
  void TearDown() override {
    CBaseObj::m_writeEnable = 0;
    ScanTest::TearDown();
  }

  std::string Fresh(Op op) {
    std::string image = dir_ / "crash.img";
    const std::string part = dir_ / "crash.ntfs";
    Sh("rm -f '" + image + "'");
    Image("crash.img", op == Op::NewWindowsKeepingMac ? 24ull << 30 : 48ull << 20);
    int st = 0;
    std::string out;
    if (op == Op::Undelete) {
      out = Sh("sgdisk -a 1 -n 1:" + std::to_string(kLost) + ":+16M -t 1:0700 '" + image +
                   "' >/dev/null && truncate -s 16M '" + part +
                   "' && mkntfs -F -Q -q -L VXLOST -p " + std::to_string(kLost) + " '" + part + "'",
               &st);
      EXPECT_TRUE(vxtest::PutFileAt(part, image, kLost * 512));
      if (st == 0) out = Sh("rm -f '" + part + "' && sgdisk -d 1 '" + image + "' >/dev/null", &st);
    } else if (op == Op::NewWindows) {
      out =
          Sh("sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+8M -t 2:AF00 '" + image + "' >/dev/null", &st);
    } else {
      out = Sh("sgdisk -n 1:2048:" + std::to_string(kMac - 1) + " -t 1:EF00 -n 2:" +
                   std::to_string(kMac) + ":0 -t 2:AF00 '" + image + "' >/dev/null",
               &st);
      EXPECT_EQ(vxscan::FormatHfs(image, kMac, kMacLastUsable + 1 - kMac, u"Macintosh"), 0u);
    }
    EXPECT_EQ(st, 0) << out;
    return image;
  }

  // Runs the action on the disk as it is, writes cut after the first
  // `left` (-1: none cut); the writes made.
  uint32_t Run(const std::string& image, Op op, int64_t left) {
    Scan({image}, false);
    for (auto* g : guards_) g->writesLeft = left;
    CDisk* disk = Disk(0);
    EXPECT_NE(disk, nullptr);
    if (!disk) return 0;
    CBaseObj::m_writeEnable = 1;
    CTableCommit(*disk).RepairTableCopies();
    JRV_STATUS rc = JRV_OK;
    if (op == Op::Undelete) {
      _PART_UNDEL u{};
      u.firstSector = kLost;
      u.lastSector = kLost + kLostSize - 1;
      CPartition* block = disk->GetPartByAddress(kLost);
      // Started again after the cut that wrote the entry: nothing is lost.
      if (block && block->IsFreeSpace()) {
        u.handle = HandleOf(block);
        rc = actdispatch::FindHandler(static_cast<int32_t>(ActCode::undeletePartition))(
            man_, &u, sizeof u, nullptr);
      }
    } else {
      _INSTALL_NEW_OS_INFO w{};
      w.handle = HandleOf(disk);
      if (op == Op::NewWindowsKeepingMac) {
        w.keepMac = 1;
        w.windowsSectors = kMacWindows;
      }
      rc = actdispatch::FindHandler(static_cast<int32_t>(ActCode::installWindows))(
          man_, &w, sizeof w, nullptr);
    }
    CBaseObj::m_writeEnable = 0;
    if (left < 0) {
      EXPECT_EQ(rc, JRV_OK);
    }
    const uint32_t writes = Writes();
    Close();
    return writes;
  }

  static void JudgeSound(const std::string& image) {
    EXPECT_EQ(Status("sfdisk -V '" + image + "'"), 0) << Sh("sfdisk -d '" + image + "'");
  }

  void JudgeDone(const std::string& image, Op op) {
    if (op == Op::NewWindowsKeepingMac) return JudgeMacKept(image);
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), 1u) << Sh("sfdisk -d '" + image + "'");
    const std::string volume = dir_ / "judge.part";
    if (op == Op::Undelete) {
      EXPECT_NE(Sh("sgdisk -v '" + image + "' 2>&1").find("No problems found"), std::string::npos);
      EXPECT_EQ(parts[0].start, kLost);
      EXPECT_EQ(parts[0].size, kLostSize);
      EXPECT_EQ(vxscan::Blkid(image, kLost, kLostSize, "LABEL"), "VXLOST");
    } else {
      JudgeSound(image);
      EXPECT_NE(Sh("sfdisk -d '" + image + "'").find("label: dos"), std::string::npos);
      EXPECT_EQ(vxscan::Blkid(image, parts[0].start, parts[0].size, "LABEL"), "Windows");
    }
    EXPECT_TRUE(vxtest::ExtractRange(image, parts[0].start * 512, parts[0].size * 512, volume));
    EXPECT_EQ(Status("ntfsfix -n '" + volume + "'"), 0);
  }

  // The GPT disk keeps its Mac volume, shrunk and sound, and holds a
  // Windows partition with NTFS behind it.
  void JudgeMacKept(const std::string& image) {
    const std::string sgdisk = Sh("sgdisk -v '" + image + "' 2>&1");
    EXPECT_NE(sgdisk.find("No problems found"), std::string::npos) << sgdisk;
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), 3u) << Sh("sfdisk -d '" + image + "'");
    EXPECT_EQ(parts[1].start, kMac);
    EXPECT_EQ(parts[2].start + parts[2].size - 1, kMacLastUsable);
    EXPECT_GE(parts[2].size, kMacWindows - 2048);
    EXPECT_EQ(vxscan::Blkid(image, parts[2].start, parts[2].size, "LABEL"), "Windows");
    ExpectActiveNtfsHybridEntry(image, parts[2].start, parts[2].size);
    const std::string volume = dir_ / "judge.part";
    Sh("dd if='" + image + "' of='" + volume +
       "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(parts[2].start * 512) +
       " count=" + std::to_string(parts[2].size * 512) + " status=none");
    EXPECT_EQ(Status("ntfsfix -n '" + volume + "'"), 0);
    int st = 0;
    const std::string checked =
        Sh("'" + vxtest::BinaryDir() + "/engine/vantryx-fsck-hfs' -n --offset " +
               std::to_string(kMac * 512) + " --length " + std::to_string(parts[1].size * 512) +
               " '" + image + "' 2>&1",
           &st);
    EXPECT_EQ(st, 0) << checked;
  }

  // Windows boots from the hybrid MBR: its entry there is NTFS's type and
  // the active one, whichever run of the action finished it.
  static void ExpectActiveNtfsHybridEntry(const std::string& image, uint64_t start, uint64_t size) {
    unsigned char mbr[512] = {};
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(mbr), sizeof mbr);
    bool found = false;
    for (int slot = 0; slot < 4; ++slot) {
      const unsigned char* e = mbr + 446 + 16 * slot;
      const auto le32 = [&](int at) {
        return uint64_t{e[at]} | uint64_t{e[at + 1]} << 8 | uint64_t{e[at + 2]} << 16 |
               uint64_t{e[at + 3]} << 24;
      };
      if (le32(8) != start || le32(12) != size) continue;
      found = true;
      EXPECT_EQ(e[4], 0x07) << "slot " << slot;
      EXPECT_EQ(e[0], 0x80) << "slot " << slot;
    }
    EXPECT_TRUE(found) << Sh("sfdisk -d -X dos '" + image + "' 2>&1");
  }

  void Points(Op op, bool every) {
    const std::string whole = Fresh(op);
    const uint32_t total = Run(whole, op, -1);
    ASSERT_GT(total, 0u);
    JudgeDone(whole, op);
    std::vector<int64_t> points;
    if (every) {
      for (uint32_t k = 0; k < total; ++k) points.push_back(k);
    } else {
      // The first write, one in the middle, and all but the last.
      points = {1, total / 2, total - 1};
    }
    for (int64_t k : points) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(k));
      const std::string image = Fresh(op);
      Run(image, op, k);
      JudgeSound(image);
      Run(image, op, -1);
      JudgeDone(image, op);
    }
  }
};

const Scenario kScenarios[] = {
    {"Undelete", Op::Undelete},
    {"NewWindows", Op::NewWindows},
    {"NewWindowsKeepingMac", Op::NewWindowsKeepingMac},
};
const Scenario kEveryCut[] = {
    {"Undelete", Op::Undelete},
    {"NewWindows", Op::NewWindows},
    {"NewWindowsKeepingMac", Op::NewWindowsKeepingMac},
};

class RecoveryCrashSample : public RecoveryCrash, public ::testing::WithParamInterface<Scenario> {};
class RecoveryCrashAll : public RecoveryCrash, public ::testing::WithParamInterface<Scenario> {};

TEST_P(RecoveryCrashSample, StartedAgainTheActionEndsOnASoundDisk) { Points(GetParam().op, false); }
TEST_P(RecoveryCrashAll, StartedAgainTheActionEndsOnASoundDisk) { Points(GetParam().op, true); }

std::string Name(const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Recovery, RecoveryCrashSample, ::testing::ValuesIn(kScenarios), Name);
INSTANTIATE_TEST_SUITE_P(Recovery, RecoveryCrashAll, ::testing::ValuesIn(kEveryCut), Name);

}  // namespace

}  // namespace recoverycrash_test
