// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the binary layout.cfg that stands in for a missing layout.ini.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/stub1/services/layoutcfg.h"
#include "engine/stub1/tests/tempdir.h"

namespace {

class LayoutCfg : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.ok()); }
  TempDir tmp;
};

TEST_F(LayoutCfg, ReadsAtMostItsSizeAndZeroFillsTheRest) {
  const std::string path = tmp.file("layout.cfg");
  uint8_t cfg[LAYOUT_CFG_SIZE];
  TempDir::Write(path, std::string(LAYOUT_CFG_SIZE + 50, '\x11'));
  ASSERT_TRUE(ReadLayoutCfg(path.c_str(), cfg));
  EXPECT_EQ(cfg[LAYOUT_CFG_SIZE - 1], 0x11);
  TempDir::Write(path, "\x22\x33");
  ASSERT_TRUE(ReadLayoutCfg(path.c_str(), cfg));
  EXPECT_EQ(cfg[1], 0x33);
  EXPECT_EQ(cfg[2], 0);
  EXPECT_EQ(cfg[LAYOUT_CFG_SIZE - 1], 0);
  EXPECT_FALSE(ReadLayoutCfg(tmp.file("none.cfg").c_str(), cfg));
}

// A file that is not a regular file cannot be read: a folder, a FIFO (whose
// open would wait for a writer for ever), a device, or a link to one of
// them. Each answers "cannot read" at once with an all-zero record.
TEST_F(LayoutCfg, FileThatIsNotARegularFileCannotBeRead) {
  const std::string folder = tmp.file("folder"), fifo = tmp.file("fifo");
  const std::string linkToFolder = tmp.file("link");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(folder.c_str(), linkToFolder.c_str()), 0);
  // The reads run in a child, so that a reader stuck on the FIFO shows as
  // a failure after a few seconds instead of a hung test program.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(10);
    int bad = 0;
    for (const std::string& path : {folder, fifo, linkToFolder, std::string("/dev/null")}) {
      uint8_t cfg[LAYOUT_CFG_SIZE];
      std::memset(cfg, 0xAA, sizeof cfg);
      const bool read = ReadLayoutCfg(path.c_str(), cfg);
      if (read || cfg[0] != 0 || cfg[LAYOUT_CFG_SIZE - 1] != 0) {
        std::fprintf(stderr, "%s: layout.cfg read %d\n", path.c_str(), read);
        ++bad;
      }
    }
    ::_exit(bad);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the reader hung (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "see the lines above";
}

}  // namespace
