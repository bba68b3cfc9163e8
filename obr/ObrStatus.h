// SPDX-License-Identifier: GPL-2.0-or-later
// Status codes of libobr. Callers compare them as the numbers they are, so
// they are fixed here and never taken from the host's errno constants; a
// failed system call passes its own errno through unchanged.
#pragma once

inline constexpr int OBR_STATUS_SUCCESS = 0;
// No device could be created for a number; also the answer of device paths
// that have nothing to work on (no drive, no such track).
inline constexpr int OBR_STATUS_NO_DEVICE = 2;
// The drive's default error-recovery page cannot be told apart from the
// one that switches recovery off.
inline constexpr int OBR_STATUS_RECOVERY_DEFAULTS = 4;
// A copied session's data does not end where its cue sheet ends.
inline constexpr int OBR_STATUS_COPY_SHORT = 5;
// The library is not initialised, the recording core was not created, the
// core is busy or no session is open.
inline constexpr int OBR_STATUS_NOT_READY = 9;
inline constexpr int OBR_STATUS_NO_MEMORY = 12;
inline constexpr int OBR_STATUS_BAD_BUFFER = 14;
// Device number out of range; also a device that is not an optical drive.
inline constexpr int OBR_STATUS_BAD_DEVICE = 15;
// The drive stayed not ready or busy longer than the retries allow.
inline constexpr int OBR_STATUS_DEVICE_NOT_READY = 16;
inline constexpr int OBR_STATUS_NOT_OFFERED = 17;
inline constexpr int OBR_STATUS_INVALID = 22;
inline constexpr int OBR_STATUS_TOO_LARGE = 27;
inline constexpr int OBR_STATUS_NO_MEDIUM = 28;
// The drive refused a track reservation or write in this track's mode.
inline constexpr int OBR_STATUS_ILLEGAL_TRACK_MODE = 32;
// A read or write moved fewer bytes than asked.
inline constexpr int OBR_STATUS_SHORT_TRANSFER = 34;
// Stopped by the caller's callback or an abort request.
inline constexpr int OBR_STATUS_STOPPED = 53;
