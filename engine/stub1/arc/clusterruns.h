// SPDX-License-Identifier: GPL-2.0-or-later
// The runs of used clusters in a stretch of a cluster bitmap, in the bit
// order of the archive's blocks and of the file-system library's bitmaps
// (cluster i is bit i % 8 of byte i / 8). A backup reads and a restore
// writes these runs only: the free clusters between them hold nothing the
// archive keeps.
#pragma once
#include <cstdint>

#include "mirel/errorcodes.h"

namespace clusterruns {

inline bool IsUsed(const uint8_t* bitmap, uint32_t i) {
  return ((bitmap[i / 8] >> (i % 8)) & 1u) != 0;
}

// Where the run of bits equal to `used` that starts at `i` ends, at most
// at `clusters`; whole bytes of one kind are passed at once.
inline uint32_t RunEnd(const uint8_t* bitmap, uint32_t i, uint32_t clusters, bool used) {
  const uint8_t whole = used ? 0xFF : 0x00;
  while (i < clusters) {
    if (i % 8 == 0 && clusters - i >= 8 && bitmap[i / 8] == whole) {
      i += 8;
      continue;
    }
    if (IsUsed(bitmap, i) != used) break;
    ++i;
  }
  return i;
}

// Calls visit(first, count) for every maximal run of used clusters among
// the first `clusters` of `bitmap`, in order; stops at the first status
// that is not JRV_OK and gives it back.
template <class Visit>
JRV_STATUS ForEachUsedRun(const uint8_t* bitmap, uint32_t clusters, Visit&& visit) {
  uint32_t i = RunEnd(bitmap, 0, clusters, false);
  while (i < clusters) {
    const uint32_t end = RunEnd(bitmap, i, clusters, true);
    if (const JRV_STATUS st = visit(i, end - i); st != JRV_OK) return st;
    i = RunEnd(bitmap, end, clusters, false);
  }
  return JRV_OK;
}

}  // namespace clusterruns
