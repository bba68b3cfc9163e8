// SPDX-License-Identifier: GPL-2.0-or-later
// Moving the boundary between a partition (the left one, the Mac side) and
// its partner (the Windows side): the query of the partner and the limits
// (543) and the change itself (544). Both are thin: the partition and disk
// objects find the partner, compute the limits, clamp and round the new
// size and move the partitions. The change is recorded in a step and
// replayed on the real disks; only the simulation raises the FAT32 flag.
// Both install themselves in the dispatcher when this code is loaded.
#include "engine/api/actblocks_redistribute.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/redistributionpartner.h"
#include "engine/stub1/redistribute/redistributionlimits.h"
#include "engine/stub1/redistribute/redistributionwalk.h"

namespace {

using blockfield::Get;
using blockfield::Put;
using Block = _REDISTRIBUTE_PARTITIONS_INFO;

constexpr uint32_t kBlockLength = sizeof(Block);
constexpr uint32_t kHandleAt = offsetof(Block, handle);
constexpr uint32_t kPartnerAt = offsetof(Block, partnerHandle);
constexpr uint32_t kMinAt = offsetof(Block, minSize), kMaxAt = offsetof(Block, maxSize);
constexpr uint32_t kNewSizeAt = offsetof(Block, NewSize);
constexpr uint32_t kFat32At = offsetof(Block, fat32Over32G);
constexpr uint32_t kOnlyLeftAt = offsetof(Block, ResizeOnlyLeftPartition);

// FAT32 volumes larger than this many bytes are flagged to the caller.
constexpr uint64_t kFat32Limit = 0x800000000ull;

// The redistribution bit, or the error of filling the flags.
JRV_STATUS RedistributionAllowed(CPartition* part, bool* allowed) {
  ACT_FLAGS flags{};
  const JRV_STATUS rc = part->GetActionFlags(&flags, 1);
  *allowed =
      rc == JRV_OK && (static_cast<uint32_t>(flags.word[1]) & (1u << ACT_W1_REDISTRIBUTE)) != 0;
  return rc;
}

bool Fat32OverLimit(CPartition* part, uint64_t limitSectors) {
  return part && part->IsFAT32() && part->GetSize() > limitSectors;
}

JRV_STATUS RedistributeInfo543(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  // A short block, like a missing partition, is a bad parameter here.
  if (!block || length < kBlockLength) return JRV_E_BAD_PARAMETER;
  if (Get<uint64_t>(block, kHandleAt) == 0) return JRV_E_BAD_PARAMETER;
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->PartitionIn(block, kHandleAt, true, &rc);
  if (!part) return rc;
  bool allowed = false;
  if ((rc = RedistributionAllowed(part, &allowed)) != JRV_OK) return rc;
  if (!allowed) return JRV_OK;  // the caller's cleared block says "no"
  uint64_t minSize = Get<uint64_t>(block, kMinAt), maxSize = Get<uint64_t>(block, kMaxAt);
  CPartition* partner = nullptr;
  rc = RedistributionLimits(part, &minSize, &maxSize, &partner);
  Put<uint64_t>(block, kMinAt, minSize);
  Put<uint64_t>(block, kMaxAt, maxSize);
  Put<uint64_t>(block, kPartnerAt, HandleOf(partner));
  return rc;
}

JRV_STATUS Redistribute544(CActionContext* man, void* block, uint32_t length, _STUBACTION* stored) {
  JRV_STATUS rc = JRV_OK;
  CPartition* part = man->ChangedPartitionIn(block, length, kBlockLength, kHandleAt, stored, &rc);
  if (!part) return rc;
  const uint32_t onlyLeft = Get<uint32_t>(block, kOnlyLeftAt);
  bool allowed = false;
  if ((rc = RedistributionAllowed(part, &allowed)) != JRV_OK) return rc;
  if (!allowed && onlyLeft == 0) return JRV_E_NOT_SUPPORTED;

  CDisk* disk = part->GetDisk();
  if (!disk) {
    // A partition that lost its disk must not pass for a done change.
    rc = part->GetLastError();
    return rc != JRV_OK ? rc : JRV_E_DISK_NOT_VALID;
  }
  // The walk clamps the new size to the limits and rounds it.
  const uint64_t newSize = Get<uint64_t>(block, kNewSizeAt);
  if (part->IsCoreStoragePhysicalVolume()) {
    rc = onlyLeft ? JRV_E_BAD_PARAMETER
                  : CRedistributionWalk(*disk, part, {.coreStorage = true}).Run(newSize);
  } else {
    rc = CRedistributionWalk(*disk, part, {.onlyLeft = onlyLeft != 0}).Run(newSize);
  }

  // While simulating, tell the caller that a FAT32 volume would pass
  // 32 GiB, whatever the outcome.
  if (!CBaseObj::IsWriteEnable() && onlyLeft == 0) {
    const uint64_t limit = kFat32Limit / disk->GetSectorSize();
    const bool over = Fat32OverLimit(part, limit) ||
                      (Get<uint32_t>(block, kFat32At) == 0 &&
                       Fat32OverLimit(RedistributionPartner(part, nullptr), limit));
    if (over) Put<uint32_t>(block, kFat32At, 1);
  }
  return rc;
}

constexpr actdispatch::HandlerRow kRedistributeHandlers[] = {
    {ActCode::getRedistributeInfo, &RedistributeInfo543},
    {ActCode::redistributePartition, &Redistribute544},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_redistribute_handlers;
constinit const actdispatch::HandlerRows vx_stub1_redistribute_handlers{kRedistributeHandlers};
