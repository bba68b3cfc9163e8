// SPDX-License-Identifier: GPL-2.0-or-later
// The computer's copy and increment entries over the link to the copy
// operations (partcopylink.h).
#include "engine/stub1/model/partcopylink.h"

#include "engine/stub1/model/comp.h"

// Both CComputer entries forward through this one global, adding the computer itself as the first
// argument and handing back the operation's status unchanged. Its pointers are null from constant
// initialization, before any constructor of a static object runs, so a later fill is not
// overwritten.
PartCopyLink g_partCopyLink;

JRV_STATUS CComputer::CopyPartition(const void* request, uint32_t length, CPartition** target,
                                    const ComputerCopyOptions& options, float startPercent,
                                    float endPercent) {
  // Refused before target is touched: the caller's pointer keeps its old value.
  if (!g_partCopyLink.copyPartition) return JRV_E_NOT_SUPPORTED;
  return g_partCopyLink.copyPartition(this, request, length, target, options, startPercent,
                                      endPercent);
}

JRV_STATUS CComputer::IncrementPartition(_MAKE_INCREMENT_INFO* request, uint32_t length,
                                         CPartition* source, CPartition* destination, CLogFile* log,
                                         float startPercent, float endPercent) {
  // Tested apart from copyPartition, since either pointer may be set without the other.
  if (!g_partCopyLink.incrementPartition) return JRV_E_NOT_SUPPORTED;
  return g_partCopyLink.incrementPartition(this, request, length, source, destination, log,
                                           startPercent, endPercent);
}
