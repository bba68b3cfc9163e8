// SPDX-License-Identifier: GPL-2.0-or-later
// The blocks of an archive that failed their check value while it was
// read: how many, and where the first lies. The container keeps the count
// whatever the reader was told to do with a damaged block (stop, read on,
// read on without asking again), so that a read that went on still ends
// by saying the archive is damaged.
#pragma once
#include <cstdint>

namespace polder {

struct BlockDamage {
  uint64_t blocks = 0;
  // The first damaged block's source sectors, its end exclusive.
  uint64_t firstStart = 0, firstEnd = 0;

  bool Any() const { return blocks != 0; }
  void Note(uint64_t start, uint64_t end) {
    if (blocks++ == 0) {
      firstStart = start;
      firstEnd = end;
    }
  }
  // The damage of another read (the base an increment is read through)
  // counted with this one's.
  void Add(const BlockDamage& other) {
    if (!other.Any()) return;
    if (!Any()) {
      firstStart = other.firstStart;
      firstEnd = other.firstEnd;
    }
    blocks += other.blocks;
  }
};

}  // namespace polder
