// SPDX-License-Identifier: GPL-2.0-or-later
// The shared test helpers: where temporary folders go, that they leave
// nothing behind (and nothing outside them is lost), that file bytes and
// command output come through unchanged, and that a missing tool fails a
// test under CI.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
using vxtest::ReadFileBytes;
using vxtest::RunShell;
using vxtest::TempDir;
using vxtest::WriteFileBytes;

namespace {

// Sets TMPDIR for one scope and puts back what was there.
class TmpdirGuard {
 public:
  explicit TmpdirGuard(const char* value) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    if (value)
      ::setenv("TMPDIR", value, 1);
    else
      ::unsetenv("TMPDIR");
  }
  ~TmpdirGuard() {
    if (old_)
      ::setenv("TMPDIR", old_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

std::vector<uint8_t> AllByteValues() {
  std::vector<uint8_t> b;
  b.reserve(256);
  for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(255 - i));
  return b;
}

}  // namespace

TEST(TempDir, IsAPrivateFolderUnderTmpdirOrTmp) {
  TempDir outer;
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string parent;
  } cases[] = {
      {outer.path().c_str(), outer.path()},
      {"", "/tmp"},
      {nullptr, "/tmp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    TmpdirGuard env(c.tmpdir);
    TempDir dir;
    EXPECT_EQ(fs::path(dir.path()).parent_path(), fs::path(c.parent));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
}

TEST(TempDir, TwoAtOnceAreDistinct) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

TEST(TempDir, NamesFilesInside) {
  TempDir dir;
  EXPECT_EQ(dir.file("a.img"), dir.path() + "/a.img");
  EXPECT_EQ(dir / "sub/b.txt", dir.path() + "/sub/b.txt");
}

TEST(TempDir, GoesWithEverythingInItButNothingOutside) {
  TempDir keeper;
  const std::string outsideFile = keeper.file("keep.txt");
  const std::string outsideDir = keeper.file("keepdir");
  ASSERT_TRUE(WriteFileBytes(outsideFile, std::string("precious")));
  fs::create_directory(outsideDir);
  ASSERT_TRUE(WriteFileBytes(outsideDir + "/inner", std::string("also")));

  std::string gone;
  {
    TmpdirGuard env(keeper.path().c_str());
    TempDir dir;
    gone = dir.path();
    fs::create_directories(dir.file("a/b/c"));
    ASSERT_TRUE(WriteFileBytes(dir.file("a/b/c/deep"), std::string("x")));
    ASSERT_TRUE(WriteFileBytes(dir.file("a/ro"), std::string("y")));
    fs::permissions(dir.file("a/ro"), fs::perms::none);
    fs::create_symlink(outsideFile, dir.file("link-to-file"));
    fs::create_directory_symlink(outsideDir, dir.file("link-to-dir"));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(gone)));
  EXPECT_EQ(ReadFileBytes(outsideFile),
            std::vector<uint8_t>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_TRUE(fs::exists(outsideDir + "/inner"));
}

TEST(TempDir, RefusesToGoOnWithoutAFolder) {
  TempDir holder;
  TmpdirGuard env((holder.path() + "/missing").c_str());
  EXPECT_THROW(TempDir(), std::runtime_error);
}

TEST(Files, BytesComeBackAsWrittenAndAsOthersSeeThem) {
  TempDir dir;
  const std::string path = dir.file("bytes");
  const std::vector<uint8_t> data = AllByteValues();
  ASSERT_TRUE(WriteFileBytes(path, data));
  EXPECT_EQ(ReadFileBytes(path), data);

  // Python reads the same 256 bytes, NUL and all.
  int status = -1;
  const std::string hex = RunShell(
      "python3 -c 'import sys; print(open(sys.argv[1], \"rb\").read().hex())' '" + path + "'",
      &status);
  ASSERT_EQ(status, 0);
  std::string want;
  for (uint8_t b : data) {
    static const char digits[] = "0123456789abcdef";
    want += digits[b >> 4];
    want += digits[b & 15];
  }
  EXPECT_EQ(hex, want + "\n");
}

// Read in blocks: a file that tells its length and one that tells none (a
// pipe), each larger than a block, come back whole and in order.
TEST(Files, LargeFilesAndFilesOfUnknownLengthReadBackWhole) {
  TempDir dir;
  std::vector<uint8_t> data(300 * 1024 + 7);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 4099);
  const std::string path = dir.file("large");
  ASSERT_TRUE(WriteFileBytes(path, data));
  EXPECT_EQ(ReadFileBytes(path), data);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { WriteFileBytes(fifo, data); });
  const std::vector<uint8_t> got = ReadFileBytes(fifo);
  writer.join();
  EXPECT_EQ(got, data);
}

