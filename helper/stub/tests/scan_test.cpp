// SPDX-License-Identifier: GPL-2.0-or-later
// The scan over scripted disks: which disks are published, with what, and
// what the scan asks of the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "engine/stub1/model/part/partinfo.h"
#include "helper/stub/tests/driver_fixture.h"
#include "mirel/errorcodes.h"

namespace {

using drivertest::DriverTest;
using drivertest::DualDisk;
using drivertest::P;
using drivertest::Result;
using namespace stubdriver;

TEST_F(DriverTest, ARecordCarriesTheDisksSizesLimitsAndLabels) {
  fake::Disk d = DualDisk(std::string(100, 'M'));  // a model longer than the engine's field
  d.sectorSize = 4096;
  d.sectors = 1000000;
  Install({d});
  ::testing::internal::CaptureStdout();
  Reload();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<DiskRecord> r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].flags, 0u);
  EXPECT_EQ(r[0].number, 0u);
  EXPECT_EQ(std::string(r[0].name), std::string(39, 'M'));
  EXPECT_EQ(r[0].size, 4096ull * 1000000);
  // Partition sizes count in the disk's sector size.
  EXPECT_EQ(r[0].leftSize, 262144ull * 4096);
  EXPECT_EQ(r[0].leftMinSize, 40000ull * 4096);
  EXPECT_EQ(r[0].leftMaxSize, 200000ull * 4096);
  EXPECT_STREQ(r[0].leftLabel, "Macintosh HD");
  EXPECT_EQ(r[0].rightSize, 131072ull * 4096);
  EXPECT_STREQ(r[0].rightLabel, "BOOTCAMP");
  EXPECT_EQ(r[0].lvDiskNumber, 0u);
  EXPECT_NE(out.find("initializing engine..."), std::string::npos) << out;
  EXPECT_NE(out.find("initialization done: 0x00000000"), std::string::npos) << out;
  EXPECT_NE(out.find("disks: 1 stdisk: 1"), std::string::npos) << out;
  // The question callback is in place before the engine starts (the
  // engine asks about interrupted operations while it starts) and taken
  // away after it; the engine starts with the driver's log folder and
  // suffix, the scan leaves a step open and ends by flushing the logs.
  ASSERT_GE(engine().calls.size(), 3u);
  EXPECT_EQ(engine().calls[0].code, ACT_SET_CRITANS);
  EXPECT_EQ(engine().calls[0].size, sizeof(void*));
  EXPECT_EQ(engine().calls[1].code, 0xFFFF0000u);
  EXPECT_STREQ(reinterpret_cast<const char*>(engine().calls[1].block.data()), "/var/log/");
  EXPECT_EQ(engine().calls[2].code, ACT_SET_CRITANS);
  EXPECT_EQ(engine().critans, nullptr);
  const std::vector<uint32_t> codes = engine().Codes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[2], ACT_OPEN_STEP);
  EXPECT_EQ(codes.back(), ACT_FLUSH_LOGS);
  EXPECT_TRUE(stub_flushed_logs());
  const fake::Call* info = engine().Last(ACT_REDISTRIBUTE_INFO);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(le::u64(info->block.data()), engine().disks[0].parts[1].handle);
  EXPECT_EQ(info->step, 100u) << "every call carries the open step: the first one here";
  EXPECT_EQ(_s_stub_state().step, engine().nextStep - 1) << "the scan leaves its last step open";
}

// The engine is given its working folder, where it keeps its settings,
// before it starts; without one it keeps the process's.
TEST_F(DriverTest, TheEngineKeepsItsSettingsInTheStateFolder) {
  Install({DualDisk()});
  stub_set_state_folder("/var/lib/vantryx");
  Reload();
  ASSERT_GE(engine().calls.size(), 2u);
  EXPECT_EQ(engine().calls[0].code, ACT_WORKING_FOLDER);
  EXPECT_STREQ(reinterpret_cast<const char*>(engine().calls[0].block.data()), "/var/lib/vantryx/");
  ASSERT_GE(engine().calls.size(), 3u);
  EXPECT_EQ(engine().calls[1].code, ACT_SET_CRITANS) << "then the question callback";
  EXPECT_EQ(engine().calls[2].code, 0xFFFF0000u) << "then the engine starts";
  stub_set_state_folder("");
  engine().calls.clear();
  Reload();
  EXPECT_EQ(std::count_if(engine().calls.begin(), engine().calls.end(),
                          [](const fake::Call& c) { return c.code == ACT_WORKING_FOLDER; }),
            0);
}

