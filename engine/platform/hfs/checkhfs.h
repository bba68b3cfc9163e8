// SPDX-License-Identifier: GPL-2.0-or-later
// Checking an HFS+ volume without repairing it. The checker is a program
// of its own that writes its messages as XML property lists on its
// standard output; its progress and texts reach the caller's callbacks.
//
// The checker's path is the environment variable VANTRYX_HFS_CHECKER (an
// absolute path; any other value means no checker); without the variable
// it is our own "vantryx-fsck-hfs" in the folder of the engine library.
// It is started with the arguments "-fn", "-l", "-x" and the partition's
// device, without a shell.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/platform/hfs/hfsplist.h"

inline constexpr char kHfsCheckerEnv[] = "VANTRYX_HFS_CHECKER";
inline constexpr char kHfsCheckerName[] = "vantryx-fsck-hfs";

enum : uint32_t {
  FSCK_MSG_UNKNOWN = 0,
  FSCK_MSG_VERIFY = 1,
  FSCK_MSG_PROGRESS = 2,
  FSCK_MSG_INFORMATION = 3,
  FSCK_MSG_ERROR = 4,
  FSCK_MSG_FAIL = 5,
  FSCK_MSG_SUCCESS = 6,
};

using HFSCheckProgress = void (*)(void* context, int percent);
using HFSCheckMessage = void (*)(void* context, const char* text);

// What the user is told when the check before a resize finds the HFS+
// volume of a partition damaged: what the check found (its first lines)
// and the command of our checker that repairs it, for the volume at
// `offset` bytes of `length` bytes on the disk or image at `disk`. An
// empty disk path leaves the command's device to the user.
std::string HfsRepairAdvice(const std::string& disk, uint64_t offset, uint64_t length,
                            const std::vector<std::string>& findings);

// Checks the HFS+ volume of a system-drive code's partition. 0 checked
// clean; JRV_E_FS_ALLOCATION the checker found damage (it exited non-zero
// or was stopped); JRV_E_INTERNAL it could not be started or was killed;
// JRV_E_BAD_PARAMETER no device; JRV_E_RESTART_NEEDED the system volume is
// frozen.
uint32_t BIO_CheckHFS(uint32_t SysDrv, HFSCheckProgress progress, HFSCheckMessage message,
                      void* context);

// Starts argv[0] (an absolute path) with argv and the process's
// environment, its standard output on a pipe; returns the pipe's reading
// end and the child's id, or null.
FILE* pid_open(const char* const argv[], pid_t* pid);

// The next property-list document of the stream: from the line holding
// "<plist " to the character after "</plist>", at most 1,023 bytes. False
// at the end of the stream or for a document too large.
bool ReadPropertyList(FILE* stream, std::string* document);

// The message's type (FSCK_MSG_*) and verbosity (0 when absent); false
// when it has no "fsck_msg_type".
bool FsckGetPlistType(const PlistValue& message, uint32_t* type, int* verbosity);

// The format with each placeholder "%N$@" (N from 1) replaced, at its first
// occurrence, by parameter N as text; false when a parameter has no text.
bool FsckFormatMessage(const std::string& format, const PlistValue& parameters, std::string* text);
