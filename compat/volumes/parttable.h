// SPDX-License-Identifier: GPL-2.0-or-later
// The partitions of a disk as the kernel's own GPT and MBR readers would
// number them, read from the disk itself. Used to tell the kernel about a
// table that the engine rewrote, on kernels without partition readers
// (and without asking the kernel to drop partitions that are in use).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace compat::volumes {

struct TablePartition {
  uint32_t number = 0;   // GPT: entry index + 1; MBR: 1-4 primary, 5.. logical
  uint64_t start = 0;    // bytes
  uint64_t length = 0;   // bytes
  std::string typeGuid;  // GPT type, upper-case text; empty for MBR
  uint8_t mbrType = 0;   // MBR type; 0 for GPT
};

// Unreadable: the disk could not be opened or its first sector read.
enum class TableKind { None, Gpt, Mbr, Unreadable };

// Reads the table of the disk open on fd (sectorSize bytes per sector,
// diskBytes long). A protective or hybrid MBR defers to the GPT, the
// primary GPT header to the backup when it is damaged. Sizes read from
// the disk are checked before they are used.
TableKind ReadPartitionTable(int fd, uint32_t sectorSize, uint64_t diskBytes,
                             std::vector<TablePartition>* parts);

// The same for the disk at path (device or image file).
TableKind ReadPartitionTableOf(const std::string& path, std::vector<TablePartition>* parts);

}  // namespace compat::volumes
