// SPDX-License-Identifier: GPL-2.0-or-later
// A question of the engine through the real daemon: the demo disk on a
// loop device, its Windows volume mounted by ntfs-3g and held busy. The
// redistribution cannot lock the volume; the client hears the question,
// reads the volume it is about and answers. Cancel: the daemon obeys (the
// engine gives up, the table stays as it was, the volume stays mounted).
// Force, then retry: each reaches the engine, and the redistribution runs
// once the volume is free.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "app/client/tests/daemon_fixture.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using daemontest::Event;
using vxtest::RunShell;
using vxtest::ShellQuote;

TEST(DaemonQuestion, TheClientsCancelStopsTheRedistributionBeforeAnyChange) {
  VX_NEED_TOOLS("systemd-socket-activate", "losetup", "partx", "ntfs-3g", "findmnt", "sgdisk",
                "mkntfs");
  struct stat st {};
  if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0 || ::stat("/dev/fuse", &st) != 0)
    VX_MISSING() << "loop devices and FUSE need root, /dev/loop-control and /dev/fuse";
  vxtest::TempDir dir;
  const std::string demo = dir.file("demo.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  daemontest::BusyLoop busy;
  const std::string why = busy.Set(demo, dir.file("mnt"));
  if (!why.empty()) VX_MISSING() << why;
  const std::string before = RunShell("sgdisk -p " + busy.loop);

  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, busy.loop, dir.path(), {},
                           {daemontest::QuickUnmountRetries(dir.path())}));
  daemontest::RecordingClient client(socket);
  std::string volume = "(not asked)";
  std::atomic<int32_t> answered{-1};
  client.onQuestion = [&] {
    int32_t state = -1;
    vxproto::vq_helper_get_state(socket, &state);
    char text[128] = {};
    vxproto::vq_helper_get_critans_volume(socket, text);
    volume = text;
    // What the callback saw is kept before the answer goes: the answer lets
    // the operation end, and its result may reach the test thread before
    // this callback returns.
    answered = state;
    vxproto::vq_helper_answer_critans(socket, 0);
  };
  ASSERT_EQ(client.Register(), 0) << daemon.Log();
  const int first = client.WaitFor(0, daemontest::IsDisks, seconds(30));
  ASSERT_GE(first, 0) << daemon.Log();
  const auto disks = client.Events()[first].disks;
  ASSERT_EQ(disks.size(), 1u) << daemon.Log();
  const uint64_t left = daemontest::U64(disks[0], "leftSize");

  const size_t from = client.Count();
  ASSERT_EQ(vxproto::vq_helper_redistribute(socket, 0, left / 4 * 3), 0);
  const int result = client.WaitFor(
      from, [](const Event& e) { return e.what == "set_result"; }, seconds(240));
  ASSERT_GE(result, 0) << client.Trace() << daemon.Log();
  const std::vector<Event> events = client.Events();
  bool asked = false;
  for (int i = static_cast<int>(from); i < result; ++i) asked |= events[i].what == "critans";
  EXPECT_TRUE(asked) << client.Trace();
  EXPECT_EQ(answered.load(), 4) << "the daemon reports the question state while it waits";
  EXPECT_EQ(volume, busy.mount) << daemon.Log();
  EXPECT_EQ(static_cast<uint32_t>(events[result].a), 0x10091u)
      << events[result].text << daemon.Log();
  EXPECT_EQ(RunShell("sgdisk -p " + busy.loop), before);
  EXPECT_EQ(RunShell("findmnt -rn -o TARGET -S " + busy.loop + "p3"), busy.mount + "\n");
  // After the question the daemon is idle again and answers no volume.
  char text[128] = {'x'};
  ASSERT_GE(client.WaitFor(result, daemontest::IsDisks, seconds(60)), 0) << client.Trace();
  ASSERT_EQ(vxproto::vq_helper_get_critans_volume(socket, text), 0);
  EXPECT_STREQ(text, "");
}

// Force, then retry. The user first forces the unmount while a process
// still works in the volume: the engine unmounts by force, which a volume
// in use still refuses here (the kernel keeps it for that process), and
// asks again. The user ends that process and answers retry: the volume is
// taken and the redistribution runs to its end.
TEST(DaemonQuestion, AForceTheVolumeRefusesIsAskedAgainAndARetryOnceItIsFreeRedistributes) {
  VX_NEED_TOOLS("systemd-socket-activate", "losetup", "partx", "ntfs-3g", "findmnt", "sgdisk",
                "mkntfs");
  struct stat st {};
  if (::geteuid() != 0 || ::stat("/dev/loop-control", &st) != 0 || ::stat("/dev/fuse", &st) != 0)
    VX_MISSING() << "loop devices and FUSE need root, /dev/loop-control and /dev/fuse";
  vxtest::TempDir dir;
  const std::string demo = dir.file("demo.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  daemontest::BusyLoop busy;
  const std::string why = busy.Set(demo, dir.file("mnt"));
  if (!why.empty()) VX_MISSING() << why;

  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, busy.loop, dir.path(), {},
                           {daemontest::QuickUnmountRetries(dir.path())}));
  daemontest::RecordingClient client(socket);
  std::atomic<int> asked{0};
  std::string forcedTrace;
  client.onQuestion = [&] {
    if (++asked == 1) {
      vxproto::vq_helper_answer_critans(socket, 1);
      return;
    }
    // What the engine's platform layer did with the force.
    forcedTrace = RunShell("cat " + ShellQuote(dir.path()) + "/bioosx*.txt 2>/dev/null");
    RunShell("kill " + busy.holder + "; sleep 0.3");
    busy.holder.clear();
    vxproto::vq_helper_answer_critans(socket, asked == 2 ? 2 : 0);
  };
  ASSERT_EQ(client.Register(), 0) << daemon.Log();
  const int first = client.WaitFor(0, daemontest::IsDisks, seconds(30));
  ASSERT_GE(first, 0) << daemon.Log();
  ASSERT_EQ(client.Events()[first].disks.size(), 1u) << daemon.Log();
  const uint64_t left = daemontest::U64(client.Events()[first].disks[0], "leftSize");
  const uint64_t wanted = left / 4 * 3 / (1 << 20) * (1 << 20);

  const size_t from = client.Count();
  ASSERT_EQ(vxproto::vq_helper_redistribute(socket, 0, wanted), 0);
  const int result = client.WaitFor(
      from, [](const Event& e) { return e.what == "set_result"; }, seconds(400));
  ASSERT_GE(result, 0) << client.Trace() << daemon.Log();
  EXPECT_EQ(asked.load(), 2) << client.Trace();
  EXPECT_NE(forcedTrace.find("LockForWrite:entry arg0=" + busy.loop + "p3 arg1=1"),
            std::string::npos)
      << "the force reached the unmount\n"
      << forcedTrace.substr(forcedTrace.size() > 4000 ? forcedTrace.size() - 4000 : 0);
  // Events() gives a copy: the event is kept, not a reference into it.
  const Event r = client.Events()[result];
  EXPECT_EQ(r.a, 0) << r.text << "\n" << daemon.Log();
  const std::string mac =
      RunShell("sgdisk -i 2 " + busy.loop +
               " | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}'");
  EXPECT_EQ(mac, std::to_string(wanted) + "\n");
  EXPECT_NE(RunShell("sgdisk -v " + busy.loop).find("No problems found"), std::string::npos);
}

}  // namespace
