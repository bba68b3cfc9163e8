// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/client/helperclient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "app/client/applog.h"
#include "compat/ipc/service.h"
#include "helper/paths/adminsetting.h"
#include "helper/paths/platformpaths.h"
#include "helper/protocol/callbackserver.h"
#include "helper/protocol/helperclient.h"
#include "helper/protocol/messages.h"

namespace vxapp {

namespace {

// Keeps the application connected to the helper daemon. Requests go out by the service's path,
// while callbacks arrive on a server thread, which parses them and posts the rest to the main
// loop. Each heartbeat tick takes one step: look the service up, register the callback socket, or
// fetch the disk list; a failed step leads to Reset, and the next tick starts again. Disk lists
// are shared as read-only snapshots behind disksLock_. awakeFromNib must run before
// helperInstallationFinished, because registering hands over the socket made there.
std::atomic<HelperClient*> g_staticInstance{nullptr};

}  // namespace

std::string HelperServicePath() {
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv("VANTRYX_HELPER_SOCKET"); path && *path) return path;
  return vxpaths::PlatformPaths::FromEnvironment().HelperSocket();
}

HelperProblem UnreachableHelper(const std::string& path, int32_t detail) {
  HelperProblem p;
  p.service = path;
  p.detail = IpcErrorString(detail);
  p.adminGroup = vxpaths::AdminGroup();
  // Only the administrators' group may open the service's socket, and
  // nobody else may even see it where its folder keeps it from them.
  const bool there = ::access(path.c_str(), F_OK) == 0;
  // errno still belongs to the access call above, so no other call may come between. A missing
  // socket (ENOENT) gives NotRunning, a folder closed to the user (EACCES) NotAllowed, a socket
  // without read and write permission NotAllowed, and one with both NotAnswering.
  if ((!there && errno == EACCES) || (there && ::access(path.c_str(), R_OK | W_OK) != 0)) {
    p.kind = HelperProblem::Kind::NotAllowed;
  } else {
    p.kind = there ? HelperProblem::Kind::NotAnswering : HelperProblem::Kind::NotRunning;
  }
  return p;
}

// The callback handlers: each parses what came on the server thread and
// hands the rest to the main thread, in arrival order.
class HelperClient::Server : public vxproto::CallbackHandlers {
 public:
  explicit Server(HelperClient& client) : client_(client) {}
  int32_t vq_helper_client_check() override { return 0; }
  int32_t vq_helper_client_disks_changed(const uint8_t* records, uint32_t byteCount) override {
    // The records become dictionaries that own their data here, so the posted work keeps no
    // pointer into the request.
    Disks disks = DiskDictionaries(records, byteCount);
    Disks refused = RefusedDiskDictionaries(records, byteCount);
    AppLog("got %d disks", static_cast<int>(disks.size()));
    client_.OnMain([disks = std::move(disks), refused = std::move(refused)](HelperClient& c) {
      c.disksChanged(disks, refused);
    });
    return 0;
  }
  int32_t vq_helper_client_progress_set_state(int32_t stage, int32_t level) override {
    // A level of -1 means a stage without a percentage: (2, -1) calls progressChanged(2), while
    // (2, 40) calls progressPercentChanged(2, 40).
    client_.OnMain([stage, level](HelperClient& c) {
      HelperClientDelegate* d = c.delegate();
      if (!d) return;
      if (level == -1)
        d->progressChanged(stage);
      else
        d->progressPercentChanged(stage, level);
    });
    return 0;
  }
  int32_t vq_helper_client_set_result(int32_t result, const char* text, int32_t stage) override {
    // Copied because the posted work runs after this handler has returned.
    std::string description = text;
    client_.OnMain([=](HelperClient& c) {
      if (HelperClientDelegate* d = c.delegate())
        d->operationFinishedWithResult(result, description, stage);
    });
    return 0;
  }
  int32_t vq_helper_client_update_started() override {
    client_.OnMain([](HelperClient& c) {
      if (HelperClientDelegate* d = c.delegate()) d->stateChanged(1);
    });
    return 0;
  }
  int32_t vq_helper_client_saved_logs(const char* path) override {
    AppLog("saved logs to %s", path);
    std::string p = path;
    client_.OnMain([p](HelperClient& c) {
      if (c.savedLogs_) c.savedLogs_(p);
    });
    return 0;
  }
  int32_t vq_helper_client_critans() override {
    client_.OnMain([](HelperClient& c) {
      if (HelperClientDelegate* d = c.delegate()) d->stateChanged(4);
    });
    return 0;
  }

 private:
  HelperClient& client_;
};

HelperClient::HelperClient(MainLoop& main, std::string servicePath)
    : main_(main), servicePath_(std::move(servicePath)) {}

