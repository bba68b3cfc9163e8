// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/base/rootfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logtest_util.h"

namespace {

TEST(RootFile, BareNames) {
  for (const char* ok : {"tklog.txt", "restart.log", "a", ".hidden", "x_7.txt"})
    EXPECT_TRUE(IsBareFileName(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "a\\b", "x..y", "dir/"})
    EXPECT_FALSE(IsBareFileName(bad)) << bad;
}

TEST(RootFile, CreatesForRootOnlyAndRefusesWhatIsNoRegularFile) {
  logtest::TempDir dir;
  const int fd = OpenRootFileIn(dir.path(), "new.log", O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteAll(fd, "abc", 3));
  ::close(fd);
  EXPECT_EQ(logtest::Mode(dir.file("new.log")), 0600u);
  EXPECT_EQ(logtest::ReadFile(dir.file("new.log")), "abc");

  // A FIFO planted at the path is refused at once instead of blocking.
  ASSERT_EQ(::mkfifo(dir.file("fifo.log").c_str(), 0600), 0);
  EXPECT_EQ(OpenRootFileIn(dir.path(), "fifo.log", O_APPEND), -1);
  ASSERT_EQ(::mkdir(dir.file("dir.log").c_str(), 0700), 0);
  EXPECT_EQ(OpenRootFileIn(dir.path(), "dir.log", O_APPEND), -1);
  EXPECT_EQ(OpenRootFileIn(dir.path(), "../escape.log", O_APPEND), -1);
  EXPECT_EQ(OpenRootFile(dir.path() + "/..", O_APPEND), -1);
  EXPECT_EQ(OpenRootFile(dir.path() + "/", O_APPEND), -1);
}

}  // namespace
