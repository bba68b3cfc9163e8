// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of the message transport. The callers' logic was written
// against a message kernel's codes (a send time-out, a dead destination,
// an unknown service, the interface generator's argument checks), so the
// transport answers the same numbers.
#pragma once
#include <cstdint>

enum : int32_t {
  IPC_SUCCESS = 0,
  // A request was refused: the peer may not ask it.
  IPC_NO_ACCESS = 8,
  // The service name is not known (nothing listens at its socket path).
  IPC_UNKNOWN_SERVICE = 1102,
  // The argument checks of the interfaces' unpackers.
  IPC_TYPE_ERROR = -300,
  IPC_REPLY_MISMATCH = -301,
  IPC_BAD_ID = -303,
  IPC_BAD_ARGUMENTS = -304,
  IPC_SERVER_DIED = -308,
};

// The transport's send and receive failures.
constexpr int32_t IPC_SEND_INVALID_DATA = 0x10000002;
constexpr int32_t IPC_SEND_INVALID_DEST = 0x10000003;
constexpr int32_t IPC_SEND_TIMED_OUT = 0x10000004;
constexpr int32_t IPC_RCV_TIMED_OUT = 0x10004003;
constexpr int32_t IPC_RCV_INVALID_DATA = 0x10004008;

// The text of a code, for diagnostics ("(ipc/send) timed out").
const char* IpcErrorString(int32_t code);
