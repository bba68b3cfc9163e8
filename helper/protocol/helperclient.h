// SPDX-License-Identifier: GPL-2.0-or-later
// The application's half of its requests to the daemon: one function per
// routine, taking the daemon's service (the path of its socket). Each call
// makes its own connection: connect, send, receive the reply, close. Only
// vq_helper_is_alive has time-outs (5 s to send, 5 s for the reply); the
// others wait until the daemon has replied.
//
// The reply checks, in this order: the daemon went away before replying,
// or replied with the died notice: IPC_SERVER_DIED; another id than the
// request's + 100: IPC_REPLY_MISMATCH; then the routine's own form (a
// reply of the full size gives its code and, when that is 0, the out
// values; the 12-byte form gives its code when that is not 0; everything
// else is IPC_TYPE_ERROR).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/ipc/channel.h"

namespace vxproto {

constexpr int kIsAliveTimeoutMs = 5000;

int32_t vq_helper_is_alive(const std::string& port, int32_t* alive);
// Hands the daemon a socket for its callbacks (delegateFd stays open here).
int32_t vq_helper_set_delegate(const std::string& port, int delegateFd);
// The disk records: region holds them, byteCount is their size.
int32_t vq_helper_get_disks(const std::string& port, std::vector<uint8_t>* region,
                            uint32_t* byteCount);
int32_t vq_helper_get_state(const std::string& port, int32_t* state);
int32_t vq_helper_redistribute(const std::string& port, int32_t disk, uint64_t newMacSize);
int32_t vq_helper_fixlayout(const std::string& port, int32_t disk);
int32_t vq_helper_get_progress_state(const std::string& port, int32_t* stage);
int32_t vq_helper_save_logs(const std::string& port);
int32_t vq_helper_answer_critans(const std::string& port, int32_t answer);
// text: 128 bytes; receives at most 127 characters and a NUL.
int32_t vq_helper_get_critans_volume(const std::string& port, char* text);

// The request frames and the reply checks, for the calls above and their
// tests.
std::vector<uint8_t> EncodeHelperRequest(int32_t id);  // routines without in values
std::vector<uint8_t> EncodeSetDelegate();
std::vector<uint8_t> EncodeRedistribute(int32_t disk, uint64_t newMacSize);
std::vector<uint8_t> EncodeIntRequest(int32_t id, int32_t value);  // fixlayout, answer critans
int32_t DecodeCodeReply(int32_t requestId, const vxipc::Frame& reply);
int32_t DecodeValueReply(int32_t requestId, const vxipc::Frame& reply, int32_t* value);
int32_t DecodeCritansReply(const vxipc::Frame& reply, char* text);
int32_t DecodeDisksReply(const vxipc::Frame& reply, std::vector<uint8_t>* region,
                         uint32_t* byteCount);

// One call over a fresh connection: send (with passFd beside the request
// when it is not negative), then receive a reply of at most maxReply bytes.
int32_t CallService(const std::string& port, const std::vector<uint8_t>& request, int passFd,
                    int sendTimeoutMs, int receiveTimeoutMs, uint32_t maxReply,
                    vxipc::Frame* reply);

}  // namespace vxproto
