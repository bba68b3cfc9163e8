// SPDX-License-Identifier: GPL-2.0-or-later
// The partition-table and disk-state actions driven as the host drives
// them: stubInit over image disks, stubAct with blocks, a step applied.
// sfdisk and sgdisk judge the tables the actions leave; the bytes of the
// reserved sector are read back with xxd.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/actblocks_table.h"
#include "engine/api/actcodes.h"
#include "engine/api/diskinfo.h"
#include "engine/api/objid.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/engineswitches.h"
#include "engine/stub1/services/maillogslot.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/settings/layout.h"
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"

namespace tablehandlers_test {

namespace {

using blockfield::Get;
using blockfield::Put;
using vxscan::Sh;

constexpr uint32_t kApply = Code(ActCode::applyStep), kDiskInfo = Code(ActCode::getDiskInfo);

// The logicals disk of the fixture: a primary at 2048, an extended
// partition holding logicals at 24576 and 57344.
constexpr uint64_t kPrimary = 2048, kLogical1 = 24576, kLogical2 = 57344;

std::string MakeGpt(const std::string& image) {
  int st = 0;
  const std::string out =
      Sh("rm -f '" + image + "' && truncate -s 32M '" + image +
             "' && sgdisk -n 1:2048:+8M -t 1:EF00 -n 2:0:+8M -t 2:0700 '" + image + "'",
         &st);
  return st == 0 ? "" : out;
}

// The logicals disk with its last logical a primary behind the extended
// partition instead, holding a FAT volume (a partition without one cannot
// change its level).
std::string MakePrimaryBehindExtended(const std::string& image) {
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nstart=2048, size=20480, type=83\\nstart=22528, size=34816, type=5\\n"
         "start=57344, size=40960, type=83\\nstart=24576, size=30720, type=7\\n' | sfdisk -q '" +
             image + "' && mkfs.fat -F 16 --offset 57344 '" + image + "' 20480",
         &st);
  return st == 0 ? "" : out;
}

bool SgdiskClean(const std::string& image) {
  return Sh("sgdisk -v '" + image + "' 2>&1").find("No problems found") != std::string::npos;
}

bool SfdiskValid(const std::string& image) {
  int st = 0;
  Sh("sfdisk -V '" + image + "'", &st);
  return st == 0;
}

std::vector<uint64_t> Starts(const std::string& image) {
  std::vector<uint64_t> out;
  for (const auto& p : vxscan::SfdiskDump(image)) out.push_back(p.start);
  return out;
}

int NumberAt(const std::string& image, uint64_t start) {
  for (const auto& p : vxscan::SfdiskDump(image))
    if (p.start == start) return p.number;
  return 0;
}

std::string Label(const std::string& image) {
  const std::string out = Sh("sfdisk -d '" + image + "'");
  const size_t at = out.find("label: ");
  return at == std::string::npos ? "" : out.substr(at + 7, out.find('\n', at) - at - 7);
}

class TableHandlers : public vxstub::EngineTest {
 protected:
  void MakeDisks() {
    mbr_ = work_ / "mbr.img";
    gpt_ = work_ / "gpt.img";
    ASSERT_EQ(vxstub::MakeLogicalsDisk(mbr_), "");
    ASSERT_EQ(MakeGpt(gpt_), "");
  }
  uint32_t Start() { return EngineTest::Start(mbr_ + ":" + gpt_); }

  // A block of that length naming the object at handleAt.
  static std::vector<uint8_t> Naming(uint32_t length, uint32_t handleAt, uint64_t handle) {
    std::vector<uint8_t> b(length, 0);
    Put<uint64_t>(b.data(), handleAt, handle);
    return b;
  }
  uint32_t Act(uint64_t man, uint32_t code, std::vector<uint8_t>& b) {
    return stubAct(man, code, b.data(), static_cast<uint32_t>(b.size()));
  }