HelperClient::~HelperClient() {
  // Cleared first, so work and ticks still queued on the main loop find the token false and do
  // nothing.
  alive_->store(false);
  if (heartbeatStarted_) main_.StopRepeating();
  // Set before the shutdown: the shutdown wakes the server thread from its endless wait, and it
  // must then see the flag and return, or the join below would not end.
  stopping_ = true;
  if (rcv_port_.valid()) ::shutdown(rcv_port_.get(), SHUT_RDWR);
  if (server_.joinable()) server_.join();
  // Clears the shared instance only if it is still this client; a later one that was woken up
  // stays in place.
  HelperClient* self = this;
  g_staticInstance.compare_exchange_strong(self, nullptr);
}

HelperClient* HelperClient::sharedInstance() { return g_staticInstance.load(); }

void HelperClient::OnMain(std::function<void(HelperClient&)> work) {
  // The work holds the token weakly, so once the client is gone the lock fails and this is not
  // touched. Check and work run in one piece on the main thread, which covers a client destroyed
  // on that thread.
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  main_.Post([this, alive, work = std::move(work)] {
    auto token = alive.lock();
    if (token && token->load()) work(*this);
  });
}

void HelperClient::awakeFromNib() {
  g_staticInstance = this;
  if (vxipc::MakeSocketPair(&rcv_port_, &delegateEnd_) != 0) {
    AppLog("cannot make the callback socket");
    return;
  }
  // Started last, when rcv_port_ is set. A second call while the thread runs would end the
  // program, since a joinable std::thread may not be assigned to.
  server_ = std::thread([this] { machServer(); });
}

void HelperClient::machServer() {
  Server handlers(*this);
  for (;;) {
    vxipc::Frame request;
    int32_t rc = vxipc::ReceiveFrame(rcv_port_.get(), vxproto::kCallbackRequestMax,
                                     vxipc::kWaitForever, &request);
    // Tested before rc, because the destructor's shutdown makes the receive fail.
    if (stopping_) return;
    if (rc == 0) {
      std::vector<uint8_t> reply;
      // The handlers only parse and post, so the daemon's reply does not wait for the main
      // thread's work.
      vxproto::vq_helper_client_server(request, handlers, &reply);
      rc = vxipc::SendFrame(rcv_port_.get(), reply.data(), reply.size(), -1, vxipc::kWaitForever);
      if (rc == 0) continue;
    }
    AppLog("delkr: 0x%08x: %s", static_cast<uint32_t>(rc), IpcErrorString(rc));
  }
}

void HelperClient::helperInstallationFinished(const std::optional<std::string>& error) {
  if (error) return;
  heartbeatStarted_ = true;
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  main_.StartRepeating(std::chrono::milliseconds(1000), [this, alive] {
    auto token = alive.lock();
    if (token && token->load()) heartBeat();
  });
  main_.FireNow();
}

void HelperClient::setSavedLogsObserver(std::function<void(const std::string&)> observer) {
  savedLogs_ = std::move(observer);
}

std::shared_ptr<const HelperClient::Disks> HelperClient::disks() const {
  std::lock_guard<std::mutex> lock(disksLock_);
  // The caller gets a share of the snapshot: a list replaced later leaves the one in hand
  // unchanged.
  return disks_;
}

std::shared_ptr<const HelperClient::Disks> HelperClient::refusedDisks() const {
  std::lock_guard<std::mutex> lock(disksLock_);
  return refused_;
}

void HelperClient::setDisks(std::shared_ptr<const Disks> disks) {
  std::lock_guard<std::mutex> lock(disksLock_);
  disks_ = std::move(disks);
}

void HelperClient::Reached(std::optional<HelperProblem> problem) {
  // Repeated ticks with the same failure give one log line and one delegate call. The comparison
  // includes the detail text, so another error from the same socket counts as a change.
  if (problem == problem_) return;
  problem_ = std::move(problem);
  if (problem_)
    AppLog("helper unreachable: %s (%s)", problem_->service.c_str(), problem_->detail.c_str());
  if (HelperClientDelegate* d = delegate()) d->helperProblem(problem_);
}

void HelperClient::lookAgain() {
  // Without a started heartbeat there is no timer to move.
  if (heartbeatStarted_) main_.FireNow();
}

void HelperClient::Reset() {
  helper_port_.clear();
  // A null list makes the next successful tick fetch again, and makes state() answer 1 until then.
  if (disks()) setDisks(nullptr);
  const int32_t rc = vxipc::LookUp(servicePath_);
  if (rc == IPC_SUCCESS) {
    helper_port_ = servicePath_;
    if (!firstLookUp_) {
      // The first look-up after launch: the next tick follows at once.
      firstLookUp_ = true;
      // With a daemon that is up, tick one finds the service, tick two follows at once and
      // registers the socket, and tick three, a second later, can fetch the list.
      main_.FireNow();
    }
  } else if (rc == IPC_UNKNOWN_SERVICE) {
    AppLog("unknown service :)");
    if (HelperClientDelegate* d = delegate()) d->stateChanged(1);
    Reached(UnreachableHelper(servicePath_, rc));
  } else {
    Reached(UnreachableHelper(servicePath_, rc));
  }
}

