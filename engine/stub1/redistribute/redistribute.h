// SPDX-License-Identifier: GPL-2.0-or-later
// The record of a redistribution walk in the restart saver's spare bytes,
// and what a start after a crash asks of the walk: the hybrid MBR mirrored
// again from the record, and the walk carried to its end.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

class CDisk;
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
