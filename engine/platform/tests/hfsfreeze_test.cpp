// SPDX-License-Identifier: GPL-2.0-or-later
// Freezing and thawing the system volume: the machine's root file system
// is never frozen; a loop disk's volume is thawed with fsfreeze as the
// judge. And the display-awake assertion.
#include <gtest/gtest.h>

#include <string>

#include "compat/volumes/fsctl.h"
#include "compat/volumes/power.h"
#include "compat/volumes/volumetesthooks.h"
#include "engine/platform/hfs/hfsfreeze.h"
#include "engine/platform/hfs/powersafe.h"
#include "engine/platform/tests/volumes_fixture.h"
#include "mirel/errorcodes.h"

namespace {

using vxvol::VolumesTest;

// Exercises BIO_LockHFS and BIO_UnlockHFS, whose shared flag records whether the system volume is
// frozen, and the switch that keeps the display awake. The root file system is first refused for
// real; then a hook stands in for the fsctl call, so freezing and thawing can succeed or fail
// without touching it. A loop disk is frozen and thawed for real. The flag is global, so each test
// has to leave it at 0.
TEST_F(VolumesTest, FreezeRefusesTheRootFileSystem) {
  ASSERT_TRUE(compat::volumes::IsOnMachineRootFileSystem("/"));
  EXPECT_EQ(BIO_LockHFS("/"), JRV_E_RESTART_NEEDED);
  EXPECT_EQ(BIO_IsSystemFreezed(), 0);
  const auto lines = Lines();
  EXPECT_TRUE(Traced(lines, "Freeze volume..."));
  EXPECT_TRUE(Traced(lines, "Finished. FAIL."));
  EXPECT_TRUE(Traced(lines, "Finished. Result 0x1100b (fail)"));
  // The failing path must close its trace scope as well.
  EXPECT_EQ(g_traceScope, 0);
}

TEST_F(VolumesTest, FreezeAndThawCallsOnlyWhenTheyMustAndKeepTheFlag) {
  std::vector<std::pair<std::string, unsigned long>> calls;
  // Records each request and reports success, so locking the root path changes only the flag.
  compat::volumes::testhooks::SetFsctlHook([&](const char* path, unsigned long request, void*) {
    calls.emplace_back(path, request);
    return 0;
  });
  EXPECT_EQ(BIO_LockHFS("/Volumes/Other"), JRV_E_RESTART_NEEDED);  // not the system volume
  EXPECT_EQ(BIO_LockHFS(nullptr), JRV_E_RESTART_NEEDED);
  EXPECT_EQ(BIO_UnlockHFS("/"), JRV_OK);  // not frozen: nothing to do
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(Traced(Lines(), "Not locked."));

  EXPECT_EQ(BIO_LockHFS("/"), JRV_OK);
  EXPECT_EQ(BIO_IsSystemFreezed(), 1);
  EXPECT_EQ(BIO_LockHFS("/"), JRV_OK);  // frozen already
  // The second lock succeeded on the strength of the flag alone.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "/");
  EXPECT_EQ(calls[0].second, compat::volumes::kFsctlFreeze);
  const auto frozen = Lines();  // nothing after the freeze itself is written
  EXPECT_TRUE(Traced(frozen, "Freeze volume..."));
  EXPECT_FALSE(Traced(frozen, "Finished. OK."));
  EXPECT_FALSE(Traced(frozen, "Freezed already. Do nothing."));

  EXPECT_EQ(BIO_UnlockHFS("/"), JRV_OK);
  EXPECT_EQ(BIO_IsSystemFreezed(), 0);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].second, compat::volumes::kFsctlThaw);

  // A thaw that fails keeps the volume frozen.
  EXPECT_EQ(BIO_LockHFS("/"), JRV_OK);
  // The hook now fails as the system call would, with -1 and errno set.
  compat::volumes::testhooks::SetFsctlHook([](const char*, unsigned long, void*) {
    errno = EINVAL;
    return -1;
  });
  EXPECT_EQ(BIO_UnlockHFS("/"), JRV_E_INTERNAL);
  EXPECT_EQ(BIO_IsSystemFreezed(), 1);
  // The refused thaw left the flag at 1, so it is cleared by hand for the tests that follow.
  bIsSystemFreezed = 0;
}

TEST_F(VolumesTest, ThawOfAnotherVolumeLeavesTheFlagAlone) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(1, dir_, &target));
  ASSERT_EQ(vxloop::Sh("fsfreeze -f '" + target + "'; echo $?"), "0\n");
  // For another volume the flag is not consulted: it is 0 here, yet the thaw is carried out. For
  // the root path a flag of 0 means that nothing is called.
  EXPECT_EQ(BIO_UnlockHFS(target.c_str()), JRV_OK);
  int st = 0;
  vxloop::Sh("fsfreeze -u '" + target + "'", &st);  // thawed already: refused
  EXPECT_NE(st, 0);
  EXPECT_EQ(BIO_IsSystemFreezed(), 0);
  EXPECT_TRUE(Traced(Lines(), "Unlocking non-system partition!"));
  EXPECT_EQ(BIO_UnlockHFS(target.c_str()), JRV_E_INTERNAL);  // not frozen
}

TEST(PowerSafeMode, OneAssertionWhileOn) {
  // Counted from a baseline, since the process may hold other assertions.
  const uint32_t before = compat::volumes::power::LiveAssertions();
  EXPECT_EQ(ChangePowerSafeMode(1), 0);
  EXPECT_EQ(ChangePowerSafeMode(1), 0);
  EXPECT_EQ(compat::volumes::power::LiveAssertions(), before + 1);
  EXPECT_EQ(bDisablePowerChange, 1);
  EXPECT_EQ(ChangePowerSafeMode(0), 0);
  EXPECT_EQ(ChangePowerSafeMode(0), 0);
  // Switching off twice releases the one assertion and does not take the count below its start.
  EXPECT_EQ(compat::volumes::power::LiveAssertions(), before);
  EXPECT_EQ(bDisablePowerChange, 0);
}

}  // namespace