  std::string mbr_, gpt_;
};

// Every handler of these actions: a null block, a block one byte short
// (with a live handle in place) and a full block whose handle names no
// object of the called manager. None reads the short block, writes past
// the block's length or changes a disk.
TEST_F(TableHandlers, BlocksAndHandlesAreCheckedBeforeAnyWork) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(mbr_) + vxtest::FileDigest(gpt_);
  const uint64_t step = OpenStep();
  const uint64_t rootDisk = Disk(0), rootPart = PartAt(rootDisk, kPrimary);
  const uint64_t stepDisk = Disk(0, step), stepPart = PartAt(stepDisk, kPrimary, step);
  enum Names : uint8_t { kNone, kDisk, kPart };
  // The dry run finds the partition by identifier in a step of its own,
  // and the dynamic-disk conversion's look-up error is the model's: only
  // the block's bounds are checked for those.
  constexpr uint32_t kAnyResult = 0xFFFFFFFFu;
  struct Case {
    uint32_t code, length;
    Names names;
    uint32_t handleAt;
    uint32_t foreignResult;
  };
  // Checked look-ups fall back to the identifier (all zero: it names
  // nothing); the disk conversions refuse what is not a valid disk.
  const Case cases[] = {
      {9, 3110, kDisk, 4, JRV_E_BAD_OBJECT_TYPE},
      {20, 676, kDisk, 0, JRV_E_DISK_NOT_VALID},
      {22, 188, kDisk, 0, JRV_E_BAD_OBJECT_TYPE},
      {167, 349, kPart, 14, JRV_E_BAD_OBJECT_TYPE},
      {175, 2589, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {176, 2589, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {187, 186, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {332, 3110, kDisk, 4, JRV_E_DISK_NOT_VALID},
      {340, 3110, kDisk, 4, JRV_E_DISK_NOT_VALID},
      {341, 165, kDisk, 0, JRV_E_DISK_NOT_VALID},
      {342, 3110, kDisk, 4, JRV_E_DISK_NOT_VALID},
      {349, 165, kDisk, 0, JRV_E_DISK_NOT_VALID},
      {515, 6455, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {182, 168, kPart, 4, kAnyResult},
      {188, 8621, kPart, 0, JRV_E_BAD_PARAMETER},
      {189, 2007, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {191, 223, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {193, 30, kPart, 0, JRV_E_BAD_PARAMETER},
      {299, 337, kPart, 4, JRV_E_BAD_OBJECT_TYPE},
      {303, 172, kDisk, 0, kAnyResult},
      {304, 223, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {513, 188, kPart, 20, JRV_E_BAD_OBJECT_TYPE},
      {514, 188, kPart, 20, kAnyResult},
      {516, 6310, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {517, 6310, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {522, 190, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {524, 4, kNone, 0, JRV_OK},
      {533, 8, kNone, 0, JRV_OK},
      {535, 8, kNone, 0, JRV_OK},
      // The search takes its free block by handle alone; the undelete
      // falls back to the identifier in front of its handle, the
      // defragmentation to the one at its start.
      {180, 2621, kPart, 16, JRV_E_INCOMPATIBLE_DATA},
      {178, 180, kPart, 172, JRV_E_BAD_OBJECT_TYPE},
      {190, 34, kPart, 0, JRV_E_BAD_PARAMETER},
      {519, 172, kPart, 156, JRV_E_BAD_OBJECT_TYPE},
      {521, 190, kPart, 0, JRV_E_BAD_OBJECT_TYPE},
      {346, 176, kDisk, 0, JRV_E_DISK_NOT_VALID},
      {359, 16, kPart, 4, JRV_E_BAD_PARAMETER},
      {364, 29, kPart, 0, JRV_E_BAD_PARAMETER},
      // No archive database in this program.
      {532, 8, kNone, 0, JRV_E_UNDEFINED},
  };
  constexpr uint8_t kGuard = 0xA5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(stubAct(step, c.code, nullptr, c.length), JRV_E_BAD_PARAMETER);
    std::vector<uint8_t> shortBlock(c.length - 1, kGuard);
    // The handle goes in where the short block still holds it whole.
    if (c.names != kNone && c.handleAt + sizeof(uint64_t) <= shortBlock.size())
      Put<uint64_t>(shortBlock.data(), c.handleAt, c.names == kDisk ? stepDisk : stepPart);
    const std::vector<uint8_t> shortCopy = shortBlock;
    EXPECT_EQ(stubAct(step, c.code, shortBlock.data(), c.length - 1), JRV_E_PARAM_TOO_SMALL);
    EXPECT_EQ(shortBlock, shortCopy);
    struct Foreign {
      const char* what;
      uint64_t disk, part;
    };
    const Foreign foreign[] = {{"foreign", rootDisk, rootPart}, {"wrong kind", stepPart, stepDisk}};
    for (const Foreign& f : foreign) {
      SCOPED_TRACE(f.what);
      std::vector<uint8_t> buf(c.length + 64, kGuard);
      std::memset(buf.data(), 0, c.length);
      if (c.code == 524) Put<uint32_t>(buf.data(), 0, 3);
      if (c.names != kNone)
        Put<uint64_t>(buf.data(), c.handleAt, c.names == kDisk ? f.disk : f.part);
      const uint32_t rc = stubAct(step, c.code, buf.data(), c.length);
      if (c.foreignResult != kAnyResult) {
        EXPECT_EQ(rc, c.foreignResult);
      }
      for (size_t i = c.length; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], kGuard) << "wrote past the block at " << i;
    }
  }
  // The persistent value takes exactly four bytes.
  uint32_t value = 0;
  for (uint32_t code : {366u, 367u})
    for (uint32_t length : {0u, 3u, 5u}) {
      EXPECT_EQ(stubAct(0, code, length ? &value : nullptr, length), JRV_E_BAD_PARAMETER) << length;
      EXPECT_EQ(value, 0u);
    }
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(mbr_) + vxtest::FileDigest(gpt_), before);
}

// Each table action queued in a step and applied; the outside tools then
// find the tables sound and laid out as asked.
TEST_F(TableHandlers, TheTableActionsLeaveTheLayoutTheToolsExpect) {
  VX_NEED_TOOLS("fdisk");
  struct Case {
    const char* name;
    uint32_t code, length;
    bool gptDisk;
    uint64_t partStart;  // 0: the block names the disk
    uint32_t handleAt;
    std::function<void(const std::string&)> judge;
    bool primaryAfterExtended = false;
  };
  const Case cases[] = {
      {"a logical made primary", 175, 2589, false, kLogical2, 4,
       [](const std::string& image) {
         EXPECT_TRUE(SfdiskValid(image));
         const int n = NumberAt(image, kLogical2);
         EXPECT_TRUE(n >= 1 && n <= 4) << n;
         EXPECT_GE(NumberAt(image, kLogical1), 5);
       }},
      {"a primary behind the extended partition made logical", 176, 2589, false, kLogical2, 4,
       [](const std::string& image) {
         EXPECT_TRUE(SfdiskValid(image));
         int logicals = 0;
         for (const auto& p : vxscan::SfdiskDump(image)) logicals += p.number >= 5 ? 1 : 0;
         EXPECT_EQ(logicals, 2) << Sh("sfdisk -d '" + image + "'");
         EXPECT_GE(NumberAt(image, kLogical1), 5);
       },
       true},
      {"MBR to GPT", 332, 3110, false, 0, 4,
       [](const std::string& image) {
         EXPECT_EQ(Label(image), "gpt");
         EXPECT_TRUE(SgdiskClean(image)) << Sh("sgdisk -v '" + image + "'");
         EXPECT_EQ(Starts(image), (std::vector<uint64_t>{kPrimary, kLogical1, kLogical2}));
       }},
      {"GPT to MBR", 341, 165, true, 0, 0,
       [](const std::string& image) {
         EXPECT_EQ(Label(image), "dos");
         EXPECT_TRUE(SfdiskValid(image));
         EXPECT_EQ(Starts(image), (std::vector<uint64_t>{2048, 18432}));
       }},
      {"GPT to hybrid", 342, 3110, true, 0, 4,
       [](const std::string& image) {
         EXPECT_EQ(Label(image), "gpt");
         EXPECT_TRUE(SgdiskClean(image)) << Sh("sgdisk -v '" + image + "'");
         // The MBR now mirrors a partition beside its protective entry.
         const std::string mbr = Sh("fdisk -t dos -l '" + image + "'");
         EXPECT_NE(mbr.find(" 18432 "), std::string::npos) << mbr;
       }},
      {"every partition deleted", 340, 3110, false, 0, 4,
       [](const std::string& image) {
         EXPECT_TRUE(SfdiskValid(image));
         EXPECT_TRUE(Starts(image).empty()) << Sh("sfdisk -d '" + image + "'");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDisks();
    if (c.primaryAfterExtended) {
      ASSERT_EQ(MakePrimaryBehindExtended(mbr_), "");
    }
    ASSERT_EQ(Start(), 0u);
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(c.gptDisk ? 1 : 0, step);
    const uint64_t object = c.partStart ? PartAt(disk, c.partStart, step) : disk;
    ASSERT_NE(object, 0u);
    const std::string image = c.gptDisk ? gpt_ : mbr_;
    const std::string before = vxtest::FileDigest(image);
    std::vector<uint8_t> b = Naming(c.length, c.handleAt, object);
    if (c.code == 341) b[164] = 4;
    ASSERT_EQ(Act(step, c.code, b), 0u);
    EXPECT_EQ(vxtest::FileDigest(image), before) << "written before the step was applied";
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    c.judge(image);
    stubDone();
  }
}

// The query of the primaries a conversion to MBR needs fills its byte and
// is not recorded: the step's list stays empty and nothing is written.
TEST_F(TableHandlers, TheMbrConversionQueryAnswersWithoutRecording) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = Naming(sizeof(_GPT_TO_MBR_INFO), 0, Disk(1, step));
  b[164] = 0xEE;
  ASSERT_EQ(Act(step, Code(ActCode::gptDiskToMbrPrimaries), b), 0u);
  EXPECT_GE(b[164], 1);
  EXPECT_LE(b[164], 4);
  EXPECT_EQ(stubGetMan(step)->GetActionList(), nullptr);
  const std::string before = vxtest::FileDigest(gpt_);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(gpt_), before);
}

// New boot code: nothing in the step, bytes 0-439 of sector 0 at apply,
// the table, disk signature and boot mark left as they were.
TEST_F(TableHandlers, NewBootCodeReplacesOnlyTheCode) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::vector<uint8_t> old = vxscan::ReadAt(mbr_, 0, 512);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = Naming(sizeof(_SUBSTITUTE_MBR_INFO), 0, Disk(0, step));
  for (uint32_t i = 0; i < 512; ++i) b[164 + i] = static_cast<uint8_t>(0x5A ^ i);
  ASSERT_EQ(Act(step, Code(ActCode::substituteMbr), b), 0u);
  EXPECT_EQ(vxscan::ReadAt(mbr_, 0, 512), old);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  const std::vector<uint8_t> now = vxscan::ReadAt(mbr_, 0, 512);
  ASSERT_EQ(now.size(), 512u);
  for (uint32_t i = 0; i < 440; ++i) ASSERT_EQ(now[i], static_cast<uint8_t>(0x5A ^ i)) << i;
  EXPECT_TRUE(std::equal(now.begin() + 440, now.end(), old.begin() + 440));
  EXPECT_EQ(vxscan::SfdiskDump(mbr_).size(), 4u);
}

// The alignment borrows the check-FS policy and the fail-safe mode of the
// settings for its call only: both are back afterwards, whether the
// alignment worked or not.
TEST_F(TableHandlers, TheAlignmentLeavesTheSettingsAsTheyWere) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  t_Layout* layout = EngineSettings::GetLayout();
  layout->setFlagBits(LF_CHECK_FS_POLICY, 3, 1);
  layout->failSafeMode = 0;
  struct Geometry {
    uint32_t heads, track;
  };
  for (const Geometry g : {Geometry{255, 63}, Geometry{0, 0}}) {
    SCOPED_TRACE(g.heads);
    const uint64_t step = OpenStep();
    std::vector<uint8_t> b =
        Naming(sizeof(_ALIGN_PARTITION_INFO), 0, PartAt(Disk(0, step), kLogical2, step));
    Put<uint32_t>(b.data(), 164, g.heads);
    Put<uint32_t>(b.data(), 168, g.track);
    b[184] = 2;
    b[185] = 2;
    Act(step, Code(ActCode::alignPartitionStart), b);
    EXPECT_EQ(layout->flagBits(LF_CHECK_FS_POLICY, 3), 1u);
    EXPECT_EQ(layout->failSafeMode, 0);
  }
}

// The throttle switch shows in the disk's information and asking for the
// state it has changes nothing; the online request answers 0; the mode
// switch turns the default answers on and off and leaves them for other
// modes.
TEST_F(TableHandlers, DiskStateAndEngineModeSwitches) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint64_t disk = Disk(0);
  auto throttled = [&] {
    std::vector<uint8_t> info = Naming(sizeof(_DISK_INFO), 4, disk);
    EXPECT_EQ(Act(0, kDiskInfo, info), 0u);
    return (Get<uint32_t>(info.data(), offsetof(_DISK_INFO, properties)) & DINFO_THROTTLED) != 0;
  };
  for (uint32_t on : {1u, 1u, 0u, 0u}) {
    std::vector<uint8_t> b = Naming(sizeof(_THROTTLE_DISK_INFO), 0, disk);
    Put<uint32_t>(b.data(), 164, on);
    EXPECT_EQ(Act(0, Code(ActCode::throttleDisk), b), 0u);
    EXPECT_EQ(throttled(), on != 0);
  }
  std::vector<uint8_t> online = Naming(sizeof(_DISK_INFO), 4, disk);
  EXPECT_EQ(Act(0, Code(ActCode::onlineDisk), online), 0u);

  const int saved = EngineSwitches::IsDefaultCritAns();
  struct Mode {
    uint32_t mode;
    int expected;
  };
  for (const Mode m : {Mode{2, 1}, Mode{3, 1}, Mode{1, 0}, Mode{0, 0}, Mode{2, 1}}) {
    uint32_t word = m.mode;
    EXPECT_EQ(stubAct(0, Code(ActCode::setSwitcher), &word, 4), 0u);
    EXPECT_EQ(EngineSwitches::IsDefaultCritAns(), m.expected) << m.mode;
  }
  EngineSwitches::SetDefaultCritAns(saved);
}

// A partition made in a free block, queued in a step and applied: the
// tables stay sound, the partition lies inside the block (a size running
// past it is cut), and its level is the one asked for.
TEST_F(TableHandlers, APartitionIsCreatedInAFreeBlockOnTheLevelAsked) {
  constexpr uint64_t kMbrFree = 122880, kGptFree = 34816;
  struct Case {
    const char* name;
    bool gptDisk;
    uint64_t blockStart, size;
    uint8_t flags;
    bool logical;
  };
  const Case cases[] = {
      {"primary behind the extended partition", false, kMbrFree, 20480, CREATE_PRIMARY, false},
      {"logical: the extended partition grows over the block", false, kMbrFree, 20480,
       CREATE_LOGICAL, true},
      {"a size past the block is cut", false, kMbrFree, 1u << 30, CREATE_PRIMARY, false},
      {"on a GPT disk", true, kGptFree, 8192, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDisks();
    ASSERT_EQ(Start(), 0u);
    const std::string image = c.gptDisk ? gpt_ : mbr_;
    const size_t before = vxscan::SfdiskDump(image).size();
    const uint64_t step = OpenStep();
    const uint64_t block = BlockAt(Disk(c.gptDisk ? 1 : 0, step), c.blockStart + 1, step);
    ASSERT_NE(block, 0u);
    std::vector<uint8_t> b = Naming(sizeof(_CREATE_PARTITION_INFO), 0, block);
    Put<uint64_t>(b.data(), offsetof(_CREATE_PARTITION_INFO, size), c.size);
    b[offsetof(_CREATE_PARTITION_INFO, flags)] = c.flags;
    ASSERT_EQ(Act(step, Code(ActCode::createPartition), b), 0u);
    EXPECT_NE(Get<uint64_t>(b.data(), offsetof(_CREATE_PARTITION_INFO, newHandle)), 0u);
    ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    if (c.gptDisk) {
      EXPECT_TRUE(SgdiskClean(image)) << Sh("sgdisk -v '" + image + "'");
    } else {
      EXPECT_TRUE(SfdiskValid(image)) << Sh("sfdisk -V '" + image + "'");
    }
    const auto parts = vxscan::SfdiskDump(image);
    ASSERT_EQ(parts.size(), before + 1) << Sh("sfdisk -d '" + image + "'");
    const vxscan::SfPart* made = nullptr;
    for (const auto& p : parts)
      if (p.start >= c.blockStart && (!made || p.start > made->start)) made = &p;
    ASSERT_NE(made, nullptr);
    EXPECT_LE(made->start + made->size, c.gptDisk ? 65536u - 33 : 131072u);
    if (!c.gptDisk) {
      EXPECT_EQ(made->number >= 5, c.logical) << made->number;
    }
    stubDone();
  }
}

// A bootable backup partition needs the recovery environment's
// installer, which is not there: refused before anything changes.
TEST_F(TableHandlers, ABootableBackupPartitionIsRefusedUntouched) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(mbr_);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b =
      Naming(sizeof(_CREATE_PARTITION_INFO), 0, BlockAt(Disk(0, step), 122881, step));
  Put<uint64_t>(b.data(), offsetof(_CREATE_PARTITION_INFO, size), 20480);
  b[offsetof(_CREATE_PARTITION_INFO, flags)] =
      CREATE_PRIMARY | CREATE_BACKUP_KIST | CREATE_BOOTABLE_BACKUP_KIST;
  EXPECT_EQ(Act(step, Code(ActCode::createPartition), b), JRV_E_NOT_IMPLEMENTED);
  EXPECT_EQ(Get<uint64_t>(b.data(), offsetof(_CREATE_PARTITION_INFO, newHandle)), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(mbr_), before);
}

// A partition created and formatted FAT in one step: at apply fsck.fat
// finds the volume clean and blkid reads the label given.
TEST_F(TableHandlers, ANewPartitionIsFormattedAtApply) {
  VX_NEED_TOOLS("fsck.fat", "blkid");
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint64_t step = OpenStep();
  std::vector<uint8_t> create =
      Naming(sizeof(_CREATE_PARTITION_INFO), 0, BlockAt(Disk(0, step), 122881, step));
  Put<uint64_t>(create.data(), offsetof(_CREATE_PARTITION_INFO, size), 8192);
  create[offsetof(_CREATE_PARTITION_INFO, flags)] = CREATE_PRIMARY;
  ASSERT_EQ(Act(step, Code(ActCode::createPartition), create), 0u);
  const uint64_t made = Get<uint64_t>(create.data(), offsetof(_CREATE_PARTITION_INFO, newHandle));
  std::vector<uint8_t> format = Naming(sizeof(_FORMAT_PARTITION_INFO), 0, made);
  format[offsetof(_FORMAT_PARTITION_INFO, fsType)] = 1;  // FAT12, as 4 MiB takes it
  ASSERT_EQ(Act(step, Code(ActCode::getDefaultFormatInfo), format), 0u);
  EXPECT_GT(Get<uint32_t>(format.data(), offsetof(_FORMAT_PARTITION_INFO, clusterSize)), 0u);
  EXPECT_EQ(format[offsetof(_FORMAT_PARTITION_INFO, labelSymbols)], 11);
  std::strcpy(reinterpret_cast<char*>(&format[offsetof(_FORMAT_PARTITION_INFO, label)]), "NEWVOL");
  // The formatter chooses the layout.
  for (uint32_t at : {169u, 181u, 193u, 205u}) Put<uint32_t>(format.data(), at, 0);
  format[offsetof(_FORMAT_PARTITION_INFO, options)] = FORMAT_BUILTIN_FIRST;
  ASSERT_EQ(Act(step, Code(ActCode::formatPartition), format), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_TRUE(SfdiskValid(mbr_));
  uint64_t start = 0, size = 0;
  for (const auto& p : vxscan::SfdiskDump(mbr_))
    if (p.start >= 122880) start = p.start, size = p.size;
  ASSERT_NE(start, 0u) << Sh("sfdisk -d '" + mbr_ + "'");
  const std::string part = work_ / "new.part";
  ASSERT_TRUE(vxtest::ExtractRange(mbr_, start * 512, size * 512, part));
  int st = 0;
  const std::string out = Sh("fsck.fat -n '" + part + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(vxscan::Blkid(mbr_, start, size, "LABEL"), "NEWVOL");
}

// The defaults of a type the partition cannot take leave the block as it
// was; an HFS+ format without a name is refused before anything is written.
TEST_F(TableHandlers, FormatRequestsThatCannotBeMetChangeNothing) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(mbr_);
  const uint64_t step = OpenStep();
  const uint64_t part = PartAt(Disk(0, step), kPrimary, step);
  std::vector<uint8_t> b = Naming(sizeof(_FORMAT_PARTITION_INFO), 0, part);
  b[offsetof(_FORMAT_PARTITION_INFO, fsType)] = 27;
  const std::vector<uint8_t> given = b;
  EXPECT_NE(Act(step, Code(ActCode::getDefaultFormatInfo), b), 0u);
  EXPECT_EQ(b, given);
  b[offsetof(_FORMAT_PARTITION_INFO, fsType)] = 23;
  EXPECT_EQ(Act(step, Code(ActCode::formatPartition), b), JRV_E_BAD_LABEL);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(mbr_), before);
}

// A FAT volume moved right: the dry run leaves the image as it was
// (sha1sum) and answers as the move does; the move itself, at apply, puts
// the partition and its volume at the new start, where fsck.fat finds it
// clean and blkid reads its label.
TEST_F(TableHandlers, AMoveIsTriedDryThenMadeWithItsContents) {
  VX_NEED_TOOLS("sha1sum", "mkfs.fat", "fsck.fat", "blkid");
  MakeDisks();
  Sh("mkfs.fat -F 16 -n MOVEME --offset " + std::to_string(kLogical2) + " '" + mbr_ + "' 16384");
  ASSERT_EQ(Start(), 0u);
  constexpr uint64_t kNewStart = kLogical2 + 4096;
  auto moveBlock = [&](uint64_t man) {
    std::vector<uint8_t> b =
        Naming(sizeof(_MOVE_PARTITION_INFO), 20, PartAt(Disk(0, man), kLogical2, man));
    Put<uint64_t>(b.data(), 4, kNewStart);
    Put<uint64_t>(b.data(), 12, 40960 - 4096);
    return b;
  };
  const std::string sum = Sh("sha1sum < '" + mbr_ + "'");
  std::vector<uint8_t> dry = moveBlock(0);
  EXPECT_EQ(Act(0, Code(ActCode::checkMovePartition), dry), 0u);
  EXPECT_EQ(Get<uint64_t>(dry.data(), 20), 0u);  // named by identifier now
  EXPECT_EQ(Sh("sha1sum < '" + mbr_ + "'"), sum);

  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = moveBlock(step);
  ASSERT_EQ(Act(step, Code(ActCode::movePartition), b), 0u);
  EXPECT_EQ(Get<uint64_t>(b.data(), 20), 0u);
  EXPECT_EQ(Sh("sha1sum < '" + mbr_ + "'"), sum);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_TRUE(SfdiskValid(mbr_));
  EXPECT_EQ(NumberAt(mbr_, kLogical2), 0);
  // The disk places the moved logical (and its boot record) as its
  // alignment asks, at or just behind the start given.
  uint64_t moved = 0;
  for (const auto& p : vxscan::SfdiskDump(mbr_))
    if (p.number >= 5 && p.start != kLogical1) moved = p.start;
  EXPECT_GE(moved, kNewStart) << Sh("sfdisk -d '" + mbr_ + "'");
  EXPECT_LT(moved, kNewStart + 4096);
  const std::string part = work_ / "moved.part";
  ASSERT_TRUE(vxtest::ExtractRange(mbr_, moved * 512, 32768 * 512, part));
  int st = 0;
  const std::string out = Sh("fsck.fat -n '" + part + "'", &st);
  EXPECT_EQ(st, 0) << out;
  EXPECT_EQ(vxscan::Blkid(mbr_, moved, 32768, "LABEL"), "MOVEME");
}

// Merging two partitions on two disks is refused first; two volumes
// without a file system have no files to move and are refused too, and so
// is the split of one, whose limits cannot be estimated without a file
// system; nothing changes.
TEST_F(TableHandlers, MergeAndSplitRefuseVolumesWithoutAFileSystemUntouched) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(mbr_) + vxtest::FileDigest(gpt_);
  const uint64_t step = OpenStep();
  const uint64_t mbr = Disk(0, step), gpt = Disk(1, step);
  std::vector<uint8_t> merge(400, 0);
  Put<uint64_t>(merge.data(), 4, PartAt(mbr, kLogical1, step));
  Put<uint64_t>(merge.data(), 168, PartAt(gpt, 2048, step));
  EXPECT_EQ(Act(step, Code(ActCode::mergePartitions), merge), JRV_E_BAD_PARTITION_ID);
  Put<uint64_t>(merge.data(), 168, PartAt(mbr, kLogical2, step));
  EXPECT_EQ(Act(step, Code(ActCode::mergePartitions), merge), JRV_E_BAD_PARAMETER);
  for (uint32_t code : {304u, 191u}) {
    std::vector<uint8_t> split = Naming(223, 0, PartAt(mbr, kLogical2, step));
    Put<uint64_t>(split.data(), 174, 20480);
    EXPECT_EQ(Act(step, code, split), code == 304 ? JRV_E_BAD_PARAMETER : JRV_E_UNKNOWN_FS_TYPE)
        << code;
    EXPECT_EQ(Get<uint64_t>(split.data(), 164), 0u);
  }
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(vxtest::FileDigest(mbr_) + vxtest::FileDigest(gpt_), before);
}

// A dynamic-disk conversion asked of a disk by an identifier that names
// nothing returns the look-up's error and converts nothing; the
// conversion choices of a partition come with the default, smallest and
// largest cluster sizes.
TEST_F(TableHandlers, ConversionQueriesAndTheDynamicDiskConversion) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const std::string before = vxtest::FileDigest(mbr_);
  std::vector<uint8_t> d(172, 0);
  d[16] = 0x77;  // an identifier of nothing
  EXPECT_NE(Act(0, Code(ActCode::dynamic2basic), d), 0u);
  EXPECT_EQ(vxtest::FileDigest(mbr_), before);
  // The unformatted partition can become NTFS but not FAT32 in place.
  struct Target {
    uint8_t type;
    uint32_t result;
  };
  for (const Target t : {Target{4, JRV_OK}, Target{2, JRV_E_UNKNOWN_FS_TYPE}}) {
    SCOPED_TRACE(static_cast<int>(t.type));
    std::vector<uint8_t> c = Naming(190, 0, PartAt(Disk(0), kPrimary));
    c[172] = t.type;
    ASSERT_EQ(Act(0, Code(ActCode::getDefaultConvertInfo), c), t.result);
    if (t.result == JRV_OK) {
      EXPECT_NE(Get<uint64_t>(c.data(), 164), 0u);
      EXPECT_LE(Get<uint32_t>(c.data(), 177), Get<uint32_t>(c.data(), 181));
    }
  }
}

// The copy estimate: the volume's size, and whether some free block of
// the computer takes it (the GPT disk's free room does for the 10 MiB
// primary, none does for the 20 MiB logical); an extended partition is
// answered at once with nothing written.
TEST_F(TableHandlers, TheCopyEstimateLooksForAFreeBlockThatTakesIt) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  struct Case {
    uint64_t start;
    uint32_t result;
    uint64_t estimate;
  };
  for (const Case c : {Case{kPrimary, JRV_OK, 20480}, Case{kLogical2, JRV_E_NO_FREE_SPACE, 40960},
                       Case{22528, JRV_OK, 0x5A5A5A5A5A5A5A5Aull}}) {
    SCOPED_TRACE(c.start);
    std::vector<uint8_t> b = Naming(8621, 0, PartAt(Disk(0), c.start));
    Put<uint64_t>(b.data(), 353, 0x5A5A5A5A5A5A5A5Aull);
    EXPECT_EQ(Act(0, Code(ActCode::getMinimumSizeWithExcludes), b), c.result);
    EXPECT_EQ(Get<uint64_t>(b.data(), 353), c.estimate);
  }
}

// The limits of new file systems: a block too small for the records gets
// the size it needs; otherwise every record lies inside the partition,
// smallest before largest, in the order of the kinds, and the library
// formats a file system of each kind at both ends of the range.
TEST_F(TableHandlers, TheNewFileSystemLimitsFitThePartition) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  const uint64_t part = PartAt(Disk(0), kLogical2);
  std::vector<uint8_t> small = Naming(30, 0, part);
  Put<uint32_t>(small.data(), 8, 30);
  EXPECT_EQ(Act(0, Code(ActCode::getNewFileSystemLimits), small), JRV_E_PARAM_TOO_SMALL);
  EXPECT_EQ(Get<uint32_t>(small.data(), 8), 234u);
  EXPECT_EQ(small[12], 0);

