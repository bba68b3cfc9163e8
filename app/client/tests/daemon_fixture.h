// SPDX-License-Identifier: GPL-2.0-or-later
// The real helper daemon for the client's tests: started as the service
// manager starts it (systemd-socket-activate holds its socket and execs
// it on the first request), its disks given by VANTRYX_DISKS, its logs
// and state in the test's folder. A recording client registers a callback
// socket and keeps every callback in order.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/client/diskdictionary.h"
#include "compat/ipc/channel.h"
#include "helper/protocol/callbackserver.h"
#include "helper/protocol/helperclient.h"
#include "helper/protocol/messages.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/fixturedisk.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace daemontest {

using Clock = std::chrono::steady_clock;

inline std::string DaemonPath() { return vxtest::BinaryDir() + "/helper/daemon/vantryx-helper"; }
inline std::string AskPath() { return vxtest::BinaryDir() + "/tools/vantryx-helper-ask"; }

class Daemon {
 public:
  ~Daemon() { Kill(); }
  // Starts the service manager's stand-in listening at socket; false when
  // it does not listen within 5 seconds. With a root, the daemon lives under it
  // (VANTRYX_ROOT): its engine logs go to the root's /var/log. The
  // environment's entries ("NAME=value") are the daemon's too.
  bool Start(const std::string& socket, const std::string& disks, const std::string& work,
             const std::string& root = {}, const std::vector<std::string>& environment = {}) {
    log_ = work + "/daemon.log";
    ::mkdir((work + "/state").c_str(), 0700);
    const std::string env = "VANTRYX_DISKS=" + disks, rootEnv = "VANTRYX_ROOT=" + root,
                      state = work + "/state", daemon = DaemonPath();
    std::vector<const char*> argv = {
        "systemd-socket-activate", "--seqpacket", "-l", socket.c_str(), "-E", env.c_str()};
    if (!root.empty()) argv.insert(argv.end(), {"-E", rootEnv.c_str()});
    for (const std::string& entry : environment) argv.insert(argv.end(), {"-E", entry.c_str()});
    argv.push_back(daemon.c_str());
    if (root.empty()) argv.insert(argv.end(), {"--logs", work.c_str()});
    argv.insert(argv.end(), {"--state", state.c_str(), nullptr});
    pid_ = ::fork();
    if (pid_ == 0) {
      FILE* out = std::freopen(log_.c_str(), "w", stdout);
      if (!out || ::dup2(::fileno(stdout), 2) < 0) ::_exit(120);
      ::execvp(argv[0], const_cast<char* const*>(argv.data()));
      ::_exit(127);
    }
    // The socket file appears when it is bound, but a connection is
    // refused until it listens: the stand-in says when it does.
    for (int i = 0; i < 500; ++i) {
      struct stat st {};
      if (::stat(socket.c_str(), &st) == 0 && Log().find("Listening on ") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for the daemon to end; its exit status, or -1 when it still runs.
  int WaitExit(std::chrono::milliseconds most) {
    const auto end = Clock::now() + most;
    while (pid_ > 0 && Clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (WaitExit(std::chrono::milliseconds(3000)) < 0 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  std::string Log() const {
    return vxtest::RunShell("cat " + vxtest::ShellQuote(log_) + " 2>/dev/null");
  }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

// One callback as the recording client saw it.
struct Event {
  explicit Event(std::string w = {}) : what(std::move(w)) {}
  std::string what;  // "disks_changed", "progress", "set_result", ...
  int32_t a = 0, b = 0;
  std::string text;
  std::vector<vxapp::DiskDictionary> disks;
  Clock::time_point at;
};

class RecordingClient : public vxproto::CallbackHandlers {
 public:
  explicit RecordingClient(std::string port) : port_(std::move(port)) {}
  ~RecordingClient() override { Close(); }

  int32_t Register() {
    if (!mine_.valid() && vxipc::MakeSocketPair(&mine_, &theirs_) != 0) return -1;
    const int32_t rc = vxproto::vq_helper_set_delegate(port_, theirs_.get());
    if (rc == 0 && !server_.joinable()) server_ = std::thread([this] { Serve(); });
    return rc;
  }
  // The application goes: its end of the callback socket closes.
  void Close() {
    stop_ = true;
    if (mine_.valid()) ::shutdown(mine_.get(), SHUT_RDWR);
    if (server_.joinable()) server_.join();
    mine_.Reset();
    theirs_.Reset();
  }
  const std::string& port() const { return port_; }

  // Waits until an event after index `from` matches; its index, or -1.
  int WaitFor(size_t from, const std::function<bool(const Event&)>& match,
              std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(lock_);
    int found = -1;
    changed_.wait_for(lock, most, [&] {
      for (size_t i = from; i < events_.size(); ++i)
        if (match(events_[i])) return found = static_cast<int>(i), true;
      return false;
    });
    return found;
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(lock_);
    return events_.size();
  }
  // Every event in order, one line each, for failure messages.
  std::string Trace() {
    std::string out;
    const std::vector<Event> events = Events();
    for (const Event& e : events)
      out +=
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(e.at - events[0].at).count()) +
          " ms " + e.what + " " + std::to_string(e.a) + " " + std::to_string(e.b) + " " + e.text +
          " disks=" + std::to_string(e.disks.size()) + "\n";
    return out;
  }
  // What the client does when the daemon asks a question (on a thread of
  // its own: the callback's reply must go first).
  std::function<void()> onQuestion;

  int32_t vq_helper_client_check() override { return 0; }
  int32_t vq_helper_client_disks_changed(const uint8_t* r, uint32_t n) override {
    Event e{"disks_changed"};
    e.disks = vxapp::DiskDictionaries(r, n);
    return Add(std::move(e));
  }
  int32_t vq_helper_client_progress_set_state(int32_t stage, int32_t level) override {
    Event e{"progress"};
    e.a = stage;
    e.b = level;
    return Add(std::move(e));
  }
  int32_t vq_helper_client_set_result(int32_t result, const char* text, int32_t stage) override {
    Event e{"set_result"};
    e.a = result;
    e.b = stage;
    e.text = text;
    return Add(std::move(e));
  }
  int32_t vq_helper_client_update_started() override { return Add(Event{"update_started"}); }
  int32_t vq_helper_client_saved_logs(const char* path) override {
    Event e{"saved_logs"};
    e.text = path;
    return Add(std::move(e));
  }
  int32_t vq_helper_client_critans() override {
    Add(Event{"critans"});
    if (onQuestion) std::thread(onQuestion).detach();
    return 0;
  }

 private:
  int32_t Add(Event e) {
    e.at = Clock::now();
    {
      std::lock_guard<std::mutex> lock(lock_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
    return 0;
  }
  void Serve() {
    for (;;) {
      vxipc::Frame f;
      if (vxipc::ReceiveFrame(mine_.get(), vxproto::kCallbackRequestMax, vxipc::kWaitForever, &f) !=
              0 ||
          stop_)
        return;
      std::vector<uint8_t> reply;
      vxproto::vq_helper_client_server(f, *this, &reply);
      vxipc::SendFrame(mine_.get(), reply.data(), reply.size(), -1, vxipc::kWaitForever);
    }
  }

  std::string port_;
  vxipc::UniqueFd mine_, theirs_;
  std::thread server_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

inline bool IsDisks(const Event& e) { return e.what == "disks_changed"; }

inline uint64_t U64(const vxapp::DiskDictionary& d, const char* key) {
  return std::get<uint64_t>(d.at(key));
}

// The demo disk (tools/fixtures/make_fixture.sh, 192 MiB), made once for
// the suite (testsupport/fixturedisk.h).
inline const std::string& DemoDisk(std::string* error) {
  const vxtest::FixtureDisk& disk = vxtest::MadeFixtureDisk("", "192M");
  *error = disk.error;
  return disk.image;
}

inline std::string CopyDemo(const std::string& to) {
  std::string error;
  const std::string& demo = DemoDisk(&error);
  if (!error.empty()) return error;
  int st = 0;
  const std::string out = vxtest::RunShell(
      "cp --sparse=always " + vxtest::ShellQuote(demo) + " " + vxtest::ShellQuote(to) + " 2>&1",
      &st);
  return st == 0 ? std::string() : out;
}

// The size the engine makes of a Mac partition asked for bytes: whole
// 4 KiB units, rounded up (the requests of these tests lie well inside the
// limits, where the engine never rounds down).
inline uint64_t SizeMade(uint64_t asked) { return (asked + 4095) / 4096 * 4096; }

// The size in bytes of a disk's GPT entry n, as sgdisk -i reads it.
inline uint64_t PartitionBytes(const std::string& image, int n) {
  const std::string out =
      vxtest::RunShell("sgdisk -i " + std::to_string(n) + " " + vxtest::ShellQuote(image) +
                       " | awk '/^First sector/ {f=$3} /^Last sector/ {print ($3 - f + 1) * 512}'");
  return std::strtoull(out.c_str(), nullptr, 10);
}

// The daemon started on `disks` with its socket and files in `work`, a
// client registered with it, and where in the client's events the first
// disk list stands. Start fails the test when any step does (call it in
// ASSERT_NO_FATAL_FAILURE); the client goes before the daemon.
struct Session {
  void Start(const std::string& disks, const std::string& work, std::chrono::seconds wait) {
    socket = work + "/helper.sock";
    ASSERT_TRUE(daemon.Start(socket, disks, work));
    client = std::make_unique<RecordingClient>(socket);
    ASSERT_EQ(client->Register(), 0) << daemon.Log();
    listed = client->WaitFor(0, IsDisks, wait);
    ASSERT_GE(listed, 0) << client->Trace() << daemon.Log();
  }

  std::string socket;
  Daemon daemon;
  std::unique_ptr<RecordingClient> client;
  int listed = -1;
};

// The demo disk on a loop device with its partitions, the Windows volume
// mounted and a process working in it; all taken down again.
// The environment entry that gives a daemon the helper's preferences of a
// test holding a volume busy on purpose: the engine makes its five unmount
// attempts without the seconds between them, which only the holder's
// release could use and the test's holder keeps the volume until the
// question is answered. The preferences live in work.
inline std::string QuickUnmountRetries(const std::string& work) {
  const std::string prefs = work + "/prefs";
  ::mkdir(prefs.c_str(), 0700);
  vxtest::WriteFileBytes(prefs + "/org.vantryx.vantryx.helper.conf",
                         std::string_view("unmount_retry_delay = 0\n"));
  return "VANTRYX_PREFS_DIR=" + prefs;
}

struct BusyLoop {
  std::string loop, mount, holder;
  ~BusyLoop() {
    if (!holder.empty()) vxtest::RunShell("kill " + holder + " 2>/dev/null; sleep 0.2");
    if (!mount.empty())
      vxtest::RunShell("umount " + vxtest::ShellQuote(mount) + " 2>/dev/null || fusermount -u " +
                       vxtest::ShellQuote(mount) + " 2>/dev/null");
    if (!loop.empty())
      vxtest::RunShell("partx -d " + loop + " 2>/dev/null; losetup -d " + loop + " 2>/dev/null");
  }
  std::string Set(const std::string& image, const std::string& where) {
    int st = 0;
    loop = vxtest::RunShell("losetup -f --show " + vxtest::ShellQuote(image) + " 2>&1", &st);
    while (!loop.empty() && loop.back() == '\n') loop.pop_back();
    if (st != 0) return "losetup: " + loop + (loop.clear(), "");
    const std::string out = vxtest::RunShell("partx -a " + loop + " 2>&1", &st);
    if (st != 0) return "partx: " + out;
    ::mkdir(where.c_str(), 0755);
    const std::string m =
        vxtest::RunShell("ntfs-3g " + loop + "p3 " + vxtest::ShellQuote(where) + " 2>&1", &st);
    if (st != 0) return "ntfs-3g: " + m;
    mount = where;
    holder = vxtest::RunShell("cd " + vxtest::ShellQuote(where) +
                              " && (exec sleep 600) >/dev/null 2>&1 & echo $!");
    while (!holder.empty() && holder.back() == '\n') holder.pop_back();
    return {};
  }
};

}  // namespace daemontest