TEST(Files, WritingReplacesTheWholeContent) {
  TempDir dir;
  const std::string path = dir.file("f");
  ASSERT_TRUE(WriteFileBytes(path, std::string("a much longer first content")));
  ASSERT_TRUE(WriteFileBytes(path, std::string("short")));
  EXPECT_EQ(ReadFileBytes(path), std::vector<uint8_t>({'s', 'h', 'o', 'r', 't'}));
  ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>{}));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST(Files, FailuresAreReported) {
  TempDir dir;
  EXPECT_FALSE(WriteFileBytes(dir.file("no/such/folder/f"), std::string("x")));
  EXPECT_TRUE(ReadFileBytes(dir.file("absent")).empty());
  // A write that fails only when the data reaches the device.
  if (fs::exists("/dev/full")) {
    EXPECT_FALSE(WriteFileBytes("/dev/full", std::string("x")));
  }
}

TEST(RunShell, GivesStandardOutputAndTheExitStatus) {
  struct Case {
    const char* command;
    std::string out;
    int exitCode;
  } cases[] = {
      {"printf 'a\\0b'", std::string("a\0b", 3), 0},
      {"echo to-err >&2; echo to-out", "to-out\n", 0},
      {"echo partial; exit 3", "partial\n", 3},
      {"exit 0", "", 0},
      {"kill -9 $$", "", -1},  // ended by a signal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    int exitCode = -2;
    EXPECT_EQ(RunShell(c.command, &exitCode), c.out);
    EXPECT_EQ(exitCode, c.exitCode);
  }
}

TEST(RunCommand, GivesTheExitStatusAndBothStreams) {
  std::string out;
  EXPECT_EQ(vxtest::RunCommand("echo one; echo two >&2; exit 4", &out), 4);
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_EQ(vxtest::RunCommand("true"), 0);  // output is optional
}

TEST(ShellQuote, KeepsAnyTextOneWord) {
  for (const std::string text : {"plain", "two words", "it's", "'", "$HOME `x` \"q\" \\ *", ""}) {
    int exitCode = -1;
    EXPECT_EQ(RunShell("printf '%s|' " + vxtest::ShellQuote(text), &exitCode), text + "|") << text;
    EXPECT_EQ(exitCode, 0);
  }
}

TEST(RunShell, ReadsOutputLargerThanAPipe) {
  int status = -1;
  const std::string out = RunShell("head -c 300000 /dev/zero | tr '\\0' 'z'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, std::string(300000, 'z'));
  EXPECT_EQ(RunShell("true"), "");  // status is optional
}

// A test that stops for a missing tool: a skip on a developer's machine, a
// fatal failure under CI, where make deps has installed every tool.
namespace {

void StopsForAMissingTool() { VX_NEED_TOOLS("sh", "vantryx-no-such-tool"); }
void GoesOnWithEveryTool() {
  VX_NEED_TOOLS("sh");
  SUCCEED();
}

// The results the function reported, with CI set to `ci` (nullptr: unset).
std::vector<::testing::TestPartResult> ResultsOf(void (*f)(), const char* ci) {
  std::optional<std::string> old;
  if (const char* v = ::getenv("CI")) old = v;
  if (ci)
    ::setenv("CI", ci, 1);
  else
    ::unsetenv("CI");
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    f();
  }
  if (old)
    ::setenv("CI", old->c_str(), 1);
  else
    ::unsetenv("CI");
  std::vector<::testing::TestPartResult> out;
  out.reserve(static_cast<size_t>(results.size()));
  for (int i = 0; i < results.size(); ++i) out.push_back(results.GetTestPartResult(i));
  return out;
}

}  // namespace

TEST(Needs, AMissingToolSkipsAndUnderCiFails) {
  struct Case {
    const char* ci;
    ::testing::TestPartResult::Type type;
  } const cases[] = {
      {nullptr, ::testing::TestPartResult::kSkip},
      {"false", ::testing::TestPartResult::kSkip},
      {"true", ::testing::TestPartResult::kFatalFailure},
      {"1", ::testing::TestPartResult::kFatalFailure},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ci ? c.ci : "(unset)");
    const auto results = ResultsOf(StopsForAMissingTool, c.ci);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].type(), c.type);
    EXPECT_NE(std::string(results[0].message()).find("vantryx-no-such-tool is not installed"),
              std::string::npos)
        << results[0].message();
    // Present tools stop nothing, under CI or not.
    const auto fine = ResultsOf(GoesOnWithEveryTool, c.ci);
    ASSERT_EQ(fine.size(), 1u);
    EXPECT_EQ(fine[0].type(), ::testing::TestPartResult::kSuccess);
  }
}

TEST(Needs, ToolsAreFoundOnPathOrByTheirPath) {
  EXPECT_TRUE(vxtest::HaveTool("sh"));
  EXPECT_TRUE(vxtest::HaveTool("/bin/sh"));
  EXPECT_FALSE(vxtest::HaveTool("vantryx-no-such-tool"));
  EXPECT_FALSE(vxtest::HaveTool(""));
  TempDir dir;
  ASSERT_TRUE(WriteFileBytes(dir.file("plain"), std::string("#!/bin/sh\n")));
  EXPECT_FALSE(vxtest::HaveTool(dir.file("plain")));  // not executable
  EXPECT_EQ(vxtest::FirstMissingTool({"sh", "vantryx-no-such-tool", "also-missing"}),
            "vantryx-no-such-tool");
  EXPECT_EQ(vxtest::FirstMissingTool({"sh"}), "");
}
