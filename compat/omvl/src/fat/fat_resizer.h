// SPDX-License-Identifier: GPL-2.0-or-later
// The resize of a mounted FAT volume: moving clusters out of a range
// (fat_resize.cpp), growing within the FAT's reach or beyond it with a
// larger FAT (fat_growfat.cpp); and the conversion in place to a wider FAT
// or to smaller clusters (fat_convert.cpp), which lays the volume out anew
// the way such a grow does.
#pragma once
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "compat/omvl/src/fat/fat_geometry.h"
#include "compat/omvl/src/fat/fat_layout.h"
#include "compat/omvl/src/fsdriver.h"

namespace omvl::fat {

class FatVolume;

// A 32-byte entry that names the first cluster of a chain: in a folder
// cluster (or the fixed root area when cluster is 0), or the FAT32 boot
// sector's root cluster.
struct Ref {
  uint32_t cluster = 0;
  uint32_t offset = 0;
  bool boot = false;
  uint32_t head = 0;
};

// The OEM name a volume carries while its FAT grows past its old reach
// (see fat_growfat.cpp), while it is converted (fat_convert.cpp) or while
// a defragmentation moves clusters (fat_defrag.cpp): a later resize,
// conversion or defragmentation of a volume so marked mends what a cut
// left before it starts again.
inline constexpr char kGrowMark[8] = {'R', 'E', 'S', 'I', 'Z', 'I', 'N', 'G'};

// Renumbers the cluster of every entry in use among `bytes` of folder
// slots; *ended is set at the end mark, past which nothing is read.
// Clusters are read as a volume of `fromWide` (FAT32) entries holds them
// and written as one of `toWide` entries does: going from FAT16 to FAT32,
// a first cluster 0 also clears the high half, which FAT16 leaves to
// other uses.
template <typename F>
void RenumberEntries(uint8_t* bytes, size_t length, bool fromWide, bool toWide, bool* ended,
                     F renumber) {
  for (size_t off = 0; !*ended && off + kDirEntrySize <= length; off += kDirEntrySize) {
    RawDirEntry e;
    std::memcpy(&e, bytes + off, sizeof e);
    if (e.name[0] == SLOT_END) {
      *ended = true;
      break;
    }
    if (e.name[0] == SLOT_FREE || (e.attr & 0x3F) == ATTR_LFN) continue;
    if ((e.attr & ATTR_LABEL) && !(e.attr & ATTR_DIR)) continue;
    const uint32_t c = EntryCluster(e, fromWide);
    if (c == 0 && fromWide == toWide) continue;
    SetEntryCluster(&e, c == 0 ? 0 : renumber(c), toWide);
    std::memcpy(bytes + off, &e, sizeof e);
  }
}
class Resizer {
 public:
  Resizer(FatVolume& vol, Progress* progress);

  uint32_t MinClusters(uint32_t* count) const;
  uint32_t Grow(uint64_t newTotal);
  uint32_t Shrink(uint64_t newTotal);
  // Whether the volume carries the mark of a grow that was cut off.
  bool Marked();
  // Mends what a cut grow left (FAT copies that differ, clusters its moves
  // left unowned) and removes nothing else; the check then passes again.
  uint32_t MendCutGrow();
  // Lays the volume out anew as `type` with clusters of `clusterBytes`:
  // a wider FAT, smaller clusters, or both (fat_convert.cpp).
  uint32_t Convert(FatType type, uint32_t clusterBytes);
  // Grows a FAT16 volume to more clusters than FAT16 counts: it becomes
  // FAT32 on the way (fat_widen.cpp).
  uint32_t GrowAsFat32(uint64_t newTotal);
  // Whether a grow to newTotal needs more clusters than the type counts.
  bool GrowNeedsFat32(uint64_t newTotal) const;
  // Moves the used clusters `from` into the free clusters `to` (as many),
  // links first and the old clusters freed last. Every step is durable
  // before the next; a cut leaves each chain whole over its old clusters
  // or its new ones, and at worst clusters nothing owns, FAT copies past
  // the first that lag behind it and FSInfo's free count off.
  uint32_t Relocate(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to);
  // The OEM name the volume had before a grow or a defragmentation marked
  // it, and the mark itself or that name written into the boot sector.
  uint32_t OriginalOem(uint8_t oem[8]);
  uint32_t WriteOem(const uint8_t oem[8]);

 private:
  using Moves = std::vector<std::pair<uint32_t, uint32_t>>;
  using Map = std::unordered_map<uint32_t, uint32_t>;
  uint32_t FindRefs(const Map& map, std::vector<Ref>* refs);
  uint32_t CopyData(const Moves& moves);
  uint32_t WriteRef(const Ref& r, uint32_t newHead, const Map& map);
  uint32_t SetSize(uint64_t newTotal);
  // FAT32's FSInfo free count and hint set to "unknown", as they are
  // while the volume changes size.
  uint32_t ForgetFsInfoCounts();
  bool Broken() const { return progress_ && progress_->broken(); }

  // Growing past what the FAT maps.
  struct NewLayout {
    Geometry g;          // of the grown volume
    uint32_t shift = 0;  // old cluster c is cluster c - shift of the grown volume
  };
  uint32_t PlanLayout(uint64_t newTotal, NewLayout* layout) const;
  uint32_t GrowFat(uint64_t newTotal);
  uint32_t ClearFront(const NewLayout& layout);
  uint32_t BuildLayout(const NewLayout& layout, uint32_t* newRoot);
  uint32_t Commit(const NewLayout& layout, uint32_t newRoot, const uint8_t* oemName);
  // Every folder's chain (the FAT32 root's included) from its first
  // cluster, and every cluster some entry's chain reaches.
  uint32_t WalkTree(std::vector<std::vector<uint32_t>>* folders, std::vector<bool>* reached);

  // Converting.
  struct ConvertPlan;
  // Growing into FAT32: the size the FAT16 volume first grows to (its
  // own when it needs no grow) and the FAT32 cluster size.
  struct WidenPlan {
    uint64_t reach = 0;
    uint32_t clusterBytes = 0;
  };
  uint32_t PlanWiden(uint64_t newTotal, WidenPlan* plan) const;
  uint32_t ConvertibleAt(uint64_t total, uint32_t clusterBytes) const;
  // The conversion of a volume laid out as `from` (the volume itself, or
  // what a grow of it would make).
  uint32_t PlanConvert(const Geometry& from, FatType type, uint32_t clusterBytes,
                       ConvertPlan* plan) const;
  uint32_t ConvertRoom(const ConvertPlan& plan);
  uint32_t BuildConverted(const ConvertPlan& plan, uint32_t* newRoot);
  uint32_t CommitConverted(const ConvertPlan& plan, uint32_t newRoot, const uint8_t* oemName);

  FatVolume& v_;
  Geometry& g_;
  Progress* progress_;
};

// A conversion's new layout (fat_convert.cpp).
struct Resizer::ConvertPlan {
  NewLayout layout;    // the new geometry; old cluster shift + 2 starts its data
  uint32_t split = 1;  // new clusters in one old one
  // Old cluster c (past the cleared front) as the first of its new ones.
  uint32_t NewOf(uint32_t c) const { return (c - layout.shift - 2) * split + 2; }
};

}  // namespace omvl::fat
