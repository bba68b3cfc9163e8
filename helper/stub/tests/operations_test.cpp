// SPDX-License-Identifier: GPL-2.0-or-later
// Redistribution and layout repair over the scripted engine: the actions
// and their blocks, the settings, the questions, and the one result.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <tuple>
#include <utility>

#include "engine/api/questioncodes.h"
#include "helper/stub/tests/driver_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/tempdir.h"

namespace {

using drivertest::DriverTest;
using drivertest::DualDisk;
using drivertest::Result;
using namespace stubdriver;

class Operations : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ::setenv("VANTRYX_PREFS_DIR", prefs_.path().c_str(), 1);
    fake::Disk other = DualDisk();
    other.parts.pop_back();  // not eligible: disk 1 has no record
    Install({other, DualDisk()});
    Reload();
    engine().calls.clear();
  }
  void TearDown() override {
    ::unsetenv("VANTRYX_PREFS_DIR");
    DriverTest::TearDown();
  }
  Result Redistribute(uint64_t size, StubQuestionHandler question = nullptr,
                      std::vector<std::pair<int, int>>* progress = nullptr) {
    return Run([&](StubResultHandler onResult) {
      StubProgressHandler onProgress;
      if (progress)
        onProgress = [progress](int stage, int percent) { progress->push_back({stage, percent}); };
      stub_redistribute(1, size, onProgress, std::move(onResult), question);
    });
  }
  void Prefs(const std::string& text) {
    std::ofstream(prefs_.path() + "/org.vantryx.vantryx.helper.conf") << text;
  }
  const fake::Disk& Disk1() { return engine().disks[1]; }
  vxtest::TempDir prefs_;
};

TEST_F(Operations, ARedistributionQueuesChecksAndTheMoveInStepsThenApplies) {
  std::vector<std::pair<int, int>> progress;
  engine().duringApply = [this] {
    // The engine reports three operations and a percentage of the last.
    for (uint32_t op = 0; op < 3; ++op) engine().progress.SetOperation(nullptr, op);
    engine().progress.SetPercent(nullptr, PROGRESS_KIND_MAIN, 40);
    engine().progress.SetPercent(nullptr, PROGRESS_KIND_OPERATION, 90);
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // 80 MiB and one sector: inside the disk's limits, not a whole 4 KiB.
  const Result r = Redistribute((80 << 20) + 512, [](const std::string&) { return 1; }, &progress);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.calls, 1);
  const std::vector<uint32_t> expected = {
      ACT_SET_CRITANS,   ACT_GET_SETTINGS, ACT_DISK_INFO,    ACT_CHECK_MAC,  ACT_OPEN_STEP,
      ACT_CHECK_WINDOWS, ACT_OPEN_STEP,    ACT_REDISTRIBUTE, ACT_FLUSH_LOGS, ACT_SET_PROGRESS,
      ACT_APPLY,         ACT_FLUSH_LOGS,   ACT_SET_PROGRESS};
  EXPECT_EQ(engine().Codes(), expected);
  // The size is made in whole 4 KiB units: up to the next one.
  EXPECT_NE(out.find("stub: redistr disk 1 to 83890176"), std::string::npos) << out;
  EXPECT_NE(err.find("check left..."), std::string::npos);
  const fake::Call* move = engine().Last(ACT_REDISTRIBUTE);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(le::u64(move->block.data()), Disk1().parts[1].handle);
  EXPECT_EQ(le::u64(move->block.data() + offsetof(_REDISTRIBUTE_PARTITIONS_INFO, NewSize)),
            83890176u / 512);
  EXPECT_EQ(le::u32(move->block.data() + 196) + le::u32(move->block.data() + 200), 0u)
      << "both partitions change";
  EXPECT_EQ(
      le::u64(engine().Last(ACT_CHECK_MAC)->block.data() + offsetof(_PARTITION_INFO, partHandle)),
      Disk1().parts[1].handle);
  EXPECT_EQ(le::u64(engine().Last(ACT_CHECK_WINDOWS)->block.data()), Disk1().parts[2].handle);
  EXPECT_EQ(le::u64(engine().Last(ACT_DISK_INFO)->block.data() + offsetof(_DISK_INFO, handle)),
            Disk1().handle);
  // Every object travels with its identifier, which any step can find.
  for (const auto& [code, at, handle] :
       {std::tuple{ACT_CHECK_MAC, uint32_t{offsetof(_PARTITION_INFO, partHandle)},
                   Disk1().parts[1].handle},
        std::tuple{ACT_CHECK_WINDOWS, 0u, Disk1().parts[2].handle},
        std::tuple{ACT_REDISTRIBUTE, 0u, Disk1().parts[1].handle}}) {
    const std::vector<uint8_t>& b = engine().Last(code)->block;
    EXPECT_EQ(std::string(b.begin() + at + 8, b.begin() + at + 10), "id") << code;
    EXPECT_EQ(le::u64(&b[at + 10]), handle) << code;
  }
  // Each check and the move sit in steps of their own.
  EXPECT_NE(engine().Last(ACT_CHECK_MAC)->step, engine().Last(ACT_CHECK_WINDOWS)->step);
  EXPECT_NE(engine().Last(ACT_CHECK_WINDOWS)->step, move->step);
  EXPECT_EQ(_s_stub_state().step, 0u) << "the apply closes the steps";
  const std::vector<std::pair<int, int>> stages = {{0, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 40}};
  EXPECT_EQ(progress, stages);
  EXPECT_NE(out.find("STUBOPER: 2 ==> 2"), std::string::npos) << out;
  EXPECT_NE(out.find("perc=40%"), std::string::npos) << out;
  // After the apply the engine's table no longer reaches the handlers.
  const fake::Call* table = engine().Last(ACT_SET_PROGRESS);
  ASSERT_NE(table, nullptr);
  ASSERT_GE(table->block.size(), 8u);
  EXPECT_EQ(le::u64(table->block.data()), 0u);
}

