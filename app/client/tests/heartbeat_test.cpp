// SPDX-License-Identifier: GPL-2.0-or-later
// The client's heartbeat against the real daemon: while no daemon serves,
// the wizard hears "busy" every second; the first look-up makes the next
// tick follow at once; the client registers its callback socket, fetches
// the disk list once and keeps it (also an empty one); the daemon, started
// on the first request, ends when the client has gone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "app/client/helperclient.h"
#include "app/client/tests/daemon_fixture.h"
#include "compat/ipc/ipcstatus.h"
#include "testsupport/needs.h"

namespace {

using namespace std::chrono;
using daemontest::Clock;

struct Recorder : vxapp::HelperClientDelegate {
  std::mutex lock;
  std::vector<std::pair<int, Clock::time_point>> states;
  std::vector<int> stages;
  void stateChanged(int s) override {
    std::lock_guard<std::mutex> l(lock);
    states.emplace_back(s, Clock::now());
  }
  void progressChanged(int stage) override {
    std::lock_guard<std::mutex> l(lock);
    stages.push_back(stage);
  }
  void operationFinishedWithResult(int, const std::string&, int) override {}
  void helperProblem(const std::optional<vxapp::HelperProblem>& problem) override {
    std::lock_guard<std::mutex> l(lock);
    problems.push_back(problem);
  }
  std::vector<std::optional<vxapp::HelperProblem>> Problems() {
    std::lock_guard<std::mutex> l(lock);
    return problems;
  }
  std::vector<std::optional<vxapp::HelperProblem>> problems;
  int Count(int s) {
    std::lock_guard<std::mutex> l(lock);
    int n = 0;
    for (auto& e : states) n += e.first == s;
    return n;
  }
};

TEST(Heartbeat, WithoutADaemonTheWizardHearsBusyEverySecond) {
  vxtest::TempDir dir;
  vxapp::QueueMainLoop main;
  Recorder r;
  {
    vxapp::HelperClient client(main, dir.file("none.sock"));
    client.setDelegate(&r);
    client.awakeFromNib();
    client.helperInstallationFinished(std::nullopt);
    std::this_thread::sleep_for(milliseconds(2500));
    main.Run([&] {
      EXPECT_EQ(client.critAnsVolume(), "");
      EXPECT_EQ(client.state(), 1);
      EXPECT_EQ(client.disks(), nullptr);
    });
    main.Run([] {});
  }
  main.Drain();
  // Ticks at 0, 1 and 2 seconds.
  EXPECT_GE(r.Count(1), 3);
  EXPECT_LE(r.Count(1), 4);
  // Why, said once: nothing is at the service's socket.
  const auto problems = r.Problems();
  ASSERT_EQ(problems.size(), 1u);
  ASSERT_TRUE(problems[0]);
  EXPECT_EQ(problems[0]->kind, vxapp::HelperProblem::Kind::NotRunning);
  EXPECT_EQ(problems[0]->service, dir.file("none.sock"));
}

// A socket file that nobody listens at any more.
void StaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// What a user who is not an administrator finds: the socket is not his to
// open. Judged as that user (root may open anything).
vxapp::HelperProblem::Kind KindForAnotherUser(const std::string& path) {
  if (::geteuid() != 0) {
    ::chmod(path.c_str(), 0);
    return vxapp::UnreachableHelper(path, 0).kind;
  }
  int fds[2];
  if (::pipe(fds) != 0) return vxapp::HelperProblem::Kind::NotRunning;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const char kind = static_cast<char>(vxapp::UnreachableHelper(path, 0).kind);
    ::_exit(::write(fds[1], &kind, 1) == 1 ? 0 : 1);
  }
  ::close(fds[1]);
  char kind = -1;
  const bool read = ::read(fds[0], &kind, 1) == 1;
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return read ? static_cast<vxapp::HelperProblem::Kind>(kind)
              : vxapp::HelperProblem::Kind::NotRunning;
}

TEST(Heartbeat, WhyTheHelperCannotBeReached) {
  vxtest::TempDir dir;
  using Kind = vxapp::HelperProblem::Kind;
  EXPECT_EQ(vxapp::UnreachableHelper(dir.file("none.sock"), 0).kind, Kind::NotRunning);
  const std::string stale = dir.file("stale.sock");
  ASSERT_NO_FATAL_FAILURE(StaleSocket(stale));
  const vxapp::HelperProblem p = vxapp::UnreachableHelper(stale, IPC_SEND_INVALID_DEST);
  EXPECT_EQ(p.kind, Kind::NotAnswering);
  EXPECT_EQ(p.service, stale);
  EXPECT_EQ(p.detail, IpcErrorString(IPC_SEND_INVALID_DEST));
  // The socket as the service manager makes it: the administrators' group
  // only. A user outside it may not open it.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(stale.c_str(), 0660);
  EXPECT_EQ(KindForAnotherUser(stale), Kind::NotAllowed);
  EXPECT_FALSE(vxapp::UnreachableHelper(stale, 0).adminGroup.empty());
  // Nor see it, where its folder is closed to him.
  ::chmod(stale.c_str(), 0666);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(KindForAnotherUser(stale), Kind::NotAllowed);
}

