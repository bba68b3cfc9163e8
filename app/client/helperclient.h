// SPDX-License-Identifier: GPL-2.0-or-later
// The application's only link to the helper daemon. It owns the socket on
// which the daemon's callbacks arrive and serves it on a thread of its
// own; a heartbeat of one second on the main thread finds the daemon's
// service, hands it the callback socket and fetches the disk list; the
// daemon's disk records become disk dictionaries; the requests are plain
// calls. Everything the daemon reports reaches the rest of the
// application on the main thread, through the delegate or the saved-logs
// observer.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/client/diskdictionary.h"
#include "app/client/mainloop.h"
#include "compat/ipc/channel.h"

namespace vxapp {

// Why the daemon cannot be reached.
struct HelperProblem {
  enum class Kind {
    NotRunning,    // nothing is at the service's socket
    NotAllowed,    // the user may not connect to it (not an administrator)
    NotAnswering,  // it is there, but a request to it failed
  };
  Kind kind = Kind::NotRunning;
  std::string service;     // the socket's path
  std::string adminGroup;  // the group whose members may connect
  std::string detail;      // the transport's word for the failure
  bool operator==(const HelperProblem&) const = default;
};

// Receives the daemon's state, progress and results on the main thread.
class HelperClientDelegate {
 public:
  virtual ~HelperClientDelegate() = default;
  // 0 idle, 1 busy or not reachable, 2 operation, 4 critical question.
  virtual void stateChanged(int state) = 0;
  // 0 check of the Mac volume, 1 check of the Windows volume, 2
  // redistribution, 3 the engine's finish.
  virtual void progressChanged(int stage) = 0;
  // The engine's main percentage (0 to 100, the whole operation's) while
  // stage runs.
  virtual void progressPercentChanged(int stage, int percent) {
    (void)stage;
    (void)percent;
  }
  virtual void operationFinishedWithResult(int result, const std::string& errorDescription,
                                           int stage) = 0;
  // Why the daemon cannot be reached, when that changes; none once it answers.
  virtual void helperProblem(const std::optional<HelperProblem>& problem) { (void)problem; }
};

// Why the service at path cannot be reached, judged by what the user may
// do with its socket; detail is the failed request's code.
HelperProblem UnreachableHelper(const std::string& path, int32_t detail);

// The daemon's service: its socket's path ($VANTRYX_HELPER_SOCKET, or the
// one the service manager's socket unit listens at, under the root).
std::string HelperServicePath();

class HelperClient {
 public:
  using Disks = std::vector<DiskDictionary>;

  HelperClient(MainLoop& main, std::string servicePath = HelperServicePath());
  ~HelperClient();
  HelperClient(const HelperClient&) = delete;
  HelperClient& operator=(const HelperClient&) = delete;

  // The one client (the last one woken up).
  static HelperClient* sharedInstance();

  // Makes the callback socket and starts serving it.
  void awakeFromNib();
  // The helper is installed (no error): the heartbeat starts, and a first
  // tick runs at once. With an error nothing happens.
  void helperInstallationFinished(const std::optional<std::string>& error);
  // One tick of the heartbeat (main thread).
  void heartBeat();
  // The next tick at once, once the heartbeat runs.
  void lookAgain();

  void setDelegate(HelperClientDelegate* delegate) { delegate_ = delegate; }
  HelperClientDelegate* delegate() const { return delegate_; }
  // Observer of the daemon's finished log bundle (main thread).
  void setSavedLogsObserver(std::function<void(const std::string& path)> observer);

  // Null until a disk list was fetched over the current connection.
  std::shared_ptr<const Disks> disks() const;
  void setDisks(std::shared_ptr<const Disks> disks);
  // The disks of that list the daemon does not offer, each with why.
  std::shared_ptr<const Disks> refusedDisks() const;

  // Requests (main thread; saveLogs from any thread).
  Disks getHelperDisks();
  int state();
  int progressState();
  std::string critAnsVolume();
  void answerCritAns(int answer);
  void startRedistributeWithDisk(int disk, uint64_t newLeftSize);
  void fixLayoutOnDisk(int disk);
  // Asks the daemon for its log bundle; the request's code (0: the daemon
  // took it and will report its folder).
  int32_t saveLogs();
  void disksChanged(const Disks& disks, const Disks& refused = {});

 private:
  class Server;
  void machServer();
  // Hands work to the main thread; it is dropped when the client is gone.
  void OnMain(std::function<void(HelperClient&)> work);
  void Reset();
  // Tells the delegate why the daemon cannot be reached, or that it can.
  void Reached(std::optional<HelperProblem> problem);

  MainLoop& main_;
  const std::string servicePath_;
  // The callback socket: the end served here and the end the daemon gets.
  vxipc::UniqueFd rcv_port_, delegateEnd_;
  std::atomic<HelperClientDelegate*> delegate_{nullptr};
  mutable std::mutex disksLock_;
  std::shared_ptr<const Disks> disks_, refused_;
  std::optional<HelperProblem> problem_;
  std::function<void(const std::string&)> savedLogs_;
  // The daemon's service (helper_port): empty when none.
  std::string helper_port_;
  bool firstLookUp_ = false;
  bool heartbeatStarted_ = false;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace vxapp