// The size the Mac partition gets for a request: whole sectors, then whole
// 4 KiB units; exactly the record's limits are taken, a byte beyond them
// is refused before anything is queued.
TEST_F(Operations, TheSizeAskedIsMadeInWholeUnitsWithinTheLimits) {
  const uint64_t min = Disk1().minSectors * 512, max = Disk1().maxSectors * 512;
  const struct {
    uint64_t asked;
    uint32_t code;
    uint64_t made;
  } cases[] = {
      {min, 0, min},
      {min - 1, 0x1001C, 0},
      {max, 0, max},
      {max + 1, 0x1001C, 0},
      {(64 << 20) + 1, 0, (64 << 20) + 4096},
      {(64 << 20) + 4095, 0, (64 << 20) + 4096},
      {(64 << 20) + 4096, 0, (64 << 20) + 4096},
      {UINT64_MAX, 0x1001C, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    uint64_t made = 0;
    EXPECT_EQ(stub_redistribution_size(1, c.asked, &made), c.code);
    EXPECT_EQ(made, c.made);
    engine().calls.clear();
    const Result r = Redistribute(c.asked);
    EXPECT_EQ(r.code, c.code);
    const std::vector<uint32_t> codes = engine().Codes();
    if (c.code != 0) {
      EXPECT_TRUE(codes.empty()) << codes.size();
      continue;
    }
    EXPECT_EQ(le::u64(engine().Last(ACT_REDISTRIBUTE)->block.data() +
                      offsetof(_REDISTRIBUTE_PARTITIONS_INFO, NewSize)),
              c.made / 512);
    Reload();
  }
  uint64_t made = 7;
  EXPECT_EQ(stub_redistribution_size(0, min, &made), JRV_E_NO_SUCH_DISK)
      << "a disk without a record";
  EXPECT_EQ(made, 7u);
}

TEST_F(Operations, TheSettingsAreCorrectedOnlyWhenTheyDiffer) {
  const struct {
    uint32_t before, after;
    bool saved;
  } cases[] = {
      {0x4000, 0x4000, false},                // once, go-on clear
      {0x4000 | 0x20, 0x4000 | 0x20, false},  // other bits do not matter
      {0x0000, 0x4000, true},                 // never
      {0x8000, 0x4000, true},                 // always
      {0x4080, 0x4000, true},                 // once, but go on past failures
      {0x1C081 | 0x100, 0x4001 | 0x100, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    engine().calls.clear();
    engine().settingsFlags = c.before;
    EXPECT_EQ(Redistribute(64 << 20).code, 0u);
    EXPECT_EQ(engine().settingsFlags, c.after);
    const std::vector<uint32_t> codes = engine().Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_SAVE_SETTINGS), c.saved ? 1 : 0);
    Reload();
  }
}

