// SPDX-License-Identifier: GPL-2.0-or-later
// What the layout repair of a hybrid disk changes, decided by the volumes
// that the disagreeing entries hold and never by either table alone.
//
// An MBR entry that mirrors no GPT partition exactly is paired with the
// one GPT partition it lies over (a partition another entry mirrors
// exactly is no partner). Of the two extents, the one that holds the whole
// volume wins: the volume's boot sector or header at its first sector, the
// volume's last sector within it, and the extent inside the GPT's usable
// sectors without overlapping another partition. The other entry is given
// the winner's bounds, and nothing else of it changes: a GPT partition
// keeps its name, unique GUID, type and attributes, an MBR entry its type
// byte and boot flag. Where both extents hold the volume, the one that
// ends where the volume does wins (its backup boot sector or alternate
// header lies in the extent's last sectors, where the file system and its
// checkers look for it); where that does not tell them apart either, the
// GPT wins: it is the table macOS and the firmware read, the MBR only
// mirrors it.
//
// An MBR entry over no GPT partition becomes one when it holds a whole
// volume in free space. Where neither extent of a pair holds the volume,
// where an entry lies over several partitions, or where an entry without
// a partition holds no volume, the plan says why, and the repair changes
// nothing at all: a table that cannot be told right from the volumes is
// for the user to decide, not for a guess.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class CDisk;
class CPartition;
namespace FDISK {
struct DRIVE_LAYOUT_INFORMATION;
}

namespace layoutplan {

// The table whose entry is given new bounds.
enum class Table : uint8_t {
  Mbr,     // an MBR entry takes its GPT partition's bounds
  Gpt,     // a GPT partition takes its MBR entry's bounds
  NewGpt,  // a GPT partition is added at an MBR entry's bounds
};

struct Fix {
  Table table = Table::Mbr;
  uint32_t slot = 0;                // the MBR entry, 0 to 3
  CPartition* partition = nullptr;  // the pair's GPT partition; null for NewGpt
  uint64_t first = 0, last = 0;     // the bounds the entry gets
  uint64_t wasFirst = 0, wasLast = 0;
  uint8_t fsType = 0;  // the volume that decided (FS_*)
};

struct Plan {
  std::vector<Fix> fixes;
  std::vector<std::string> refusals;  // one line for each disagreement left, with why
  // The protective entry from sector 1 that reaches over partitions with
  // mirrors of their own is cut back to end before coverEnd; 0 when none.
  uint32_t coverSlot = 0;
  uint64_t coverEnd = 0;
};

// The plan for the MBR entries of view in slots (those that mirror no
// partition of disk); only reads.
Plan Make(CDisk* disk, const FDISK::DRIVE_LAYOUT_INFORMATION* view,
          const std::vector<uint32_t>& slots);

// The line that says what a fix changes.
std::string Describe(const Fix& fix);

}  // namespace layoutplan
