// SPDX-License-Identifier: GPL-2.0-or-later
// The picture of an archive record in a task log: every disk of the
// archive with its geometry and container file, then a table of its
// partitions. A restore writes it before it starts, so that the log shows
// what the archive held. The texts are the task log's format.
#pragma once
#include <cstdint>

#include "engine/stub1/vdarc/vdarc.h"

class CLogFile;

namespace VD_Arc {

void VD_Arc_PutArcCompToLog(const VDArc* arc, CLogFile* log);
void VD_Arc_PutArcDiskToLog(const _VDArcDisk* disk, uint32_t index, CLogFile* log);
void VD_Arc_PutArcPartToLog(const _VDArcPart* part, uint32_t index, CLogFile* log);

}  // namespace VD_Arc
