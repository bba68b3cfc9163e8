// SPDX-License-Identifier: GPL-2.0-or-later
// What lies under the OS layer's drive functions, its sleep and its one
// log file: by default the machine's optical drives (SCSI generic nodes),
// the real clock and "/tmp/obr.log". A program that simulates a drive puts
// its own port here, so that every command, wait and log line of the
// library reaches the simulation instead; nothing else of the library
// changes.
#pragma once
#include <cstdint>

#include "obr/os/OsWrap.h"

extern "C" {

struct OBR_OS_PORT {
  // Opens drive `number`: 0 and a descriptor (not negative), or a status
  // (OBR_STATUS_NO_DEVICE when there is no such drive).
  int (*OpenDevice)(int number, int32_t* fd);
  // Sends one command. Data and sense are written at most up to their
  // lengths. Returns 0 when the command completed; otherwise a status, with
  // the initiator and target status bytes and the sense as far as known.
  int (*ExecuteCDB)(int32_t fd, const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                    uint32_t senseLength, void* data, uint32_t dataLength, int toDevice,
                    uint8_t* initiatorStatus, uint8_t* targetStatus);
  void (*CloseDevice)(int32_t fd);
  // Lets the given time pass.
  void (*Sleep)(uint32_t milliseconds);
  // Appends one line to the library's own log file.
  void (*AppendLog)(const char* line);
};

// Puts `port` under the OS layer, or the machine's own when null; returns
// the one it replaces. Only while no command, wait or thread of the library
// runs.
OBR_EXPORT const OBR_OS_PORT* OsWrap_SetPort(const OBR_OS_PORT* port);

// The port in use.
const OBR_OS_PORT* OsWrap_GetPort(void);

// The machine's own port.
const OBR_OS_PORT* OsWrap_MachinePort(void);

}  // extern "C"

// The library's own log file, appended to when a wait fails and when a disc
// is ejected.
inline constexpr const char* OBR_LOG_FILE = "/tmp/obr.log";

// Appends one line to the library's log file through the port.
void OsWrap_AppendLogLine(const char* line);