TEST_F(Operations, TheWindowsCheckRepairsOnlyWhenAutofixIsSet) {
  const struct {
    const char* prefs;
    uint8_t repair;
  } cases[] = {
      {nullptr, 0}, {"autofix = false\n", 0}, {"autofix = true\n", 1}, {"autofix = 7\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefs ? c.prefs : "(none)");
    std::remove((prefs_.path() + "/org.vantryx.vantryx.helper.conf").c_str());
    if (c.prefs) Prefs(c.prefs);
    engine().calls.clear();
    EXPECT_EQ(Redistribute(64 << 20).code, 0u);
    EXPECT_EQ(engine().Last(ACT_CHECK_WINDOWS)->block[offsetof(_FIX_FS_PARAMS, options)], c.repair);
    Reload();
  }
}

// A failing step of the preparation ends the operation with the engine's
// code and text, and nothing is applied.
TEST_F(Operations, AFailingPreparationReportsTheEnginesErrorAndAppliesNothing) {
  for (uint32_t code : {ACT_SET_CRITANS, ACT_GET_SETTINGS, ACT_DISK_INFO, ACT_CHECK_MAC,
                        ACT_OPEN_STEP, ACT_CHECK_WINDOWS, ACT_REDISTRIBUTE, ACT_SET_PROGRESS}) {
    SCOPED_TRACE(code);
    engine().calls.clear();
    engine().fail = {{code, JRV_E_INCOMPATIBLE_DATA}};
    engine().settingsFlags = 0;
    testing::internal::CaptureStdout();
    const Result r = Redistribute(64 << 20, [](const std::string&) { return 1; });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.code, JRV_E_INCOMPATIBLE_DATA);
    EXPECT_EQ(r.text, "text of 0x10014");
    EXPECT_EQ(r.calls, 1);
    const std::vector<uint32_t> codes = engine().Codes();
    EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_APPLY), 0);
    char line[64];
    std::snprintf(line, sizeof line, "act(0x%08x) error: 0x00010014 \"text of 0x10014\"", code);
    EXPECT_NE(out.find(line), std::string::npos) << out;
    engine().fail.clear();
    Reload();
  }
}

// A disk whose description has no sector size cannot be measured in
// sectors: the redistribution fails before anything is queued.
TEST_F(Operations, ADiskWithoutASectorSizeIsRefused) {
  engine().disks[1].sectorSize = 0;
  const Result r = Redistribute(64 << 20);
  EXPECT_EQ(r.code, JRV_E_DISK_NOT_VALID);
  const std::vector<uint32_t> codes = engine().Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_CHECK_MAC), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_APPLY), 0);
}

// A disk the last scan did not publish is never touched, even where the
// scan kept handles of it.
TEST_F(Operations, AnUnpublishedDiskIsRefusedBeforeAnyAction) {
  for (uint32_t number : {0u, 2u, 255u}) {
    SCOPED_TRACE(number);
    engine().calls.clear();
    const Result r = Run([&](StubResultHandler onResult) {
      stub_redistribute(number, 64 << 20, nullptr, std::move(onResult), nullptr);
    });
    EXPECT_EQ(r.code, JRV_E_NO_SUCH_DISK);
    const Result f =
        Run([&](StubResultHandler onResult) { stub_fixlayout(number, std::move(onResult)); });
    EXPECT_EQ(f.code, JRV_E_NO_SUCH_DISK);
    // Only the disk's description is asked for, to tell why.
    for (uint32_t code : engine().Codes()) EXPECT_EQ(code, ACT_DISK_INFO);
  }
}

// A disk another program works on may look like anything to the scan:
// whether it was published or not, an operation on it says the disk is
// busy and applies nothing.
TEST_F(Operations, ABusyDiskIsRefusedWithItsOwnStatus) {
  engine().fail = {{ACT_DISK_INFO, JRV_E_DISK_BUSY}};
  auto redistribute = [&](uint32_t number) {
    return Run([&](StubResultHandler onResult) {
      stub_redistribute(number, 64 << 20, nullptr, std::move(onResult), nullptr);
    });
  };
  EXPECT_EQ(redistribute(0).code, JRV_E_DISK_BUSY);  // not published
  EXPECT_EQ(Run([&](StubResultHandler onResult) { stub_fixlayout(0, std::move(onResult)); }).code,
            JRV_E_DISK_BUSY);
  EXPECT_EQ(redistribute(1).code, JRV_E_DISK_BUSY);  // published
  const std::vector<uint32_t> codes = engine().Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_CHECK_MAC), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), ACT_APPLY), 0);
  engine().fail.clear();
}

