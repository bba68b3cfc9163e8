// SPDX-License-Identifier: GPL-2.0-or-later
#include "helper/protocol/messages.h"

namespace vxproto {

// The ids listed here are the whole rule: any other id, including one added later or a callback's,
// gets false. A new request that alters a disk has to be added to this list, or callers will treat
// it as a plain query.
bool ChangesDisks(int32_t id) {
  switch (id) {
    case kSetDelegate:
    case kRedistribute:
    case kFixLayout:
    case kSaveLogs:
    case kAnswerCritans:
      return true;
    default:
      return false;
  }
}

// Covers both interfaces in one switch, which works because their id ranges do not overlap. The
// results are string literals, so nobody frees them.
const char* RoutineName(int32_t id) {
  switch (id) {
    case kIsAlive:
      return "is_alive";
    case kSetDelegate:
      return "set_delegate";
    case kGetDisks:
      return "get_disks";
    case kGetState:
      return "get_state";
    case kRedistribute:
      return "redistribute";
    case kFixLayout:
      return "fixlayout";
    case kGetProgressState:
      return "get_progress_state";
    case kSaveLogs:
      return "save_logs";
    case kAnswerCritans:
      return "answer_critans";
    case kGetCritansVolume:
      return "get_critans_volume";
    case kClientCheck:
      return "client_check";
    case kClientDisksChanged:
      return "client_disks_changed";
    case kClientProgressSetState:
      return "client_progress_set_state";
    case kClientSetResult:
      return "client_set_result";
    case kClientUpdateStarted:
      return "client_update_started";
    case kClientSavedLogs:
      return "client_saved_logs";
    case kClientCritans:
      return "client_critans";
    default:
      return "unknown";
  }
}

// The frame needs room for 8 bytes, and size counts the whole frame, header included.
void PutHeader(uint8_t* frame, uint32_t size, int32_t id) {
  le::put<uint32_t>(frame, size);
  le::put<int32_t>(frame + 4, id);
}

// For request 8756 this writes size 12, id 8856 and then the code at offset 8, so the frame must
// hold 12 bytes.
void PutCodeReply(uint8_t* frame, int32_t requestId, int32_t code) {
  PutHeader(frame, kCodeReplySize, ReplyId(requestId));
  le::put<int32_t>(frame + kHeader, code);
}

}  // namespace vxproto