  std::vector<uint8_t> b = Naming(234, 0, part);
  Put<uint32_t>(b.data(), 8, 234);
  ASSERT_EQ(Act(0, Code(ActCode::getNewFileSystemLimits), b), 0u);
  const uint8_t count = b[12];
  EXPECT_GE(count, 3);  // FAT16, FAT32 and NTFS at least fit 20 MiB
  EXPECT_LE(count, 13);
  int lastKind = -1;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* r = &b[13 + 17 * i];
    SCOPED_TRACE(static_cast<int>(r[0]));
    EXPECT_GT(r[0], lastKind);
    lastKind = r[0];
    const uint64_t smallest = Get<uint64_t>(r, 1), largest = Get<uint64_t>(r, 9);
    EXPECT_GT(smallest, 0u);
    EXPECT_LE(smallest, largest);
    EXPECT_LE(largest, 40960u);
  }
}

// The getters hand out the whole 64-bit address of the engine's objects;
// a block that cannot hold one is refused.
TEST_F(TableHandlers, GettersHandOutWholeAddresses) {
  MakeDisks();
  ASSERT_EQ(Start(), 0u);
  struct Case {
    uint32_t code;
    const void* object;
  };
  for (const Case c : {Case{533, BadBlockSlot::Current()}, Case{535, MailLogSlot::Current()}}) {
    SCOPED_TRACE(c.code);
    uint64_t address = ~0ull;
    EXPECT_EQ(stubAct(0, c.code, &address, 8), 0u);
    EXPECT_EQ(address, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(c.object)));
    uint32_t half = 0x5A5A5A5A;
    EXPECT_EQ(stubAct(0, c.code, &half, 4), JRV_E_PARAM_TOO_SMALL);
    EXPECT_EQ(half, 0x5A5A5A5Au);
  }
}

