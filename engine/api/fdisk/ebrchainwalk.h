// SPDX-License-Identifier: GPL-2.0-or-later
// The bound of a walk along a chain of extended boot records as a disk
// holds it. A chain is read from the disk, not from our own model, so it
// may be anything: a link back to an earlier record (or to itself) makes a
// loop that never reaches a record without a link, and a forged chain may
// be long. The walk stops at the first sector it has already been at and
// after a fixed number of records, so that it always ends and keeps each
// record once.
#pragma once
#include <cstdint>
#include <set>

namespace FDISK {

class CEbrChainWalk {
 public:
  // Sector 0 and one record per logical partition: the engine keeps at most
  // 255 logical partitions in an archive, and no real chain is longer.
  static constexpr uint32_t kMaxRecords = 256;

  // Whether the walk goes on to the record at `sector`: not 0 (the end of a
  // chain), not a sector it has been at, and fewer than kMaxRecords so far.
  // A sector it goes on to counts as one it has been at.
  bool Enter(uint64_t sector) {
    if (sector == 0 && !m_seen.empty()) return false;
    if (m_seen.size() >= kMaxRecords) return false;
    return m_seen.insert(sector).second;
  }
  uint32_t Records() const { return static_cast<uint32_t>(m_seen.size()); }

 private:
  std::set<uint64_t> m_seen;
};

}  // namespace FDISK
