// SPDX-License-Identifier: GPL-2.0-or-later
// The cross-process fixture cache: many processes asking at once make a
// fixture once and each get a whole private copy; a failed make leaves
// nothing behind and is tried again; entries of another build of the
// program go; sparse files stay sparse. Each case forks the processes it
// needs (a process keeps what it once asked for, as the cache promises),
// over a cache folder of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/fixturecache.h"
#include "testsupport/tempdir.h"

namespace fs = std::filesystem;
using vxtest::CachedFixture;
using vxtest::FixtureKey;
using vxtest::ReadFileBytes;
using vxtest::ShellQuote;
using vxtest::TempDir;
using vxtest::WriteFileBytes;

namespace {

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

class FixtureCache : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("VX_FIXTURE_CACHE", cache_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("VX_FIXTURE_CACHE"); }

  // `count` processes at once, each running `body` and exiting with its
  // answer; the number that answered 0.
  static int InChildren(int count, const std::function<int()>& body) {
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) ::_exit(body());
      if (pid > 0) children.push_back(pid);
    }
    int good = 0;
    for (pid_t pid : children) {
      int status = 0;
      if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        ++good;
    }
    return good;
  }
  // A maker that counts its runs in `runs` and writes one file.
  vxtest::FolderMaker Counting(const std::string& content) const {
    const std::string runs = log_.file("runs");
    return [runs, content](const std::string& folder) -> std::string {
      vxtest::RunShell("echo run >> " + ShellQuote(runs));
      ::usleep(200000);  // long enough for the others to queue at the lock
      return WriteFileBytes(folder + "/made.txt", content) ? "" : "cannot write";
    };
  }
  size_t Runs() const {
    const std::string text = Text(log_.file("runs"));
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  std::string NameFolder(const std::string& name) const {
    return cache_.path() + "/folders/" + name;
  }

  TempDir cache_, log_;
};

TEST_F(FixtureCache, ProcessesAskingAtOnceMakeItOnceAndEachGetsAPrivateWholeCopy) {
  const FixtureKey key{"disks", "size=1", {}};
  const auto make = Counting("made once\n");
  const int good = InChildren(6, [&] {
    const vxtest::CachedFolder& got = CachedFixture(key, make);
    if (!got.error.empty()) return 1;
    if (Text(got.path + "/made.txt") != "made once\n") return 2;
    // A change of the copy is this process's own.
    return WriteFileBytes(got.path + "/made.txt", "changed\n") ? 0 : 3;
  });
  EXPECT_EQ(good, 6);
  EXPECT_EQ(Runs(), 1u);
  // Later processes still find the entry as it was made.
  EXPECT_EQ(InChildren(1,
                       [&] {
                         const auto& got = CachedFixture(key, make);
                         return Text(got.path + "/made.txt") == "made once\n" ? 0 : 1;
                       }),
            1);
  EXPECT_EQ(Runs(), 1u);
}

TEST_F(FixtureCache, OtherOptionsMakeAnotherEntry) {
  const auto a = Counting("a\n"), b = Counting("b\n");
  EXPECT_EQ(InChildren(1,
                       [&] {
                         return CachedFixture({"disks", "a", {}}, a).error.empty() ? 0 : 1;
                       }),
            1);
  EXPECT_EQ(InChildren(1,
                       [&] {
                         return CachedFixture({"disks", "b", {}}, b).error.empty() ? 0 : 1;
                       }),
            1);
  EXPECT_EQ(Runs(), 2u);
}

TEST_F(FixtureCache, AChangedInputFileMakesItAnew) {
  const std::string input = log_.file("script.sh");
  ASSERT_TRUE(WriteFileBytes(input, "one\n"));
  const FixtureKey key{"scripted", "", {input}};
  const auto make = Counting("x\n");
  const auto ask = [&] { return CachedFixture(key, make).error.empty() ? 0 : 1; };
  EXPECT_EQ(InChildren(1, ask), 1);
  EXPECT_EQ(InChildren(1, ask), 1);
  EXPECT_EQ(Runs(), 1u);
  ASSERT_TRUE(WriteFileBytes(input, "two, longer\n"));
  EXPECT_EQ(InChildren(1, ask), 1);
  EXPECT_EQ(Runs(), 2u);
}

TEST_F(FixtureCache, AFailedMakeLeavesNoEntryAndSaysWhy) {
  const FixtureKey key{"failing", "", {}};
  const std::string runs = log_.file("runs");
  const vxtest::FolderMaker fail = [runs](const std::string& folder) -> std::string {
    vxtest::RunShell("echo run >> " + ShellQuote(runs));
    WriteFileBytes(folder + "/half.txt", "half\n");
    return "mkfs said no";
  };
  EXPECT_EQ(InChildren(1,
                       [&] {
                         const auto& got = CachedFixture(key, fail);
                         return got.path.empty() && got.error == "mkfs said no" ? 0 : 1;
                       }),
            1);
  // Nothing but the lock is left, and the next process tries again.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(NameFolder("failing")))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{".lock"});
  const auto good = Counting("fine\n");
  EXPECT_EQ(InChildren(1, [&] { return CachedFixture(key, good).error.empty() ? 0 : 1; }), 1);
  EXPECT_EQ(Runs(), 2u);
}

TEST_F(FixtureCache, EntriesOfAnotherBuildAndHalfMadeFoldersGo) {
  const std::string folder = NameFolder("disks");
  fs::create_directories(folder + "/0123456789abcdef-0000000000000000");
  fs::create_directories(folder + "/.making-99999");
  const std::string mine = folder + "/" + vxtest::ProgramIdentity() + "-ffffffffffffffff";
  fs::create_directories(mine);
  EXPECT_EQ(
      InChildren(1,
                 [&] {
                   return CachedFixture({"disks", "", {}}, Counting("x\n")).error.empty() ? 0 : 1;
                 }),
      1);
  EXPECT_FALSE(fs::exists(folder + "/0123456789abcdef-0000000000000000"));
  EXPECT_FALSE(fs::exists(folder + "/.making-99999"));
  EXPECT_TRUE(fs::exists(mine));  // another fixture of this same program
}

TEST_F(FixtureCache, SparseFilesStaySparseInTheCopy) {
  const vxtest::FolderMaker make = [](const std::string& folder) -> std::string {
    int st = 0;
    vxtest::RunShell("truncate -s 64M " + ShellQuote(folder + "/disk.img") +
                         " && printf 'sector' | dd of=" + ShellQuote(folder + "/disk.img") +
                         " bs=512 seek=4096 conv=notrunc status=none",
                     &st);
    return st == 0 ? "" : "truncate failed";
  };
  EXPECT_EQ(
      InChildren(1,
                 [&] {
                   const auto& got = CachedFixture({"sparse", "", {}}, make);
                   struct stat st {};
                   if (!got.error.empty() || ::stat((got.path + "/disk.img").c_str(), &st) != 0)
                     return 1;
                   return st.st_size == 64 << 20 && st.st_blocks * 512 < (1 << 20) ? 0 : 2;
                 }),
      1);
}

}  // namespace