// The surface test of a disk (reading) and of a partition (writing each
// block's complement and putting it back) leaves the image as it was.
TEST_F(TableHandlers, TheSurfaceTestLeavesTheDiskAsItWas) {
  MakeDisks();
  Sh("printf 'SURFACE' | dd of='" + mbr_ + "' bs=1M oflag=seek_bytes seek=" +
     std::to_string(kPrimary * 512) + " conv=notrunc status=none");
  const std::string before = vxtest::FileDigest(mbr_);
  ASSERT_EQ(Start(), 0u);
  struct Case {
    uint32_t type;
    bool partition;
  };
  for (const Case c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.type);
    const uint64_t step = OpenStep();
    const uint64_t disk = Disk(0, step);
    std::vector<uint8_t> b =
        Naming(sizeof(_SURFACE_TEST_PARAMS), 4, c.partition ? PartAt(disk, kPrimary, step) : disk);
    Put<uint32_t>(b.data(), 0, c.type);
    EXPECT_EQ(Act(step, Code(ActCode::testSurface), b), 0u);
    EXPECT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
    EXPECT_EQ(vxtest::FileDigest(mbr_), before);
  }
}

// The xxd line of a disk's sector 55: its first 16 bytes.
std::string Sector55(const std::string& image) {
  return vxscan::Trim(Sh("xxd -s $((55*512)) -l 16 -p '" + image + "'"));
}

