// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/protocol/callbackclient.h"

#include <cstring>

#include "helper/protocol/helperclient.h"
#include "helper/protocol/messages.h"

namespace vxproto {

namespace {

std::vector<uint8_t> Request(int32_t id, uint32_t size) {
  std::vector<uint8_t> f(size, 0);
  PutHeader(f.data(), size, id);
  return f;
}

// The text as the field takes it: at most most-1 bytes, and its NUL.
uint32_t CopyText(uint8_t* field, const std::string& text, uint32_t most) {
  const size_t n = std::min<size_t>(strnlen(text.c_str(), text.size()), most - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
  return static_cast<uint32_t>(n + 1);
}

}  // namespace

std::vector<uint8_t> EncodeCallback(int32_t id) { return Request(id, kHeader); }

std::vector<uint8_t> EncodeDisksChanged(const uint8_t* records, uint32_t byteCount) {
  std::vector<uint8_t> f = Request(kClientDisksChanged, kRegionHeader + byteCount);
  le::put<uint32_t>(f.data() + kHeader, 1);
  le::put<uint32_t>(f.data() + kHeader + 4, byteCount);
  le::put<uint32_t>(f.data() + kHeader + 8, byteCount);
  if (byteCount) std::memcpy(f.data() + kRegionHeader, records, byteCount);
  return f;
}

std::vector<uint8_t> EncodeProgressSetState(int32_t stage, int32_t level) {
  std::vector<uint8_t> f = Request(kClientProgressSetState, kProgressRequestSize);
  le::put<int32_t>(f.data() + kHeader, stage);
  le::put<int32_t>(f.data() + kHeader + 4, level);
  return f;
}

std::vector<uint8_t> EncodeSetResult(int32_t result, const std::string& text, int32_t stage) {
  uint8_t field[kResultTextMax];
  const uint32_t n = CopyText(field, text, kResultTextMax);
  std::vector<uint8_t> f = Request(kClientSetResult, kResultFixed + Pad4(n));
  le::put<int32_t>(f.data() + kHeader, result);
  le::put<uint32_t>(f.data() + kHeader + 8, n);
  std::memcpy(f.data() + kHeader + 12, field, n);
  le::put<int32_t>(f.data() + kHeader + 12 + Pad4(n), stage);
  return f;
}

std::vector<uint8_t> EncodeSavedLogs(const std::string& path) {
  uint8_t field[kLogsPathMax];
  const uint32_t n = CopyText(field, path, kLogsPathMax);
  std::vector<uint8_t> f = Request(kClientSavedLogs, kLogsFixed + Pad4(n));
  le::put<uint32_t>(f.data() + kHeader + 4, n);
  std::memcpy(f.data() + kHeader + 8, field, n);
  return f;
}

DelegatePort::DelegatePort(vxipc::UniqueFd fd, std::function<void()> onDropped, int timeoutMs)
    : fd_(std::move(fd)),
      onDropped_(std::move(onDropped)),
      timeoutMs_(timeoutMs),
      outbox_("org.vantryx.vantryx.callbacks") {}

DelegatePort::~DelegatePort() {
  closing_ = true;
  // The outbox's thread finishes the callback under way and answers the
  // rest; it is joined here, before the socket closes.
}

void DelegatePort::Post(std::vector<uint8_t> request, Answer answer) {
  outbox_.Async(
      [this, request = std::move(request), answer = std::move(answer)] { Send(request, answer); });
}

void DelegatePort::Send(const std::vector<uint8_t>& request, const Answer& answer) {
  int32_t rc = IPC_SEND_INVALID_DEST;
  if (!dropped_ && !closing_) {
    vxipc::DrainFrames(fd_.get());
    rc = vxipc::SendFrame(fd_.get(), request.data(), request.size(), -1, timeoutMs_);
    vxipc::Frame reply;
    if (rc == 0) rc = vxipc::ReceiveFrame(fd_.get(), kCodeReplySize, timeoutMs_, &reply);
    if (rc == 0) {
      rc = DecodeCodeReply(le::get<int32_t>(request.data() + 4), reply);
    } else if (!dropped_.exchange(true) && onDropped_) {
      // The transport failed: the application did not take the callback
      // or did not answer it in time.
      onDropped_();
    }
  }
  if (answer) answer(rc);
}

namespace {

void Post(DelegatePort* port, std::vector<uint8_t> request, DelegatePort::Answer answer) {
  if (port)
    port->Post(std::move(request), std::move(answer));
  else if (answer)
    answer(IPC_SEND_INVALID_DEST);
}

}  // namespace

void vq_helper_client_check(DelegatePort* port, DelegatePort::Answer answer) {
  Post(port, EncodeCallback(kClientCheck), std::move(answer));
}
void vq_helper_client_disks_changed(DelegatePort* port, const uint8_t* records, uint32_t byteCount,
                                    DelegatePort::Answer answer) {
  Post(port, EncodeDisksChanged(records, byteCount), std::move(answer));
}
void vq_helper_client_progress_set_state(DelegatePort* port, int32_t stage, int32_t level,
                                         DelegatePort::Answer answer) {
  Post(port, EncodeProgressSetState(stage, level), std::move(answer));
}
void vq_helper_client_set_result(DelegatePort* port, int32_t result, const std::string& text,
                                 int32_t stage, DelegatePort::Answer answer) {
  Post(port, EncodeSetResult(result, text, stage), std::move(answer));
}
void vq_helper_client_update_started(DelegatePort* port, DelegatePort::Answer answer) {
  Post(port, EncodeCallback(kClientUpdateStarted), std::move(answer));
}
void vq_helper_client_saved_logs(DelegatePort* port, const std::string& path,
                                 DelegatePort::Answer answer) {
  Post(port, EncodeSavedLogs(path), std::move(answer));
}
void vq_helper_client_critans(DelegatePort* port, DelegatePort::Answer answer) {
  Post(port, EncodeCallback(kClientCritans), std::move(answer));
}

}  // namespace vxproto
