// SPDX-License-Identifier: GPL-2.0-or-later
// Every check reads only what the frame holds: the sizes are tested before
// a field is read, and a request is taken only at exactly its size.
#include "helper/protocol/helperserver.h"

#include <sys/stat.h>

#include <cstring>

#include "helper/protocol/messages.h"

namespace vxproto {

namespace {

using vxipc::Frame;

// The frame is whole and its size field says so.
bool HelperWhole(const Frame& f) {
  // Leaves descriptors out of the test, because a set-delegate request has to bring one. Plain
  // adds that condition for the other routines.
  return !f.truncated && f.bytes.size() >= kHeader && le::u32(f.bytes.data()) == f.bytes.size();
}

// A request without descriptors of exactly `size` bytes.
bool Plain(const Frame& f, uint32_t size) {
  return HelperWhole(f) && !f.complex() && f.bytes.size() == size;
}

// Does no bounds check of its own: the caller must have tested the frame's size first.
int32_t I32At(const Frame& f, uint32_t at) { return le::get<int32_t>(f.bytes.data() + at); }

// The whole reply of routines without out values, and the error reply of those that have them.
void HelperCodeReply(std::vector<uint8_t>* reply, int32_t id, int32_t code) {
  reply->assign(kCodeReplySize, 0);
  PutCodeReply(reply->data(), id, code);
}

void ValueReply(std::vector<uint8_t>* reply, int32_t id, int32_t code, int32_t value) {
  // An error goes out in the short form, without a value. The client accepts that form from these
  // routines only with a code other than 0.
  if (code != 0) return HelperCodeReply(reply, id, code);
  reply->assign(kValueReplySize, 0);
  PutHeader(reply->data(), kValueReplySize, ReplyId(id));
  // The code field before it stays 0 from the assign above, which is the success code.
  le::put<int32_t>(reply->data() + kHeader + 4, value);
}

// Calls the handler first, then builds the reply from its out value.
template <class Handler>
void Value(std::vector<uint8_t>* reply, int32_t id, Handler handler, const int32_t* value) {
  // Has to run before *value is read. The value comes by pointer for this reason: passed as a
  // plain int, it would be copied before the handler had set it.
  const int32_t code = handler();
  ValueReply(reply, id, code, *value);
}

bool IsSocket(int fd) {
  struct stat st {};
  // The file type is tested first, so that the socket question is put only to a descriptor that is
  // a socket.
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && vxipc::IsSeqPacketSocket(fd);
}

// Takes the frame non-const because the descriptor is moved out of it. On a refusal it stays in
// the frame and closes with it.
void SetDelegate(Frame& f, HelperRequests& h, std::vector<uint8_t>* reply) {
  const int32_t id = kSetDelegate;
  // The size is compared before the descriptor count is read, so a short frame never reaches that
  // read.
  if (!HelperWhole(f) || f.bytes.size() != kDelegateRequestSize ||
      le::u32(f.bytes.data() + kHeader) != 1)
    return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS);
  // Exactly one descriptor, and it must be a socket the callbacks can use.
  if (f.fdsTruncated || f.fds.size() != 1 || !IsSocket(f.fds[0].get()))
    return HelperCodeReply(reply, id, IPC_TYPE_ERROR);
  // From here the handler owns the socket, whatever code it returns; the frame's entry has been
  // moved from.
  HelperCodeReply(reply, id, h.vq_helper_set_delegate(std::move(f.fds[0])));
}

void GetDisks(const Frame& f, HelperRequests& h, std::vector<uint8_t>* reply) {
  if (!Plain(f, kHeader)) return HelperCodeReply(reply, kGetDisks, IPC_BAD_ARGUMENTS);
  std::vector<uint8_t> region;
  const int32_t code = h.vq_helper_get_disks(&region);
  if (code != 0) return HelperCodeReply(reply, kGetDisks, code);
  // Integer division rounds the limit down to a multiple of 388. Were it 1000, 1000 / 388 = 2 and
  // the region would be cut to 776 bytes. The cut comes before n is taken, so the lengths sent
  // match the bytes copied.
  if (region.size() > kRegionMax) region.resize(kRegionMax / 388 * 388);
  const uint32_t n = static_cast<uint32_t>(region.size());
  reply->assign(kRegionHeader + n, 0);
  uint8_t* r = reply->data();
  PutHeader(r, kRegionHeader + n, ReplyId(kGetDisks));
  // One descriptor, then the region's size and the byte count, both n: the client refuses the
  // reply if the two differ.
  le::put<uint32_t>(r + kHeader, 1);
  le::put<uint32_t>(r + kHeader + 4, n);
  le::put<uint32_t>(r + kHeader + 8, n);
  // An empty vector may return a null data(), which memcpy must not be given even for 0 bytes. The
  // reply is then just its header fields.
  if (n) std::memcpy(r + kRegionHeader, region.data(), n);
}

void GetCritansVolume(const Frame& f, HelperRequests& h, std::vector<uint8_t>* reply) {
  if (!Plain(f, kHeader)) return HelperCodeReply(reply, kGetCritansVolume, IPC_BAD_ARGUMENTS);
  char text[kCritansTextSize] = {};
  const int32_t code = h.vq_helper_get_critans_volume(text);
  if (code != 0) return HelperCodeReply(reply, kGetCritansVolume, code);
  // Ends the text even when the handler has filled the whole buffer.
  text[kCritansTextSize - 1] = '\0';
  reply->assign(kCritansReplySize, 0);
  PutHeader(reply->data(), kCritansReplySize, ReplyId(kGetCritansVolume));
  // Copies up to the NUL and leaves the rest of the zeroed reply as it is, so bytes a handler left
  // behind the NUL are not sent. A text of 4 characters is followed by zeros to the end of the
  // field.
  std::memcpy(reply->data() + kHeader + 4, text, strnlen(text, kCritansTextSize));
}

}  // namespace

