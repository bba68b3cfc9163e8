// SPDX-License-Identifier: GPL-2.0-or-later
// The recovery environment's small services: the root of an install path,
// the scenario that carries on with pending operations, and whether a
// disk sfdisk or sgdisk made can take the environment; inside an open
// step the disk check writes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/actblocks_zvr.h"
#include "engine/stub1/recovery/zvrservices.h"
#include "engine/stub1/tests/commit_fixture.h"
#include "mirel/errorcodes.h"
#include "testsupport/filedigest.h"

namespace {

using vxcommit::CommitTest;
using vxscan::Sh;

TEST(ZvrServices, TheRootOfAnInstallPath) {
  const struct {
    const char* path;
    const char* root;
  } cases[] = {{"D:/zvr_inst", "D:/"}, {"c:\\x", "c:/"}, {"Z:", "Z:/"},     {"B:/x", "/"},
               {"/zvr_inst", "/"},     {"", "/"},        {"zvr_inst", "/"}, {"//srv/x", "/"}};
  for (const auto& c : cases) {
    char out[4] = {'?', '?', '?', '?'};
    ZVR_MakeDiskLetter(c.path, out);
    EXPECT_STREQ(out, c.root) << c.path;
  }
  char untouched[4] = {'x', 0, 0, 0};
  ZVR_MakeDiskLetter(nullptr, untouched);
  EXPECT_EQ(untouched[0], 'x');
}

TEST(ZvrServices, OnlyADosOrLinuxRestartCarriesOn) {
  __ZVR_OPTIONS o;
  std::memset(&o, 0, sizeof o);
  const struct {
    uint32_t scenario, os;
    bool carriesOn;
  } cases[] = {{ZVR_SCENARIO_REBOOT, ZVR_OS_DOS, true},  {ZVR_SCENARIO_REBOOT, ZVR_OS_LINUX, true},
               {ZVR_SCENARIO_REBOOT, ZVR_OS_ALL, false}, {ZVR_SCENARIO_REBOOT, ZVR_OS_WINPE, false},
               {ZVR_SCENARIO_BOOT, ZVR_OS_LINUX, false}, {ZVR_SCENARIO_ALL, ZVR_OS_DOS, false}};
  for (const auto& c : cases) {
    o.zvr_scenario_type = c.scenario;
    o.zvr_os_type = c.os;
    EXPECT_EQ(ZVR_RebootToContinueOperations(&o), c.carriesOn) << c.scenario << "/" << c.os;
  }
  EXPECT_FALSE(ZVR_RebootToContinueOperations(nullptr));
}

class ZvrTargetDisk : public CommitTest {
 protected:
  void SetUp() override {
    CommitTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("sfdisk", "sgdisk");
  }
};

TEST_F(ZvrTargetDisk, TheDiskCheckTellsWhyADiskCannotTakeTheEnvironment) {
  const struct {
    const char* name;
    const char* make;  // shell text over $I, the image
    int reboot;
    uint32_t expected;
  } cases[] = {
      {"gptreboot", "", 1, 0},
      {"gptboot", "", 0, JRV_E_ZVR_NO_PARTITION},
      {"mbr", "printf 'label: dos\\nlabel-id: 0x1\\nstart=2048,size=8192,type=6,bootable\\n'", 0,
       0},
      {"noactive", "printf 'label: dos\\nlabel-id: 0x2\\nstart=2048,size=8192,type=6\\n'", 0,
       JRV_E_ZVR_NO_ACTIVE_PARTITION},
      {"early", "printf 'label: dos\\nlabel-id: 0x3\\nstart=32,size=8192,type=6,bootable\\n'", 0,
       JRV_E_BOOTMAN_NO_ROOM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Image(std::string(c.name) + ".img", 16ull << 20);
    int st = 0;
    // A GPT disk gets a disk signature of its own after sgdisk.
    std::string make = *c.make ? c.make : "sgdisk -o -a 8 -n 1:40:+8M -t 1:ef00 -n 2:0:0 -t 2:0700";
    make += *c.make ? " | sfdisk -q --no-reread --no-tell-kernel '" : " '";
    make += image;
    if (!*c.make) {
      make += "' && printf '\\104\\063\\042\\021' | dd of='";
      make += image;
      make += "' bs=1 seek=440 conv=notrunc status=none";
    } else {
      make += "'";
    }
    const std::string out = Sh(make, &st);
    ASSERT_EQ(st, 0) << out;
    const std::string digest = vxtest::FileDigest(image);
    Scan({image});  // writing disabled: every write fails the test
    EXPECT_EQ(ZVR_CheckTargetDiskForZvrInstall(man_, c.reboot, Disk(0)), c.expected);
    Finish();
    EXPECT_EQ(vxtest::FileDigest(image), digest);
  }
}

}  // namespace
