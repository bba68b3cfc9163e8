// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's option actions through stubAct on a disk sfdisk made:
// blocks refused when null, short or naming no disk; a disk without the
// boot manager refused; a write only recorded in a step touches nothing,
// and the step applied writes what 772 then reads back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_bootman.h"
#include "engine/api/actcodes.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/stub1/model/disk/bootmaninstaller.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"
#include "testsupport/files.h"

namespace bootmanhandler_test {

namespace {

constexpr uint32_t kGet = static_cast<uint32_t>(ActCode::getBootManOptions);
constexpr uint32_t kSet = static_cast<uint32_t>(ActCode::setBootManOptions);
constexpr uint32_t kApply = static_cast<uint32_t>(ActCode::applyStep);

int64_t g_now = 1700000000;
int64_t FakeNow() { return g_now; }
void FakePause(uint32_t seconds) { g_now += seconds; }
const BootManClock kFakeClock{&FakeNow, &FakePause};

class BootManHandler : public vxstub::EngineTest {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped()) return;
    SetBootManClock(&kFakeClock);
    image_ = dir_ / "bm.img";
    int st = 0;
    vxtest::RunShell("truncate -s 64M " + vxtest::ShellQuote(image_) +
                         " && printf 'label: dos\\nlabel-id: 0x600dcafe\\nstart=2048, size=40960, "
                         "type=7\\n' | sfdisk -q " +
                         vxtest::ShellQuote(image_) + " 2>&1",
                     &st);
    ASSERT_EQ(st, 0);
    std::string mbr(512, '\x11'), boot(8000, '\x22');
    mbr[510] = '\x55';
    mbr[511] = '\xAA';
    boot.replace(100, 8, "AlT_sIgN");
    vxtest::WriteFileBytes(dir_ / "mbr.com", mbr);
    vxtest::WriteFileBytes(dir_ / "boot.com", boot);
  }
  void TearDown() override {
    SetBootManClock(nullptr);
    vxstub::EngineTest::TearDown();
  }

  // Lays the boot manager onto the engine's disk, as an install would.
  void InstallOn(uint64_t diskHandle) {
    auto* disk = ObjectFromHandle(diskHandle);
    ASSERT_TRUE(CBaseObj::Valid(disk));
    const std::string mbr = dir_ / "mbr.com", boot = dir_ / "boot.com";
    BootManInstall install;
    install.mbrPath = mbr.c_str();
    install.bootPath = boot.c_str();
    const int saved = CBaseObj::m_writeEnable;
    CBaseObj::m_writeEnable = 1;
    EXPECT_EQ(InstallBootManager(install, disk), 0u);
    CBaseObj::m_writeEnable = saved;
  }

  std::vector<uint8_t> Head() { return vxscan::ReadAt(image_, 0, 62 * 512); }

  vxtest::TempDir dir_;
  std::string image_;
};

TEST_F(BootManHandler, BlocksThatNameNoDiskAreRefused) {
  ASSERT_EQ(Start(image_), 0u);
  _BOOTMANAGER_OPTIONS o{};
  for (uint32_t code : {kGet, kSet}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(stubAct(0, code, nullptr, sizeof o), static_cast<uint32_t>(JRV_E_BAD_PARAMETER));
    EXPECT_EQ(stubAct(0, code, &o, 288), static_cast<uint32_t>(JRV_E_PARAM_TOO_SMALL));
    // Neither a handle nor an identifier that names a disk.
    EXPECT_EQ(stubAct(0, code, &o, sizeof o), static_cast<uint32_t>(JRV_E_BAD_PARAMETER));
  }
  o.hDisk = Disk(0);
  EXPECT_EQ(stubAct(0, kGet, &o, sizeof o), 0x11105u) << "no boot manager on the disk";
}

TEST_F(BootManHandler, AWriteInAStepWaitsForTheApplyAndReadsBack) {
  ASSERT_EQ(Start(image_), 0u);
  InstallOn(Disk(0));
  const std::vector<uint8_t> installed = Head();

  _BOOTMANAGER_OPTIONS o{};
  o.hDisk = Disk(0);
  ASSERT_EQ(stubAct(0, kGet, &o, sizeof o), 0u);
  EXPECT_EQ(uint32_t{o.StartMode}, 0xFFFFu);

  const uint64_t step = OpenStep();
  o.hDisk = Disk(0, step);
  o.Opt0010 = BM_OPTION_SET;
  o.StartMode = 1;
  o.AltParams.AltSec = 12;
  std::strcpy(o.AltParams.AltMes, "any key");
  ASSERT_EQ(stubAct(step, kSet, &o, sizeof o), 0u);
  EXPECT_EQ(Head(), installed) << "only recorded";
  // Outside an applied step writing is off too.
  _BOOTMANAGER_OPTIONS now = o;
  now.hDisk = Disk(0);
  ASSERT_EQ(stubAct(0, kSet, &now, sizeof now), 0u);
  EXPECT_EQ(Head(), installed);
  ASSERT_EQ(stubAct(step, kApply, nullptr, 0), 0u);
  EXPECT_NE(Head(), installed);

  _BOOTMANAGER_OPTIONS r{};
  r.hDisk = Disk(0);
  ASSERT_EQ(stubAct(0, kGet, &r, sizeof r), 0u);
  EXPECT_EQ(int32_t{r.Opt0010}, BM_OPTION_SET);
  EXPECT_EQ(uint32_t{r.StartMode}, 1u);
  EXPECT_EQ(uint16_t{r.AltParams.AltSec}, 12);
  EXPECT_STREQ(r.AltParams.AltMes, "any key");
}

}  // namespace

}  // namespace bootmanhandler_test
