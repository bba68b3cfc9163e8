// SPDX-License-Identifier: GPL-2.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "syscall_spy.h"
#include "test_support.h"
#include "unitext/unitext.h"

using namespace unitext_test;

namespace {

// Names outside ASCII, one precomposed and one decomposed form of the same
// word among them: the file system must get each byte for byte.
const std::string kFolder = "Ordner-\xd1\x84\xd0\xbe\xd1\x82\xd0\xbe-\xe6\x96\x87\xe4\xbb\xb6";
const std::string kFile =
    "donn\xc3\xa9"
    "es-\xf0\x9f\x98\x80.bin";
const std::string kNfc = "caf\xc3\xa9";
const std::string kNfd = "cafe\xcc\x81";
const std::string kRenamed = "umbenannt-\xc3\x9f";

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// The names in a folder as Python sees them, hex-encoded and sorted.
std::set<std::string> python_listing(const std::string& dir) {
  auto out = run_python(
      "import os, sys\nfor n in os.listdir(os.fsencode(sys.argv[1])): "
      "print(n.hex())\n",
      {dir});
  auto lines = split_lines(out);
  return {lines.begin(), lines.end()};
}

std::set<std::string> our_listing(DIR* d) {
  std::set<std::string> names;
  while (struct dirent* e = utf8_readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.insert(to_hex(name));
  }
  return names;
}

TEST(FileApi, WorksUnderNonAsciiNames) {
  TempDir tmp;
  const std::string folder = tmp / kFolder;
  ASSERT_EQ(utf8_mkdir(folder.c_str(), 0700), 0);
  const std::string file = folder + "/" + kFile;
  const std::string data = pattern(10000);

  int fd = utf8_creat(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(utf8_write(fd, data.data(), data.size()), 10000);
  EXPECT_EQ(utf8_close(fd), 0);
  EXPECT_EQ(utf8_access(file.c_str(), F_OK), 0);

  fd = utf8_open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(utf8_lseek64(fd, 5000, SEEK_SET), 5000);
  char buf[100];
  EXPECT_EQ(utf8_read(fd, buf, sizeof buf), 100);
  EXPECT_EQ(std::string(buf, 100), data.substr(5000, 100));
  EXPECT_EQ(utf8_lseek64(fd, 0, SEEK_END), 10000);
  EXPECT_EQ(utf8_read(fd, buf, sizeof buf), 0);
  EXPECT_EQ(utf8_close(fd), 0);

  for (const auto& name : {kNfc, kNfd}) {
    int f = utf8_open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(f, 0) << "both forms must be distinct names";
    utf8_close(f);
  }
  std::set<std::string> expected = {to_hex(kFile), to_hex(kNfc), to_hex(kNfd)};
  EXPECT_EQ(python_listing(folder), expected);
  EXPECT_EQ(python_listing(tmp.path()), std::set<std::string>{to_hex(kFolder)});

  const std::string renamed = folder + "/" + kRenamed;
  ASSERT_EQ(utf8_rename(file.c_str(), renamed.c_str()), 0);
  errno = 0;
  EXPECT_EQ(utf8_access(file.c_str(), F_OK), -1);
  EXPECT_EQ(errno, ENOENT);

  DIR* d = utf8_opendir(folder.c_str());
  ASSERT_NE(d, nullptr);
  std::set<std::string> listed = our_listing(d);
  expected = {to_hex(kRenamed), to_hex(kNfc), to_hex(kNfd)};
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(python_listing(folder), expected);
  utf8_rewinddir(d);
  EXPECT_EQ(our_listing(d), expected);
  EXPECT_EQ(utf8_closedir(d), 0);

  // Lengths and offsets beyond 32 bits pass through (the file stays sparse).
  const int64_t big = (int64_t{5} << 30) + 3;
  ASSERT_EQ(utf8_truncate64(renamed.c_str(), big), 0);
  struct stat st {};
  ASSERT_EQ(stat(renamed.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, big);
  fd = utf8_open(renamed.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(utf8_lseek64(fd, -3, SEEK_END), big - 3);
  EXPECT_EQ(utf8_write(fd, "end", 3), 3);
  EXPECT_EQ(utf8_lseek64(fd, big - 3, SEEK_SET), big - 3);
  EXPECT_EQ(utf8_read(fd, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "end");
  utf8_close(fd);

  errno = 0;
  EXPECT_EQ(utf8_rmdir(folder.c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(utf8_unlink(renamed.c_str()), 0);
  EXPECT_EQ(utf8_remove((folder + "/" + kNfc).c_str()), 0);
  EXPECT_EQ(utf8_unlink((folder + "/" + kNfd).c_str()), 0);
  EXPECT_EQ(utf8_rmdir(folder.c_str()), 0);
  EXPECT_EQ(python_listing(tmp.path()), std::set<std::string>{});
}

TEST(FileApi, ErrorsComeFromTheSystemCall) {
  TempDir tmp;
  const std::string missing = tmp / (kNfc + "-missing");
  struct Case {
    const char* name;
    int result;
    int error;
  };
  ASSERT_EQ(utf8_mkdir((tmp / kFolder).c_str(), 0700), 0);
  std::vector<Case> cases;
  auto run = [&](const char* name, auto call) {
    errno = 0;
    int result = static_cast<int>(call());
    cases.push_back({name, result, errno});
  };
  run("mkdir existing", [&] { return utf8_mkdir((tmp / kFolder).c_str(), 0700); });
  run("unlink missing", [&] { return utf8_unlink(missing.c_str()); });
  run("open missing", [&] { return utf8_open(missing.c_str(), O_RDONLY); });
  run("rename missing", [&] { return utf8_rename(missing.c_str(), (tmp / "x").c_str()); });
  run("rmdir missing", [&] { return utf8_rmdir(missing.c_str()); });
  run("remove missing", [&] { return utf8_remove(missing.c_str()); });
  run("chdir missing", [&] { return utf8_chdir(missing.c_str()); });
  run("truncate missing", [&] { return utf8_truncate64(missing.c_str(), 1); });
  run("read bad descriptor", [&] { return utf8_read(-1, nullptr, 1); });
  run("close bad descriptor", [&] { return utf8_close(-1); });
  run("seek bad descriptor", [&] { return utf8_lseek64(-1, 0, SEEK_SET); });

  const std::vector<Case> expected = {
      {"mkdir existing", -1, EEXIST},     {"unlink missing", -1, ENOENT},
      {"open missing", -1, ENOENT},       {"rename missing", -1, ENOENT},
      {"rmdir missing", -1, ENOENT},      {"remove missing", -1, ENOENT},
      {"chdir missing", -1, ENOENT},      {"truncate missing", -1, ENOENT},
      {"read bad descriptor", -1, EBADF}, {"close bad descriptor", -1, EBADF},
      {"seek bad descriptor", -1, EBADF},
  };
  ASSERT_EQ(cases.size(), expected.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].result, expected[i].result) << cases[i].name;
    EXPECT_EQ(cases[i].error, expected[i].error) << cases[i].name;
  }
  errno = 0;
  EXPECT_EQ(utf8_opendir(missing.c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileApi, CreatEmptiesAnExistingFile) {
  TempDir tmp;
  const std::string file = tmp / kFile;
  int fd = utf8_creat(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(utf8_write(fd, "0123456789", 10), 10);
  utf8_close(fd);
  fd = utf8_creat(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Write-only: reading is refused.
  char c;
  EXPECT_EQ(utf8_read(fd, &c, 1), -1);
  utf8_close(fd);
}

class OpenMode : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = umask(0); }
  void TearDown() override {
    open_spy = OpenSpy{};
    umask(old_umask_);
  }
  mode_t old_umask_ = 0;
};

TEST_F(OpenMode, ModeIsPassedOnlyWithCreate) {
  TempDir tmp;
  const std::string file = tmp / kNfd;
  open_spy.armed = true;

  int fd = utf8_open(file.c_str(), O_RDWR | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  utf8_close(fd);
  EXPECT_EQ(open_spy.mode, 0640u);
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  for (unsigned junk : {0777u, 0x12345u, 0xFFFFFFFFu}) {
    fd = utf8_open(file.c_str(), O_RDONLY, junk);
    ASSERT_GE(fd, 0);
    utf8_close(fd);
    EXPECT_EQ(open_spy.flags & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(open_spy.mode, 0u) << "junk " << junk;
  }

  // creat is open with write-only, create and truncate.
  fd = utf8_creat((tmp / kNfc).c_str(), 0604);
  ASSERT_GE(fd, 0);
  utf8_close(fd);
  EXPECT_EQ(open_spy.flags & (O_ACCMODE | O_CREAT | O_TRUNC), O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(open_spy.mode, 0604u);
  EXPECT_EQ(open_spy.calls, 5);
}

struct WriteCase {
  const char* name;
  size_t count;
  int fail_call;
  ssize_t result;
  std::vector<size_t> asked;
  int eintr_call = 0;
  int zero_from = 0;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteLoop : public ::testing::TestWithParam<WriteCase> {
 protected:
  void TearDown() override { write_spy = WriteSpy{}; }
};

TEST_P(WriteLoop, WritesEverythingOrReportsWhatWasWritten) {
  const WriteCase& c = GetParam();
  TempDir tmp;
  const std::string file = tmp / kFile;
  int fd = utf8_creat(file.c_str(), 0600);
  ASSERT_GE(fd, 0);
  const std::string data = pattern(c.count);
  write_spy.fd = fd;
  write_spy.per_call = 4096;
  write_spy.fail_call = c.fail_call;
  write_spy.eintr_call = c.eintr_call;
  write_spy.zero_from = c.zero_from;
  write_spy.armed = true;
  ssize_t r = utf8_write(fd, data.data(), c.count);
  write_spy.armed = false;
  EXPECT_EQ(r, c.result);
  EXPECT_EQ(write_spy.asked, c.asked);
  utf8_close(fd);

  // What reached the file is exactly the head of the data.
  size_t written = r > 0 ? static_cast<size_t>(r) : 0;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), written);
  fd = utf8_open(file.c_str(), O_RDONLY);
  std::string back(written, '\0');
  EXPECT_EQ(utf8_read(fd, back.data(), written), static_cast<ssize_t>(written));
  EXPECT_EQ(back, data.substr(0, written));
  utf8_close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteLoop,
    ::testing::Values(WriteCase{"all", 10000, 0, 10000, {10000, 5904, 1808}},
                      WriteCase{"second_fails", 10000, 2, 4096, {10000, 5904}},
                      WriteCase{"first_fails", 10000, 1, -1, {10000}},
                      WriteCase{"third_fails", 10000, 3, 8192, {10000, 5904, 1808}},
                      WriteCase{"empty", 0, 0, 0, {0}}, WriteCase{"empty_fails", 0, 1, -1, {0}},
                      // An interrupted call is repeated, not taken as a failure.
                      WriteCase{"interrupted", 10000, 0, 10000, {10000, 10000, 5904, 1808}, 1},
                      // A device that stops accepting ends the loop with what it took.
                      WriteCase{"accepts_nothing", 10000, 0, 4096, {10000, 5904}, 0, 2}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(FileApi, GetcwdRefusesSizeZero) {
  char buf[8] = "keep";
  errno = 0;
  EXPECT_EQ(utf8_getcwd(buf, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_STREQ(buf, "keep");
  errno = 0;
  EXPECT_EQ(utf8_getcwd(nullptr, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(FileApi, ChdirAndGetcwdUnderNonAsciiName) {
  TempDir tmp;
  const std::string folder = tmp / kFolder;
  ASSERT_EQ(utf8_mkdir(folder.c_str(), 0700), 0);
  char* real = realpath(folder.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string expected = real;
  std::free(real);

  char old[PATH_MAX];
  ASSERT_NE(utf8_getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(utf8_chdir(folder.c_str()), 0);
  char now[PATH_MAX];
  const char* got = utf8_getcwd(now, sizeof now);
  std::string seen = got ? got : "";
  // Too small a buffer is the system call's ERANGE.
  char tiny[4];
  errno = 0;
  const char* refused = utf8_getcwd(tiny, sizeof tiny);
  int refused_errno = errno;
  ASSERT_EQ(utf8_chdir(old), 0);

  EXPECT_EQ(got, now);
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(refused_errno, ERANGE);
}

}  // namespace
