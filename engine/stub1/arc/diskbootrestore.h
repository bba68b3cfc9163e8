// SPDX-License-Identifier: GPL-2.0-or-later
// The boot sector back from an archive, as CDisk::ArcRestoreMBR does it,
// for a caller that also needs the archived sector as it was: the whole
// disk restore of a GPT disk reads the archived hybrid MBR from it.
#pragma once
#include <vector>

#include "mirel/errorcodes.h"

class CArchive;
class CDisk;

namespace diskrestore {

// Brings back the archived boot code; the disk keeps its own table and
// identifier. With `archived`, it receives the archived sector 0 whole
// once that block was read (empty otherwise).
JRV_STATUS RestoreBootSector(CDisk& disk, CArchive* arc, std::vector<uint8_t>* archived);

}  // namespace diskrestore