// The question of a volume that cannot be locked reaches the user with
// its mount point; cancel gives up and makes the result "aborted", while
// an abort the engine makes for a declined restart becomes "restart
// needed".
TEST_F(Operations, QuestionsAndTheAbortedApply) {
  const struct {
    const char* name;
    int answer;
    bool ask;        // the engine asks 289 during the apply
    uint32_t apply;  // the apply's own result
    int32_t engineGot;
    uint32_t result;
  } cases[] = {
      {"force", 1, true, 0, 1, 0},
      {"retry", 2, true, 0, 2, 0},
      {"cancel", 0, true, 0x10091, 0, 0x10091},
      {"other answer cancels", 5, true, 0x10091, 0, 0x10091},
      {"restart declined", 1, false, 0x10091, 0, 0x1100B},
      {"other failure", 1, false, JRV_E_INCOMPATIBLE_DATA, 0, JRV_E_INCOMPATIBLE_DATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine().Install();
    engine().disks[1].parts[1].mountPoint = "/Volumes/Macintosh HD";
    std::vector<std::string> asked;
    int32_t engineGot = 0;
    engine().duringApply = [&] {
      if (c.ask) {
        uint32_t record[2] = {static_cast<uint32_t>(Disk1().parts[1].handle), 0};
        engineGot = engine().critans(289, record);
      }
      engine().applyResult = c.apply;
    };
    const Result r = Redistribute(64 << 20, [&](const std::string& v) {
      asked.push_back(v);
      return c.answer;
    });
    EXPECT_EQ(r.code, c.result);
    EXPECT_EQ(r.text, c.result ? "text of 0x" +
                                     [&] {
                                       char b[16];
                                       std::snprintf(b, sizeof b, "%X", c.result);
                                       return std::string(b);
                                     }()
                               : "");
    EXPECT_EQ(engineGot, c.engineGot);
    EXPECT_EQ(asked, c.ask ? std::vector<std::string>{"/Volumes/Macintosh HD"}
                           : std::vector<std::string>{});
    engine().duringApply = nullptr;  // the scan applies its check of the Mac volume
    Reload();
  }
}

TEST_F(Operations, TheQuestionCallbacksFixedAnswers) {
  std::vector<std::string> asked;
  engine().duringApply = [&] {
    CRITANS_PROC ask = engine().critans;
    EXPECT_EQ(ask(2, nullptr), 0);
    EXPECT_EQ(ask(286, nullptr), 0);
    EXPECT_EQ(ask(271, nullptr), 2);
    EXPECT_EQ(ask(999, nullptr), 1);
    // No partition named: the user sees an empty volume text.
    EXPECT_EQ(ask(289, nullptr), 1);
    uint64_t zero = 0;
    EXPECT_EQ(ask(289, &zero), 1);
  };
  const Result r = Redistribute(64 << 20, [&](const std::string& v) {
    asked.push_back(v);
    return 1;
  });
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(asked, (std::vector<std::string>{"", ""}));
  // After the next scan no handler is held: the question gives up.
  engine().duringApply = nullptr;
  Reload();
  EXPECT_EQ(_s_stub_critans(289, nullptr), 0);
}

// An archive without a usable file map: the helper asks nobody, so the
// record comes back as the engine filled it, which rebuilds the map by
// reading; nothing is cancelled and no path is taken from the record.
TEST(QuestionCallback, AMissingFileMapIsRebuiltWithoutAsking) {
  _QFMCritAns q{};
  q.libraryPath = "/var/lib/vantryx/QfmLibr/00020001.qfm";
  q.besidePath = "/backups/disk.qfm";
  q.archiveName = "/backups/disk.qbf";
  q.choice = QFM_CHOICE_REBUILD;
  _s_stub_critans(CRITANS_QFM_MISSING, &q);
  EXPECT_EQ(q.cancel, 0);
  EXPECT_EQ(q.choice, QFM_CHOICE_REBUILD);
  EXPECT_EQ(q.path[0], '\0');
  char path[] = "/backups/disk.qfm";
  _s_stub_critans(CRITANS_QFM_UNREADABLE, path);
  EXPECT_STREQ(path, "/backups/disk.qfm");
}

TEST_F(Operations, AFixLayoutRetypesTheReservedPartitionOrRepairsTheLayout) {
  fake::Disk msr = DualDisk();
  msr.parts[2] = drivertest::P(GptType::MsReserved, 4000000);
  fake::Disk bad = DualDisk();
  bad.parts[2].actionFlags = 0;
  bad.layoutCheck = JRV_E_LAYOUT_ERRORS;
  Install({msr, bad});
  Reload();
  ASSERT_EQ(Records().size(), 2u);

  engine().calls.clear();
  Result r = Run([](StubResultHandler onResult) { stub_fixlayout(0, std::move(onResult)); });
  EXPECT_EQ(r.code, 0u);
  EXPECT_EQ(engine().Codes(), (std::vector<uint32_t>{ACT_PART_INFO, ACT_SET_PART_TYPE, ACT_APPLY,
                                                     ACT_FLUSH_LOGS, ACT_SET_PROGRESS}));
  const fake::Call* type = engine().Last(ACT_SET_PART_TYPE);
  EXPECT_EQ(le::u64(type->block.data() + offsetof(_PARTITION_INFO, partHandle)),
            engine().disks[0].parts[2].handle);
  EXPECT_EQ(type->block[offsetof(_PARTITION_INFO, PartMbrType)], 0);
  EXPECT_TRUE(GptTypeIs(&type->block[offsetof(_PARTITION_INFO, PartGptType)], GptType::BasicData));

  Reload();
  engine().calls.clear();
  engine().applyResult = JRV_E_LAYOUT_NOT_FIXED;
  r = Run([](StubResultHandler onResult) { stub_fixlayout(1, std::move(onResult)); });
  EXPECT_EQ(r.code, JRV_E_LAYOUT_NOT_FIXED) << "what the repair could not fix is the result";
  const fake::Call* check = engine().Last(ACT_CHECK_LAYOUT);
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(le::u64(check->block.data()), engine().disks[1].handle);
  EXPECT_EQ(le::u32(check->block.data() + 160), 0u);
  EXPECT_EQ(le::u32(check->block.data() + offsetof(_DISK_LAYOUT_CHECK, repair)), 1u);
  EXPECT_EQ(engine().critans, nullptr) << "a fix layout installs no question handler";
}

}  // namespace

