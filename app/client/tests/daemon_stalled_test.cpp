// SPDX-License-Identifier: GPL-2.0-or-later
// Peers that stop answering hold up nobody but themselves: an application
// stopped by a signal while it holds the daemon's callbacks, and
// connections that never send their request. Meanwhile another client's
// requests, an administrator's and a plain user's, are answered within a
// second; the silent peers are dropped, and an application that registers
// again hears the daemon as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/client/tests/daemon_fixture.h"
#include "compat/ipc/service.h"
#include "testsupport/needs.h"

namespace daemon_stalled_test {

namespace {

using namespace std::chrono;
using vxtest::RunShell;
using vxtest::ShellQuote;

// The shell client registered for callbacks, stopped once it has.
class StoppedApplication {
 public:
  ~StoppedApplication() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // Registers the client and stops it; false when it did not register in
  // time (the daemon says "delegate" once more).
  bool Start(const std::string& socket, const daemontest::Daemon& daemon) {
    const size_t before = Registrations(daemon);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::freopen("/dev/null", "w", stdout);
      ::execl(daemontest::AskPath().c_str(), "vantryx-helper-ask", "--socket", socket.c_str(),
              "--wait", "600", "listen", nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 500 && Registrations(daemon) == before; ++i)
      std::this_thread::sleep_for(milliseconds(10));
    return Registrations(daemon) > before && ::kill(pid_, SIGSTOP) == 0;
  }

 private:
  static size_t Registrations(const daemontest::Daemon& daemon) {
    const std::string log = daemon.Log();
    size_t n = 0;
    for (size_t at = log.find("delegate: "); at != std::string::npos;
         at = log.find("delegate: ", at + 1))
      ++n;
    return n;
  }
  pid_t pid_ = -1;
};

// How long one call took.
template <typename Call>
milliseconds Timed(Call call) {
  const auto start = daemontest::Clock::now();
  call();
  return duration_cast<milliseconds>(daemontest::Clock::now() - start);
}

TEST(DaemonStalledPeers, AStoppedApplicationAndSilentConnectionsHoldUpNoOtherClient) {
  VX_NEED_TOOLS("systemd-socket-activate", "setpriv");
  if (::geteuid() != 0) VX_MISSING() << "running a client as another user needs root";
  vxtest::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  // A second disk appears at the end.
  const std::string demo = dir.file("demo.img"), later = dir.file("later.img");
  ASSERT_EQ(daemontest::CopyDemo(demo), "");
  daemontest::Session s;
  ASSERT_NO_FATAL_FAILURE(s.Start(demo + ":" + later, dir.path(), seconds(30)));
  // Opened up for the plain user; the daemon's own checks stand.
  ASSERT_EQ(::chmod(s.socket.c_str(), 0666), 0);

  StoppedApplication stopped;
  ASSERT_TRUE(stopped.Start(s.socket, s.daemon)) << s.daemon.Log();
  vxipc::UniqueFd silent[3];
  for (vxipc::UniqueFd& c : silent) ASSERT_EQ(vxipc::Connect(s.socket, &c), 0);

  const std::string asUser = "setpriv --reuid 65534 --regid 65534 --clear-groups " +
                             ShellQuote(daemontest::AskPath()) + " --socket " +
                             ShellQuote(s.socket) + " --no-callbacks progress 2>&1";
  // Past the stopped application's first callback time-out (a liveness
  // check goes out every 3 seconds and waits 5 for its answer), the
  // silent connections' 5 seconds, and the application's return.
  const auto start = daemontest::Clock::now();
  bool registeredAgain = false;
  milliseconds slowest{0};
  std::string slowestCall;
  while (daemontest::Clock::now() - start < seconds(10)) {
    int32_t state = -1, stage = -1, alive = -1;
    std::vector<uint8_t> region;
    uint32_t bytes = 0;
    std::string user;
    const std::pair<const char*, milliseconds> calls[] = {
        {"state", Timed([&] { EXPECT_EQ(vxproto::vq_helper_get_state(s.socket, &state), 0); })},
        {"disks",
         Timed([&] { EXPECT_EQ(vxproto::vq_helper_get_disks(s.socket, &region, &bytes), 0); })},
        {"progress",
         Timed([&] { EXPECT_EQ(vxproto::vq_helper_get_progress_state(s.socket, &stage), 0); })},
        {"alive", Timed([&] { EXPECT_EQ(vxproto::vq_helper_is_alive(s.socket, &alive), 0); })},
        {"a user's progress", Timed([&] { user = RunShell(asUser); })},
    };
    EXPECT_EQ(state, 0);
    EXPECT_EQ(vxapp::DiskDictionaries(region.data(), bytes).size(), 1u);
    EXPECT_EQ(user, "rc=0 stage=0\n");
    for (const auto& [what, took] : calls)
      if (took > slowest) slowest = took, slowestCall = what;
    // The application registers again while the stopped one is still
    // waited for, and is asked about instead.
    if (!registeredAgain && daemontest::Clock::now() - start > seconds(4)) {
      ASSERT_EQ(s.client->Register(), 0);
      registeredAgain = true;
    } else if (registeredAgain) {
      EXPECT_EQ(alive, 1);
    }
    std::this_thread::sleep_for(milliseconds(200));
  }
  EXPECT_LT(slowest, milliseconds(1000)) << slowestCall << "\n" << s.daemon.Log();

  // The silent connections were closed, the stopped application dropped,
  // and the daemon still reports to the application.
  for (vxipc::UniqueFd& c : silent) {
    vxipc::Frame f;
    EXPECT_EQ(vxipc::ReceiveFrame(c.get(), 64, 0, &f), IPC_SERVER_DIED);
  }
  const std::string log = s.daemon.Log();
  EXPECT_NE(log.find(" dropped: no answer in time"), std::string::npos) << log;
  const size_t from = s.client->Count();
  RunShell("cp --sparse=always " + ShellQuote(demo) + " " + ShellQuote(later));
  EXPECT_GE(s.client->WaitFor(
                from, [](const daemontest::Event& e) { return e.disks.size() == 2; }, seconds(60)),
            0)
      << s.client->Trace() << s.daemon.Log();
}

}  // namespace

}  // namespace daemon_stalled_test
