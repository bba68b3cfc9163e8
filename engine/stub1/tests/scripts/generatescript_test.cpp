// SPDX-License-Identifier: GPL-2.0-or-later
// Action 296 as a host asks for it: the engine started on the demo disk
// with a known layout.ini, a boundary move and a free-space wipe recorded
// in a step, then the script of the step written and compared with a
// reviewed copy byte for byte (banner, date window, settings block,
// statements, error routine). And the requests the engine refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/actblocks_script.h"
#include "engine/api/actcodes.h"
#include "engine/api/objid.h"
#include "engine/fdisk/guid2string.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/scripts/scripttest_support.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/filerange.h"
#include "testsupport/needs.h"

namespace generatescript_test {

namespace {

constexpr uint32_t kGenerateScript = Code(ActCode::generateScript),
                   kRedistribute = Code(ActCode::redistributePartition),
                   kWipe = Code(ActCode::wipe), kDeleteAll = Code(ActCode::deleteAllPartitions),
                   kSetLabel = Code(ActCode::setLabel),
                   kFixBootRecord = Code(ActCode::correctBootRecord),
                   kToHybrid = Code(ActCode::gptDiskToRetainedGpt),
                   kObjectId = Code(ActCode::getObjectID);

// Settings that differ from the defaults in every kind of line.
const char* const kLayoutIni =
    "Surface test = Extreme\n"
    "Verify data written = on\n"
    "Codepage = 1252\n"
    "Timezone = 22\n"
    "Language number = 3\n"
    "Fail safe mode (On/Off/Powerloss) = Powerloss\n"
    "Hot processing = always\n"
    "Hotbackup temporary drive = \"F\"\n"
    "Bootable backup = every\n"
    "Bootable backup ISO = \"/srv/boot cd.iso\"\n"
    "VENDOR_NAME = \"Example\"\n";

class GenerateScript : public vxstub::EngineTest {
 protected:
  // Runs after EngineTest's TearDown has stopped the engine.
  scripttest::SettingsKept settings_{false};

  void SetUp() override {
    // The record as a fresh process has it, read again from this test's
    // layout.ini.
    std::memset(&EngineSettings::m_Layout, 0, sizeof EngineSettings::m_Layout);
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("file", "iconv");
    { std::ofstream(work_.file("layout.ini")) << kLayoutIni; }
    demo_ = work_.file("demo.img");
    ASSERT_EQ(vxstub::CopyDemoDisk(demo_), "");
    ASSERT_EQ(Start(demo_), 0u);
    step_ = OpenStep();
    ASSERT_NE(step_, 0u);
    const uint64_t disk = Disk(0, step_);
    mac_ = PartAt(disk, vxscan::kDemoMac, step_);
    win_ = PartAt(disk, vxscan::kDemoWin, step_);
    ASSERT_NE(mac_, 0u);
    ASSERT_NE(win_, 0u);
  }

  // A block whose handle at `at` is followed by the object's identifier,
  // as the host fills it.
  void WithId(std::vector<uint8_t>* block, uint32_t at, uint64_t handle) {
    std::memcpy(block->data() + at, &handle, 8);
    std::vector<uint8_t> q(164, 0);
    std::memcpy(q.data(), &handle, 8);
    ASSERT_EQ(stubAct(step_, kObjectId, q.data(), 164), 0u);
    std::memcpy(block->data() + at + 8, q.data() + 8, 156);
  }

  void RecordMoveAndWipe(bool wipeInNextStep = false) {
    std::vector<uint8_t> move(204, 0);
    WithId(&move, 0, mac_);
    const uint64_t newSize = (64ull << 20) / 512;
    std::memcpy(move.data() + 188, &newSize, 8);
    ASSERT_EQ(stubAct(step_, kRedistribute, move.data(), 204), 0u);
    if (wipeInNextStep) {
      first_ = step_;
      step_ = OpenStep(step_);
      ASSERT_NE(step_, 0u);
      win_ = PartAt(Disk(0, step_), 217088, step_);
      ASSERT_NE(win_, 0u);
    }
    std::vector<uint8_t> wipe(203, 0);
    WithId(&wipe, 0, win_);
    wipe[168] = 1;     // one pattern
    wipe[169] = 0xAA;  // its mask
    wipe[173] = 1;     // one pass
    wipe[178] = 0x04;  // free space
    ASSERT_EQ(stubAct(step_, kWipe, wipe.data(), 203), 0u);
  }

  uint32_t Generate(std::vector<uint8_t>& request) {
    return stubAct(step_, kGenerateScript, request.data(), static_cast<uint32_t>(request.size()));
  }

