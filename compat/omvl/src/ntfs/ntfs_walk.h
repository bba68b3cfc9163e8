// SPDX-License-Identifier: GPL-2.0-or-later
// A walk over every MFT record in use, straight from the $MFT data (base
// and extent records alike), and the cluster map that the walk builds from
// the runlists of all non-resident attributes. Check, the minimum size and
// the shrink all see the volume through it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compat/omvl/src/fsdriver.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

struct NtfsWalkIssue {
  uint64_t mftNo;
  std::string what;
};

// fn(mftNo, record, attribute) for every attribute record of every record
// in use; the record is fixed up (the update sequence undone). Records
// that are damaged (torn writes, attributes running out of the record) are
// reported in issues and skipped. fn answers false to stop the walk.
// 0, OMVL_E_BROKEN_BY_USER, or a read error. With counted, the walk is the
// caller's whole progress bar: it opens one over the records, titled so,
// and moves it as it goes.
using NtfsAttrFn = std::function<bool(uint64_t mftNo, MFT_RECORD* m, ATTR_RECORD* a)>;
uint32_t NtfsWalkAttributes(ntfs_volume* vol, const NtfsAttrFn& fn,
                            std::vector<NtfsWalkIssue>* issues, Progress* progress,
                            const char* counted = nullptr);

// Clusters referenced by the runlists, one bit each (cluster 0 is bit 0 of
// byte 0), with what was wrong on the way.
struct NtfsClusterMap {
  std::vector<uint8_t> used;
  uint64_t clusters = 0;
  uint64_t inUse = 0;                 // clusters referenced at least once
  uint64_t highestUsed = 0;           // one past the last referenced cluster
  std::vector<uint64_t> crossLinked;  // the first clusters referenced twice
  uint64_t crossLinkCount = 0;
  uint64_t outside = 0;               // references beyond the volume
  std::vector<NtfsWalkIssue> issues;  // damaged records and runlists

  bool test(uint64_t c) const { return used[c / 8] & (1u << (c % 8)); }
};
uint32_t NtfsBuildClusterMap(ntfs_volume* vol, NtfsClusterMap* map, Progress* progress,
                             const char* counted = nullptr);

// Frees the clusters $Bitmap marks in use that no file owns (what an
// operation cut between a record's update and the freeing of what it let
// go leaves), when the volume shows no damage; OMVL_E_BAD_STATE otherwise.
uint32_t NtfsGiveBackUnowned(ntfs_volume* vol);

// The volume's own cluster bitmap ($Bitmap), clusters bits long (0: as
// many as the volume has; more is read where $Bitmap holds them, as it
// does the old size's bits while a volume takes a smaller size).
uint32_t NtfsReadBitmap(ntfs_volume* vol, std::vector<uint8_t>* bits, uint64_t clusters = 0);

// Whether $LogFile is clean: no transaction waits to be replayed.
bool NtfsLogFileClean(ntfs_volume* vol);
// Whether Windows hibernated (or fast-started) on the volume.
bool NtfsHibernated(ntfs_volume* vol);

}  // namespace omvl
