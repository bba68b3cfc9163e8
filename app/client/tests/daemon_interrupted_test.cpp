// SPDX-License-Identifier: GPL-2.0-or-later
// A redistribution cut off by a crash, met by the real daemon: the command
// line redistributes a disk laid out as a Mac lays it out (the EFI system
// partition at sector 40, Windows up to the last usable sector) and is
// killed right after one of its writes (the crash shim). The daemon is then
// given the disk as the application would find it: its first scan finishes
// the redistribution, the client hears the result of a redistribution and
// then a list that holds the disk at the size asked, and the disk never
// leaves that list. The disk is judged by sgdisk, sfdisk and the fixture's
// verifier (hybrid MBR, ntfsfix, our HFS+ checker, every file of the
// manifest). CI cuts at one write of a shrink; the exhaustive variant at
// every write of a shrink and of a grow.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/client/tests/daemon_fixture.h"
#include "testsupport/crashshim.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using daemontest::Event;
using daemontest::PartitionBytes;
using daemontest::U64;
using vxtest::RunShell;
using vxtest::ShellQuote;

constexpr uint64_t kMiB = 1 << 20;

std::string CliPath() { return vxtest::BinaryDir() + "/tools/vantryx-cli"; }

// The GPT's entries as sgdisk prints them (number, sectors, size, type,
// name), one line each.
std::string Table(const std::string& image) {
  return RunShell("sgdisk -p " + ShellQuote(image) + " | sed -n '/^Number/,$p'");
}

