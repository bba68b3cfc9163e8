// SPDX-License-Identifier: GPL-2.0-or-later
// The action log of the main road, against a reviewed copy of it: the
// engine is driven through stubAct on the demo disk as the helper daemon
// drives it (a scan, a redistribution queued in three steps and applied,
// a layout repair), and stubact_vq.log must match
// actionlog_mainroad.golden line by line once times and the build stamp
// are masked. VX_UPDATE_GOLDEN=1 writes the golden file instead (review
// every line before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/enginestate.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/services/progresstable.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "testsupport/needs.h"
#include "testsupport/textpattern.h"
#include "testsupport/treepaths.h"

namespace actionlog_mainroad_test {

namespace {

using vxstub::PartHandleBlock;

constexpr uint32_t kSetCritAns = 257, kSettings = 7, kDiskInfo = 17;
constexpr uint32_t kOpenStep = 258, kApply = 262, kFlushLogs = 526, kProgress = 289;
constexpr uint32_t kPcHandle = 386, kPartHandle = 129, kObjectId = 313;
constexpr uint32_t kCheckFs = 181, kCheckIntegrity = 327, kRedistribute = 544,
                   kRedistributeInfo = 543, kLayoutCheck = 36;
constexpr uint32_t kSettingsSize = 14100, kDiskInfoSize = 3110, kPartInfoSize = 2589;

// The daemon's answers: 2 for a restart question, 0 for a volume that
// cannot be locked (no user to ask), 1 otherwise.
int32_t Answer(uint32_t code, void*) {
  switch (code) {
    case 2:
    case 286:
    case 289:
      return 0;
    case 271:
      return 2;
    default:
      return 1;
  }
}

std::string Golden() {
  return vxtest::SourceDir() + "/engine/stub1/tests/actionlog_mainroad.golden";
}

// Times and the build stamp change from run to run.
std::string Masked(const std::string& text) {
  const std::string out =
      vxtest::TextPattern(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)").Replace(text, "<time>");
  return vxtest::TextPattern(R"(Stub Build on: [^\n]*)").Replace(out, "Stub Build on: <build>");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class MainRoadLog : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    demo_ = work_.file("demo.img");
    ASSERT_EQ(vxstub::CopyDemoDisk(demo_), "");
  }

  uint32_t Act(uint32_t code, void* block, uint32_t length) {
    return stubAct(step_, code, block, length);
  }

  // The scan: the engine started on the demo disk, a step opened, the
  // disk and its Mac (entry 2) and Windows (entry 3) partitions found;
  // after a redistribution the Windows partition starts elsewhere, and
  // only the disk is looked for.
  void Scan(bool partitions = true) {
    ASSERT_EQ(Start(demo_), 0u);
    OpenStep();
    uint8_t pc[1049] = {};
    ASSERT_EQ(Act(kPcHandle, pc, sizeof pc), 0u);
    ASSERT_GE(pc[0], 1);
    std::memcpy(&disk_, pc + 25, 8);
    if (!partitions) return;
    mac_ = PartAt(vxscan::kDemoMac);
    win_ = PartAt(vxscan::kDemoWin);
    ASSERT_NE(mac_, 0u);
    ASSERT_NE(win_, 0u);
  }
  uint64_t PartAt(uint64_t start) {
    PartHandleBlock b;
    b.disk = disk_;
    b.start = start;
    EXPECT_EQ(Act(kPartHandle, &b, sizeof b), 0u);
    return b.part;
  }
  // The identifier of the object behind the handle at `at`, as the engine
  // driver writes it: a step works on its own copy of the model, where
  // only the identifier finds the object again.
  void WithId(uint8_t* block, uint32_t at) {
    uint8_t query[8 + 156] = {};
    std::memcpy(query, block + at, 8);
    ASSERT_EQ(Act(kObjectId, query, sizeof query), 0u);
    std::memcpy(block + at + 8, query + 8, 156);
  }
  void OpenStep() {
    uint64_t step = 0;
    ASSERT_EQ(Act(kOpenStep, &step, sizeof step), 0u);
    step_ = step;
  }

  // The results are not asserted: the log must show them as they are.
  void Redistribute() {
    Act(kSetCritAns, reinterpret_cast<void*>(&Answer), 4);
    std::vector<uint8_t> settings(kSettingsSize);
    ASSERT_EQ(Act(kSettings, settings.data(), kSettingsSize), 0u);
    std::vector<uint8_t> info(kDiskInfoSize);
    std::memcpy(info.data() + 4, &disk_, 8);
    ASSERT_EQ(Act(kDiskInfo, info.data(), kDiskInfoSize), 0u);
    uint32_t sectorSize = 0;
    std::memcpy(&sectorSize, info.data() + 360, 4);
    ASSERT_NE(sectorSize, 0u);

    std::vector<uint8_t> check(kPartInfoSize);
    std::memcpy(check.data() + 4, &mac_, 8);
    WithId(check.data(), 4);
    Act(kCheckFs, check.data(), kPartInfoSize);
    OpenStep();
    std::vector<uint8_t> integrity(168);
    std::memcpy(integrity.data(), &win_, 8);
    WithId(integrity.data(), 0);
    Act(kCheckIntegrity, integrity.data(), 168);
    OpenStep();
    std::vector<uint8_t> redistribute(204);
    std::memcpy(redistribute.data(), &mac_, 8);
    WithId(redistribute.data(), 0);
    const uint64_t newSize = (64ull << 20) / sectorSize;
    std::memcpy(redistribute.data() + 188, &newSize, 8);
    Act(kRedistribute, redistribute.data(), 204);
    Act(kFlushLogs, nullptr, 0);
    void* table[11] = {};
    Act(kProgress, table, sizeof table);
    Act(kApply, nullptr, 0);
    step_ = 0;
    Act(kFlushLogs, nullptr, 0);
  }

