// SPDX-License-Identifier: GPL-2.0-or-later
// The messages of the two interfaces between the application and the
// helper daemon, as frames (compat/ipc/channel.h: u32 size, i32 id, then
// the fields below in this order, little-endian).
//
// Requests of the application (served by the daemon), ids 8756 to 8766
// (8763 unused); every reply has the id of its request + 100 and starts
// with an i32 return code, except the successful reply of get disks:
//
//   routine               request                      reply
//   is alive              8                            16: code, i32 alive
//   set delegate          12: u32 descriptors = 1,     12
//                         and a socket beside it
//   get disks             8                            20 + n: u32 descriptors = 1,
//                                                      u32 region size n, u32 byte
//                                                      count (= n), the records
//   get state             8                            16: code, i32 state
//   redistribute          20: i32 disk, u64 size       12
//   fixlayout             12: i32 disk                 12
//   get progress state    8                            16: code, i32 stage
//   save logs             8                            12
//   answer critans        12: i32 answer               12
//   get critans volume    8                            140: code, char[128]
//
// A reply whose code is not 0 is always the 12-byte form.
//
// Callbacks of the daemon (served by the application), ids 55478 to
// 55484; every reply is 12 bytes (the code):
//
//   check, update started, critans   8
//   disks changed        20 + n: u32 descriptors = 1, u32 region size n,
//                        u32 byte count (= n), the records
//   progress set state   16: i32 stage, i32 level
//   set result           24 + pad4(t): i32 result, u32 unused, u32 t (text
//                        length with its NUL, 1 to 512), text, i32 stage
//   saved logs           16 + pad4(t): u32 unused, u32 t (1 to 1024), path
#pragma once
#include <cstddef>
#include <cstdint>

#include "compat/ipc/channel.h"
#include "prim/byteorder.h"

namespace vxproto {

// Requests of the application.
enum : int32_t {
  kHelperBase = 8756,
  kIsAlive = 8756,
  kSetDelegate = 8757,
  kGetDisks = 8758,
  kGetState = 8759,
  kRedistribute = 8760,
  kFixLayout = 8761,
  kGetProgressState = 8762,
  kSaveLogs = 8764,
  kAnswerCritans = 8765,
  kGetCritansVolume = 8766,
  kHelperEnd = 8767,  // the routine table covers kHelperBase up to this
};

// Callbacks of the daemon.
enum : int32_t {
  kClientBase = 55478,
  kClientCheck = 55478,
  kClientDisksChanged = 55479,
  kClientProgressSetState = 55480,
  kClientSetResult = 55481,
  kClientUpdateStarted = 55482,
  kClientSavedLogs = 55483,
  kClientCritans = 55484,
  kClientEnd = 55485,
};

constexpr int32_t kReplyIdOffset = 100;
// The id of the notice that the server died holding the request.
constexpr int32_t kServerDiedId = 71;

constexpr uint32_t kHeader = vxipc::kFrameHeaderSize;
constexpr uint32_t kCodeReplySize = kHeader + 4;
constexpr uint32_t kValueReplySize = kHeader + 8;
constexpr uint32_t kCritansTextSize = 128;
constexpr uint32_t kCritansReplySize = kHeader + 4 + kCritansTextSize;
constexpr uint32_t kDelegateRequestSize = kHeader + 4;
constexpr uint32_t kRedistributeRequestSize = kHeader + 12;
constexpr uint32_t kIntRequestSize = kHeader + 4;
constexpr uint32_t kRegionHeader = kHeader + 12;  // descriptors, region size, byte count
constexpr uint32_t kProgressRequestSize = kHeader + 8;
constexpr uint32_t kResultTextMax = 512;
constexpr uint32_t kResultFixed = kHeader + 16;  // code, unused, length, stage
constexpr uint32_t kResultRequestMax = kResultFixed + kResultTextMax;
constexpr uint32_t kLogsPathMax = 1024;
constexpr uint32_t kLogsFixed = kHeader + 8;  // unused, length
constexpr uint32_t kLogsRequestMax = kLogsFixed + kLogsPathMax;

// The records travel inline; the disk table has at most 255 disks of 388
// bytes each, so a region never needs more than this.
constexpr uint32_t kRegionMax = 256 * 388;
// The largest frame either side receives.
constexpr uint32_t kRequestMax =
    kResultFixed + kResultTextMax;  // requests of the application fit too
constexpr uint32_t kCallbackRequestMax = kRegionHeader + kRegionMax;
constexpr uint32_t kHelperReplyMax = kRegionHeader + kRegionMax;
// The largest fixed-size message of the application's interface.
constexpr uint32_t kHelperMaxFixed = kCritansReplySize;

constexpr uint32_t Pad4(uint32_t n) { return (n + 3u) & ~3u; }

// Whether a request of the application changes a disk (or steers the one
// that does): only an administrator may send those.
bool ChangesDisks(int32_t id);

// The routine's name, for diagnostics; "unknown" for other ids.
const char* RoutineName(int32_t id);

// The id of the reply to a request: its id + 100, wrapping as the 32-bit
// field does (any id may come in a frame, also the largest).
constexpr int32_t ReplyId(int32_t requestId) {
  return static_cast<int32_t>(static_cast<uint32_t>(requestId) +
                              static_cast<uint32_t>(kReplyIdOffset));
}

// Frame building blocks shared by both interfaces.
void PutHeader(uint8_t* frame, uint32_t size, int32_t id);
// The 12-byte reply with a return code.
void PutCodeReply(uint8_t* frame, int32_t requestId, int32_t code);

}  // namespace vxproto
