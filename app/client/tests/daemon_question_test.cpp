// SPDX-License-Identifier: GPL-2.0-or-later
// A question of the engine through the real daemon: the demo disk on a
// loop device, its Windows volume mounted by ntfs-3g and held busy. The
// redistribution cannot lock the volume; the client hears the question,
// reads the volume it is about and answers cancel; the daemon obeys (the
// engine gives up, the table stays as it was, the volume stays mounted).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/client/tests/daemon_fixture.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using daemontest::Event;
using vxtest::RunShell;
using vxtest::ShellQuote;

TEST(DaemonQuestion, TheClientsCancelStopsTheRedistributionBeforeAnyChange) {
  VX_NEED_TOOLS("systemd-socket-activate", "losetup", "partx", "ntfs-3g", "findmnt", "sgdisk", "mkntfs");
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
  ASSERT_TRUE(daemon.Start(socket, busy.loop, dir.path()));
  daemontest::RecordingClient client(socket);
  std::string volume = "(not asked)";
  std::atomic<int32_t> answered{-1};
  client.onQuestion = [&] {
    int32_t state = -1;
    vxproto::vq_helper_get_state(socket, &state);
    char text[128] = {};
    vxproto::vq_helper_get_critans_volume(socket, text);
    volume = text;
    vxproto::vq_helper_answer_critans(socket, 0);
    answered = state;
  };
  ASSERT_EQ(client.Register(), 0) << daemon.Log();
  const int first = client.WaitFor(0, daemontest::IsDisks, seconds(30));
  ASSERT_GE(first, 0) << daemon.Log();
  const auto disks = client.Events()[first].disks;
  ASSERT_EQ(disks.size(), 1u) << daemon.Log();
  const uint64_t left = daemontest::U64(disks[0], "leftSize");

  const size_t from = client.Count();
  ASSERT_EQ(vxproto::vq_helper_redistribute(socket, 0, left / 4 * 3), 0);
  const int result = client.WaitFor(from, [](const Event& e) { return e.what == "set_result"; }, seconds(240));
  ASSERT_GE(result, 0) << client.Trace() << daemon.Log();
  const std::vector<Event> events = client.Events();
  bool asked = false;
  for (int i = static_cast<int>(from); i < result; ++i) asked |= events[i].what == "critans";
  EXPECT_TRUE(asked) << client.Trace();
  EXPECT_EQ(answered.load(), 4) << "the daemon reports the question state while it waits";
  EXPECT_EQ(volume, busy.mount) << daemon.Log();
  EXPECT_EQ(static_cast<uint32_t>(events[result].a), 0x10091u) << events[result].text << daemon.Log();
  EXPECT_EQ(RunShell("sgdisk -p " + busy.loop), before);
  EXPECT_EQ(RunShell("findmnt -rn -o TARGET -S " + busy.loop + "p3"), busy.mount + "\n");
  // After the question the daemon is idle again and answers no volume.
  char text[128] = {'x'};
  ASSERT_GE(client.WaitFor(result, daemontest::IsDisks, seconds(60)), 0) << client.Trace();
  ASSERT_EQ(vxproto::vq_helper_get_critans_volume(socket, text), 0);
  EXPECT_STREQ(text, "");
}

}  // namespace