// Which partition sequences make a disk eligible, what its flags say, and
// for every other disk why it is left out.
TEST_F(DriverTest, PartitionRulesDecideWhichDisksArePublished) {
  const auto msr = [](uint64_t bytes) { return P(GptType::MsReserved, bytes / 512); };
  const auto hfs = P(GptType::HfsPlus), cs = P(GptType::CoreStorage), win = P(GptType::BasicData),
             efi = P(GptType::EfiSystem, 81920), mre = P(GptType::WinRecovery, 1024),
             rec = P(GptType::AppleBoot, 1269);
  fake::Part fixed = win;
  fixed.actionFlags = 0;
  fake::Part dirty = fixed;
  dirty.flags = 1u << 19;
  fake::Part other = P({});
  other.typeName = "Linux filesystem";
  struct Case {
    const char* name;
    std::vector<fake::Part> parts;
    int published;       // -1: none; else the flags
    const char* reason;  // a part of the refusal
    uint32_t layoutCheck = 0, layoutApply = 0;
    uint64_t minSectors = 40000;
    bool gpt = true;
  };
  const Case cases[] = {
      {"efi mac win", {efi, hfs, win}, 0, ""},
      {"mac win without efi", {hfs, win}, 0, ""},
      {"corestorage volume", {efi, cs, win}, 0, ""},
      {"recovery and small reserved between", {efi, hfs, rec, msr(1000000000), win}, 0, ""},
      {"windows recovery last", {efi, hfs, win, mre}, 0, ""},
      {"windows recovery not last",
       {efi, hfs, win, mre, P(GptType::EfiSystem)},
       -1,
       "partition 4 follows the Windows partition"},
      {"other partition after windows",
       {efi, hfs, win, P(GptType::AppleBoot)},
       -1,
       "partition 4 follows the Windows partition"},
      {"second mac partition", {efi, hfs, hfs, win}, -1, "a second Mac partition, partition 3"},
      {"windows before mac",
       {efi, win, hfs},
       -1,
       "no Mac partition before the Windows partition, partition 2"},
      {"no windows", {efi, hfs}, -1, "no Windows partition after the Mac partition, partition 2"},
      {"no mac", {efi, win}, -1, "no Mac partition before the Windows partition"},
      {"reserved before mac",
       {efi, msr(1000000), hfs, win},
       -1,
       "no Mac partition before partition 2"},
      {"unknown type",
       {efi, other, hfs, win},
       -1,
       "partition 2 (Linux filesystem) is of a kind this program does not work with"},
      {"no partitions", {}, -1, "no partitions"},
      {"no gpt", {efi, hfs, win}, -1, "no GPT partition table", 0, 0, 40000, false},
      {"large reserved is windows", {efi, hfs, msr(1000000512)}, 6, ""},
      {"limits of zero", {efi, hfs, win}, -1, "cannot be resized", 0, 0, 0},
      {"limits of zero, layout damaged", {efi, hfs, win}, 2, "", JRV_E_LAYOUT_ERRORS, 0, 0},
      {"fixed windows, layout sound",
       {efi, hfs, fixed},
       -1,
       "the Windows partition, partition 3, cannot be resized"},
      {"fixed windows, volume dirty", {efi, hfs, dirty}, -1, "marked dirty"},
      {"fixed windows, check finds errors", {efi, hfs, fixed}, 2, "", JRV_E_LAYOUT_ERRORS},
      {"fixed windows, apply finds errors", {efi, hfs, fixed}, 2, "", 0, JRV_E_LAYOUT_ERRORS},
      {"fixed windows, check fails otherwise",
       {efi, hfs, fixed},
       -1,
       "the layout check failed: text of 0x10014",
       JRV_E_INCOMPATIBLE_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine() = fake::Engine{};
    fake::Disk d;
    d.parts = c.parts;
    d.layoutCheck = c.layoutCheck;
    d.layoutApply = c.layoutApply;
    d.minSectors = c.minSectors;
    d.gpt = c.gpt;
    d.path = "/dev/fake0";
    Install({d});
    testing::internal::CaptureStderr();
    Reload();
    testing::internal::GetCapturedStderr();
    const std::vector<DiskRecord> r = Records();
    const std::vector<StubScannedDisk> seen = stub_copy_scanned_disks();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/dev/fake0");
    EXPECT_EQ(seen[0].name, "Fake Disk");
    EXPECT_EQ(seen[0].offered, c.published >= 0);
    EXPECT_EQ(seen[0].refusal.find(c.reason) != std::string::npos &&
                  (c.published >= 0) == seen[0].refusal.empty(),
              true)
        << seen[0].refusal;
    // The application is sent the disk either offered or refused, with why.
    const std::vector<DiskRecord> sent = stub_copy_sent_disks();
    ASSERT_EQ(sent.size(), 1u);
    if (c.published < 0) {
      EXPECT_TRUE(r.empty());
      EXPECT_EQ(sent[0].flags, static_cast<uint32_t>(DISK_FLAG_REFUSED));
      EXPECT_STREQ(sent[0].name, "Fake Disk");
      EXPECT_EQ(std::string(sent[0].leftLabel) + sent[0].rightLabel, seen[0].refusal);
      continue;
    }
    EXPECT_EQ(std::memcmp(&sent[0], &r.at(0), sizeof(DiskRecord)), 0);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].flags, static_cast<uint32_t>(c.published));
    const std::vector<uint32_t> codes = engine().Codes();
    const bool asked = std::count(codes.begin(), codes.end(), ACT_REDISTRIBUTE_INFO) > 0;
    if (r[0].flags & DISK_FLAG_BAD_LAYOUT) {
      // A disk to repair carries no limits and nothing of the right side.
      EXPECT_EQ(r[0].leftMinSize + r[0].leftMaxSize + r[0].rightSize, 0u);
      EXPECT_STREQ(r[0].rightLabel, "");
      // A reserved-type Windows partition needs no layout check.
      EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_CHECK_LAYOUT), r[0].flags == 6 ? 0 : 1);
    } else {
      EXPECT_TRUE(asked);
      EXPECT_EQ(seen[0].macPartition, c.parts.size() == 2 ? 1u : 2u);
      EXPECT_EQ(seen[0].windowsPartition, c.parts.size() == 2 ? 2u : c.parts.size() >= 5 ? 5u : 3u);
    }
  }
}

