// SPDX-License-Identifier: GPL-2.0-or-later
// Every size, count and text length is checked against the frame before
// it is used: a text must end with its NUL inside the length it declares,
// and nothing is read past the frame.
#include "helper/protocol/callbackserver.h"

#include <cstring>

#include "helper/protocol/messages.h"

namespace vxproto {

namespace {

using vxipc::Frame;

// A callback must arrive without descriptors, so a complex frame fails here as well as a truncated
// one. The length test stands before le::u32, which reads the first four bytes.
bool Whole(const Frame& f) {
  return !f.truncated && !f.complex() && f.bytes.size() >= kHeader &&
         le::u32(f.bytes.data()) == f.bytes.size();
}

// Each path of vq_helper_client_server ends in this form, so a refused frame and a served one both
// get a reply of kCodeReplySize bytes.
void CodeReply(std::vector<uint8_t>* reply, int32_t id, int32_t code) {
  reply->assign(kCodeReplySize, 0);
  PutCodeReply(reply->data(), id, code);
}

// A text field: length n with its NUL (1 to most), padded to 4 bytes, at
// `at`, and the frame exactly `fixed` + pad(n) bytes.
const char* TextField(const Frame& f, uint32_t lengthAt, uint32_t at, uint32_t fixed,
                      uint32_t most) {
  const size_t size = f.bytes.size();
  // Must come before size - fixed below: that subtraction is unsigned and would wrap to a huge
  // number for a frame shorter than fixed.
  if (size < fixed || size > fixed + most) return nullptr;
  const uint32_t n = le::u32(f.bytes.data() + lengthAt);
  // n counts the NUL, so an empty text has n = 1 and still takes 4 bytes. With n = 5 the frame
  // must be exactly fixed + 8 bytes long.
  if (n < 1 || n > most || size - fixed < n || size != fixed + Pad4(n)) return nullptr;
  const char* text = reinterpret_cast<const char*>(f.bytes.data() + at);
  // The NUL may stand before the last of the n bytes; the handler then sees the shorter text.
  return std::memchr(text, '\0', n) ? text : nullptr;
}

int32_t DisksChanged(const Frame& f, CallbackHandlers& h) {
  const size_t size = f.bytes.size();
  if (size < kRegionHeader) return IPC_BAD_ARGUMENTS;
  const uint8_t* b = f.bytes.data();
  const uint32_t descriptors = le::u32(b + kHeader), region = le::u32(b + kHeader + 4),
                 count = le::u32(b + kHeader + 8);
  // The region must fill the rest of the frame exactly. The size test above keeps this subtraction
  // from wrapping.
  if (descriptors != 1 || region != size - kRegionHeader) return IPC_BAD_ARGUMENTS;
  // A count that disagrees with a well-formed region gets a code of its own. An empty region
  // passes, and the handler then gets a count of 0.
  if (count != region) return IPC_TYPE_ERROR;
  return h.vq_helper_client_disks_changed(b + kRegionHeader, count);
}

int32_t SetResult(const Frame& f, CallbackHandlers& h) {
  const char* text = TextField(f, kHeader + 8, kHeader + 12, kResultFixed, kResultTextMax);
  if (!text) return IPC_BAD_ARGUMENTS;
  const uint32_t n = le::u32(f.bytes.data() + kHeader + 8);
  // The stage follows the padded text, so its offset moves with n: for n = 5 it lies 8 bytes after
  // the start of the text. TextField has already bounded n, so this read stays in the frame.
  const int32_t stage = le::get<int32_t>(f.bytes.data() + kHeader + 12 + Pad4(n));
  return h.vq_helper_client_set_result(le::get<int32_t>(f.bytes.data() + kHeader), text, stage);
}

int32_t SavedLogs(const Frame& f, CallbackHandlers& h) {
  const char* path = TextField(f, kHeader + 4, kHeader + 8, kLogsFixed, kLogsPathMax);
  if (!path) return IPC_BAD_ARGUMENTS;
  return h.vq_helper_client_saved_logs(path);
}

}  // namespace

bool vq_helper_client_server(const Frame& f, CallbackHandlers& h, std::vector<uint8_t>* reply) {
  if (f.bytes.size() < kHeader) {
    CodeReply(reply, 0, IPC_BAD_ARGUMENTS);
    return false;
  }
  const int32_t id = le::get<int32_t>(f.bytes.data() + 4);
  // The id is judged before the frame's form, so an unknown id gets IPC_BAD_ID even when the frame
  // is also malformed.
  if (id < kClientBase || id >= kClientEnd) {
    CodeReply(reply, id, IPC_BAD_ID);
    return false;
  }
  const bool whole = Whole(f);
  const size_t size = f.bytes.size();
  // Stands unless a handler or a frame check below replaces it, so each case only has to deal with
  // the frame it accepts.
  int32_t code = IPC_BAD_ARGUMENTS;
  switch (id) {
    case kClientCheck:
      if (whole && size == kHeader) code = h.vq_helper_client_check();
      break;
    case kClientUpdateStarted:
      if (whole && size == kHeader) code = h.vq_helper_client_update_started();
      break;
    case kClientCritans:
      if (whole && size == kHeader) code = h.vq_helper_client_critans();
      break;
    case kClientProgressSetState:
      if (whole && size == kProgressRequestSize)
        code =
            h.vq_helper_client_progress_set_state(le::get<int32_t>(f.bytes.data() + kHeader),
                                                  le::get<int32_t>(f.bytes.data() + kHeader + 4));
      break;
    case kClientDisksChanged:
      if (whole) code = DisksChanged(f, h);
      break;
    case kClientSetResult:
      if (whole) code = SetResult(f, h);
      break;
    case kClientSavedLogs:
      if (whole) code = SavedLogs(f, h);
      break;
  }
  CodeReply(reply, id, code);
  // True says that the id was in range, not that the call succeeded; the reply's code tells that.
  return true;
}

}  // namespace vxproto