// Each known routine tests its frame before its handler runs and answers a malformed one with
// IPC_BAD_ARGUMENTS. That still returns true, since the result tells whether the id was known, not
// whether the call worked.
bool vq_helper_server(Frame& f, HelperRequests& h, std::vector<uint8_t>* reply) {
  if (f.bytes.size() < kHeader) {
    HelperCodeReply(reply, 0, IPC_BAD_ARGUMENTS);
    return false;
  }
  const int32_t id = I32At(f, 4);
  // Shared by the routines with one out value. It starts at 0, so a handler that succeeds without
  // setting it sends 0.
  int32_t value = 0;
  switch (id) {
    case kIsAlive:
      if (!Plain(f, kHeader)) return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      // Value returns nothing; the comma runs it for its reply and then yields true, as in the
      // other cases.
      return Value(
                 reply, id, [&] { return h.vq_helper_is_alive(&value); }, &value),
             true;
    case kSetDelegate:
      // Checks its own frame, because Plain would refuse the descriptor that this request must
      // carry.
      return SetDelegate(f, h, reply), true;
    case kGetDisks:
      return GetDisks(f, h, reply), true;
    case kGetState:
      if (!Plain(f, kHeader)) return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      return Value(
                 reply, id, [&] { return h.vq_helper_get_state(&value); }, &value),
             true;
    case kRedistribute:
      // The exact size covers both fields, so the reads at kHeader and kHeader + 4 below stay
      // inside the frame.
      if (!Plain(f, kRedistributeRequestSize))
        return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      return HelperCodeReply(reply, id,
                             h.vq_helper_redistribute(I32At(f, kHeader),
                                                      le::u64(f.bytes.data() + kHeader + 4))),
             true;
    case kFixLayout:
      if (!Plain(f, kIntRequestSize)) return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      return HelperCodeReply(reply, id, h.vq_helper_fixlayout(I32At(f, kHeader))), true;
    case kGetProgressState:
      if (!Plain(f, kHeader)) return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      return Value(
                 reply, id, [&] { return h.vq_helper_get_progress_state(&value); }, &value),
             true;
    case kSaveLogs:
      if (!Plain(f, kHeader)) return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      return HelperCodeReply(reply, id, h.vq_helper_save_logs()), true;
    case kAnswerCritans:
      if (!Plain(f, kIntRequestSize)) return HelperCodeReply(reply, id, IPC_BAD_ARGUMENTS), true;
      return HelperCodeReply(reply, id, h.vq_helper_answer_critans(I32At(f, kHeader))), true;
    case kGetCritansVolume:
      return GetCritansVolume(f, h, reply), true;
    // The reply still carries the unknown id plus 100, so the client can match it and gets
    // IPC_BAD_ID rather than IPC_REPLY_MISMATCH.
    default:
      HelperCodeReply(reply, id, IPC_BAD_ID);
      return false;
  }
}

}  // namespace vxproto
