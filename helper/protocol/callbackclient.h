// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's half of its callbacks: it sends them on the socket the
// application handed over with set_delegate, and waits for each 12-byte
// reply. Callbacks go out one at a time, in the order they were posted,
// from a thread of the port's own: whoever posts one (the state queue, the
// engine's reports, the log bundle, a request) goes on at once and hears
// the answer later, so an application that stops answering holds up
// nobody but itself. Every callback has time-outs (5 s to send, 5 s for
// the reply); an application that lets one pass is dropped: the port
// answers every later callback at once with IPC_SEND_INVALID_DEST, and
// says so once. A reply that comes too late for its call is thrown away
// before the next call, never taken as its answer.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/dispatch/serialqueue.h"
#include "compat/ipc/channel.h"

namespace vxproto {

constexpr int kCallbackTimeoutMs = 5000;

class DelegatePort {
 public:
  // What one callback came to: its reply's code or the transport's.
  using Answer = std::function<void(int32_t code)>;

  // onDropped runs once, on the port's thread, when the application has
  // let a callback time out or has gone.
  explicit DelegatePort(vxipc::UniqueFd fd, std::function<void()> onDropped = {},
                        int timeoutMs = kCallbackTimeoutMs);
  // Waits for the callback under way (at most its time-outs); those still
  // queued answer IPC_SEND_INVALID_DEST without being sent.
  ~DelegatePort();
  DelegatePort(const DelegatePort&) = delete;
  DelegatePort& operator=(const DelegatePort&) = delete;

  int fd() const { return fd_.get(); }
  bool dropped() const { return dropped_; }
  // Queues one callback; answer, when set, hears how it went, on the
  // port's thread.
  void Post(std::vector<uint8_t> request, Answer answer);

 private:
  void Send(const std::vector<uint8_t>& request, const Answer& answer);

  vxipc::UniqueFd fd_;
  const std::function<void()> onDropped_;
  const int timeoutMs_;
  std::atomic<bool> dropped_{false};
  std::atomic<bool> closing_{false};
  // Last: its thread ends before the rest goes.
  vxdispatch::SerialQueue outbox_;
};

// Each posts its callback; answer (may be empty) hears the reply's code.
// A null port (none handed over yet) answers IPC_SEND_INVALID_DEST at
// once, on the caller's thread.
void vq_helper_client_check(DelegatePort* port, DelegatePort::Answer answer = {});
void vq_helper_client_disks_changed(DelegatePort* port, const uint8_t* records, uint32_t byteCount,
                                    DelegatePort::Answer answer = {});
void vq_helper_client_progress_set_state(DelegatePort* port, int32_t stage, int32_t level,
                                         DelegatePort::Answer answer = {});
void vq_helper_client_set_result(DelegatePort* port, int32_t result, const std::string& text,
                                 int32_t stage, DelegatePort::Answer answer = {});
void vq_helper_client_update_started(DelegatePort* port, DelegatePort::Answer answer = {});
void vq_helper_client_saved_logs(DelegatePort* port, const std::string& path,
                                 DelegatePort::Answer answer = {});
void vq_helper_client_critans(DelegatePort* port, DelegatePort::Answer answer = {});

// The request frames, for the calls above and their tests. A text longer
// than its field is cut to 511 (result) or 1023 (path) bytes and a NUL.
std::vector<uint8_t> EncodeCallback(int32_t id);  // check, update started, critans
std::vector<uint8_t> EncodeDisksChanged(const uint8_t* records, uint32_t byteCount);
std::vector<uint8_t> EncodeProgressSetState(int32_t stage, int32_t level);
std::vector<uint8_t> EncodeSetResult(int32_t result, const std::string& text, int32_t stage);
std::vector<uint8_t> EncodeSavedLogs(const std::string& path);

}  // namespace vxproto