void HelperClient::heartBeat() {
  if (helper_port_.empty()) {
    AppLog("herlper port is invalid");
    return Reset();
  }
  int32_t alive = 0;
  if (const int32_t rc = vxproto::vq_helper_is_alive(helper_port_, &alive); rc != 0) {
    AppLog("bad connection to helper");
    Reached(UnreachableHelper(servicePath_, rc));
    return Reset();
  }
  if (alive != 0) {
    Reached(std::nullopt);
    // With a list in hand the tick ends here; later changes arrive through disksChanged.
    if (disks()) return;
    // Stored before state() is asked, which answers 1 as long as there is no list.
    setDisks(std::make_shared<const Disks>(getHelperDisks()));
    const int s = state();
    if (HelperClientDelegate* d = delegate()) d->stateChanged(s);
    return;
  }
  AppLog("bad delegate");
  const int32_t rc = vxproto::vq_helper_set_delegate(helper_port_, delegateEnd_.get());
  AppLog("setdel = 0x%08x", static_cast<uint32_t>(rc));
  // The daemon takes callbacks only from its administrators.
  if (rc == IPC_NO_ACCESS) {
    HelperProblem refused = UnreachableHelper(servicePath_, rc);
    // The socket may well pass the access test, which would yield NotAnswering, so the kind is set
    // by hand.
    refused.kind = HelperProblem::Kind::NotAllowed;
    Reached(refused);
  }
  Reset();
}

HelperClient::Disks HelperClient::getHelperDisks() {
  std::vector<uint8_t> region;
  uint32_t count = 0;
  const int32_t rc = vxproto::vq_helper_get_disks(helper_port_, &region, &count);
  if (rc != 0) {
    AppLog("failed to copy disks from helper: %s", IpcErrorString(rc));
    // A count of zero makes both parsers below return empty lists.
    count = 0;
  }
  AppLog("disks_buf_size: %u", count);
  {
    std::lock_guard<std::mutex> lock(disksLock_);
    refused_ = std::make_shared<const Disks>(RefusedDiskDictionaries(region.data(), count));
  }
  return DiskDictionaries(region.data(), count);
}

int HelperClient::state() {
  if (!disks()) return 1;
  int32_t s = 1;
  if (vxproto::vq_helper_get_state(helper_port_, &s) != 0) {
    AppLog("failed to get helper state");
    return 1;
  }
  return s;
}

int HelperClient::progressState() {
  int32_t stage = -1;
  // A failed request reads as no stage the progress page knows.
  if (vxproto::vq_helper_get_progress_state(helper_port_, &stage) != 0) return -1;
  return stage;
}

std::string HelperClient::critAnsVolume() {
  char text[vxproto::kCritansTextSize] = {};
  if (vxproto::vq_helper_get_critans_volume(helper_port_, text) != 0) return {};
  // Bounded by the buffer's size, so the text needs no terminator.
  return RecordText(reinterpret_cast<const uint8_t*>(text), sizeof text);
}

void HelperClient::answerCritAns(int answer) {
  vxproto::vq_helper_answer_critans(helper_port_, answer);
}

void HelperClient::startRedistributeWithDisk(int disk, uint64_t newLeftSize) {
  vxproto::vq_helper_redistribute(helper_port_, disk, newLeftSize);
}

void HelperClient::fixLayoutOnDisk(int disk) { vxproto::vq_helper_fixlayout(helper_port_, disk); }

int32_t HelperClient::saveLogs() {
  const int32_t rc = vxproto::vq_helper_save_logs(helper_port_);
  AppLog("slogs: 0x%08x : %s", static_cast<uint32_t>(rc), IpcErrorString(rc));
  return rc;
}

void HelperClient::disksChanged(const Disks& disks, const Disks& refused) {
  AppLog("new DISKS: %zu", disks.size());
  {
    // The lock ends with this block because setDisks takes it again, and std::mutex is not
    // recursive.
    std::lock_guard<std::mutex> lock(disksLock_);
    refused_ = std::make_shared<const Disks>(refused);
  }
  setDisks(std::make_shared<const Disks>(disks));
  // Told last, so a delegate that reads disks() or refusedDisks() now sees the new lists.
  if (HelperClientDelegate* d = delegate()) d->stateChanged(0);
}

}  // namespace vxapp
