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
#include "testsupport/filedigest.h"
#include "testsupport/filerange.h"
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

// The digest hashes only the blocks that hold data: it must still tell
// every byte apart, and not where the zeros are holes.
TEST(FileDigest, IsTheSameExactlyWhenEveryByteIs) {
  if (RunShell("command -v b2sum").empty()) GTEST_SKIP() << "b2sum is missing";
  TempDir dir;
  const std::string base = dir / "base.img";
  // 3 MiB and a little: a hole, data at 1 MiB, a tail that ends mid-block.
  const auto make = [&](const std::string& path, const std::string& extra) {
    return RunShell("truncate -s 3146000 '" + path + "' && printf 'data' | dd of='" + path +
                    "' bs=1 seek=1048576 conv=notrunc status=none" + extra + " && echo ok") ==
           "ok\n";
  };
  ASSERT_TRUE(make(base, ""));
  const std::string digest = vxtest::FileDigest(base);
  ASSERT_EQ(digest.size(), 128u);
  struct Case {
    const char* name;
    std::string extra;  // a further shell step on the copy
    bool same;
  };
  const auto at = [](const std::string& what, uint64_t offset) {
    return " && printf '" + what + "' | dd of=\"$f\" bs=1 seek=" + std::to_string(offset) +
           " conv=notrunc status=none";
  };
  const std::vector<Case> cases = {
      {"the same bytes", "", true},
      {"zeros written over the hole",
       " && dd if=/dev/zero of=\"$f\" bs=4096 count=64 conv=notrunc status=none", true},
      {"a byte in the hole", at("x", 4097), false},
      {"a zero over a data byte", at("\\0", 1048577), false},
      {"a byte moved by one", at("\\0data", 1048576), false},
      {"a byte in the short tail", at("x", 3145999), false},
      {"one zero byte longer", " && truncate -s 3146001 \"$f\"", false},
      {"a whole block shorter", " && truncate -s 3141904 \"$f\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = dir / "copy.img";
    std::string command = "f='" + copy + "'; rm -f \"$f\" && cp --sparse=always '";
    command += base + "' \"$f\"" + c.extra + " && echo ok";
    ASSERT_EQ(RunShell(command), "ok\n");
    EXPECT_EQ(vxtest::FileDigest(copy) == digest, c.same);
  }
  EXPECT_EQ(vxtest::FileDigest(dir / "missing.img"), "");
}

// A range taken out and put back must be the bytes dd moves, holes or
// not, and a range past the end is an error rather than a short file.
TEST(FileRange, MovesTheBytesDdMoves) {
  TempDir dir;
  const std::string image = dir / "disk.img";
  ASSERT_EQ(RunShell("truncate -s 5M '" + image + "' && head -c 700000 /dev/urandom | dd of='" +
                     image + "' bs=512 seek=3000 conv=notrunc status=none && echo ok"),
            "ok\n");
  const auto sum = [](const std::string& path) { return RunShell("cksum < '" + path + "'"); };
  // Sectors 2048-4095: zeros first, then the random bytes, cut mid-way.
  const std::string part = dir / "part.img";
  const std::string byDd = dir / "dd.img";
  ASSERT_TRUE(vxtest::ExtractRange(image, 2048 * 512, 2048 * 512, part));
  RunShell("dd if='" + image + "' of='" + byDd + "' bs=512 skip=2048 count=2048 status=none");
  EXPECT_EQ(sum(part), sum(byDd));
  // Put back one sector further on: as dd conv=notrunc does.
  const std::string copy = dir / "copy.img";
  RunShell("cp '" + image + "' '" + copy + "' && dd if='" + byDd + "' of='" + copy +
           "' bs=512 seek=2049 conv=notrunc status=none");
  ASSERT_TRUE(vxtest::PutFileAt(part, image, 2049 * 512));
  EXPECT_EQ(sum(image), sum(copy));
  EXPECT_EQ(ReadFileBytes(image).size(), 5u << 20);
  // Compared as cmp -s -n -i does: the same bytes at two places are equal
  // whether their zeros are holes or written, one byte apart is not.
  EXPECT_TRUE(vxtest::RangesEqual(image, 2049 * 512, part, 0, 2048 * 512));
  const std::string zeros = dir / "zeros.img";
  RunShell("head -c 5242880 /dev/zero > '" + zeros + "'");
  EXPECT_TRUE(vxtest::RangesEqual(image, 0, zeros, 512, 2049 * 512));
  EXPECT_FALSE(vxtest::RangesEqual(image, 0, zeros, 0, 3002 * 512));
  EXPECT_FALSE(vxtest::RangesEqual(image, 2049 * 512, part, 512, 2047 * 512));
  EXPECT_FALSE(vxtest::RangesEqual(image, 0, zeros, 1024, 5u << 20));
  EXPECT_FALSE(vxtest::ExtractRange(image, (5u << 20) - 512, 1024, part));
  EXPECT_FALSE(vxtest::ExtractRange(dir / "missing.img", 0, 512, part));
  EXPECT_FALSE(vxtest::PutFileAt(dir / "missing.img", image, 0));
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
