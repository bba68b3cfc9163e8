// SPDX-License-Identifier: GPL-2.0-or-later
// Who may ask the real daemon what: a user who is neither root nor an
// administrator may read its state and disks, but every request that
// changes a disk (or steers the daemon that does) is refused, and the disk
// stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/client/tests/daemon_fixture.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using vxtest::RunShell;
using vxtest::ShellQuote;

TEST(DaemonPeers, AUserWhoIsNoAdministratorChangesNothing) {
  VX_NEED_TOOLS("systemd-socket-activate", "setpriv", "sha1sum", "mkntfs", "sgdisk");
  if (::geteuid() != 0) VX_MISSING() << "running a client as another user needs root";
  vxtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  const std::string demo = dir.file("demo.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  ASSERT_TRUE(daemon.Start(socket, demo, dir.path()));
  // The socket's mode would keep this user out altogether; opened up here,
  // the daemon's own check is what stands.
  ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
  daemontest::RecordingClient client(socket);
  ASSERT_EQ(client.Register(), 0) << daemon.Log();
  ASSERT_GE(client.WaitFor(0, daemontest::IsDisks, seconds(30)), 0) << daemon.Log();
  const std::string sum = RunShell("sha1sum " + ShellQuote(demo));

  const std::string nobody = "setpriv --reuid 65534 --regid 65534 --clear-groups " +
                             ShellQuote(daemontest::AskPath()) + " --socket " + ShellQuote(socket) +
                             " --wait 5 --no-callbacks ";
  struct Case {
    const char* request;
    const char* expected;
  } cases[] = {
      {"state", "\nrc=0 state=0"},
      {"disks", "\nrc=0 disks=1"},
      {"redistribute 0 67108864", "\nrc=8"},
      {"fixlayout 0", "\nrc=8"},
      {"answer 1", "\nrc=8"},
      {"save-logs", "\nrc=8"},

  };
  // Registering for the callbacks would take them from the administrator.
  const std::string listen = RunShell("setpriv --reuid 65534 --regid 65534 --clear-groups " +
                                      ShellQuote(daemontest::AskPath()) + " --socket " +
                                      ShellQuote(socket) + " --wait 1 listen 2>&1");
  EXPECT_NE(listen.find("set_delegate rc=8"), std::string::npos) << listen;
  for (const Case& c : cases) {
    const std::string out = "\n" + RunShell(nobody + c.request + " 2>&1");
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.request << ": " << out;
  }
  std::this_thread::sleep_for(seconds(2));
  int32_t state = -1;
  ASSERT_EQ(vxproto::vq_helper_get_state(socket, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(RunShell("sha1sum " + ShellQuote(demo)), sum);
  const std::string log = daemon.Log();
  EXPECT_NE(log.find("refused redistribute from uid 65534"), std::string::npos) << log;
  EXPECT_EQ(log.find("starting operation"), std::string::npos) << log;
  // The callbacks still reach the administrator's client: nobody took its place.
  EXPECT_EQ(vxproto::vq_helper_is_alive(socket, &state), 0);
  EXPECT_EQ(state, 1);
}

}  // namespace
