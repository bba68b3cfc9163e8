// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's service around the engine driver: its state (idle, busy,
// operation, question), the application's requests and which state
// honours which, the callbacks to the application, the scan timer that
// disk events push back, the liveness check that ends the daemon when the
// application has gone and nothing runs, and the question that waits for
// the user's answer.
//
// Threads: the request server calls the handlers, each connection on a
// thread of its own; the state queue owns the state, the progress stage,
// the scan timer and the question record; the engine driver runs on its
// own queue, which may wait for the state queue, never the reverse. No
// queue waits for the application: callbacks are posted to the
// application's port, which sends them in order from a thread of its own
// and drops an application that stops answering.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "compat/diskwatch/diskwatcher.h"
#include "compat/dispatch/serialqueue.h"
#include "compat/dispatch/timersource.h"
#include "helper/paths/platformpaths.h"
#include "helper/protocol/callbackclient.h"
#include "helper/protocol/helperserver.h"
#include "helper/stub/stub.h"

namespace vxhelper {

enum HelperState : int32_t {
  kStateIdle = 0,
  kStateBusy = 1,
  kStateOperation = 2,
  kStateQuestion = 4,
};

struct ServiceOptions {
  vxdiskwatch::DiskWatchOptions watch;
  // Called once, on the state queue, when the daemon is to end: the
  // application has gone and nothing runs.
  std::function<void()> onExit;
  // The first scan, the scan after a disk event (and the repeat while the
  // daemon is not idle), the liveness check.
  std::chrono::milliseconds firstScan{1000};
  std::chrono::milliseconds eventScan{3000};
  std::chrono::milliseconds check{3000};
  // How long a callback may take to be sent, and its reply to come, before
  // the application is dropped; and how long vq_helper_is_alive waits for
  // the application's answer before it tells the asker no.
  std::chrono::milliseconds callbackTimeout{vxproto::kCallbackTimeoutMs};
  std::chrono::milliseconds aliveWait{500};
  // The log bundle: the root of its temporary folder, the engine's log
  // folder (the file-system dumps), and how often a bundle asked for
  // before the first scan looks whether the engine has flushed its logs.
  vxpaths::PlatformPaths paths;
  std::string logFolder = "/var/log";
  std::chrono::milliseconds flushPoll{1000};
};

class HelperService : public vxproto::HelperRequests {
 public:
  explicit HelperService(ServiceOptions options);
  ~HelperService() override;

  // Starts the disk watcher, the first scan and the liveness timer.
  void helper_run();

  int32_t vq_helper_is_alive(int32_t* alive) override;
  int32_t vq_helper_set_delegate(vxipc::UniqueFd port) override;
  int32_t vq_helper_get_disks(std::vector<uint8_t>* region) override;
  int32_t vq_helper_get_state(int32_t* state) override;
  int32_t vq_helper_redistribute(int32_t disk, uint64_t newMacSize) override;
  int32_t vq_helper_fixlayout(int32_t disk) override;
  int32_t vq_helper_get_progress_state(int32_t* stage) override;
  int32_t vq_helper_save_logs() override;
  int32_t vq_helper_answer_critans(int32_t answer) override;
  int32_t vq_helper_get_critans_volume(char* text) override;

 private:
  // The end of an operation as the application hears it.
  struct PendingResult {
    int32_t code;
    std::string text;
    int32_t stage;
  };

  // The application's callback port as registered last (none once it was
  // dropped), and the number of that registration.
  struct Registered {
    std::shared_ptr<vxproto::DelegatePort> port;
    uint64_t serial = 0;
  };
  Registered Delegate();
  std::shared_ptr<vxproto::DelegatePort> MakePort(vxipc::UniqueFd fd, uint64_t serial);
  // The port of registration serial stopped answering: it goes, unless
  // another has taken its place.
  void DelegateDropped(uint64_t serial);
  // Everything below runs on the state queue.
  void _s_schedule_reload(std::chrono::milliseconds delay);
  void _s_helper_reload();
  void _s_check_timer();
  void _s_check_answered(int32_t code, uint64_t serial);
  int32_t helper_get_state();
  void helper_redistribute(int32_t disk, uint64_t size);
  void helper_fixlayout(int32_t disk);
  void helper_answer_critans(int32_t answer);
  void OperationEnded(uint32_t code, const std::string& text);
  // Runs on the engine queue: waits for the user's answer.
  int AskQuestion(const std::string& volume);
  // Runs on the engine queue, while a scan starts the engine: an operation
  // that a crash cut off is found on a disk.
  int FinishInterrupted(const StubInterrupted& what);
  // After the scan, on the engine queue: how the interrupted operations it
  // met ended, as the result of an operation; none when it met none.
  std::optional<PendingResult> InterruptedOutcome();
  void SendResult(int32_t code, const std::string& text, int32_t stage);
  // The result did not reach the application of registration serial.
  void ResultNotTaken(const PendingResult& result, uint64_t serial);
  // Runs on the log bundle's queue: makes the bundle and reports it.
  void SaveLogs();

  ServiceOptions options_;
  vxdispatch::SerialQueue _s_dispatch_queue;
  int32_t _s_state = kStateIdle;
  std::atomic<int32_t> _s_progress_state{0};
  std::unique_ptr<vxdispatch::TimerSource> _s_reload_timer;
  std::unique_ptr<vxdispatch::TimerSource> checkTimer_;
  std::unique_ptr<vxdiskwatch::DiskWatcher> watcher_;
  bool exiting_ = false;
  // A liveness check waits for the application's answer.
  bool checking_ = false;

  // The application's callback socket (_g_helper_delegate and _g_client).
  std::mutex delegateLock_;
  std::shared_ptr<vxproto::DelegatePort> delegate_;
  uint64_t delegateSerial_ = 0;
  // Where the ports end.
  vxdispatch::SerialQueue retired_{"org.vantryx.vantryx.retired"};

  // The question record: the answer arrives through the semaphore.
  struct CritansInfo {
    std::counting_semaphore<1> semaphore{0};
    int answer = 0;
    std::optional<std::string> volume;
  } _s_critans_info;

  // A result that no application took (it had gone): handed to the next
  // one that registers.
  std::optional<PendingResult> pendingResult_;

  // The interrupted operations the running scan finished (the engine
  // queue's alone).
  std::vector<StubInterrupted> interrupted_;

  // The log bundles, one after the other, beside the state and engine
  // queues. Last, so that it ends first: a bundle uses the rest.
  std::atomic<bool> stopping_{false};
  vxdispatch::SerialQueue logsQueue_{"org.vantryx.vantryx.logs"};
};

}  // namespace vxhelper
