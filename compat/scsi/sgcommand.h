// SPDX-License-Identifier: GPL-2.0-or-later
// One SCSI command sent to a generic node with SG_IO, and what came back.
//
// The kernel writes at most the lengths it was given: data into the data
// buffer, sense into the sense buffer. What it reports about those writes
// (sense bytes written, residual count) is bounded again here, so a caller
// never sees a count larger than its own buffer.
#pragma once
#include <scsi/sg.h>

#include <cstdint>

namespace compat::scsi {

// SCSI status bytes of the target.
inline constexpr uint8_t kStatusGood = 0x00;
inline constexpr uint8_t kStatusCheckCondition = 0x02;
inline constexpr uint8_t kStatusBusy = 0x08;

// How long the kernel lets one command run: the longest a drive needs for a
// cache flush or a format sent without the immediate bit.
inline constexpr uint32_t kCommandTimeoutMs = 30u * 60u * 1000u;

struct Command {
  const uint8_t* cdb = nullptr;
  uint8_t cdbLength = 0;
  void* data = nullptr;
  uint32_t dataLength = 0;
  bool toDevice = false;  // data goes to the drive (else from it, or none)
  uint8_t* sense = nullptr;
  uint8_t senseLength = 0;
  uint32_t timeoutMs = kCommandTimeoutMs;
};

struct Outcome {
  uint8_t initiatorStatus = 0;  // the host adapter's or driver's complaint, 0 when none
  uint8_t targetStatus = 0;     // the drive's SCSI status byte
  uint8_t senseBytes = 0;       // sense bytes written, at most the sense buffer
  uint32_t transferred = 0;     // data bytes moved, at most the data buffer
};

// Status returned for a command that reached the drive and failed there or
// on the way (check condition, busy, host or driver error).
inline constexpr int kCommandFailed = 5;  // EIO

// Fills the request header for `cmd`.
void FillRequest(const Command& cmd, sg_io_hdr_t* hdr);

// Reads the answer header of a request made by FillRequest. Returns 0 when
// the command completed without any error, else kCommandFailed.
int ReadOutcome(const sg_io_hdr_t& hdr, const Command& cmd, Outcome* out);

// Sends the command on an open generic node. Returns 0, kCommandFailed, or
// the errno of a failed ioctl (the outcome is then all zero).
int Execute(int fd, const Command& cmd, Outcome* out);

}  // namespace compat::scsi