class DaemonInterrupted : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_TOOLS("systemd-socket-activate", "sgdisk", "sfdisk", "fdisk", "mkntfs", "ntfsfix",
                  "ntfsresize", "ntfscat", "fls", "tsk_recover", "fsstat", "blkls", "mcopy",
                  "fsck.fat", "python3");
    VX_NEED_CRASH_SHIM();
    const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk("--mac-layout", "192M");
    ASSERT_EQ(disk.error, "");
    base_ = &disk;
  }

  // vantryx-cli on image with its state in folder; with `at`, the shim
  // kills it right after its at-th write to the disk; with `count`, the
  // shim counts its writes into that file. Its wait status.
  int Cli(const std::string& folder, const std::string& image, const std::string& args,
          const std::string& shim = {}) {
    int st = 0;
    RunShell("cd " + ShellQuote(folder) + " && env XDG_STATE_HOME=" + ShellQuote(folder) +
                 " VANTRYX_DISKS=" + ShellQuote(image) + " " + shim + " " + ShellQuote(CliPath()) +
                 " " + args + " >/dev/null 2>&1",
             &st);
    return st;
  }
  std::string Shim(const std::string& image, const std::string& mode, uint64_t at,
                   const std::string& report) {
    return "LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
           " VX_CRASH_FILE=" + ShellQuote(image) + " VX_CRASH_MODE=" + mode +
           " VX_CRASH_AT=" + std::to_string(at) + " VX_CRASH_REPORT=" + ShellQuote(report);
  }

  // The size asked (the Mac partition 24 MiB smaller, or 16 MiB larger, as
  // the crash harness asks), the layout it makes and the number of writes
  // it takes, from a run that is not cut.
  void Reference(bool grow) {
    vxtest::TempDir ref;
    const std::string image = ref.file("disk.img");
    ASSERT_EQ(vxtest::CopyFixtureDisk(*base_, image), "");
    old_ = Table(image);
    const uint64_t mac = PartitionBytes(image, 2);
    asked_ = grow ? mac + 16 * kMiB : mac - 24 * kMiB;
    const std::string count = ref.file("writes");
    const int st = Cli(ref.path(), image, "--yes redistribute 0 " + std::to_string(asked_),
                       Shim(image, "count", 0, count));
    ASSERT_EQ(st, 0);
    ASSERT_EQ(PartitionBytes(image, 2), asked_);
    asked_layout_ = Table(image);
    writes_ = std::strtoull(RunShell("cat " + ShellQuote(count)).c_str(), nullptr, 10);
    ASSERT_GT(writes_, 10u);
  }

  // The redistribution cut after write n, then the daemon on the disk.
  void CutAndMeetTheDaemon(uint64_t n) {
    SCOPED_TRACE("cut after write " + std::to_string(n) + " of " + std::to_string(writes_));
    vxtest::TempDir dir;
    const std::string image = dir.file("disk.img");
    ASSERT_EQ(vxtest::CopyFixtureDisk(*base_, image), "");
    const int st = Cli(dir.path(), image, "--yes redistribute 0 " + std::to_string(asked_),
                       Shim(image, "kill", n, dir.file("writes")));
    ASSERT_TRUE(WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGKILL)) << st;
    const bool waiting =
        RunShell("cd " + ShellQuote(dir.path()) + " && XDG_STATE_HOME=" + ShellQuote(dir.path()) +
                 " VANTRYX_DISKS=" + ShellQuote(image) + " " + ShellQuote(CliPath()) + " scan 2>&1")
            .find("waiting: an interrupted operation") != std::string::npos;

    daemontest::Session session;
    ASSERT_NO_FATAL_FAILURE(session.Start(image, dir.path(), seconds(60)));
    daemontest::Daemon& daemon = session.daemon;
    daemontest::RecordingClient& client = *session.client;
    const int listed = session.listed;
    const std::vector<Event> events = client.Events();
    int result = -1;
    for (int i = 0; i < listed; ++i)
      if (events[i].what == "set_result") result = i;
    if (waiting) {
      // The finish is reported as the end of a redistribution, before the
      // list that shows it.
      ASSERT_GE(result, 0) << client.Trace() << daemon.Log();
      EXPECT_EQ(events[result].a, 0) << events[result].text << "\n" << daemon.Log();
      EXPECT_EQ(events[result].b, 2);
      EXPECT_NE(daemon.Log().find("disk 0: an interrupted redistribution was found; finishing it"),
                std::string::npos)
          << daemon.Log();
    } else {
      EXPECT_LT(result, 0) << "nothing was interrupted, nothing to report\n" << client.Trace();
    }
    // Listed all the time, and now as it is on the disk.
    ASSERT_EQ(events[listed].disks.size(), 1u) << client.Trace() << daemon.Log();
    const auto& d = events[listed].disks[0];
    EXPECT_EQ(U64(d, "leftSize"), PartitionBytes(image, 2));
    EXPECT_GT(U64(d, "leftMaxSize"), 0u) << "offered again";
    std::vector<uint8_t> region;
    uint32_t bytes = 0;
    ASSERT_EQ(vxproto::vq_helper_get_disks(session.socket, &region, &bytes), 0);
    EXPECT_EQ(bytes, 388u);
    client.Close();
    daemon.Kill();

    // The old layout or the asked one; one the daemon finished is the
    // asked one.
    const std::string now = Table(image);
    if (waiting)
      EXPECT_EQ(now, asked_layout_);
    else
      EXPECT_TRUE(now == asked_layout_ || now == old_) << now;
    const std::string v = RunShell("sgdisk -v " + ShellQuote(image) + " 2>&1");
    EXPECT_NE(v.find("No problems found"), std::string::npos) << v;
    int rc = 0;
    const std::string sf = RunShell("sfdisk -V " + ShellQuote(image) + " 2>&1", &rc);
    EXPECT_EQ(rc, 0) << sf;
    const std::string verified =
        RunShell(vxtest::VerifierCommand() + " --resized " + ShellQuote(image) + " " +
                     ShellQuote(base_->manifest) + " 2>&1",
                 &rc);
    EXPECT_EQ(rc, 0) << verified;
  }

  const vxtest::FixtureDisk* base_ = nullptr;
  std::string old_, asked_layout_;
  uint64_t asked_ = 0, writes_ = 0;
};

// One cut for CI, in the middle of a shrink (it takes seconds, mostly the
// verifier's); the crash harness cuts the command line itself at many.
TEST_F(DaemonInterrupted, TheFirstScanFinishesARedistributionCutByACrash) {
  Reference(false);
  if (HasFatalFailure()) return;
  CutAndMeetTheDaemon(writes_ / 2);
}

TEST_F(DaemonInterrupted, TheFirstScanFinishesARedistributionCutAtEveryWrite) {
  for (bool grow : {false, true}) {
    SCOPED_TRACE(grow ? "grow" : "shrink");
    Reference(grow);
    if (HasFatalFailure()) return;
    for (uint64_t n = 1; n <= writes_; ++n) {
      CutAndMeetTheDaemon(n);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
