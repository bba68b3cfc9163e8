// SPDX-License-Identifier: GPL-2.0-or-later
// The walk that moves the boundary between the Mac partition and its
// Windows partner, shared by the plain form and the CoreStorage form (whose
// Mac partition is resized as a whole stack).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

class CDisk;
class CPartition;
class CJrvRestartSaver;

// The most partitions a walk moves as one chain (the Mac partition, the
// ones between, the partner) with a plan in the restart record.
inline constexpr uint32_t kPlanChainMost = 6;

// What a redistribution on a real disk keeps in its restart record's spare
// bytes from before its first step to after its last: everything a start
// after a crash needs to carry the same walk to its end, whatever steps
// were done. The gaps are the free sectors between the chain's neighbours
// as they were before the walk; the hybrid slots say which of them had an
// entry in the hybrid MBR (bit 3 of each nibble set; the slot in bits 0
// and 1; bit 2 the entry's active mark) and the hybrid types its type, so
// that the hybrid is whole again at the end.
#pragma pack(push, 1)
struct RedistributionPlan {
  uint8_t magic[4];   // kRedistributionPlanMagic
  uint8_t direction;  // kPlanShrink or kPlanGrow
  uint8_t count;      // chain elements
  le::U16 reserved;
  le::U64 leftStart;
  le::U64 leftOldSize;
  le::U64 leftNewSize;
  le::U64 partnerStart;
  le::U64 partnerEnd;
  le::U32 gaps[kPlanChainMost - 1];
  le::U32 hybridSlots;
  uint8_t hybridTypes[kPlanChainMost];
};
#pragma pack(pop)
static_assert(sizeof(RedistributionPlan) == 78);
static_assert(offsetof(RedistributionPlan, leftStart) == 8 &&
              offsetof(RedistributionPlan, gaps) == 48);
inline constexpr uint8_t kRedistributionPlanMagic[4] = {'R', 'D', 'p', 'l'};
enum : uint8_t { kPlanShrink = 1, kPlanGrow = 2 };

// Whether the bytes are a plan this code wrote.
bool IsRedistributionPlan(const RedistributionPlan& plan);

// Where one partition after the left one lands.
struct ChainPlacement {
  CPartition* part;
  uint64_t start;
  uint64_t size;
};

// Where the partitions after the left one (those between, in disk order,
// then the partner) land when the left partition becomes n sectors: each
// keeps the free space before it when that is a cylinder or more (less is
// the slack an earlier alignment left), starts on the disk's grid, never
// passes its old place the wrong way (up when the left partition shrinks,
// down when it grows), and the partner keeps its end. False when that
// leaves the partner outside its own limits.
bool PlanRedistribution(CPartition* left, const std::vector<CPartition*>& after, uint64_t n,
                        std::vector<ChainPlacement>* out);
// The same for a walk a crash cut off, from its recorded plan: the gaps
// and the partner's end as they were before the walk began, and its
// direction, not as the half-done walk left them.
bool PlanRedistributionFrom(const RedistributionPlan& recorded, CPartition* left,
                            const std::vector<CPartition*>& after,
                            std::vector<ChainPlacement>* out);

// The limits as the walk can reach them: the minimum rounded up and the
// maximum down to whole 4 KiB units, the maximum lowered to the largest
// size whose placement still leaves the partner its minimum. min and max
// come in as the partition and its partner report them.
void ReachableRedistributionLimits(CPartition* left, CPartition* partner, uint64_t* minSize,
                                   uint64_t* maxSize);

// The size the left partition is asked for: a whole number of 4 KiB units
// (rounded up; rounded down instead where rounding up would pass the
// maximum), inside [minSize, maxSize] (the maximum only when both sides
// change). A request outside the limits is refused with
// JRV_E_OUT_OF_RANGE and *out is left alone.
JRV_STATUS RedistributionSize(uint64_t requested, uint64_t minSize, uint64_t maxSize,
                              uint32_t sectorSize, bool onlyLeft, uint64_t* out);

// What the boundary walk moves, and on which kind of Mac volume.
struct RedistributeWalkOptions {
  bool onlyLeft = false;     // only the left partition changes size; its partner stays
  bool coreStorage = false;  // the left partition is a CoreStorage volume
};
JRV_STATUS RedistributeWalk(CDisk* disk, CPartition* left, uint64_t size,
                            const RedistributeWalkOptions& options);

// The hybrid MBR entries of the plan's partitions made to mirror their GPT
// entries as they stand (a crash between the GPT write and the hybrid
// MBR's leaves the hybrid stale, and a stale mirror makes its partition an
// error in a model read from the disk). Writes sector 0's table only where
// an entry differs; *changed says whether it did, and the disk's model is
// then to be read anew.
JRV_STATUS MirrorPlannedPartitions(CDisk* disk, const RedistributionPlan& plan, bool* changed);

// Carries an interrupted redistribution to its end from its plan, on the
// disk as it is now (every step it took is either done or not begun: an
// interrupted move or resize is finished first). The saver holds the
// standing record; it is stopped only after the last step.
JRV_STATUS ContinueRedistribution(CDisk* disk, CJrvRestartSaver* saver,
                                  const RedistributionPlan& plan);
