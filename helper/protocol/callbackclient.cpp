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

int32_t DelegatePort::Call(const std::vector<uint8_t>& request, int timeoutMs) {
  std::lock_guard<std::mutex> lock(call_);
  vxipc::DrainFrames(fd_.get());
  int32_t rc = vxipc::SendFrame(fd_.get(), request.data(), request.size(), -1, timeoutMs);
  if (rc != 0) return rc;
  vxipc::Frame reply;
  if ((rc = vxipc::ReceiveFrame(fd_.get(), kCodeReplySize, timeoutMs, &reply)) != 0) return rc;
  return DecodeCodeReply(le::get<int32_t>(request.data() + 4), reply);
}

namespace {

int32_t Send(DelegatePort* port, const std::vector<uint8_t>& request,
             int timeoutMs = vxipc::kWaitForever) {
  if (!port) return IPC_SEND_INVALID_DEST;
  return port->Call(request, timeoutMs);
}

}  // namespace

int32_t vq_helper_client_check(DelegatePort* port) {
  return Send(port, EncodeCallback(kClientCheck), kCheckTimeoutMs);
}
int32_t vq_helper_client_disks_changed(DelegatePort* port, const uint8_t* records,
                                       uint32_t byteCount) {
  return Send(port, EncodeDisksChanged(records, byteCount));
}
int32_t vq_helper_client_progress_set_state(DelegatePort* port, int32_t stage, int32_t level) {
  return Send(port, EncodeProgressSetState(stage, level));
}
int32_t vq_helper_client_set_result(DelegatePort* port, int32_t result, const std::string& text,
                                    int32_t stage) {
  return Send(port, EncodeSetResult(result, text, stage));
}
int32_t vq_helper_client_update_started(DelegatePort* port) {
  return Send(port, EncodeCallback(kClientUpdateStarted));
}
int32_t vq_helper_client_saved_logs(DelegatePort* port, const std::string& path) {
  return Send(port, EncodeSavedLogs(path));
}
int32_t vq_helper_client_critans(DelegatePort* port) {
  return Send(port, EncodeCallback(kClientCritans));
}

}  // namespace vxproto
