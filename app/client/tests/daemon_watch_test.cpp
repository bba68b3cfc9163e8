// SPDX-License-Identifier: GPL-2.0-or-later
// Disk changes reach the client through the real daemon's watcher: an
// image file that appears or goes, and a loop device that is detached,
// are each noticed at once (the client hears that an update is on its
// way) and bring a new disk list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/client/tests/daemon_fixture.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using daemontest::Clock;
using daemontest::Event;
using vxtest::RunShell;
using vxtest::ShellQuote;

struct Loop {
  std::string dev;
  ~Loop() {
    if (!dev.empty()) RunShell("losetup -d " + dev + " 2>/dev/null");
  }
};

TEST(DaemonWatch, ImageFilesAndLoopDevicesThatComeAndGoReachTheClient) {
  VX_NEED_TOOLS("systemd-socket-activate", "losetup", "sgdisk", "mkntfs");
  struct stat st {};
  if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0)
    VX_MISSING() << "loop devices need root and /dev/loop-control";
  vxtest::TempDir dir;
  const std::string a = dir.file("a.img"), b = dir.file("b.img"), c = dir.file("c.img");
  ASSERT_EQ(daemontest::CopyDemo(a), "");
  ASSERT_EQ(daemontest::CopyDemo(c), "");
  Loop loop;
  int rc = 0;
  loop.dev = RunShell("losetup -f --show " + ShellQuote(c), &rc);
  while (!loop.dev.empty() && loop.dev.back() == '\n') loop.dev.pop_back();
  ASSERT_EQ(rc, 0) << loop.dev;

  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, a + ":" + b + ":" + loop.dev, dir.path()));
  daemontest::RecordingClient client(socket);
  ASSERT_EQ(client.Register(), 0) << daemon.Log();
  const int first = client.WaitFor(0, daemontest::IsDisks, seconds(30));
  ASSERT_GE(first, 0) << daemon.Log();
  ASSERT_EQ(client.Events()[first].disks.size(), 2u) << daemon.Log();

  struct Step {
    const char* what;
    std::string command;
    size_t disks;
  } steps[] = {
      {"an image file appears", "cp --sparse=always " + ShellQuote(a) + " " + ShellQuote(b), 3},
      {"an image file goes", "rm " + ShellQuote(b), 2},
      {"a loop device is detached", "losetup -d " + loop.dev, 1},
  };
  for (const Step& s : steps) {
    // Let the daemon settle: no scan pending.
    std::this_thread::sleep_for(milliseconds(500));
    const size_t from = client.Count();
    ASSERT_EQ(RunShell(s.command + " 2>&1", &rc), "") << s.what;
    const auto done = Clock::now();
    // The daemon scans 3 s after the last event; the scan itself takes
    // as long as the build makes it (a sanitized build is several times
    // slower), so the list is waited for, not timed.
    const int changed = client.WaitFor(
        from,
        [&](const Event& e) { return e.what == "disks_changed" && e.disks.size() == s.disks; },
        seconds(60));
    ASSERT_GE(changed, 0) << s.what << "\n" << client.Trace() << daemon.Log();
    // What is timed is the noticing: the daemon tells the client that an
    // update is coming when the watcher reports the change (at once, or at
    // its next poll), whatever the build.
    const std::vector<Event> events = client.Events();
    int noticed = -1;
    for (int i = static_cast<int>(from); i < changed && noticed < 0; ++i)
      if (events[i].what == "update_started") noticed = i;
    ASSERT_GE(noticed, 0) << s.what << "\n" << client.Trace();
    const auto took = duration_cast<milliseconds>(events[noticed].at - done);
    EXPECT_LE(took.count(), 2000) << s.what << "\n"
                                  << client.Trace() << "done at "
                                  << duration_cast<milliseconds>(done - events[0].at).count()
                                  << " ms";
  }
  loop.dev.clear();
}

}  // namespace