// The Mac volume is checked in the scan as the redistribution's first
// stage checks it, in a step of its own that is applied: a volume that
// does not check clean is never offered, and the refusal says what the
// checker found.
TEST_F(DriverTest, AMacVolumeThatDoesNotCheckCleanIsNotOffered) {
  Install({DualDisk()});
  engine().duringApply = [this] {
    engine().progress.Teletype(nullptr, 1, 0xFFFFFFFF, "Checking HFS+ volume", 0);
    engine().progress.Teletype(nullptr, 1, 0xFFFFFFFF,
                               "1 blocks marked in use but owned by nothing", 0);
  };
  engine().applyResult = JRV_E_INCOMPATIBLE_DATA;
  Reload();
  EXPECT_TRUE(Records().empty());
  std::vector<StubScannedDisk> seen = stub_copy_scanned_disks();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].refusal,
            "the Mac volume, partition 2, does not check clean: 1 blocks marked in use but owned "
            "by nothing");
  const std::vector<uint32_t> codes = engine().Codes();
  const auto check = std::find(codes.begin(), codes.end(), ACT_CHECK_MAC);
  ASSERT_NE(check, codes.end());
  EXPECT_EQ(*(check + 1), ACT_APPLY) << "checked on the disk, not only in the step";
  EXPECT_EQ(
      le::u64(engine().Last(ACT_CHECK_MAC)->block.data() + offsetof(_PARTITION_INFO, partHandle)),
      engine().disks[0].parts[1].handle);
  // The same volume sound: offered, the driver's tables taken down again.
  engine().duringApply = nullptr;
  Reload();
  EXPECT_EQ(Records().size(), 1u);
  const fake::Call* table = engine().Last(ACT_SET_PROGRESS);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(le::u64(table->block.data()), 0u);
}

