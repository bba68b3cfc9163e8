// SPDX-License-Identifier: GPL-2.0-or-later
// The private folder of a fuzz run: under the TMPDIR its run names, and
// gone with its content once the process ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testsupport/fuzz/fuzzfolder.h"
#include "testsupport/tempdir.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzFolder, LiesUnderTmpdirAndGoesWhenTheRunEnds) {
  vxtest::TempDir dir;
  const std::string tmpdir = dir.path();
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A run of a fuzz target: the folder made, a file written, the
    // process leaving through exit as libFuzzer does.
    ::setenv("TMPDIR", tmpdir.c_str(), 1);
    const std::string& folder = vxfuzz::FuzzFolder("folder-test");
    std::ofstream(folder + "/input") << "data";
    const bool there = fs::exists(folder + "/input");
    const std::string said = (there ? "1" : "0") + folder;
    if (::write(pipe[1], said.data(), said.size()) != ssize_t(said.size())) std::_Exit(2);
    std::exit(0);
  }
  ::close(pipe[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
  ::close(pipe[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_FALSE(said.empty());
  EXPECT_EQ(said[0], '1') << "the file was not written";
  const std::string folder = said.substr(1);
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(tmpdir)) << folder;
  EXPECT_FALSE(fs::exists(folder)) << folder << " is left behind";
}

}  // namespace