  void FixLayout() {
    std::vector<uint8_t> layout(168);
    std::memcpy(layout.data(), &disk_, 8);
    const uint32_t repair = 1;
    std::memcpy(layout.data() + 164, &repair, 4);
    Act(kLayoutCheck, layout.data(), 168);
    Act(kApply, nullptr, 0);
    step_ = 0;
  }

  std::string demo_;
  uint64_t step_ = 0, disk_ = 0, mac_ = 0, win_ = 0;
};

TEST_F(MainRoadLog, ScanRedistributeAndFixLayoutWriteTheReviewedLog) {
  Scan();
  Redistribute();
  ASSERT_EQ(stubDone(), 0u);
  Scan(false);
  FixLayout();
  ASSERT_EQ(stubDone(), 0u);
  std::ifstream in(work_.file("stubact_vq.log"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string got = Masked(text.str());
  ASSERT_FALSE(got.empty());

  if (const char* update = std::getenv("VX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(Golden()) << got;
    GTEST_SUCCEED() << "golden file written";
    return;
  }
  std::ifstream goldenIn(Golden());
  ASSERT_TRUE(goldenIn.good()) << Golden();
  std::stringstream golden;
  golden << goldenIn.rdbuf();
  const std::vector<std::string> want = Lines(golden.str()), have = Lines(got);
  for (size_t i = 0; i < want.size() && i < have.size(); ++i)
    ASSERT_EQ(have[i], want[i]) << "line " << i + 1;
  EXPECT_EQ(have.size(), want.size());
}

// A break that is pending when the apply reaches a recorded action: the
// action does not run, and the log shows it with "Aborted by user".
// The user presses cancel as the apply's progress opens, and confirms.
uint32_t CancelAtOpen(_PROGRESS_OPERATION_LIST*, void**) {
  SetBreak();
  return 0;
}
uint32_t Confirm(uint32_t, int, int) { return 1; }

// A break the user agreed to ends its own apply only: the next apply of
// the same engine runs its actions (the broken-operation mark is cleared
// as every action starts).
TEST_F(MainRoadLog, ABreakAgreedToEndsOnlyItsOwnApply) {
  Scan();
  std::vector<uint8_t> check(168);
  std::memcpy(check.data(), &disk_, 8);
  ASSERT_EQ(Act(kLayoutCheck, check.data(), 168), 0u);
  const PROGRESS_FUNCTIONS saved = g_progressFuncs;
  PROGRESS_FUNCTIONS table{};
  table.Open = CancelAtOpen;
  table.AskBreakConfirmation = Confirm;
  Act(kProgress, &table, sizeof table);
  EXPECT_EQ(Act(kApply, nullptr, 0), JRV_E_BROKEN_BY_USER);
  g_progressFuncs = saved;
  step_ = 0;
  OpenStep();
  uint8_t pc[1049] = {};
  ASSERT_EQ(Act(kPcHandle, pc, sizeof pc), 0u);
  std::memcpy(check.data(), pc + 25, 8);
  ASSERT_EQ(Act(kLayoutCheck, check.data(), 168), 0u);
  EXPECT_EQ(Act(kApply, nullptr, 0), 0u);
  step_ = 0;
}

TEST_F(MainRoadLog, AnActionStoppedByABreakIsLoggedAsAborted) {
  Scan();
  // A real request inside the limits the engine gives: it is recorded and
  // simulated, so the apply would run it.
  std::vector<uint8_t> redistribute(204);
  std::memcpy(redistribute.data(), &mac_, 8);
  ASSERT_EQ(Act(kRedistributeInfo, redistribute.data(), 204), 0u);
  uint64_t minSize = 0, maxSize = 0;
  std::memcpy(&minSize, redistribute.data() + 172, 8);
  std::memcpy(&maxSize, redistribute.data() + 180, 8);
  ASSERT_LT(minSize, maxSize);
  const uint64_t newSize = (minSize + (maxSize - minSize) / 2) / 2048 * 2048;
  std::memcpy(redistribute.data() + 188, &newSize, 8);
  EXPECT_EQ(Act(kRedistribute, redistribute.data(), 204), 0u);
  const PROGRESS_FUNCTIONS saved = g_progressFuncs;
  PROGRESS_FUNCTIONS table{};
  table.Open = CancelAtOpen;
  table.AskBreakConfirmation = Confirm;
  Act(kProgress, &table, sizeof table);
  EXPECT_EQ(Act(kApply, nullptr, 0), JRV_E_BROKEN_BY_USER);
  step_ = 0;
  g_progressFuncs = saved;
  ASSERT_EQ(stubDone(), 0u);
  std::ifstream in(work_.file("stubact_vq.log"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  const size_t recorded =
      log.find(">> Redistribute partitions\n>> Code: 544 (0x220)\n>> Virtual: 1");
  const size_t replayed =
      log.find("\nRedistribute partitions\nCode: 544 (0x220)\nVirtual: 0 (0x0)\n");
  ASSERT_NE(recorded, std::string::npos);
  ASSERT_NE(replayed, std::string::npos);
  EXPECT_LT(recorded, replayed);
  EXPECT_NE(
      log.find(
          "ResizeOnlyLeftPartition: 0 (0x0)\n\n[Result]\nError: 65681 (0x10091)\nAborted by user\n",
          replayed),
      std::string::npos);
}

}  // namespace

}  // namespace actionlog_mainroad_test
