// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/service/helperservice.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <future>
#include <thread>

#include "compat/disks/disklist.h"
#include "compat/ipc/ipcstatus.h"
#include "compat/ipc/service.h"
#include "helper/protocol/messages.h"
#include "helper/service/daemonlogs.h"
#include "helper/stub/stub.h"

namespace vxhelper {

namespace {

using std::chrono::seconds;

void Out(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Out(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::fflush(stdout);
}

void Err(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Err(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace

// The stages an operation's result names: the redistribution's, and none
// (an operation of another kind).
constexpr int32_t kStageRedistribution = 2, kStageOther = -1;

HelperService::HelperService(ServiceOptions options)
    : options_(std::move(options)), _s_dispatch_queue("org.vantryx.vantryx-dispatch") {
  stub_set_interrupted_handler(
      [this](const StubInterrupted& what) { return FinishInterrupted(what); });
}

HelperService::~HelperService() {
  stub_set_interrupted_handler(nullptr);
  stopping_ = true;
  watcher_.reset();
  _s_dispatch_queue.Sync([this] {
    exiting_ = true;
    _s_reload_timer.reset();
    checkTimer_.reset();
  });
  // The application's port ends while everything its answers reach is
  // still here, and so do the answers it queued.
  {
    std::lock_guard<std::mutex> lock(delegateLock_);
    delegate_.reset();
  }
  retired_.Sync([] {});
  _s_dispatch_queue.Sync([] {});
}

HelperService::Registered HelperService::Delegate() {
  std::lock_guard<std::mutex> lock(delegateLock_);
  return Registered{delegate_, delegateSerial_};
}

std::shared_ptr<vxproto::DelegatePort> HelperService::MakePort(vxipc::UniqueFd fd,
                                                               uint64_t serial) {
  // A port ends by waiting for its last callback, which may take its
  // time-outs: never on a request's or a queue's thread, nor on its own,
  // wherever its last holder lets it go.
  return std::shared_ptr<vxproto::DelegatePort>(
      new vxproto::DelegatePort(
          std::move(fd), [this, serial] { DelegateDropped(serial); },
          static_cast<int>(options_.callbackTimeout.count())),
      [this](vxproto::DelegatePort* port) { retired_.Async([port] { delete port; }); });
}

void HelperService::DelegateDropped(uint64_t serial) {
  Out("delegate %llu dropped: no answer in time\n", static_cast<unsigned long long>(serial));
  std::lock_guard<std::mutex> lock(delegateLock_);
  if (delegateSerial_ == serial) delegate_.reset();
}

void HelperService::helper_run() {
  _s_dispatch_queue.Async([this] {
    Out("starting da thread...\n");
    watcher_ = std::make_unique<vxdiskwatch::DiskWatcher>(options_.watch, [this] {
      _s_dispatch_queue.Async([this] { _s_schedule_reload(options_.eventScan); });
    });
    _s_schedule_reload(options_.firstScan);
    checkTimer_ =
        std::make_unique<vxdispatch::TimerSource>(_s_dispatch_queue, [this] { _s_check_timer(); });
    checkTimer_->Set(options_.check, options_.check);
  });
}

// ---- the state queue ----

void HelperService::_s_schedule_reload(std::chrono::milliseconds delay) {
  if (exiting_) return;
  Out("schedule(%llu)\n",
      static_cast<unsigned long long>(std::chrono::duration_cast<seconds>(delay).count()));
  if (_s_state == kStateIdle) vxproto::vq_helper_client_update_started(Delegate().port.get());
  if (!_s_reload_timer)
    _s_reload_timer = std::make_unique<vxdispatch::TimerSource>(_s_dispatch_queue,
                                                                [this] { _s_helper_reload(); });
  _s_reload_timer->Set(delay, options_.eventScan);
}

void HelperService::_s_helper_reload() {
  Out("reload\n");
  if (exiting_) return;
  if (_s_state != kStateIdle) {
    // The timer stays armed: the scan runs at the first firing that finds
    // the daemon idle.
    Out("cancelled reload\n");
    return;
  }
  _s_state = kStateBusy;
  vxproto::vq_helper_client_update_started(Delegate().port.get());
  _s_reload_timer.reset();
  stub_async([this] {
    stub_reload();
    const std::optional<PendingResult> finished = InterruptedOutcome();
    uint32_t count = 0;
    stub_copy_dual_disks(&count);
    Out("count: %u\n", count);
    // The offered disks, then those it does not offer, with why.
    auto sent = std::make_shared<const std::vector<DiskRecord>>(stub_copy_sent_disks());
    _s_dispatch_queue.Async([this, sent, finished] {
      _s_state = kStateIdle;
      // The user hears how an operation that a crash cut off ended, as of
      // any operation, before the disk list that shows the disk as it is.
      if (finished) SendResult(finished->code, finished->text, finished->stage);
      vxproto::vq_helper_client_disks_changed(
          Delegate().port.get(), reinterpret_cast<const uint8_t*>(sent->data()),
          static_cast<uint32_t>(sent->size() * sizeof(DiskRecord)),
          [](int32_t rc) { Out("sedi: %s\n", IpcErrorString(rc)); });
    });
  });
}

void HelperService::_s_check_timer() {
  if (exiting_ || checking_) return;
  checking_ = true;
  const Registered app = Delegate();
  vxproto::vq_helper_client_check(app.port.get(), [this, serial = app.serial](int32_t rc) {
    _s_dispatch_queue.Async([this, rc, serial] { _s_check_answered(rc, serial); });
  });
}

void HelperService::_s_check_answered(int32_t code, uint64_t serial) {
  checking_ = false;
  // An application that registered since the check went out is there.
  if (exiting_ || code == 0 || _s_state != kStateIdle || Delegate().serial != serial) return;
  Out("application gone (%s): exiting\n", IpcErrorString(code));
  exiting_ = true;
  _s_reload_timer.reset();
  checkTimer_->Cancel();
  if (options_.onExit) options_.onExit();
}

int32_t HelperService::helper_get_state() {
  return _s_state == kStateIdle && _s_reload_timer ? kStateBusy : _s_state;
}

void HelperService::SendResult(int32_t code, const std::string& text, int32_t stage) {
  const Registered app = Delegate();
  vxproto::vq_helper_client_set_result(
      app.port.get(), code, text, stage,
      [this, result = PendingResult{code, text, stage}, serial = app.serial](int32_t rc) {
        if (rc == 0) return;
        _s_dispatch_queue.Async([this, result, serial] { ResultNotTaken(result, serial); });
      });
}

void HelperService::ResultNotTaken(const PendingResult& result, uint64_t serial) {
  // An application that registered since hears it now; otherwise the next
  // one to register does.
  if (Delegate().serial != serial)
    SendResult(result.code, result.text, result.stage);
  else
    pendingResult_ = result;
}

void HelperService::OperationEnded(uint32_t code, const std::string& text) {
  _s_schedule_reload(std::chrono::milliseconds(0));
  _s_state = kStateIdle;
  SendResult(static_cast<int32_t>(code), text, _s_progress_state.load());
}

// The daemon finishes what the user asked for before the crash: the
// redistribution the user started is carried to its end (or the move or
// resize to its end), and the user is told how that went. Leaving it would
// leave a disk nothing in the application can repair; undoing it cannot
// bring back what the moved data overwrote.
int HelperService::FinishInterrupted(const StubInterrupted& what) {
  Err("disk %u: an interrupted %s was found; finishing it\n", what.disk,
      what.redistribution ? "redistribution" : "operation");
  bool known = false;
  for (const StubInterrupted& w : interrupted_) known |= w.disk == what.disk;
  // The engine may ask again about a disk while it rebuilds its model.
  if (!known) interrupted_.push_back(what);
  return 1;
}

std::optional<HelperService::PendingResult> HelperService::InterruptedOutcome() {
  if (interrupted_.empty()) return std::nullopt;
  std::vector<StubInterrupted> met;
  met.swap(interrupted_);
  const auto stage = [](const StubInterrupted& w) {
    return w.redistribution ? kStageRedistribution : kStageOther;
  };
  PendingResult outcome{0, "", stage(met.front())};
  for (const StubInterrupted& w : met) {
    std::string text;
    const uint32_t code = stub_interrupted_outcome(w.disk, &text);
    if (code == 0) {
      Err("disk %u: the interrupted operation is finished\n", w.disk);
      continue;
    }
    Err("disk %u: the interrupted operation could not be finished: 0x%08x %s\n", w.disk, code,
        text.c_str());
    if (outcome.code == 0) outcome = PendingResult{static_cast<int32_t>(code), text, stage(w)};
  }
  return outcome;
}

int HelperService::AskQuestion(const std::string& volume) {
  _s_dispatch_queue.Async([this, volume] {
    _s_critans_info.volume = volume;
    _s_state = kStateQuestion;
    vxproto::vq_helper_client_critans(Delegate().port.get());
  });
  _s_critans_info.semaphore.acquire();
  int answer = 0;
  _s_dispatch_queue.Sync([this, &answer] {
    _s_state = kStateOperation;
    _s_critans_info.volume.reset();
    answer = _s_critans_info.answer;
  });
  return answer;
}

void HelperService::helper_redistribute(int32_t disk, uint64_t size) {
  if (_s_state != kStateIdle || exiting_) return;
  Err("starting operation: disk %d with new left size: %llu...\n", disk,
      static_cast<unsigned long long>(size));
  _s_state = kStateOperation;
  StubProgressHandler progress = [this](int stage, int percent) {
    _s_dispatch_queue.Sync([&] {
      if (percent == -1) {
        _s_progress_state = stage;
        vxproto::vq_helper_client_progress_set_state(Delegate().port.get(), stage, -1);
      } else {
        vxproto::vq_helper_client_progress_set_state(Delegate().port.get(),
                                                     _s_progress_state.load(), percent);
      }
    });
  };
  StubResultHandler result = [this](uint32_t code, const std::string& text) {
    const std::string copy = text;
    _s_dispatch_queue.Sync([&] { OperationEnded(code, copy); });
  };
  StubQuestionHandler question = [this](const std::string& volume) { return AskQuestion(volume); };
  stub_redistribute(static_cast<uint32_t>(disk), size, progress, result, question);
}

void HelperService::helper_fixlayout(int32_t disk) {
  if (_s_state != kStateIdle || exiting_) return;
  Err("fix layout of disk %d\n", disk);
  _s_state = kStateBusy;
  vxproto::vq_helper_client_update_started(Delegate().port.get());
  stub_fixlayout(static_cast<uint32_t>(disk), [this](uint32_t code, const std::string& text) {
    const std::string copy = text;
    _s_dispatch_queue.Sync([&] { OperationEnded(code, copy); });
  });
}

void HelperService::helper_answer_critans(int32_t answer) {
  if (_s_state != kStateQuestion) return;
  _s_critans_info.answer = answer;
  // One answer per question: the state leaves 4 only when the engine
  // queue has taken it.
  _s_state = kStateOperation;
  _s_critans_info.semaphore.release();
}

// ---- requests (a thread of the request server's per connection) ----

int32_t HelperService::vq_helper_is_alive(int32_t* alive) {
  // The asker waits a short while, never for an application that does not
  // answer: the check goes on without it and drops such an application.
  auto answered = std::make_shared<std::promise<int32_t>>();
  std::future<int32_t> answer = answered->get_future();
  vxproto::vq_helper_client_check(Delegate().port.get(),
                                  [answered](int32_t rc) { answered->set_value(rc); });
  const bool answeredInTime = answer.wait_for(options_.aliveWait) == std::future_status::ready;
  *alive = answeredInTime && answer.get() == 0 ? 1 : 0;
  return 0;
}

int32_t HelperService::vq_helper_set_delegate(vxipc::UniqueFd port) {
  Out("delegate: %d\n", port.get());
  {
    std::lock_guard<std::mutex> lock(delegateLock_);
    delegateSerial_ += 1;
    delegate_ = MakePort(std::move(port), delegateSerial_);
  }
  _s_dispatch_queue.Async([this] {
    if (!pendingResult_) return;
    const PendingResult r = *pendingResult_;
    pendingResult_.reset();
    SendResult(r.code, r.text, r.stage);
  });
  return 0;
}

int32_t HelperService::vq_helper_get_disks(std::vector<uint8_t>* region) {
  const std::vector<DiskRecord> sent = stub_copy_sent_disks();
  if (sent.empty()) return 0;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(sent.data());
  region->assign(bytes, bytes + sent.size() * sizeof(DiskRecord));
  Err("vm_alloc: %s\n", IpcErrorString(IPC_SUCCESS));
  return 0;
}

int32_t HelperService::vq_helper_get_state(int32_t* state) {
  _s_dispatch_queue.Sync([&] { *state = helper_get_state(); });
  return 0;
}

int32_t HelperService::vq_helper_redistribute(int32_t disk, uint64_t newMacSize) {
  _s_dispatch_queue.Async([=, this] { helper_redistribute(disk, newMacSize); });
  return 0;
}

int32_t HelperService::vq_helper_fixlayout(int32_t disk) {
  _s_dispatch_queue.Async([=, this] { helper_fixlayout(disk); });
  return 0;
}

int32_t HelperService::vq_helper_get_progress_state(int32_t* stage) {
  *stage = _s_progress_state.load();
  return 0;
}

int32_t HelperService::vq_helper_save_logs() {
  logsQueue_.Async([this] { SaveLogs(); });
  return 0;
}

void HelperService::SaveLogs() {
  // The engine's dumps and logs are complete once a scan has flushed them.
  while (!stub_flushed_logs()) {
    if (stopping_) return;
    std::this_thread::sleep_for(options_.flushPoll);
  }
  DaemonLogsOptions bundle;
  bundle.paths = options_.paths;
  bundle.logFolder = options_.logFolder;
  if (!compat::disks::ListWholeDisks(&bundle.disks)) bundle.disks.clear();
  // The application that asks gets the folder: the user of its callback
  // socket, as the kernel knows it.
  vxipc::PeerCredentials app;
  if (std::shared_ptr<vxproto::DelegatePort> d = Delegate().port;
      d && vxipc::GetPeerCredentials(d->fd(), &app)) {
    bundle.owner = app.uid;
    bundle.group = app.gid;
  }
  const std::optional<std::string> folder = SaveDaemonLogs(bundle);
  if (!folder) return;
  vxproto::vq_helper_client_saved_logs(
      Delegate().port.get(), *folder, [path = *folder](int32_t rc) {
        Out("saved logs %s: %s\n", path.c_str(), IpcErrorString(rc));
      });
}

int32_t HelperService::vq_helper_answer_critans(int32_t answer) {
  _s_dispatch_queue.Async([=, this] { helper_answer_critans(answer); });
  return 0;
}

int32_t HelperService::vq_helper_get_critans_volume(char* text) {
  _s_dispatch_queue.Sync([&] {
    if (_s_state == kStateQuestion && _s_critans_info.volume) {
      const std::string& v = *_s_critans_info.volume;
      std::memcpy(text, v.data(), std::min<size_t>(v.size(), vxproto::kCritansTextSize - 1));
    }
  });
  return 0;
}

}  // namespace vxhelper
