// SPDX-License-Identifier: GPL-2.0-or-later
// Moving the data of NTFS attributes to other clusters of the same volume.
// A relocator says where the data goes; the moves keep the order that
// leaves every file readable at every cut, over its old clusters or its
// new ones: new clusters marked in use, the data copied and flushed, the
// records rewritten to name the copies and flushed, and only then are the
// old clusters freed. What a cut leaves besides is clusters marked in use
// that no file owns (NtfsGiveBackUnowned), and, for the records $MFTMirr
// copies, a mirror or boot sector one write behind, which the next mount
// mends.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

class BlockDev;

// One piece of an attribute that changes place.
struct NtfsMove {
  VCN vcn;
  LCN from;
  LCN to;
  s64 length;
};

// Where moved data goes. Plan marks the new clusters in use on the volume
// before it answers; Abandon gives back those of a plan not carried out;
// FreeOld frees the clusters left behind once the records name the new
// ones.
class NtfsRelocator {
 public:
  // New places for those of `runs` that must move (none: moves empty);
  // `contiguous`: each moved run stays one run.
  virtual uint32_t Plan(const std::vector<runlist_element>& runs, bool contiguous,
                        std::vector<NtfsMove>* moves) = 0;
  // The data to its new clusters (not flushed).
  virtual uint32_t Copy(const std::vector<NtfsMove>& moves) = 0;
  virtual void Abandon(const std::vector<NtfsMove>& moves) = 0;
  virtual uint32_t FreeOld(const std::vector<NtfsMove>& moves) = 0;

 protected:
  ~NtfsRelocator() = default;
};

// Copies the clusters of the moves through the device (not flushed).
uint32_t NtfsCopyClusters(BlockDev& dev, uint32_t clusterSize, const std::vector<NtfsMove>& moves);

// A runlist as a vector without its terminator, and back (neighbours that
// continue each other merged; null when out of memory, malloc'ed for the
// library).
std::vector<runlist_element> NtfsRunsOf(const runlist_element* rl, runlist_element* terminator);
runlist_element* NtfsToRunlist(const std::vector<runlist_element>& v, runlist_element terminator);

// Applies moves (by VCN) to a runlist: the parts of runs they cover take
// their new clusters.
std::vector<runlist_element> NtfsRemap(const std::vector<runlist_element>& runs,
                                       std::vector<NtfsMove> moves);

// An attribute to move, as found in the records.
struct NtfsAttrKey {
  uint64_t base;
  ATTR_TYPES type;
  std::u16string name;
  bool operator<(const NtfsAttrKey& o) const {
    if (base != o.base) return base < o.base;
    if (type != o.type) return le32_to_cpu(type) < le32_to_cpu(o.type);
    return name < o.name;
  }
  bool operator==(const NtfsAttrKey& o) const {
    return base == o.base && type == o.type && name == o.name;
  }
};

// The attribute's mapping pairs in the record (in memory) made to describe
// `runs` from `lowest` on; the attribute grows inside the record where the
// new pairs need more room. OMVL_E_NO_SPACE, and the record unchanged, when
// the record has no room for them.
uint32_t NtfsRewriteMappingPairs(ntfs_volume* vol, MFT_RECORD* m, ATTR_RECORD* a,
                                 const runlist_element* runs, VCN lowest);

std::u16string NtfsAttrName(const ATTR_RECORD* a);
// $BadClus:$Bad, whose runs name the bad clusters where they lie.
bool NtfsIsBadClusterList(uint64_t base, const ATTR_RECORD* a);
// Records the library keeps open for itself, whose runlists are edited in
// the records directly (NtfsMoveRecords).
bool NtfsHeldByLibrary(uint64_t base);

// The attributes of some base records that the library may open (all but
// the ones it keeps open itself), moved together: new clusters for all of
// them, their data copied and flushed once, then their records rewritten
// (when the inodes close) and flushed once, and only then are the old
// clusters freed. A batch keeps the flushes few without giving up the
// order that keeps the volume whole.
struct NtfsBaseAttrs {
  uint64_t base;
  std::vector<NtfsAttrKey> attrs;
};
uint32_t NtfsMoveThroughLibrary(NtfsRelocator& relocator, ntfs_volume* vol, BlockDev& dev,
                                const std::vector<NtfsBaseAttrs>& batch);

// The non-resident attributes of these records (the volume's own tables
// among them: $MFT, $MFTMirr, $Bitmap, attribute lists) moved in the
// records themselves, one record after the other; $MFTMirr and the boot
// sector follow a moved $MFT or mirror in crash order.
uint32_t NtfsMoveRecords(NtfsRelocator& relocator, ntfs_volume* vol, BlockDev& dev,
                         const std::vector<uint64_t>& records);

}  // namespace omvl