TEST(Heartbeat, AnInstallationErrorStartsNoHeartbeat) {
  vxtest::TempDir dir;
  vxapp::QueueMainLoop main;
  Recorder r;
  vxapp::HelperClient client(main, dir.file("none.sock"));
  client.setDelegate(&r);
  client.awakeFromNib();
  client.helperInstallationFinished(std::string("Authorization error"));
  std::this_thread::sleep_for(milliseconds(300));
  main.Drain();
  EXPECT_EQ(r.Count(1), 0);
}

// The main loop, counting the moves of the heartbeat's next firing and
// the times the ticks start.
class CountingLoop : public vxapp::QueueMainLoop {
 public:
  void StartRepeating(milliseconds interval, std::function<void()> tick) override {
    QueueMainLoop::StartRepeating(interval, [this, tick] {
      {
        std::lock_guard<std::mutex> l(lock);
        ticks.push_back(Clock::now());
      }
      tick();
    });
  }
  void FireNow() override {
    ++fires;
    QueueMainLoop::FireNow();
  }
  std::atomic<int> fires{0};
  std::mutex lock;
  std::vector<Clock::time_point> ticks;
};

TEST(Heartbeat, RegistersFetchesOnceAndTheDaemonEndsWhenTheClientGoes) {
  VX_NEED_TOOLS("systemd-socket-activate");
  vxtest::TempDir dir;
  const std::string socket = dir.file("helper.sock");
  daemontest::Daemon daemon;
  // No disk at all: the scans are quick and the list is empty.
  ASSERT_TRUE(daemon.Start(socket, dir.file("absent.img"), dir.path()));
  CountingLoop main;
  Recorder r;
  auto client = std::make_unique<vxapp::HelperClient>(main, socket);
  client->setDelegate(&r);
  client->awakeFromNib();
  client->helperInstallationFinished(std::nullopt);
  const auto start = Clock::now();
  // Tick 1 looks the service up and fires tick 2 at once, which starts the
  // daemon and registers; tick 3, a second later, fetches the list.
  std::shared_ptr<const vxapp::HelperClient::Disks> disks;
  const auto end = start + seconds(10);
  while (!disks && Clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(20));
    disks = client->disks();
  }
  ASSERT_NE(disks, nullptr) << daemon.Log();
  {
    // Fired at once by the installation and by the first look-up only.
    std::lock_guard<std::mutex> l(main.lock);
    ASSERT_GE(main.ticks.size(), 3u);
    EXPECT_LT(main.ticks[1] - main.ticks[0], milliseconds(500))
        << "the second tick did not follow at once";
    EXPECT_GT(main.ticks[2] - main.ticks[1], milliseconds(500))
        << "a later look-up fired the timer too";
  }
  EXPECT_TRUE(disks->empty());
  // The daemon's scan ends with the (empty) list: the wizard hears idle.
  const auto idleBy = Clock::now() + seconds(5);
  while (r.Count(0) == 0 && Clock::now() < idleBy) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_GE(r.Count(0), 1) << daemon.Log();
  // The list is kept: no reset, no new fetch over the next ticks.
  std::this_thread::sleep_for(milliseconds(2500));
  main.Run([&] { EXPECT_EQ(client->state(), 0); });
  EXPECT_NE(client->disks(), nullptr);
  EXPECT_EQ(main.fires.load(), 2);
  const std::string log = daemon.Log();
  EXPECT_NE(log.find("checkin: ok"), std::string::npos) << log;
  EXPECT_NE(log.find("delegate: "), std::string::npos) << log;
  EXPECT_EQ(log.find("application gone"), std::string::npos) << log;
  // The application goes; the daemon, idle, ends at its next check.
  client.reset();
  main.Drain();
  EXPECT_EQ(daemon.WaitExit(seconds(8)), 0) << daemon.Log();
  EXPECT_NE(daemon.Log().find("application gone"), std::string::npos) << daemon.Log();
}

}  // namespace
