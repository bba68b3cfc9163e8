// SPDX-License-Identifier: GPL-2.0-or-later
// The adaptation of Windows to new hardware as a host asks it (355 and
// 356) on the XP-like disk: the block's length and object, a partition or
// the whole disk, and the report the host hears after an adaptation to a
// virtual machine on the real disks (question 283), one item per system.
// hivexget judges what reached the installation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_adjustos.h"
#include "engine/api/actcodes.h"
#include "engine/api/p2vvalues.h"
#include "engine/api/questioncodes.h"
#include "engine/stub1/manager/callbacks.h"
#include "engine/stub1/manager/stubentry.h"
#include "engine/stub1/p2v/p2report.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/model/xpimage_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"

namespace p2handlers_test {

namespace {

// Builds an XP-like disk image for each test, starts the engine over it and sends adaptation
// blocks, for physical or virtual hardware, through stubAct. An adaptation sent in an open step
// reaches the installation only once that step is applied; the tests that apply one then call
// stubDone and read the registry hive back out of the image. The host's side is a callback that
// copies report items into the running test's Heard, reached through one global pointer. A marker
// service in the actions file tells a virtual run from a physical one.
constexpr uint32_t kPhysical = Code(ActCode::adjustOStoPhysicalHardware),
                   kVirtual = Code(ActCode::adjustOStoVirtualHardware),
                   kApply = Code(ActCode::applyStep);

// An XML declaration has to be the very first text of its document, so the raw string begins right
// after its parenthesis. The marker is asked for under CurrentControlSet, which exists only in a
// running Windows; in the hive on disk the tests look for it under ControlSet001, where data 0x1
// reads back as 1.
constexpr char kActions[] = R"(<?xml version="1.0"?>
<adaptation>
  <VirtualBox><DevID>VBOX_DEV</DevID></VirtualBox>
  <configurations>
    <configuration DeviceID="VBOX_DEV" os="2k, xp, 2k3, vista, win7">
      <AddReg key="HKLM\SYSTEM\CurrentControlSet\Services\VBoxMark" value="Start" type="REG_DWORD" data="0x1"/>
    </configuration>
  </configurations>
</adaptation>
)";

// What the host heard through question 283.
struct Heard {
  int reports = 0;
  std::vector<_AJUST_OS_INFO_REPORT_ITEM> items;
};
// Listen gets no context argument, so the fixture publishes its Heard here. It is null between
// tests, and Listen then drops a report instead of writing into a fixture that is gone.
Heard* g_heard = nullptr;

int32_t Listen(uint32_t code, void* data) {
  if (code == CRITANS_ADAPTATION_REPORT && g_heard) {
    ++g_heard->reports;
    const auto* report = static_cast<const _STUB1_OPERATION_OBJECTS_REPORT*>(data);
    // Copied by value, so the items can be checked after the engine's call has returned.
    for (uint32_t i = 0; i < report->count; ++i) g_heard->items.push_back(report->items[i]);
  }
  return 1;
}

class P2Handlers : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("hivexget", "gcab", "python3", "x86_64-w64-mingw32-windres", "ntfscat");
    ASSERT_EQ(vxxp::MakeXpImage(work_.path(), {}, &image_), "");
    actions_ = work_.file("actions.xml");
    ASSERT_TRUE(vxtest::WriteFileBytes(actions_, std::string_view(kActions)));
    ASSERT_EQ(Start(image_.disk), 0u);
    std::snprintf(EngineSettings::m_Layout.p2vConfigurationFilePath,
                  sizeof EngineSettings::m_Layout.p2vConfigurationFilePath, "%s", actions_.c_str());
    g_heard = &heard_;
    ExternCritAns = Listen;
  }
  void TearDown() override {
    g_heard = nullptr;
    EngineTest::TearDown();
  }

  // The 64 zero bytes past the record leave room, and a terminator, for the custom driver list at
  // its tail. Act sends the whole vector's length, not just the record's.
  std::vector<uint8_t> Block(uint64_t object, uint32_t target = VIRTUAL_MACHINE_TARGET_VBOX) {
    std::vector<uint8_t> b(sizeof(_ADJUST_OS_INFO) + 64, 0);
    auto* o = reinterpret_cast<_ADJUST_OS_INFO*>(b.data());
    o->object = object;
    o->target = target;
    return b;
  }
  uint32_t Act(uint64_t step, uint32_t code, std::vector<uint8_t>& b) {
    return stubAct(step, code, b.data(), static_cast<uint32_t>(b.size()));
  }
  // Reads the hive as the image holds it at this moment. Each call overwrites the same file, so a
  // path from an earlier call shows the newer state.
  std::string Hive() {
    std::string out = work_.file("system.now");
    EXPECT_TRUE(vxtest::WriteFileBytes(
        out, std::string_view(vxxp::XpCat(image_, "WINDOWS/system32/config/system"))));
    return out;
  }
  // The tool's error output is dropped, so an absent key gives an empty string; a value that is
  // found comes with the newline the tool prints after it.
  static std::string Get(const std::string& hive, const std::string& key,
                         const std::string& value) {
    return vxxp::Sh("hivexget " + vxtest::ShellQuote(hive) + " " + vxtest::ShellQuote(key) + " " +
                    vxtest::ShellQuote(value) + " 2>/dev/null");
  }

  vxxp::XpImage image_;
  std::string actions_;
  Heard heard_;
};