// A layout check in the scan is applied in its own step, and the scan
// opens a fresh one for the operations afterwards.
TEST_F(DriverTest, TheScansLayoutCheckOnlyChecksAndLeavesAFreshStep) {
  fake::Disk d = DualDisk();
  d.parts[2].actionFlags = 0;
  d.layoutCheck = 0;
  d.layoutApply = JRV_E_LAYOUT_ERRORS;
  Install({d});
  testing::internal::CaptureStderr();
  Reload();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("found nonresizable disk"), std::string::npos);
  EXPECT_NE(err.find("found disk with bad layout"), std::string::npos);
  const fake::Call* check = engine().Last(ACT_CHECK_LAYOUT);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(le::u64(check->block.data()), d.handle == 0 ? engine().disks[0].handle : d.handle);
  EXPECT_EQ(le::u32(check->block.data() + offsetof(_DISK_LAYOUT_CHECK, repair)), 0u)
      << "check only";
  const std::vector<uint32_t> codes = engine().Codes();
  const auto apply = std::find(codes.begin(), codes.end(), ACT_APPLY);
  ASSERT_NE(apply, codes.end());
  EXPECT_EQ(*(apply + 1), ACT_OPEN_STEP);
  EXPECT_EQ(_s_stub_state().step, engine().nextStep - 1);
}

// The layout check of one disk applies its step, which ends the objects
// behind every handle taken so far: the disks after it are still walked,
// and the operations reach every published disk, by its identifier where
// its handle has gone.
TEST_F(DriverTest, ALayoutCheckInTheScanLosesNoDiskAndNoObject) {
  fake::Disk bad = DualDisk("bad");
  bad.parts[2].actionFlags = 0;
  bad.layoutCheck = JRV_E_LAYOUT_ERRORS;
  Install({DualDisk("before"), bad, DualDisk("after")});
  engine().applyRenumbers = true;
  Reload();
  const std::vector<DiskRecord> r = Records();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].flags, DISK_FLAG_BAD_LAYOUT);
  EXPECT_EQ(r[2].flags, 0u);
  EXPECT_EQ(r[2].number, 2u);

  engine().calls.clear();
  Result fix = Run([](StubResultHandler onResult) { stub_fixlayout(1, std::move(onResult)); });
  EXPECT_EQ(fix.code, 0u);
  const fake::Call* check = engine().Last(ACT_CHECK_LAYOUT);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(le::u64(check->block.data()), engine().disks[1].handle - 0x100) << "the live handle";

  Reload();
  engine().calls.clear();
  Result moved = Run([](StubResultHandler onResult) {
    stub_redistribute(0, 64 << 20, nullptr, std::move(onResult), nullptr);
  });
  EXPECT_EQ(moved.code, 0u);
  const std::vector<uint8_t>& b = engine().Last(ACT_REDISTRIBUTE)->block;
  // The scan's handle of the Mac partition is gone; its identifier stands
  // behind it.
  EXPECT_NE(le::u64(&b[0]), engine().disks[0].parts[1].handle);
  EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 10), "id");
  EXPECT_EQ(le::u64(&b[10]), le::u64(&b[0]));
}

TEST_F(DriverTest, RecordsAreAddressedByDiskNumber) {
  fake::Disk none;
  none.parts = {P(GptType::BasicData)};
  Install({DualDisk("first"), none, DualDisk("third"), fake::Disk{}});
  Reload();
  const std::vector<DiskRecord> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].number, 0u);
  EXPECT_EQ(r[1].number, 2u);
  EXPECT_STREQ(r[1].name, "third");
  EXPECT_EQ(_s_stub_state().handles.size(), 4u);
  EXPECT_EQ(_s_stub_state().handles[2].windows, engine().disks[2].parts[2].handle);
  EXPECT_EQ(_s_stub_state().handles[1].mac, 0u);
}

