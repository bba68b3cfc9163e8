// SPDX-License-Identifier: GPL-2.0-or-later
// The system-volume state, with findmnt as the outside judge of which
// file system holds a folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/platform/volumes/sysvol.h"
#include "mirel/errorcodes.h"
#include "testsupport/command.h"

namespace {

// Asks findmnt for the mount point of the file system that holds the folder and cuts off the
// trailing newline. The result is empty when findmnt gives no answer, which callers must check.
std::string MountOf(const std::string& folder) {
  std::string out =
      vxtest::RunShell("findmnt -n -o TARGET -T " + vxtest::ShellQuote(folder) + " 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(SystemVolume, FrozenFlag) {
  EXPECT_EQ(BIO_IsSystemFreezed(), 0);
  bIsSystemFreezed = 1;
  EXPECT_EQ(BIO_IsSystemFreezed(), 1);
  bIsSystemFreezed = 0;
  EXPECT_EQ(BIO_IsSystemFreezed(), 0);
}

// The measured folder is the path up to and including its last slash, so /proc is judged by /
// while /proc/ is judged by itself.
struct PathCase {
  const char* path;
  const char* measured;  // the folder whose file system counts
};

TEST(SystemVolume, PathsMeasureTheirFolder) {
  const PathCase cases[] = {
      {"/", "/"},
      {"/proc", "/"},  // the folder of the name "proc" is "/"
      {"/proc/", "/proc/"},
      {"/proc/self/status", "/proc/self/"},
      {"/usr/bin/env", "/usr/bin/"},
      {"/dev/null", "/dev/"},
  };
  for (const auto& c : cases) {
    std::string mount = MountOf(c.measured);
    ASSERT_FALSE(mount.empty()) << "findmnt cannot tell " << c.measured;
    // 7 is neither of the two valid answers, so a call that reports success without storing a
    // result is caught.
    int on = 7;
    EXPECT_EQ(BIO_IsPathOnSystemVolume(c.path, &on), 0u) << c.path;
    EXPECT_EQ(on, mount == "/" ? 1 : 0) << c.path << " is under " << mount;
  }
  int on = 7;
  ASSERT_EQ(BIO_IsPathOnSystemVolume("/proc/", &on), 0u);
  EXPECT_EQ(on, 0);  // /proc is never the root file system
  ASSERT_EQ(BIO_IsPathOnSystemVolume("/", &on), 0u);
  EXPECT_EQ(on, 1);
}

TEST(SystemVolume, PathWithoutSlashIsMeasuredAsItIs) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A name without a slash has no folder part and is looked up from the current directory, so the
  // test moves to /proc to make self resolve.
  ASSERT_EQ(chdir("/proc"), 0);
  int on = 7;
  uint32_t rc = BIO_IsPathOnSystemVolume("self", &on);  // /proc/self
  uint32_t missing = BIO_IsPathOnSystemVolume("no-such-entry", &on);
  // The working directory belongs to the whole process, so it is put back before the results are
  // checked.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0u);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(missing, uint32_t{JRV_E_SYSTEM});
}

TEST(SystemVolume, Errors) {
  int on = 7;
  EXPECT_EQ(BIO_IsPathOnSystemVolume("/no-such-folder-vx/file", &on), uint32_t{JRV_E_SYSTEM});
  // A failed call leaves the caller's variable as it was, both for a missing folder and for a null
  // path.
  EXPECT_EQ(on, 7);
  EXPECT_EQ(BIO_IsPathOnSystemVolume("/", nullptr), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(BIO_IsPathOnSystemVolume(nullptr, &on), uint32_t{JRV_E_BAD_PARAMETER});
  EXPECT_EQ(on, 7);
}

}  // namespace
