// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's half of its callbacks: it sends them on the socket the
// application handed over with set_delegate, one call at a time (the
// liveness check, the request server and the engine's reports may all
// send), and waits for each 12-byte reply. Only vq_helper_client_check has
// time-outs (5 s to send, 5 s for the reply). A reply that comes too late
// for its call is thrown away before the next call, never taken as its
// answer.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "compat/ipc/channel.h"

namespace vxproto {

constexpr int kCheckTimeoutMs = 5000;

class DelegatePort {
 public:
  explicit DelegatePort(vxipc::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // Sends one callback and returns its reply's code or the transport's.
  int32_t Call(const std::vector<uint8_t>& request, int timeoutMs);

 private:
  std::mutex call_;
  vxipc::UniqueFd fd_;
};

// Each returns the reply's code; a null port (none handed over yet) gives
// IPC_SEND_INVALID_DEST.
int32_t vq_helper_client_check(DelegatePort* port);
int32_t vq_helper_client_disks_changed(DelegatePort* port, const uint8_t* records,
                                       uint32_t byteCount);
int32_t vq_helper_client_progress_set_state(DelegatePort* port, int32_t stage, int32_t level);
int32_t vq_helper_client_set_result(DelegatePort* port, int32_t result, const std::string& text,
                                    int32_t stage);
int32_t vq_helper_client_update_started(DelegatePort* port);
int32_t vq_helper_client_saved_logs(DelegatePort* port, const std::string& path);
int32_t vq_helper_client_critans(DelegatePort* port);

// The request frames, for the calls above and their tests. A text longer
// than its field is cut to 511 (result) or 1023 (path) bytes and a NUL.
std::vector<uint8_t> EncodeCallback(int32_t id);  // check, update started, critans
std::vector<uint8_t> EncodeDisksChanged(const uint8_t* records, uint32_t byteCount);
std::vector<uint8_t> EncodeProgressSetState(int32_t stage, int32_t level);
std::vector<uint8_t> EncodeSetResult(int32_t result, const std::string& text, int32_t stage);
std::vector<uint8_t> EncodeSavedLogs(const std::string& path);

}  // namespace vxproto
