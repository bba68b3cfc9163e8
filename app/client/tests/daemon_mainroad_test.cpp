// SPDX-License-Identifier: GPL-2.0-or-later
// The main road through the real daemon: a client registers, reads the
// disks, redistributes the demo disk and repairs a disk whose Windows
// partition lost its type. It sees the scan start, the stages and the
// percentages, the result 0 and the new disk list; sgdisk confirms both
// changes. When the client goes, the daemon, idle, ends by itself.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/client/tests/daemon_fixture.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using daemontest::Event;
using daemontest::IsDisks;
using daemontest::PartitionBytes;
using daemontest::U64;
using vxtest::RunShell;
using vxtest::ShellQuote;

TEST(DaemonMainRoad, RedistributeAndFixLayoutReachTheClientAndTheDisks) {
  VX_NEED_TOOLS("systemd-socket-activate", "sgdisk", "truncate", "mkntfs", "python3");
  vxtest::TempDir dir;
  const std::string demo = dir.file("demo.img"), msr = dir.file("msr.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  // The Windows partition of the second disk carries the reserved type.
  int st = 0;
  RunShell("truncate -s 1300M " + ShellQuote(msr) +
               " && sgdisk -n 1:2048:+40M -t 1:ef00 -n 2:0:+100M -t 2:af00 " +
               "-n 3:0:+1000M -t 3:0c01 " + ShellQuote(msr),
           &st);
  ASSERT_EQ(st, 0);
  // The first scan, a second after the start.
  daemontest::Session session;
  ASSERT_NO_FATAL_FAILURE(session.Start(demo + ":" + msr, dir.path(), seconds(30)));
  daemontest::Daemon& daemon = session.daemon;
  daemontest::RecordingClient& client = *session.client;
  const std::string& socket = session.socket;
  const int at = session.listed;
  std::vector<uint8_t> region;
  uint32_t count = 0;
  ASSERT_EQ(vxproto::vq_helper_get_disks(socket, &region, &count), 0);
  const auto disks = vxapp::DiskDictionaries(region.data(), count);
  ASSERT_EQ(disks.size(), 2u) << daemon.Log();
  EXPECT_EQ(disks, client.Events()[at].disks);
  const auto& d0 = disks[0];
  EXPECT_EQ(std::get<int32_t>(d0.at("number")), 0);
  EXPECT_EQ(std::get<uint32_t>(d0.at("badLayout")), 0u);
  EXPECT_EQ(U64(d0, "leftSize"), PartitionBytes(demo, 2));
  EXPECT_EQ(U64(d0, "rightSize"), PartitionBytes(demo, 3));
  EXPECT_EQ(std::get<uint32_t>(disks[1].at("badLayout")), 2u);
  int32_t state = -1;
  ASSERT_EQ(vxproto::vq_helper_get_state(socket, &state), 0);
  EXPECT_EQ(state, 0);

  // Redistribute: the Mac partition to three quarters, rounded to MiB by the daemon.
  const uint64_t left = U64(d0, "leftSize");
  const uint64_t asked = left / 4 * 3 + 12345;
  ASSERT_GE(asked, U64(d0, "leftMinSize"));
  const size_t from = client.Count();
  ASSERT_EQ(vxproto::vq_helper_redistribute(socket, 0, asked), 0);
  const int result = client.WaitFor(
      from, [](const Event& e) { return e.what == "set_result"; }, seconds(240));
  ASSERT_GE(result, 0) << client.Trace() << daemon.Log();
  const int rescanned = client.WaitFor(result, IsDisks, seconds(60));
  ASSERT_GE(rescanned, 0) << client.Trace() << daemon.Log();
  const std::vector<Event> events = client.Events();
  const Event& r = events[result];
  EXPECT_EQ(r.a, 0) << r.text << "\n" << daemon.Log();
  EXPECT_EQ(r.text, "");
  // The stages in order, each announced with -1, with percentages between.
  std::vector<int> stages;
  int percents = 0, lastPercent = -1;
  for (int i = static_cast<int>(from); i < result; ++i) {
    const Event& e = events[i];
    if (e.what != "progress") continue;
    if (e.b == -1) {
      stages.push_back(e.a);
      lastPercent = -1;
    } else {
      ++percents;
      EXPECT_GE(e.b, 0);
      EXPECT_LE(e.b, 100);
      EXPECT_EQ(e.a, stages.empty() ? -1 : stages.back())
          << "a percentage carries the current stage";
      lastPercent = e.b;
    }
  }
  (void)lastPercent;
  // Stage 0 at once, then the engine's operations in order: the Mac
  // check, the Windows check, the redistribution and what it applies. The
  // result carries the stage reached.
  ASSERT_FALSE(stages.empty()) << client.Trace();
  EXPECT_EQ(stages.front(), 0) << client.Trace();
  EXPECT_TRUE(std::is_sorted(stages.begin(), stages.end())) << client.Trace();
  EXPECT_GE(stages.back(), 2) << client.Trace();
  EXPECT_EQ(r.b, stages.back());
  EXPECT_GT(percents, 0) << client.Trace();
  // The rescan that follows: started, then the new sizes.
  bool startedAfter = false;
  for (int i = result; i < rescanned; ++i) startedAfter |= events[i].what == "update_started";
  EXPECT_TRUE(startedAfter) << client.Trace();
  const auto& now0 = events[rescanned].disks.at(0);
  const uint64_t expected = daemontest::SizeMade(asked);
  EXPECT_EQ(U64(now0, "leftSize"), expected);
  EXPECT_EQ(PartitionBytes(demo, 2), expected);
  EXPECT_EQ(U64(now0, "rightSize"), PartitionBytes(demo, 3));
  EXPECT_GT(U64(now0, "rightSize"), U64(d0, "rightSize"));
  std::string out = RunShell("sgdisk -v " + ShellQuote(demo) + " 2>&1");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;

  // Fix the layout of the second disk: its Windows partition is retyped.
  const size_t from2 = client.Count();
  ASSERT_EQ(vxproto::vq_helper_fixlayout(socket, std::get<int32_t>(disks[1].at("number"))), 0);
  const int result2 = client.WaitFor(
      from2, [](const Event& e) { return e.what == "set_result"; }, seconds(120));
  ASSERT_GE(result2, 0) << client.Trace() << daemon.Log();
  const int rescanned2 = client.WaitFor(result2, IsDisks, seconds(60));
  ASSERT_GE(rescanned2, 0) << client.Trace();
  const std::vector<Event> events2 = client.Events();
  EXPECT_EQ(events2[from2].what, "update_started") << client.Trace();
  EXPECT_EQ(events2[result2].a, 0) << events2[result2].text << daemon.Log();
  out = RunShell("sgdisk -i 3 " + ShellQuote(msr) + " 2>&1");
  EXPECT_NE(out.find("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"), std::string::npos) << out;
  for (const auto& d : events2[rescanned2].disks)
    EXPECT_EQ(std::get<uint32_t>(d.at("badLayout")), 0u);

  // The client goes; the daemon ends by itself.
  client.Close();
  EXPECT_EQ(daemon.WaitExit(seconds(15)), 0) << daemon.Log();
  // It ended the engine on its way out.
  EXPECT_NE(daemon.Log().find("engine done: 0x00000000"), std::string::npos) << daemon.Log();
}

// The application goes while the disk is being changed: the engine is not
// stopped half-way, the daemon does not leave, and the application that
// comes next hears the result (kept for it when nobody could take it).
TEST(DaemonMainRoad, AClientThatGoesMidOperationLeavesItToFinish) {
  VX_NEED_TOOLS("systemd-socket-activate", "sgdisk", "mkntfs", "python3");
  vxtest::TempDir dir;
  const std::string demo = dir.file("demo.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  daemontest::Session session;
  ASSERT_NO_FATAL_FAILURE(session.Start(demo, dir.path(), seconds(30)));
  daemontest::Daemon& daemon = session.daemon;
  const std::string& socket = session.socket;
  std::unique_ptr<daemontest::RecordingClient>& first = session.client;
  const int scanned = session.listed;
  ASSERT_EQ(first->Events()[scanned].disks.size(), 1u) << daemon.Log();
  const uint64_t left = U64(first->Events()[scanned].disks[0], "leftSize");
  const uint64_t asked = (left / 4 * 3) & ~uint64_t(0xFFFFF);
  ASSERT_EQ(vxproto::vq_helper_redistribute(socket, 0, asked), 0);
  ASSERT_GE(first->WaitFor(
                0, [](const Event& e) { return e.what == "progress"; }, seconds(30)),
            0);
  first.reset();  // gone, mid-operation

  // Later a new application registers and hears how it ended.
  std::this_thread::sleep_for(milliseconds(300));
  daemontest::RecordingClient next(socket);
  ASSERT_EQ(next.Register(), 0) << daemon.Log();
  const int result = next.WaitFor(
      0, [](const Event& e) { return e.what == "set_result"; }, seconds(240));
  ASSERT_GE(result, 0) << next.Trace() << daemon.Log();
  EXPECT_EQ(next.Events()[result].a, 0) << next.Events()[result].text << daemon.Log();
  EXPECT_EQ(PartitionBytes(demo, 2), asked);
  const std::string out = RunShell("sgdisk -v " + ShellQuote(demo) + " 2>&1");
  EXPECT_NE(out.find("No problems found"), std::string::npos) << out;
  EXPECT_EQ(daemon.WaitExit(milliseconds(50)), -1) << "the daemon left while it had work";
}

}  // namespace