// The persistent value goes into the first disk whose sector 55 is all
// zero or holds the value: a sector with another program's data is never
// written, even where its first word is zero. A load hands the value back
// once and clears it.
TEST_F(TableHandlers, ThePersistentValueGoesOnlyIntoAFreeSector) {
  VX_NEED_TOOLS("xxd");
  const std::string other = work_ / "other.img", gap = work_ / "gap.img",
                    spare = work_ / "spare.img";
  for (const std::string& image : {other, gap, spare}) Sh("truncate -s 1M '" + image + "'");
  Sh("printf 'GRUB' | dd of='" + other + "' bs=1 seek=$((55*512)) conv=notrunc status=none");
  Sh("printf 'data' | dd of='" + gap + "' bs=1 seek=$((55*512+100)) conv=notrunc status=none");
  const std::string otherSum = vxtest::FileDigest(other), gapSum = vxtest::FileDigest(gap);
  ASSERT_EQ(EngineTest::Start(other + ":" + gap + ":" + spare), 0u);

  uint32_t value = 7;
  ASSERT_EQ(stubAct(0, Code(ActCode::savePersistent), &value, 4), 0u);
  EXPECT_EQ(Sector55(spare), "53524550070000000000000000000000");
  EXPECT_EQ(vxtest::FileDigest(other), otherSum);
  EXPECT_EQ(vxtest::FileDigest(gap), gapSum);
  value = 9;
  ASSERT_EQ(stubAct(0, Code(ActCode::savePersistent), &value, 4),
            0u);  // the value's own sector is reused
  EXPECT_EQ(Sector55(spare), "53524550090000000000000000000000");

  value = 0;
  ASSERT_EQ(stubAct(0, Code(ActCode::loadPersistent), &value, 4), 0u);
  EXPECT_EQ(value, 9u);
  EXPECT_EQ(Sector55(spare), "00000000000000000000000000000000");
  value = 5;
  ASSERT_EQ(stubAct(0, Code(ActCode::loadPersistent), &value, 4), 0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(vxtest::FileDigest(other), otherSum);
  EXPECT_EQ(vxtest::FileDigest(gap), gapSum);
}

// With no disk that can hold it, nothing is written and a load leaves
// the caller's value as it was.
TEST_F(TableHandlers, WithoutAFreeSectorNothingIsWritten) {
  const std::string other = work_ / "other.img";
  Sh("truncate -s 1M '" + other + "'");
  Sh("printf 'GRUB' | dd of='" + other + "' bs=1 seek=$((55*512)) conv=notrunc status=none");
  const std::string sum = vxtest::FileDigest(other);
  ASSERT_EQ(EngineTest::Start(other), 0u);
  uint32_t value = 7;
  EXPECT_EQ(stubAct(0, Code(ActCode::savePersistent), &value, 4), 0u);
  value = 3;
  EXPECT_EQ(stubAct(0, Code(ActCode::loadPersistent), &value, 4), 0u);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(vxtest::FileDigest(other), sum);
}

// The version record carries the engine's word twice and the component
// list (all zero here) between.
TEST(EngineVersion, TheRecordCarriesTheWordAndTheList) {
  uint32_t list[13];
  std::memset(list, 0xFF, sizeof list);
  EXPECT_EQ(GetDLLVer(list), 0u);
  for (uint32_t w : list) EXPECT_EQ(w, 0u);
  std::vector<uint8_t> record(923, 0xEE);
  ASSERT_EQ(CStubMan::GetVersion(record.data()), 0u);
  EXPECT_EQ(Get<uint32_t>(record.data(), 0), 0xA1004244u);
  EXPECT_EQ(Get<uint32_t>(record.data(), 887), 0xA1004244u);
  EXPECT_EQ(Get<uint32_t>(record.data(), 871), 0u);
  EXPECT_EQ(Get<uint32_t>(record.data(), 919), 0u);
  EXPECT_EQ(CStubMan::GetVersion(nullptr), JRV_E_BAD_PARAMETER);
}

}  // namespace

}  // namespace tablehandlers_test