TEST_F(P2Handlers, ABlockIsCheckedBeforeAnythingIsAdapted) {
  const uint64_t step = OpenStep();
  const uint64_t disk = Disk(0, step);
  ASSERT_NE(disk, 0u);
  std::vector<uint8_t> whole = Block(disk);
  std::vector<uint8_t> shortBlock(sizeof(_ADJUST_OS_INFO) - 1, 0);
  std::vector<uint8_t> nobody = Block(0xFFFFFFF0u);
  // A custom driver list that runs to the block's end without its end.
  std::vector<uint8_t> open = Block(disk);
  reinterpret_cast<_ADJUST_OS_INFO*>(open.data())->customDriversGiven = 1;
  // Overwrites the zeros Block left, spare bytes included, so no terminator remains within the
  // length sent.
  std::memset(open.data() + offsetof(_ADJUST_OS_INFO, customDrivers), 'x',
              open.size() - offsetof(_ADJUST_OS_INFO, customDrivers));
  for (uint32_t code : {kPhysical, kVirtual}) {
    EXPECT_EQ(stubAct(step, code, nullptr, 1399), uint32_t{JRV_E_BAD_PARAMETER}) << code;
    EXPECT_EQ(Act(step, code, shortBlock), uint32_t{JRV_E_PARAM_TOO_SMALL}) << code;
    EXPECT_EQ(Act(step, code, nobody), uint32_t{JRV_E_BAD_OBJECT_TYPE}) << code;
  }
  EXPECT_EQ(Act(step, kPhysical, open), uint32_t{JRV_E_BAD_PARAMETER});
  // In the step the installation is left alone; nothing is reported.
  EXPECT_EQ(Act(step, kVirtual, whole), 0u);
  EXPECT_EQ(heard_.reports, 0);
  EXPECT_EQ(Get(Hive(), "\\ControlSet001\\Services\\VBoxMark", "Start"), "");
}

TEST_F(P2Handlers, AVirtualRunOnAPartitionReportsItsOneSystem) {
  const uint64_t step = OpenStep();
  const uint64_t part = PartAt(Disk(0, step), vxxp::kXpStartSector, step);
  ASSERT_NE(part, 0u);
  // By identifier: the step's handle names nothing once it is applied.
  std::vector<uint8_t> b = Block(0);
  const ObjID_tag id = IdOf(part, step);
  // With the object left zero, the identifier at offset 8 says what to adapt.
  std::memcpy(b.data() + 8, &id, sizeof id);
  ASSERT_EQ(Act(step, kVirtual, b), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(heard_.reports, 1);
  ASSERT_EQ(heard_.items.size(), 1u);
  EXPECT_EQ(heard_.items[0].kind, uint32_t{P2_REPORT_VIRTUAL});
  EXPECT_EQ(heard_.items[0].optionsWord, uint32_t{VIRTUAL_MACHINE_TARGET_VBOX});
  EXPECT_STREQ(heard_.items[0].found.nt_root_name, "WINDOWS");
  EXPECT_STREQ(heard_.items[0].logName, "p2v.log");
  // The report was checked before this call, so it came no later than the apply; the hive is read
  // only afterwards.
  stubDone();
  EXPECT_EQ(Get(Hive(), "\\ControlSet001\\Services\\VBoxMark", "Start"), "1\n");
  // The action log names the target and the virtual machine.
  const std::string log = vxxp::Sh("cat " + vxtest::ShellQuote(work_.path()) + "/stubact*.log");
  // The search text spans three lines, so they must follow each other in this order. The code is
  // one number written twice: 0x80 is 8 * 16 = 128.
  EXPECT_NE(log.find("[Parameters]\nFormat: Oracle VirtualBox\nCode: 128 (0x80)\n"),
            std::string::npos)
      << log;
}

TEST_F(P2Handlers, APhysicalRunOnTheDiskIsNotReported) {
  const uint64_t step = OpenStep();
  std::vector<uint8_t> b = Block(0, 0);
  const ObjID_tag id = IdOf(Disk(0, step), step);
  std::memcpy(b.data() + 8, &id, sizeof id);
  ASSERT_EQ(Act(step, kPhysical, b), 0u);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_EQ(heard_.reports, 0);
  stubDone();
  const std::string hive = Hive();
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Control\\CriticalDeviceDatabase\\USB#COMPOSITE", "Service"),
            "usbccgp\n");
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\i8042prt", "Start"), "1\n");
  // The actions file is configured here too, yet a physical run leaves its marker out.
  EXPECT_EQ(Get(hive, "\\ControlSet001\\Services\\VBoxMark", "Start"), "");
}

}  // namespace

}  // namespace p2handlers_test
