// SPDX-License-Identifier: GPL-2.0-or-later
// Frames over Unix sequenced-packet sockets. A frame is one packet:
//
//   0 u32 size of the whole frame in bytes
//   4 i32 message id
//   8 the message's fields
//
// A frame may carry socket descriptors beside it (a frame that carries any
// is "complex"); what a message carries, and which checks answer which
// code, is the business of the interface that defines it. Every send and
// receive may be given a time-out in milliseconds (negative: wait as long
// as it takes); failures answer the transport's codes (ipcstatus.h).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/ipc/ipcstatus.h"
#include "prim/byteorder.h"
#include "prim/uniquefd.h"

namespace vxipc {

struct FrameHeader {
  le::U32 size;
  le::I32 id;
};
static_assert(sizeof(FrameHeader) == 8);
constexpr uint32_t kFrameHeaderSize = sizeof(FrameHeader);
constexpr int kWaitForever = -1;
// More descriptors than this in one frame are refused (closed at once).
constexpr size_t kMaxFrameFds = 4;

using prim::UniqueFd;

// A received frame: its bytes (as many as the buffer took) and the
// descriptors that came with it.
struct Frame {
  std::vector<uint8_t> bytes;
  std::vector<UniqueFd> fds;
  // The packet was longer than the receiver's largest frame; bytes holds
  // its start only.
  bool truncated = false;
  // More descriptors came than one frame may carry.
  bool fdsTruncated = false;
  bool complex() const { return !fds.empty() || fdsTruncated; }
};

// Sends one frame, with passFd beside it when it is not negative.
int32_t SendFrame(int fd, const void* data, size_t size, int passFd, int timeoutMs);
// Receives one frame of at most maxSize bytes. The peer's end closed before
// a frame came: IPC_SERVER_DIED.
int32_t ReceiveFrame(int fd, size_t maxSize, int timeoutMs, Frame* out);

// Throws away every frame already waiting (replies that came too late for
// the call they answered).
void DrainFrames(int fd);

// A connected pair of sequenced-packet sockets (close-on-exec).
int32_t MakeSocketPair(UniqueFd* a, UniqueFd* b);

// Whether a descriptor is a Unix sequenced-packet socket.
bool IsSeqPacketSocket(int fd);

}  // namespace vxipc
