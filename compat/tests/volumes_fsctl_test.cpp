// SPDX-License-Identifier: GPL-2.0-or-later
// The file-system control stand-in: no online resize, freeze and thaw of a
// loop disk's volume with fsfreeze as the judge, and never a freeze of the
// machine's root file system.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "compat/tests/volumes_loopdisk.h"
#include "compat/volumes/fsctl.h"
#include "compat/volumes/volumetesthooks.h"
#include "testsupport/tempdir.h"

namespace {

using compat::volumes::fsctl;
using vxloop::LoopDiskTest;
using vxloop::Sh;

TEST(Fsctl, OnlineResizeIsNotSupportedAndChangesNothing) {
  const vxtest::TempDir tmp;
  const std::string& dir = tmp.path();
  uint64_t size = 1 << 20;
  errno = 0;
  EXPECT_EQ(fsctl(dir.c_str(), compat::volumes::kFsctlResize, &size, 0), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_EQ(size, 1u << 20);
  uint32_t percent = 77;
  EXPECT_EQ(fsctl(dir.c_str(), compat::volumes::kFsctlResizeProgress, &percent, 0), -1);
  EXPECT_EQ(errno, ENOTSUP);
  EXPECT_EQ(percent, 77u);
  EXPECT_EQ(fsctl(dir.c_str(), 12345, nullptr, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(fsctl(nullptr, compat::volumes::kFsctlThaw, nullptr, 0), -1);
}

TEST(Fsctl, TheMachinesRootIsNeverFrozen) {
  ASSERT_TRUE(compat::volumes::IsOnMachineRootFileSystem("/"));
  ASSERT_TRUE(compat::volumes::IsOnMachineRootFileSystem("/usr/bin/env") ||
              vxloop::Trim(Sh("findmnt -rn -o TARGET -T /usr/bin")) != "/");
  EXPECT_FALSE(compat::volumes::IsOnMachineRootFileSystem("/proc/self"));
  errno = 0;
  EXPECT_EQ(fsctl("/", compat::volumes::kFsctlFreeze, nullptr, 0), -1);
  EXPECT_EQ(errno, EPERM);
  // Any path on it counts as the root file system.
  if (vxloop::Trim(Sh("findmnt -rn -o TARGET -T /etc")) == "/") {
    EXPECT_EQ(fsctl("/etc/hostname", compat::volumes::kFsctlFreeze, nullptr, 0), -1);
    EXPECT_EQ(errno, EPERM);
  }
}

TEST_F(LoopDiskTest, FreezeAndThawAVolume) {
  VX_LOOP_DISK(64, "-n 1:2048:+20M");
  std::string target;
  ASSERT_TRUE(disk_.MountExt4(1, dir_, &target));
  ASSERT_EQ(fsctl(target.c_str(), compat::volumes::kFsctlFreeze, nullptr, 0), 0);
  int st = 0;
  Sh("fsfreeze -f '" + target + "'", &st);  // already frozen: refused
  EXPECT_NE(st, 0);
  EXPECT_EQ(fsctl(target.c_str(), compat::volumes::kFsctlThaw, nullptr, 0), 0);
  Sh("fsfreeze -u '" + target + "'", &st);  // not frozen any more: refused
  EXPECT_NE(st, 0);
  // Thawing what is not frozen fails.
  EXPECT_EQ(fsctl(target.c_str(), compat::volumes::kFsctlThaw, nullptr, 0), -1);
}

TEST(Fsctl, AHookAnswersInstead) {
  int calls = 0;
  compat::volumes::testhooks::SetFsctlHook([&](const char*, unsigned long request, void*) {
    ++calls;
    EXPECT_EQ(request, compat::volumes::kFsctlFreeze);
    return 0;
  });
  EXPECT_EQ(fsctl("/", compat::volumes::kFsctlFreeze, nullptr, 0), 0);
  compat::volumes::testhooks::ClearAll();
  EXPECT_EQ(calls, 1);
}

}  // namespace
