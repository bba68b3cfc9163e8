// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of a whole disk and of a disk's partitioning are operations
// above the model (engine/stub1/copy/). The computer's own entries to them
// (CComputer::CopyDiskEx, CComputer::CopyDiskExtents) reach them through
// this link, which the copy operations fill in when their code is loaded
// (engine/stub1/copy/copy_answers.cpp), before any engine call. Until then
// the answer is "not supported" and nothing is written.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class CDisk;
struct ACT_COPY_DISK_IOSTRUCT;

struct CopyLink {
  // CDiskCopy::CopyEx on the computer's disks; length bytes of the request
  // may be read.
  JRV_STATUS(*copyDiskEx)
  (CComputer* computer, ACT_COPY_DISK_IOSTRUCT* request, uint32_t length) = nullptr;
  // CDiskCopy::CopyExtents.
  JRV_STATUS (*copyDiskExtents)(CDisk* source, CDisk* target) = nullptr;
};

extern CopyLink g_copyLink;
