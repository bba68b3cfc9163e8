// SPDX-License-Identifier: GPL-2.0-or-later
// The daemon's half of the application's requests: the demultiplexer that
// checks a request frame, calls the handler of its routine and builds the
// reply frame.
#pragma once
#include <cstdint>
#include <vector>

#include "compat/ipc/channel.h"

namespace vxproto {

// The daemon's handlers, one per routine; each returns the reply's code.
class HelperRequests {
 public:
  virtual ~HelperRequests() = default;
  virtual int32_t vq_helper_is_alive(int32_t* alive) = 0;
  // The application's callback socket.
  virtual int32_t vq_helper_set_delegate(vxipc::UniqueFd port) = 0;
  // The records as one region; its size is the byte count.
  virtual int32_t vq_helper_get_disks(std::vector<uint8_t>* region) = 0;
  virtual int32_t vq_helper_get_state(int32_t* state) = 0;
  virtual int32_t vq_helper_redistribute(int32_t disk, uint64_t newMacSize) = 0;
  virtual int32_t vq_helper_fixlayout(int32_t disk) = 0;
  virtual int32_t vq_helper_get_progress_state(int32_t* stage) = 0;
  virtual int32_t vq_helper_save_logs() = 0;
  virtual int32_t vq_helper_answer_critans(int32_t answer) = 0;
  // text is 128 bytes, zeroed; the reply keeps at most 127 characters.
  virtual int32_t vq_helper_get_critans_volume(char* text) = 0;
};

// Serves one request: reply is always filled. False when the id is not one
// of the interface's (the reply then carries IPC_BAD_ID) or the frame is
// shorter than a header. Descriptors that the routine does not take are
// closed with the frame.
bool vq_helper_server(vxipc::Frame& request, HelperRequests& handlers, std::vector<uint8_t>* reply);

}  // namespace vxproto
