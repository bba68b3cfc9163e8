// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/protocol/helperclient.h"

#include <cstring>

#include "compat/ipc/service.h"
#include "helper/protocol/messages.h"

namespace vxproto {

namespace {

using vxipc::Frame;

// The checks every reply passes first; 0 when the routine's own come next.
int32_t CheckEnvelope(int32_t requestId, const Frame& r) {
  // The length test must precede le::u32, which reads the size field. Passing here promises a
  // header and nothing more, so each decoder still tests the size for its own fields.
  if (r.truncated || r.bytes.size() < kHeader || le::u32(r.bytes.data()) != r.bytes.size())
    return IPC_TYPE_ERROR;
  const int32_t id = le::get<int32_t>(r.bytes.data() + 4);
  // Tested before the reply id, since the notice carries its own id and would otherwise come out
  // as IPC_REPLY_MISMATCH.
  if (id == kServerDiedId) return IPC_SERVER_DIED;
  if (id != ReplyId(requestId)) return IPC_REPLY_MISMATCH;
  return 0;
}

// Needs a frame of at least kCodeReplySize bytes. CheckEnvelope guarantees just the header, so
// callers compare the size first.
int32_t CodeOf(const Frame& r) { return le::get<int32_t>(r.bytes.data() + kHeader); }

// The 12-byte form to a routine with out values: only an error code.
int32_t ShortForm(const Frame& r) {
  // A code of 0 would claim success without the out values, so it becomes IPC_TYPE_ERROR. The
  // result is therefore never 0, and callers can rely on their out values being set whenever they
  // see 0.
  if (r.bytes.size() == kCodeReplySize && CodeOf(r) != 0) return CodeOf(r);
  return IPC_TYPE_ERROR;
}

// Builds a zeroed frame of the final size with its header filled in; the encoders then write their
// fields behind it. size must be at least kHeader.
std::vector<uint8_t> HelperRequest(int32_t id, uint32_t size) {
  std::vector<uint8_t> f(size, 0);
  PutHeader(f.data(), size, id);
  return f;
}

}  // namespace

std::vector<uint8_t> EncodeHelperRequest(int32_t id) { return HelperRequest(id, kHeader); }

std::vector<uint8_t> EncodeSetDelegate() {
  std::vector<uint8_t> f = HelperRequest(kSetDelegate, kDelegateRequestSize);
  // The number of descriptors sent along, which the server requires to be 1. The socket itself is
  // not in these bytes: CallService passes it beside the frame.
  le::put<uint32_t>(f.data() + kHeader, 1);
  return f;
}

std::vector<uint8_t> EncodeRedistribute(int32_t disk, uint64_t newMacSize) {
  std::vector<uint8_t> f = HelperRequest(kRedistribute, kRedistributeRequestSize);
  le::put<int32_t>(f.data() + kHeader, disk);
  // Follows the 4-byte disk number directly, without padding to 8. The server reads it at the same
  // offset, so both sides must change together.
  le::put<uint64_t>(f.data() + kHeader + 4, newMacSize);
  return f;
}

std::vector<uint8_t> EncodeIntRequest(int32_t id, int32_t value) {
  std::vector<uint8_t> f = HelperRequest(id, kIntRequestSize);
  le::put<int32_t>(f.data() + kHeader, value);
  return f;
}

// The result may be a transport error, a failed check or the daemon's own code; 0 means that the
// request was served and its handler returned 0.
int32_t DecodeCodeReply(int32_t requestId, const Frame& r) {
  if (const int32_t rc = CheckEnvelope(requestId, r)) return rc;
  if (r.complex() || r.bytes.size() != kCodeReplySize) return IPC_TYPE_ERROR;
  return CodeOf(r);
}

int32_t DecodeValueReply(int32_t requestId, const Frame& r, int32_t* value) {
  if (const int32_t rc = CheckEnvelope(requestId, r)) return rc;
  if (r.complex()) return IPC_TYPE_ERROR;
  if (r.bytes.size() != kValueReplySize) return ShortForm(r);
  // Written on success alone, so the caller's variable keeps its old value after an error.
  if (CodeOf(r) == 0) *value = le::get<int32_t>(r.bytes.data() + kHeader + 4);
  return CodeOf(r);
}

int32_t DecodeCritansReply(const Frame& r, char* text) {
  if (const int32_t rc = CheckEnvelope(kGetCritansVolume, r)) return rc;
  if (r.complex()) return IPC_TYPE_ERROR;
  if (r.bytes.size() != kCritansReplySize) return ShortForm(r);
  if (CodeOf(r) == 0) {
    // A text without its NUL reaches the caller cut to 127 characters.
    const char* in = reinterpret_cast<const char*>(r.bytes.data() + kHeader + 4);
    const size_t n = strnlen(in, kCritansTextSize - 1);
    // Copies just the characters found. The bytes of the caller's buffer after the NUL keep
    // whatever they held.
    std::memcpy(text, in, n);
    text[n] = '\0';
  }
  return CodeOf(r);
}

int32_t DecodeDisksReply(const Frame& r, std::vector<uint8_t>* region, uint32_t* byteCount) {
  if (const int32_t rc = CheckEnvelope(kGetDisks, r)) return rc;
  if (r.complex()) return IPC_TYPE_ERROR;
  // This test must come before the next one: a code reply is shorter than kRegionHeader and would
  // be refused there, losing the daemon's error code.
  if (r.bytes.size() == kCodeReplySize) return ShortForm(r);
  if (r.bytes.size() < kRegionHeader) return IPC_TYPE_ERROR;
  const uint8_t* b = r.bytes.data();
  const uint32_t descriptors = le::u32(b + kHeader), size = le::u32(b + kHeader + 4),
                 count = le::u32(b + kHeader + 8);
  // The region must fill the frame and the count must repeat its size. For 776 bytes of records,
  // size and count are both 776 and the frame is kRegionHeader + 776 bytes long.
  if (descriptors != 1 || size != r.bytes.size() - kRegionHeader || count != size)
    return IPC_TYPE_ERROR;
  // Copies the bytes out, so the region stays valid after the reply frame is gone.
  region->assign(b + kRegionHeader, b + kRegionHeader + size);
  *byteCount = count;
  return 0;
}

// Returns the first step's error, or 0 with the reply received but not yet checked; the Decode
// functions do that. The connection is owned by c and closes on each way out.
int32_t CallService(const std::string& port, const std::vector<uint8_t>& request, int passFd,
                    int sendTimeoutMs, int receiveTimeoutMs, uint32_t maxReply, Frame* reply) {
  vxipc::UniqueFd c;
  int32_t rc = vxipc::Connect(port, &c);
  if (rc != 0) return rc;
  if ((rc = vxipc::SendFrame(c.get(), request.data(), request.size(), passFd, sendTimeoutMs)) != 0)
    return rc;
  return vxipc::ReceiveFrame(c.get(), maxReply, receiveTimeoutMs, reply);
}

namespace {

// Takes the id from the request's own header, so the reply is always matched against what was
// really sent. The request must hold at least a header.
int32_t CallCode(const std::string& port, const std::vector<uint8_t>& request, int passFd = -1) {
  Frame reply;
  const int32_t id = le::get<int32_t>(request.data() + 4);
  if (const int32_t rc = CallService(port, request, passFd, vxipc::kWaitForever,
                                     vxipc::kWaitForever, kCodeReplySize, &reply))
    return rc;
  return DecodeCodeReply(id, reply);
}

// The time-out applies to sending and to receiving separately: with 5000 ms a call may spend up to
// about 10 s in the two together.
int32_t CallValue(const std::string& port, int32_t id, int32_t* value,
                  int timeoutMs = vxipc::kWaitForever) {
  Frame reply;
  if (const int32_t rc = CallService(port, EncodeHelperRequest(id), -1, timeoutMs, timeoutMs,
                                     kValueReplySize, &reply))
    return rc;
  return DecodeValueReply(id, reply, value);
}

}  // namespace

int32_t vq_helper_is_alive(const std::string& port, int32_t* alive) {
  return CallValue(port, kIsAlive, alive, kIsAliveTimeoutMs);
}

// The descriptor has to be valid: a negative one means none to CallService, and the server then
// refuses the request with IPC_TYPE_ERROR.
int32_t vq_helper_set_delegate(const std::string& port, int delegateFd) {
  return CallCode(port, EncodeSetDelegate(), delegateFd);
}

// region and byteCount are set together, and only when the result is 0.
int32_t vq_helper_get_disks(const std::string& port, std::vector<uint8_t>* region,
                            uint32_t* byteCount) {
  Frame reply;
  if (const int32_t rc = CallService(port, EncodeHelperRequest(kGetDisks), -1, vxipc::kWaitForever,
                                     vxipc::kWaitForever, kHelperReplyMax, &reply))
    return rc;
  return DecodeDisksReply(reply, region, byteCount);
}

int32_t vq_helper_get_state(const std::string& port, int32_t* state) {
  return CallValue(port, kGetState, state);
}

int32_t vq_helper_redistribute(const std::string& port, int32_t disk, uint64_t newMacSize) {
  return CallCode(port, EncodeRedistribute(disk, newMacSize));
}

int32_t vq_helper_fixlayout(const std::string& port, int32_t disk) {
  return CallCode(port, EncodeIntRequest(kFixLayout, disk));
}

int32_t vq_helper_get_progress_state(const std::string& port, int32_t* stage) {
  return CallValue(port, kGetProgressState, stage);
}

// The server builds its reply after the handler returns, so this call blocks for as long as the
// handler runs.
int32_t vq_helper_save_logs(const std::string& port) {
  return CallCode(port, EncodeHelperRequest(kSaveLogs));
}

int32_t vq_helper_answer_critans(const std::string& port, int32_t answer) {
  return CallCode(port, EncodeIntRequest(kAnswerCritans, answer));
}

// text is written only when the result is 0; after an error it must not be read unless the caller
// had filled it.
int32_t vq_helper_get_critans_volume(const std::string& port, char* text) {
  Frame reply;
  if (const int32_t rc =
          CallService(port, EncodeHelperRequest(kGetCritansVolume), -1, vxipc::kWaitForever,
                      vxipc::kWaitForever, kCritansReplySize, &reply))
    return rc;
  return DecodeCritansReply(reply, text);
}

}  // namespace vxproto
