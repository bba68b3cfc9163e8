// SPDX-License-Identifier: GPL-2.0-or-later
// The walk's record in the restart saver: its check, and the hybrid MBR
// mirrored again from it after a crash between the GPT and sector 0.
#include <cstdint>
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/redistribute/redistribute.h"

// Recognises a recorded plan and rebuilds from it the hybrid MBR entries of the chain's
// partitions. The mirroring reads the plan's arrays only once the check has passed, since its
// count limit keeps every index and shift in range. It edits a table held in memory, taking each
// partition's extent from the disk's model and its type and active mark from the plan, and sector
// 0 is written only if that table differs.
bool IsRedistributionPlan(const RedistributionPlan& plan) {
  return std::memcmp(plan.magic, kRedistributionPlanMagic, sizeof plan.magic) == 0 &&
         (plan.direction == kPlanShrink || plan.direction == kPlanGrow) && plan.count >= 2 &&
         plan.count <= kPlanChainMost && plan.leftNewSize != 0 && plan.leftOldSize != 0 &&
         plan.partnerStart <= plan.partnerEnd;
}

JRV_STATUS MirrorPlannedPartitions(CDisk* disk, const RedistributionPlan& plan, bool* changed) {
  *changed = false;
  // Nothing to mirror counts as success, with *changed left false.
  if (!disk || !IsRedistributionPlan(plan) || !disk->IsGPT() || !disk->IsRetained()) return JRV_OK;
  CDiskSectors sectors(disk);
  FDISK::CSectorZero zero;
  if (JRV_STATUS rc = zero.Read(sectors)) return rc;
  FDISK::MbrTable table = zero.Table();
  // The chain: the plan's count of allocated partitions from the Mac one on.
  CPartition* p = disk->GetPartByStart(plan.leftStart);
  for (uint32_t i = 0; p && i < plan.count; ++i, p = disk->GetNextNotFreePartition(p)) {
    // Element i owns bits 4i to 4i+3: hybridSlots 0xE0 gives element 1 the nibble 0xE, an active
    // entry in slot 2, and element 0 none.
    const uint32_t nibble = (static_cast<uint32_t>(plan.hybridSlots) >> (4 * i)) & 0xF;
    if (!(nibble & 8) || p->IsFreeSpace()) continue;
    tag_Partition params{};
    if (JRV_STATUS rc = p->GetParams(&params)) return rc;
    params.type = plan.hybridTypes[i];
    params.flags = static_cast<uint8_t>((params.flags & ~PART_FLAG_BOOTABLE) |
                                        ((nibble & 4) ? PART_FLAG_BOOTABLE : 0));
    t_PartitionInfo entry{};
    CTableCommit(*disk).CreateEntry(&entry, &params);
    *table.Slot(nibble & 3) = entry;
  }
  // A repeated call after a successful write stops here.
  if (zero.HoldsTable(table)) return JRV_OK;
  zero.SetTable(table);
  if (JRV_STATUS rc = zero.Write(sectors)) return rc;
  logprintf(
      "The hybrid MBR of disk %u mirrors the interrupted redistribution's partitions again.\n",
      disk->GetDiskNumber());
  *changed = true;
  return JRV_OK;
}
