// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of one partition onto another and the increment of one volume
// into another are operations above the model (engine/stub1/copy/). The
// computer's own entries for them (CComputer::CopyPartition and
// CComputer::IncrementPartition) reach them through this link, which the
// copy operations fill in when their code is loaded
// (engine/stub1/copy/partcopy_answers.cpp). Until then the answer is "not
// supported" and nothing is written.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

class CComputer;
class CLogFile;
class CPartition;
struct _MAKE_INCREMENT_INFO;

// How CComputer::CopyPartition goes about one copy.
struct ComputerCopyOptions {
  bool bootFix = false;        // repair boot data and references of the copy
  bool coreOption = false;     // the library's own copy option
  bool warnBitlocker = false;  // the host hears about an encrypted source
  // The target was found where the partition lay when it was saved, not
  // named by the caller: the request's start is a place to aim at only.
  bool defaultLocation = false;
};

// A partition copied as a `_COPY_INFO` request asks; `target` names the
// destination the caller knows and receives the one the copy made.
using PartCopyLinkCopy = JRV_STATUS (*)(CComputer* computer, const void* request, uint32_t length,
                                        CPartition** target, const ComputerCopyOptions& options,
                                        float startPercent, float endPercent);
// A destination volume brought up to date with a source partition as a
// `_MAKE_INCREMENT_INFO` request (`length` bytes of it) asks.
using PartCopyLinkIncrement = JRV_STATUS (*)(CComputer* computer, _MAKE_INCREMENT_INFO* request,
                                             uint32_t length, CPartition* source,
                                             CPartition* destination, CLogFile* log,
                                             float startPercent, float endPercent);

struct PartCopyLink {
  PartCopyLinkCopy copyPartition = nullptr;
  PartCopyLinkIncrement incrementPartition = nullptr;
};

extern PartCopyLink g_partCopyLink;
