// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/ipc/ipcstatus.h"

// Returns string literals, so the pointer stays valid and must not be freed. The prefix separates
// codes that share a wording: 0x10000004 gives "(ipc/send) timed out", 0x10004003 "(ipc/rcv) timed
// out".
const char* IpcErrorString(int32_t code) {
  switch (code) {
    case IPC_SUCCESS:
      return "(os/kern) successful";
    case IPC_NO_ACCESS:
      return "(os/kern) no access";
    case IPC_UNKNOWN_SERVICE:
      return "unknown service";
    case IPC_TYPE_ERROR:
      return "(ipc/mig) type check failure in message interface";
    case IPC_REPLY_MISMATCH:
      return "(ipc/mig) wrong reply message ID";
    case IPC_BAD_ID:
      return "(ipc/mig) bad request message ID";
    case IPC_BAD_ARGUMENTS:
      return "(ipc/mig) bad arguments to the message interface";
    case IPC_SERVER_DIED:
      return "(ipc/mig) server died";
    case IPC_SEND_INVALID_DATA:
      return "(ipc/send) invalid data";
    case IPC_SEND_INVALID_DEST:
      return "(ipc/send) invalid destination port";
    case IPC_SEND_TIMED_OUT:
      return "(ipc/send) timed out";
    case IPC_RCV_TIMED_OUT:
      return "(ipc/rcv) timed out";
    case IPC_RCV_INVALID_DATA:
      return "(ipc/rcv) invalid data";
    // A number outside the list, such as 5 or -302, still gets printable text, so callers need no
    // null check.
    default:
      return "unknown error code";
  }
}