  std::string demo_;
  uint64_t first_ = 0, step_ = 0, mac_ = 0, win_ = 0;
};

TEST_F(GenerateScript, ARecordedStepGivesTheReviewedScript) {
  scripttest::FixedClock clock;
  RecordMoveAndWipe();
  const std::string path = work_.file("move.qsl");
  std::vector<uint8_t> request = scripttest::Request(
      path, GENSCRIPT_CHECK_ERROR | GENSCRIPT_SETTINGS | GENSCRIPT_TIME | GENSCRIPT_SHUTDOWN);
  _STUB1_GENERATE_SCRIPT* r = scripttest::AsRequest(request);
  std::strcpy(r->comment, "Give Windows 64 MiB more");
  r->beginYear = 2026;
  r->beginMonth = 3;
  r->beginDay = 14;
  r->triggerType = GENSCRIPT_TRIGGER_WEEKLY;
  r->daysOfMonth = 0x41u << 16;  // Sunday and Saturday
  ASSERT_EQ(Generate(request), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  scripttest::ExpectGolden(scripttest::ReadFile(path), "recorded_step.qsl");
  scripttest::ExpectCrlfUtf8(path);
}

// The whole chain, or only the receiving step and those after it.
TEST_F(GenerateScript, FromTheFirstStepOrFromTheReceivingOne) {
  RecordMoveAndWipe(true);
  ASSERT_NE(first_, step_);
  for (bool fromThisStep : {false, true}) {
    const std::string path = work_.file(fromThisStep ? "last.qsl" : "all.qsl");
    std::vector<uint8_t> request =
        scripttest::Request(path, fromThisStep ? GENSCRIPT_FROM_LAST_STEP : 0u);
    ASSERT_EQ(Generate(request), 0u);
    const std::string text = scripttest::ReadFile(path);
    EXPECT_EQ(text.find("redistribute /size") != std::string::npos, !fromThisStep) << path;
    EXPECT_NE(text.find("clear mask = 170"), std::string::npos) << path;
  }
}

// A script inside a partition's volume, FAT and NTFS, read back by the
// outside tools from the disk; a second request replaces the first script
// whole and leaves no temporary file; a path that climbs out of the
// volume's folders is refused.
TEST_F(GenerateScript, AScriptOnAPartitionsVolume) {
  VX_NEED_TOOLS("mtype", "mdir", "ntfscat", "ntfsls", "fsck.fat", "ntfsfix");
  RecordMoveAndWipe();
  const uint64_t efi = PartAt(Disk(0, step_), vxscan::kDemoEfi, step_);
  ASSERT_NE(efi, 0u);
  struct Target {
    const char* name;
    uint64_t handle;
    uint64_t start;
  } const targets[] = {{"FAT", efi, vxscan::kDemoEfi}, {"NTFS", win_, vxscan::kDemoWin}};
  for (const Target& t : targets) {
    SCOPED_TRACE(t.name);
    for (const uint32_t flags : {uint32_t{0}, uint32_t{GENSCRIPT_CONFIRM}}) {
      std::vector<uint8_t> request = scripttest::Request("/scripts/move.qsl", flags);
      scripttest::AsRequest(request)->partitionHandle = t.handle;
      ASSERT_EQ(Generate(request), 0u);
    }
    const std::string part = work_.file("part.img");
    const uint64_t sectors = t.start == vxscan::kDemoEfi ? 81920 : vxscan::kDemoEnd + 1 - t.start;
    std::string out;
    ASSERT_TRUE(vxtest::ExtractRange(demo_, t.start * 512, sectors * 512, part));
    std::string text, listing;
    if (t.start == vxscan::kDemoEfi) {
      EXPECT_EQ(vxtest::RunCommand("fsck.fat -n '" + part + "'", &out), 0) << out;
      EXPECT_EQ(vxtest::RunCommand("mtype -i '" + part + "' ::/scripts/move.qsl", &text), 0);
      vxtest::RunCommand("mdir -b -i '" + part + "' ::/scripts", &listing);
    } else {
      EXPECT_EQ(vxtest::RunCommand("ntfsfix -n '" + part + "'", &out), 0) << out;
      EXPECT_EQ(vxtest::RunCommand("ntfscat '" + part + "' /scripts/move.qsl", &text), 0);
      vxtest::RunCommand("ntfsls '" + part + "' -p /scripts", &listing);
    }
    EXPECT_NE(text.find("// Turn on confirmation\r\nconfirm on\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("redistribute /size"), std::string::npos) << text;
    ASSERT_GE(text.size(), 14u);
    EXPECT_EQ(text.substr(text.size() - 14), "// exit(0)\r\n\r\n");
    EXPECT_EQ(listing.find(".tmp"), std::string::npos) << listing;
  }
  for (const char* bad : {"/scripts/../../x.qsl", "/scripts/", ""}) {
    std::vector<uint8_t> request = scripttest::Request(bad, 0);
    scripttest::AsRequest(request)->partitionHandle = efi;
    EXPECT_EQ(Generate(request), JRV_E_FILE_IO) << bad;
  }
}

// A step whose actions cannot all be written gets no script at all: one
// that skipped an operation would run the next on the wrong layout.
TEST_F(GenerateScript, AnActionWithoutAStatementMeansNoScript) {
  RecordMoveAndWipe();
  std::vector<uint8_t> clear(3110, 0);
  WithId(&clear, 4, Disk(0, step_));
  ASSERT_EQ(stubAct(step_, kDeleteAll, clear.data(), 3110), 0u);
  ASSERT_TRUE(CStubMan::IsActPhysical(kDeleteAll));
  const std::string path = work_.file("none.qsl");
  std::vector<uint8_t> request = scripttest::Request(path, 0);
  EXPECT_EQ(Generate(request), JRV_E_NOT_IMPLEMENTED);
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0);
}

// Partition and disk statements recorded through the engine: a label and
// a boot-record repair of the Windows partition, and the disk made a
// hybrid, written with the disk named by its GUID.
TEST_F(GenerateScript, PartitionAndDiskStatementsOfARecordedStep) {
  scripttest::FixedClock clock;
  std::vector<uint8_t> label(2589, 0);
  WithId(&label, 4, win_);
  std::strcpy(reinterpret_cast<char*>(label.data()) + 1187, "BOOTCAMP");
  ASSERT_EQ(stubAct(step_, kSetLabel, label.data(), 2589), 0u);
  std::vector<uint8_t> fixBoot(2589, 0);
  WithId(&fixBoot, 4, win_);
  ASSERT_EQ(stubAct(step_, kFixBootRecord, fixBoot.data(), 2589), 0u);
  std::vector<uint8_t> efi(3110, 0);
  WithId(&efi, 4, Disk(0, step_));
  ASSERT_EQ(stubAct(step_, kToHybrid, efi.data(), 3110), 0u);
  const std::string path = work_.file("kinds.qsl");
  std::vector<uint8_t> request =
      scripttest::Request(path, GENSCRIPT_SELECT_DISK_BY_ID | GENSCRIPT_NO_VIRTUAL_DRIVES);
  ASSERT_EQ(Generate(request), 0u);
  // The demo disk gets a new GUID each time it is made: the reviewed
  // script names it by a placeholder, after the GUID was found to be the
  // disk's own.
  char guid[40] = {};
  ASSERT_EQ(Guid2String(efi.data() + 12 + offsetof(ObjID_tag, diskGuid), guid, sizeof guid,
                        GUID2STRING_UPPER),
            36u);
  std::string text = scripttest::ReadFile(path);
  const std::string quoted = "\"" + std::string(guid) + "\"";
  size_t replaced = 0;
  for (size_t at; (at = text.find(quoted)) != std::string::npos; ++replaced)
    text.replace(at, quoted.size(), "\"<disk guid>\"");
  EXPECT_GT(replaced, 0u);
  scripttest::ExpectGolden(text, "recorded_kinds.qsl");
  scripttest::ExpectCrlfUtf8(path);
}

TEST_F(GenerateScript, RequestsTheEngineRefuses) {
  RecordMoveAndWipe();
  const std::string path = work_.file("bad.qsl");
  {
    std::vector<uint8_t> request = scripttest::Request(path, 0);
    request.push_back(0);  // the size word no longer matches
    EXPECT_EQ(Generate(request), JRV_E_BAD_PARAMETER);
  }
  {
    std::vector<uint8_t> request = scripttest::Request(path, 0);
    request.back() = 'x';  // the path ends outside the block
    EXPECT_EQ(Generate(request), JRV_E_BAD_PARAMETER);
  }
  {
    std::vector<uint8_t> request = scripttest::Request(path, 0);
    EXPECT_EQ(stubAct(step_, kGenerateScript, nullptr, static_cast<uint32_t>(request.size())),
              JRV_E_BAD_PARAMETER);
  }
  {
    // A comment that would add a statement to the script.
    std::vector<uint8_t> request = scripttest::Request(path, 0);
    std::strcpy(scripttest::AsRequest(request)->comment, "x\r\nwipe disk 0\r\n");
    EXPECT_EQ(Generate(request), JRV_E_BAD_PARAMETER);
  }
  struct stat st {};
  EXPECT_NE(::stat(path.c_str(), &st), 0) << "a refused request left a script";
}

}  // namespace

}  // namespace generatescript_test