TEST_F(DriverTest, ACoreStorageVolumeTakesItsLogicalVolumesLabelAndDisk) {
  fake::Disk pv = DualDisk();
  pv.parts[1] = P(GptType::CoreStorage, 262144, "pv label");
  pv.parts[1].flags = PINFO_CS_PHYSICAL;
  pv.parts[1].volumeGroup = "group-one";
  fake::Disk other;
  other.parts = {P(GptType::BasicData)};
  auto lvDisk = [](const char* group, const char* label) {
    fake::Disk d;
    d.parts = {P(GptType::HfsPlus, 200000, label)};
    d.parts[0].flags = PINFO_CS_LOGICAL;
    d.parts[0].volumeGroup = group;
    return d;
  };
  Install({pv, other, lvDisk("group-two", "Wrong"), lvDisk("group-one", "Macintosh HD")});
  ::testing::internal::CaptureStdout();
  Reload();
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::vector<DiskRecord> r = Records();
  ASSERT_EQ(r.size(), 1u) << "logical volumes are never published";
  EXPECT_EQ(r[0].flags, DISK_FLAG_CORESTORAGE);
  EXPECT_EQ(r[0].lvDiskNumber, 3u);
  EXPECT_STREQ(r[0].leftLabel, "Macintosh HD");
  EXPECT_NE(out.find("disks: 4 stdisk: 3"), std::string::npos) << out;
  const HandleEntry& h = _s_stub_state().handles[0];
  EXPECT_EQ(h.mac, engine().disks[0].parts[1].handle);
  EXPECT_EQ(h.macVolume, engine().disks[3].parts[0].handle);
}

// The record has room for 128 disk handles; a larger count is not walked
// past it.
TEST_F(DriverTest, ADiskCountBeyondTheRecordIsCut) {
  Install({DualDisk()});
  engine().pcCount = 255;
  Reload();
  EXPECT_EQ(_s_stub_state().handles.size(), 128u);
  EXPECT_EQ(Records().size(), 1u);
}

TEST_F(DriverTest, NoDisksPublishNothing) {
  Install({});
  Reload();
  uint32_t n = 7;
  EXPECT_EQ(stub_copy_dual_disks(&n), nullptr);
  EXPECT_EQ(n, 0u);
}

// Each scan starts the engine afresh and replaces the records whole.
TEST_F(DriverTest, EveryScanRestartsTheEngineAndReplacesTheRecords) {
  Install({DualDisk(), DualDisk()});
  Reload();
  EXPECT_EQ(Records().size(), 2u);
  engine().disks.pop_back();
  Reload();
  EXPECT_EQ(Records().size(), 1u);
  EXPECT_EQ(engine().inits, 2);
  EXPECT_GE(engine().dones, 1) << "the engine ends before it starts again";
}

TEST(DriverDeathTest, AScanOffTheEngineQueueStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(stub_reload(), "dispatch_get_current_queue\\(\\) == _s_stub_get_queue\\(\\)");
}

// Why a disk is not offered fills the two label fields in turn, each with
// whole UTF-8 characters and its NUL; a longer reason is cut with an
// ellipsis.
TEST(RefusedDiskRecord, TheReasonSpreadsOverBothLabels) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  const std::string ellipsis = "\xE2\x80\xA6";
  const struct {
    std::string reason;
    std::string left, right;
  } cases[] = {
      {"no Mac partition", "no Mac partition", ""},
      {std::string(127, 'a'), std::string(127, 'a'), ""},
      {std::string(128, 'a'), std::string(127, 'a'), "a"},
      // A character that would straddle the fields goes whole to the right.
      {std::string(126, 'a') + e + "b", std::string(126, 'a'), e + "b"},
      {std::string(254, 'a'), std::string(127, 'a'), std::string(127, 'a')},
      {std::string(255, 'a'), std::string(127, 'a'), std::string(124, 'a') + ellipsis},
      {std::string(250, 'a') + e + e + e, std::string(127, 'a'), std::string(123, 'a') + ellipsis},
  };
  for (const auto& c : cases) {
    StubScannedDisk d;
    d.number = 7;
    d.size = 1 << 20;
    d.name = std::string(100, 'n');
    d.refusal = c.reason;
    const DiskRecord r = RefusedDiskRecord(d);
    EXPECT_EQ(r.flags, static_cast<uint32_t>(DISK_FLAG_REFUSED));
    EXPECT_EQ(r.number, 7u);
    EXPECT_EQ(r.size, uint64_t(1) << 20);
    EXPECT_EQ(std::string(r.name), std::string(79, 'n'));
    EXPECT_EQ(std::string(r.leftLabel, strnlen(r.leftLabel, 128)), c.left) << c.reason.size();
    EXPECT_EQ(std::string(r.rightLabel, strnlen(r.rightLabel, 128)), c.right) << c.reason.size();
    EXPECT_LT(strnlen(r.rightLabel, 128), 128u) << "ends in its NUL";
    EXPECT_EQ(r.leftMinSize + r.leftMaxSize + r.leftSize + r.rightSize, 0u) << "nothing to offer";
  }
}

}  // namespace
