// SPDX-License-Identifier: GPL-2.0-or-later
// Any frame through both demultiplexers and the client's reply checks.
// Besides crashes and reads past the frame, it checks what must hold: every
// frame gets a well-formed reply of the interface (its size field true, the
// id the request's + 100), a handler sees only texts that end inside their
// frame, and a reply the client takes never yields more than it carried.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "helper/protocol/callbackserver.h"
#include "helper/protocol/helperclient.h"
#include "helper/protocol/helperserver.h"
#include "helper/protocol/messages.h"

namespace {

using namespace vxproto;

// Aborts rather than using assert, so the checks also hold in builds with NDEBUG, and the fuzzer
// records the input as a crash.
void Check(bool ok) {
  if (!ok) std::abort();
}

// Handlers that succeed with fixed answers, so the server goes on to build its full-size replies.
// The comma form sets the out value or runs the check, then returns 0.
struct Requests : HelperRequests {
  int32_t vq_helper_is_alive(int32_t* alive) override { return *alive = 1, 0; }
  int32_t vq_helper_set_delegate(vxipc::UniqueFd port) override { return Check(port.valid()), 0; }
  int32_t vq_helper_get_disks(std::vector<uint8_t>* region) override {
    return region->assign(388, 7), 0;
  }
  int32_t vq_helper_get_state(int32_t* state) override { return *state = 4, 0; }
  int32_t vq_helper_redistribute(int32_t, uint64_t) override { return 0; }
  int32_t vq_helper_fixlayout(int32_t) override { return 0; }
  int32_t vq_helper_get_progress_state(int32_t* stage) override { return *stage = 2, 0; }
  int32_t vq_helper_save_logs() override { return 0; }
  int32_t vq_helper_answer_critans(int32_t) override { return 0; }
  // Fills all 128 bytes and leaves no NUL, so the server has to end the text itself.
  int32_t vq_helper_get_critans_volume(char* text) override {
    return std::memset(text, 'v', 128), 0;
  }
};

// Checks what the demultiplexer passes on. frameSize must be set before each call, since the disks
// handler compares its byte count with it.
struct Callbacks : CallbackHandlers {
  size_t frameSize = 0;
  int32_t vq_helper_client_check() override { return 0; }
  int32_t vq_helper_client_disks_changed(const uint8_t*, uint32_t n) override {
    return Check(n + kRegionHeader == frameSize), 0;
  }
  int32_t vq_helper_client_progress_set_state(int32_t, int32_t) override { return 0; }
  // The length limit includes the NUL, so strlen must come out below it. A text without a NUL
  // would make strlen run past the frame.
  int32_t vq_helper_client_set_result(int32_t, const char* text, int32_t) override {
    return Check(std::strlen(text) < kResultTextMax), 0;
  }
  int32_t vq_helper_client_update_started() override { return 0; }
  int32_t vq_helper_client_saved_logs(const char* path) override {
    return Check(std::strlen(path) < kLogsPathMax), 0;
  }
  int32_t vq_helper_client_critans() override { return 0; }
};

// The size is tested first because the two reads after it need at least a header.
void CheckReply(const std::vector<uint8_t>& reply, int32_t requestId) {
  Check(reply.size() >= kCodeReplySize);
  Check(le::u32(reply.data()) == reply.size());
  Check(le::get<int32_t>(reply.data() + 4) == ReplyId(requestId));
}

}  // namespace

// Byte 0 picks the code under test, the low bit of byte 1 adds a descriptor, and the rest is the
// frame. An input starting 4, 3 gives 4 % 3 = 1, the callback side, with a descriptor.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t side = data[0] % 3, withFd = data[1] & 1;
  vxipc::Frame f;
  f.bytes.assign(data + 2, data + size);
  // Both servers answer a frame shorter than a header as if its id were 0, so the expected reply
  // id is worked out from 0 too.
  const int32_t id = f.bytes.size() >= kHeader ? le::get<int32_t>(f.bytes.data() + 4) : 0;
  if (withFd) {
    int pair[2];
    // A sequenced-packet socket is the kind that the set-delegate check asks for, so such a
    // request can get as far as its handler. The frame owns one end; the other is closed at once.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
      f.fds.emplace_back(pair[0]);
      ::close(pair[1]);
    }
  }
  std::vector<uint8_t> reply;
  if (side == 0) {
    Requests r;
    vq_helper_server(f, r, &reply);
    CheckReply(reply, id);
  } else if (side == 1) {
    Callbacks c;
    c.frameSize = f.bytes.size();
    vq_helper_client_server(f, c, &reply);
    CheckReply(reply, id);
    Check(reply.size() == kCodeReplySize);
  } else {
    int32_t value = 0;
    // The codes of these two are ignored: random frames may fail in many ways, and what counts is
    // that decoding stays inside the frame.
    DecodeValueReply(kGetState, f, &value);
    DecodeCodeReply(kFixLayout, f);
    char text[kCritansTextSize];
    // text is uninitialised until the decoder returns 0, so it may be looked at only then.
    if (DecodeCritansReply(f, text) == 0) Check(std::strlen(text) < kCritansTextSize);
    std::vector<uint8_t> region;
    uint32_t count = 0;
    if (DecodeDisksReply(f, &region, &count) == 0)
      Check(region.size() == count && count + kRegionHeader == f.bytes.size());
  }
  return 0;
}
