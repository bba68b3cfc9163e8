// SPDX-License-Identifier: GPL-2.0-or-later
// Drives of the OS layer, and the port beneath them.
//
// A device handle owns its drive's descriptor from a successful
// OsWrap_CreateDevice to OsWrap_DestroyDevice; a handle whose descriptor is
// -1 reaches no drive, so a command on it fails instead of pretending to
// have been sent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "compat/scsi/sgcommand.h"
#include "compat/scsi/sgdrives.h"
#include "obr/os/OsWrapPort.h"

namespace {

int MachineOpenDevice(int number, int32_t* fd) {
  *fd = -1;
  if (number < 0) return OBR_STATUS_NO_DEVICE;
  int d = -1;
  const int status = compat::scsi::OpenOpticalDrive(static_cast<uint32_t>(number), &d);
  if (status == ENOENT) return OBR_STATUS_NO_DEVICE;
  if (status) return status;
  *fd = d;
  return 0;
}

int MachineExecuteCDB(int32_t fd, const uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                      uint32_t senseLength, void* data, uint32_t dataLength, int toDevice,
                      uint8_t* initiatorStatus, uint8_t* targetStatus) {
  if (cdbLength == 0 || cdbLength > 16) return OBR_STATUS_INVALID;
  compat::scsi::Command cmd;
  cmd.cdb = cdb;
  cmd.cdbLength = static_cast<uint8_t>(cdbLength);
  cmd.data = data;
  cmd.dataLength = dataLength;
  cmd.toDevice = toDevice == 1;
  cmd.sense = sense;
  cmd.senseLength = static_cast<uint8_t>(std::min<uint32_t>(senseLength, 255));
  compat::scsi::Outcome out;
  const int status = compat::scsi::Execute(fd, cmd, &out);
  *initiatorStatus = out.initiatorStatus;
  *targetStatus = out.targetStatus;
  return status;
}

void MachineCloseDevice(int32_t fd) {
  if (fd >= 0) ::close(fd);
}

void MachineSleep(uint32_t milliseconds) {
  // usleep takes at most a little over an hour in one call.
  uint64_t left = static_cast<uint64_t>(milliseconds) * 1000u;
  while (left) {
    const uint64_t step = std::min<uint64_t>(left, 1000000u);
    ::usleep(static_cast<useconds_t>(step));
    left -= step;
  }
}

void MachineAppendLog(const char* line) {
  // Root may run this: never follow a link planted under the fixed name,
  // never write into something that is not a plain file, and keep a file
  // of our own private.
  const int fd = ::open(OBR_LOG_FILE, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const ssize_t ignored = ::write(fd, line, std::strlen(line));
    (void)ignored;  // the log never changes a result
  }
  ::close(fd);
}

const OBR_OS_PORT kMachinePort = {MachineOpenDevice, MachineExecuteCDB, MachineCloseDevice,
                                  MachineSleep, MachineAppendLog};

const OBR_OS_PORT* g_Port = &kMachinePort;

}  // namespace

void OsWrap_AppendLogLine(const char* line) {
  if (line) g_Port->AppendLog(line);
}

extern "C" {

const OBR_OS_PORT* OsWrap_SetPort(const OBR_OS_PORT* port) {
  const OBR_OS_PORT* previous = g_Port;
  g_Port = port ? port : &kMachinePort;
  return previous;
}

const OBR_OS_PORT* OsWrap_GetPort(void) { return g_Port; }

const OBR_OS_PORT* OsWrap_MachinePort(void) { return &kMachinePort; }

int OsWrap_CreateDevice(_OBR_DEVICE_HANDLE* device, int number) {
  std::memset(device, 0, sizeof *device);
  device->fd = -1;
  int32_t fd = -1;
  const int status = g_Port->OpenDevice(number, &fd);
  if (status) return status;
  if (fd < 0) return OBR_STATUS_NO_DEVICE;
  device->fd = fd;
  return 0;
}

int OsWrap_ReleaseDevice(_OBR_DEVICE_HANDLE*) { return 0; }

int OsWrap_DestroyDevice(_OBR_DEVICE_HANDLE* device) {
  if (device->fd >= 0) g_Port->CloseDevice(device->fd);
  device->fd = -1;
  return 0;
}

int OsWrap_ExecuteCDB(_OBR_DEVICE_HANDLE* device, uint8_t* cdb, uint32_t cdbLength, uint8_t* sense,
                      uint32_t senseLength, void* data, uint32_t dataLength,
                      uint8_t* initiatorStatus, uint8_t* targetStatus, int direction) {
  if (senseLength < 32) {
    *initiatorStatus = 0;
    *targetStatus = 0;
    return OBR_STATUS_INVALID;
  }
  if (device->fd < 0) return OBR_STATUS_NO_DEVICE;
  *initiatorStatus = 0;
  *targetStatus = 0;
  return g_Port->ExecuteCDB(device->fd, cdb, cdbLength, sense, senseLength, data, dataLength,
                            direction == 1 ? 1 : 0, initiatorStatus, targetStatus);
}

int OsWrap_GetAddress(_OBR_DEVICE_HANDLE*, uint32_t*, uint32_t*) { return 0; }

}  // extern "C"
