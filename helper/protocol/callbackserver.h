// SPDX-License-Identifier: GPL-2.0-or-later
// The application's half of the daemon's callbacks: the demultiplexer that
// checks a callback frame, calls the handler of its routine and builds the
// 12-byte reply.
#pragma once
#include <cstdint>
#include <vector>

#include "compat/ipc/channel.h"

namespace vxproto {

class CallbackHandlers {
 public:
  virtual ~CallbackHandlers() = default;
  virtual int32_t vq_helper_client_check() = 0;
  // The records, byteCount bytes; valid only during the call.
  virtual int32_t vq_helper_client_disks_changed(const uint8_t* records, uint32_t byteCount) = 0;
  virtual int32_t vq_helper_client_progress_set_state(int32_t stage, int32_t level) = 0;
  // text is NUL-terminated within the frame.
  virtual int32_t vq_helper_client_set_result(int32_t result, const char* text, int32_t stage) = 0;
  virtual int32_t vq_helper_client_update_started() = 0;
  virtual int32_t vq_helper_client_saved_logs(const char* path) = 0;
  virtual int32_t vq_helper_client_critans() = 0;
};

// Serves one callback: reply is always filled. False when the id is not
// one of the interface's (IPC_BAD_ID) or the frame is shorter than a
// header. A callback never carries descriptors; any that came are closed.
bool vq_helper_client_server(const vxipc::Frame& request, CallbackHandlers& handlers,
                             std::vector<uint8_t>* reply);

}  // namespace vxproto
