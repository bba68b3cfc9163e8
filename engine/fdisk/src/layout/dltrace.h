// SPDX-License-Identifier: GPL-2.0-or-later
// Dumps of layouts, disk information and memory into the library's trace
// (fdisk.txt). They write nothing while that trace is closed.
#pragma once
#include <cstdint>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/fdisk/dlrecords.h"

namespace FDISK {

struct SCO_INFORMATION;

// The last argument is a sector shift when it is at most 32, else a sector
// size in bytes.
void TraceLayout(const DRIVE_LAYOUT_INFORMATION* layout, uint32_t diskNumber,
                 uint32_t shiftOrSectorSize);
void TraceLayoutEx(const DRIVE_LAYOUT_INFORMATION_EX* layout, uint32_t diskNumber,
                   uint32_t shiftOrSectorSize);
void TraceDiskInfo(const DISK_INFORMATION* info, uint32_t diskNumber);
// Reads the parent offset (u64 at 0), the eight slice records from 32 and
// the division offset (u32 at 192) of the 196-byte record.
void TraceSco(const SCO_INFORMATION* sco, uint32_t sectorSize);

}  // namespace FDISK

// A hexadecimal and character dump of size bytes, sixteen a line.
extern "C" void FDISK_DumpMemory(const void* data, uint32_t size);