namespace {

// What the engine says of a layout repair (its lines of their own kind)
// is kept by the scan for the disk it checked, in order, and a repair that
// fails carries the same lines in its result text; the engine's other
// lines stay out of both.
TEST_F(Operations, TheLayoutRepairsLinesReachTheScanAndAFailedRepairsResult) {
  fake::Disk bad = DualDisk();
  bad.parts[2].actionFlags = 0;
  bad.layoutCheck = 0;
  bad.layoutApply = JRV_E_LAYOUT_ERRORS;
  Install({bad});
  engine().duringApply = [this] {
    engine().progress.Teletype(nullptr, 1, 0xFFFFFFFFu, "Rebuilding partitions info...", 0);
    engine().progress.Teletype(nullptr, 1, 0xFFFFFFFFu, "MBR entry 3 is set",
                               kTeletypeLayoutRepair);
    engine().progress.Teletype(nullptr, 1, 0xFFFFFFFFu, "GPT partition 2 is set",
                               kTeletypeLayoutRepair);
  };
  Reload();
  const std::vector<StubScannedDisk> seen = stub_copy_scanned_disks();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].layoutRepair,
            (std::vector<std::string>{"MBR entry 3 is set", "GPT partition 2 is set"}));

  engine().applyResult = JRV_E_LAYOUT_NOT_FIXED;
  const Result r = Run([](StubResultHandler onResult) { stub_fixlayout(0, std::move(onResult)); });
  EXPECT_EQ(r.code, JRV_E_LAYOUT_NOT_FIXED);
  EXPECT_NE(r.text.find("\nMBR entry 3 is set\nGPT partition 2 is set"), std::string::npos)
      << r.text;
  EXPECT_EQ(r.text.find("Rebuilding"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.rfind("\nMBR entry 3", 0), std::string::npos) << "the engine's text comes first";

  Reload();
  engine().applyResult = 0;
  const Result done =
      Run([](StubResultHandler onResult) { stub_fixlayout(0, std::move(onResult)); });
  EXPECT_EQ(done.code, 0u);
  EXPECT_EQ(done.text, "") << "success has no text";
}

}  // namespace
