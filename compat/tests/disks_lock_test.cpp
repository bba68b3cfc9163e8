// SPDX-License-Identifier: GPL-2.0-or-later
// The lock that keeps two programs of ours off one disk: shared views,
// one writer, checked between lock objects of this process (two open
// files exclude each other like two programs) and against another
// program's record locks (Python's fcntl.lockf), on an image file and on a
// loop device. It never meets flock, which the system's claims use.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compat/disks/disklock.h"
#include "compat/tests/volumes_loopdisk.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"

namespace {

using compat::disks::DiskLock;
using compat::disks::DiskLockResult;
using vxtest::RunCommand;
using vxtest::ShellQuote;

enum class Take { Share, Exclusive };

DiskLockResult Do(DiskLock& lock, Take take, const std::string& path) {
  return take == Take::Share ? lock.Share(path) : lock.MakeExclusive(path);
}

// What another program gets: 0 when it may lock the disk, 1 when it is
// refused.
int OtherProgramLocks(const std::string& path, bool exclusive) {
  const std::string script =
      "import fcntl, os, sys\n"
      "fd = os.open(sys.argv[1], os.O_RDWR if sys.argv[2] == 'x' else os.O_RDONLY)\n"
      "try:\n"
      "    fcntl.lockf(fd, (fcntl.LOCK_EX if sys.argv[2] == 'x' else fcntl.LOCK_SH) | "
      "fcntl.LOCK_NB)\n"
      "except OSError:\n"
      "    sys.exit(1)\n";
  return RunCommand("python3 -c " + ShellQuote(script) + " " + ShellQuote(path) + " " +
                    (exclusive ? "x" : "s"));
}

void CheckTable(const std::string& path) {
  struct Case {
    Take first, second;
    DiskLockResult second_result;
  } const cases[] = {
      {Take::Share, Take::Share, DiskLockResult::Ok},
      {Take::Share, Take::Exclusive, DiskLockResult::Busy},
      {Take::Exclusive, Take::Share, DiskLockResult::Busy},
      {Take::Exclusive, Take::Exclusive, DiskLockResult::Busy},
  };
  {
    // A refused upgrade keeps the view it had.
    DiskLock a, b;
    ASSERT_EQ(a.Share(path), DiskLockResult::Ok);
    ASSERT_EQ(b.Share(path), DiskLockResult::Ok);
    EXPECT_EQ(b.MakeExclusive(path), DiskLockResult::Busy);
    EXPECT_TRUE(b.held());
    EXPECT_FALSE(b.exclusive());
    a.Release();
    EXPECT_EQ(b.MakeExclusive(path), DiskLockResult::Ok);
    EXPECT_TRUE(b.exclusive());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first) * 10 + static_cast<int>(c.second));
    DiskLock a, b;
    ASSERT_EQ(Do(a, c.first, path), DiskLockResult::Ok);
    EXPECT_EQ(Do(b, c.second, path), c.second_result);
    EXPECT_EQ(OtherProgramLocks(path, false), c.first == Take::Exclusive ? 1 : 0);
    EXPECT_EQ(OtherProgramLocks(path, true), 1);
    a.Release();
    b.Release();
    EXPECT_EQ(OtherProgramLocks(path, true), 0);
    // Once the first lets go, the second gets what it asked for.
    ASSERT_EQ(Do(a, c.first, path), DiskLockResult::Ok);
    a.Release();
    EXPECT_EQ(Do(b, c.second, path), DiskLockResult::Ok);
  }
}

TEST(DiskLock, OneWriterOrManyReadersOnAnImage) {
  VX_NEED_TOOLS("python3", "flock");
  vxtest::TempDir dir;
  const std::string img = dir.file("disk.img");
  ASSERT_EQ(RunCommand("truncate -s 1M " + ShellQuote(img)), 0);
  CheckTable(img);

  // The lock leaves the system's claims alone, and they leave it alone.
  DiskLock writer;
  ASSERT_EQ(writer.MakeExclusive(img), DiskLockResult::Ok);
  EXPECT_EQ(RunCommand("flock -n -x " + ShellQuote(img) + " true"), 0);
}

TEST(DiskLock, AShareRefusedWhileAnotherProgramWrites) {
  VX_NEED_TOOLS("python3");
  vxtest::TempDir dir;
  const std::string img = dir.file("disk.img");
  ASSERT_EQ(RunCommand("truncate -s 1M " + ShellQuote(img)), 0);
  // Another program holds a write lock until its standard input closes.
  FILE* other = ::popen(("python3 -c " +
                         ShellQuote("import fcntl, os, sys\n"
                                    "fd = os.open(sys.argv[1], os.O_RDWR)\n"
                                    "fcntl.lockf(fd, fcntl.LOCK_EX)\n"
                                    "print('locked', flush=True)\n"
                                    "sys.stdin.read()\n") +
                         " " + ShellQuote(img) + " > " + ShellQuote(dir.file("said")))
                            .c_str(),
                        "w");
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < 500 && vxtest::RunShell("cat " + ShellQuote(dir.file("said"))) != "locked\n";
       ++i)
    ::usleep(10000);
  DiskLock reader;
  EXPECT_EQ(reader.Share(img), DiskLockResult::Busy);
  EXPECT_FALSE(reader.held());
  EXPECT_EQ(reader.MakeExclusive(img), DiskLockResult::Busy);
  ::pclose(other);
  EXPECT_EQ(reader.Share(img), DiskLockResult::Ok);
}

// A loop device of the test's own, detached however the test ends.
struct Loop {
  std::string device;
  ~Loop() {
    if (!device.empty()) RunCommand("losetup -d " + ShellQuote(device));
  }
};

TEST(DiskLock, OneWriterOrManyReadersOnALoopDevice) {
  VX_NEED_TOOLS("python3", "losetup", "truncate");
  if (!vxloop::WhyNoLoopDevices().empty()) VX_MISSING() << vxloop::WhyNoLoopDevices();
  vxtest::TempDir dir;
  const std::string img = dir.file("disk.img");
  ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(img)), 0);
  Loop loop;
  std::string out;
  ASSERT_EQ(RunCommand("losetup -f --show " + ShellQuote(img), &out), 0) << out;
  loop.device = vxloop::Trim(out);
  CheckTable(loop.device);
}

}  // namespace
