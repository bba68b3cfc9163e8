// SPDX-License-Identifier: GPL-2.0-or-later
// The folder part of a virtual disk's location as each configuration
// writer lays its machines out: the folder with forward slashes, ended by
// one, and for the Hyper-V writers the subfolder their disks go in.
#pragma once
#include <cstdint>

namespace VM {

// The writer kinds whose disks go into "Virtual Hard Disks/".
inline constexpr uint32_t kWriterHyperV2012 = 8;
inline constexpr uint32_t kWriterHyperVExport = 16;

// Writes the folder part into `buffer` (no terminator) when given and
// returns its length in characters; 0 for a missing folder.
uint32_t GetVirtualDiskLocation(uint32_t writerKind, const char* folder, char* buffer);

}  // namespace VM
