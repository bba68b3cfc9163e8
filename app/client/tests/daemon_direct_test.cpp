// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon started by hand with --listen: it binds its socket (mode
// 0660), serves, ends when nobody registered and nothing runs, and takes
// its socket file with it, so the client's next look-up finds no service.
// Without a socket of its own or one passed in, it says why and stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/client/tests/daemon_fixture.h"
#include "compat/ipc/service.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using vxtest::RunShell;
using vxtest::ShellQuote;

TEST(DaemonDirect, ListensItselfAndLeavesNoSocketBehind) {
  vxtest::TempDir dir;
  const std::string socket = dir.file("helper.sock");
  ::mkdir(dir.file("state").c_str(), 0700);
  const std::string run = "VANTRYX_DISKS=" + ShellQuote(dir.file("none.img")) + " " +
                          ShellQuote(daemontest::DaemonPath()) + " --logs " +
                          ShellQuote(dir.path()) + " --state " + ShellQuote(dir.file("state"));
  int st = 0;
  const std::string refused = RunShell(run + " 2>&1", &st);
  EXPECT_EQ(st, 1) << refused;
  EXPECT_NE(refused.find("checkin: no socket passed"), std::string::npos) << refused;

  RunShell("(" + run + " --listen " + ShellQuote(socket) + " > " +
           ShellQuote(dir.file("daemon.log")) + " 2>&1; echo $? > " +
           ShellQuote(dir.file("status")) + ") >/dev/null 2>&1 &");
  for (int i = 0; i < 200 && vxipc::LookUp(socket) != 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  struct stat info {};
  ASSERT_EQ(::stat(socket.c_str(), &info), 0)
      << RunShell("cat " + ShellQuote(dir.file("daemon.log")));
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0660u);
  int32_t state = -1;
  EXPECT_EQ(vxproto::vq_helper_get_state(socket, &state), 0);
  // Nobody registers: at its first check, once idle, it ends.
  for (int i = 0; i < 800 && vxipc::LookUp(socket) == 0; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(vxipc::LookUp(socket), IPC_UNKNOWN_SERVICE);
  for (int i = 0;
       i < 200 && RunShell("cat " + ShellQuote(dir.file("status")) + " 2>/dev/null").empty(); ++i)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(RunShell("cat " + ShellQuote(dir.file("status"))), "0\n");
  const std::string log = RunShell("cat " + ShellQuote(dir.file("daemon.log")));
  EXPECT_NE(log.find("checkin: ok\nmax_size: 140\n"), std::string::npos) << log;
  EXPECT_NE(log.find("application gone"), std::string::npos) << log;
}

}  // namespace
