// SPDX-License-Identifier: GPL-2.0-or-later
// Size questions answered before an operation is queued: how small a copy
// of a partition can be and whether a free block of the computer takes it
// (188), how small a partition can be made (190), and the size range each
// kind of file system can be formatted in when a partition is made anew
// (193). None is recorded; each needs a live partition handle at the start
// of its block.
#include <algorithm>
#include <iterator>

#include "compat/omvl/omvl_fs.h"
#include "engine/api/actblocks_copy.h"
#include "engine/api/actblocks_part.h"
#include "engine/base/handles.h"
#include "engine/stub1/actions/actdispatch.h"
#include "engine/stub1/actions/actioncontext.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/blockfield.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/fscodemap.h"
#include "mirel/settings/layout.h"

namespace {

using blockfield::Get;
using blockfield::Put;

constexpr uint32_t kCopyOptionsAt = 344, kEstimateAt = 353;
constexpr uint32_t kByContents = 1u << 0;

// The file-system limits block: the partition, the block's size, the
// count and the records.
constexpr uint32_t kLimitsSizeAt = 8, kLimitsCountAt = 12, kLimitsRecordsAt = 13;
constexpr uint32_t kLimitsBlockMin = 30;
constexpr uint32_t kLimitsRecordSize = 17;
// The kinds a new partition can be formatted with, in the order reported.
constexpr uint8_t kLimitKinds[] = {0, 2, 3, 4, 5, 6, 7, 8, 23, 24, 25, 26, 27};
// Cap of the smallest-size search; the FAT limit without the setting.
constexpr uint64_t kSmallestSearchCap = 0x40000;
constexpr uint64_t kFat32LimitBytes = 0x800000000ull, kLargestStepBytes = 0x40000000ull;

// The live partition whose handle starts the block, or null.
CPartition* PartitionAtStart(CActionContext* man, const void* block) {
  return man->OwnPartition(Get<uint64_t>(block, 0));
}

bool FitsSomeFreeBlock(CComputer* computer, uint64_t sectors) {
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    for (CPartition* p = d->GetFirstPartition(); p; p = d->GetNextPartition(p)) {
      if (p->IsFreeSpace() && p->GetSize() >= sectors) return true;
      if (!p->IsExtended()) continue;
      auto* ext = static_cast<CExtendedPartition*>(p);
      for (CPartition* l = ext->GetFirstPartition(); l; l = ext->GetNextPartition(l))
        if (l->IsFreeSpace() && l->GetSize() >= sectors) return true;
    }
  }
  return false;
}

// The copy's smallest size. Refining it by the exclusion masks is the
// partition's own estimate, which this engine does not have: with masks
// the answer stays the partition's smallest size, never below what the
// copy needs.
JRV_STATUS CopyEstimate188(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < sizeof(_COPY_INFO) + 1) return JRV_E_PARAM_TOO_SMALL;
  CPartition* part = PartitionAtStart(man, block);
  if (!part) return JRV_E_BAD_PARAMETER;
  if (part->IsExtended()) return JRV_OK;
  const uint32_t options = Get<uint32_t>(block, kCopyOptionsAt);
  const uint64_t estimate =
      (options & kByContents) ? part->GetMinSize(nullptr, 1) : part->GetVolumeSize();
  Put<uint64_t>(block, kEstimateAt, estimate);
  CComputer* computer = man->GetComputer();
  if (!computer || !CBaseObj::Valid(computer)) return JRV_E_BAD_COMPUTER;
  return FitsSomeFreeBlock(computer, estimate) ? JRV_OK : JRV_E_NO_FREE_SPACE;
}

// The partition's smallest size. As for the copy's estimate, exclusion
// masks would let the partition's own estimate go lower; without one the
// answer stays the smallest size the volume itself allows, which the
// partition can always be made.
JRV_STATUS MinimumSize190(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (JRV_STATUS rc = actdispatch::BlockRefusal(block, length, sizeof(_ESTIMATE_MIN_SIZE_INFO) + 1);
      rc != JRV_OK)
    return rc;
  auto& b = *static_cast<_ESTIMATE_MIN_SIZE_INFO*>(block);
  CPartition* part = PartitionAtStart(man, block);
  if (!part) return JRV_E_BAD_PARAMETER;
  b.estimate = part->GetMinSize(nullptr, 1);
  return JRV_OK;
}

bool Formattable(uint32_t libraryType, uint64_t sectors, uint32_t sectorSize) {
  OMVL::OptFormat options{};
  OMVL::t_FormatParams params{};
  return OMVL::GetFsFormatParameters(libraryType, sectors, static_cast<uint16_t>(sectorSize),
                                     &options, nullptr, &params);
}

struct Limits {
  uint64_t smallest = 0, largest = 0;
};

// The smallest size: from the disk's smallest partition upward one
// cylinder at a time, up to the partition's size (at most the cap).
bool Smallest(uint32_t type, CDisk* disk, uint64_t partSize, uint64_t* out) {
  const uint64_t cap = std::min(partSize, kSmallestSearchCap);
  const uint64_t step = std::max<uint64_t>(disk->GetCylinderSize(), 1);
  for (uint64_t size = disk->GetMinimalPartitionSize();; size += step) {
    if (Formattable(type, size, disk->GetSectorSize())) {
      *out = size;
      return true;
    }
    if (size > cap) return false;
  }
}

// The largest size: from the partition's size down one GiB at a time,
// never below the disk's smallest partition.
bool Largest(uint8_t kind, uint32_t type, CDisk* disk, uint64_t partSize, uint64_t* out) {
  const uint32_t sectorSize = disk->GetSectorSize();
  uint64_t size = partSize;
  const t_Layout* layout = EngineSettings::GetLayout();
  const bool fatOver32 = layout && layout->flag(LF_FAT32_OVER_32GB);
  if (kind <= 2 && !fatOver32) size = std::min(size, kFat32LimitBytes / sectorSize);
  const uint64_t step = kLargestStepBytes / sectorSize;
  const uint64_t floor = disk->GetMinimalPartitionSize();
  while (size >= floor) {
    if (Formattable(type, size, sectorSize)) {
      *out = size;
      return true;
    }
    if (size < step) return false;
    size -= step;
  }
  return false;
}

JRV_STATUS NewFsLimits193(CActionContext* man, void* block, uint32_t length, _STUBACTION*) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < kLimitsBlockMin) return JRV_E_PARAM_TOO_SMALL;
  CPartition* part = PartitionAtStart(man, block);
  if (!part) return JRV_E_BAD_PARAMETER;
  CDisk* disk = part->GetDisk();
  if (!disk) return JRV_E_INTERNAL;
  const auto needed =
      static_cast<uint32_t>(kLimitsRecordsAt + kLimitsRecordSize * std::size(kLimitKinds));
  // The caller's size and ours: a record never goes past either.
  if (Get<uint32_t>(block, kLimitsSizeAt) < needed || length < needed) {
    Put<uint32_t>(block, kLimitsSizeAt, needed);
    return JRV_E_PARAM_TOO_SMALL;
  }
  auto* b = static_cast<uint8_t*>(block);
  uint8_t count = 0;
  for (uint8_t kind : kLimitKinds) {
    const int32_t type = FsCodeMap::ConvertOmvlFsType(kind, 0);
    if (type < 0) continue;
    Limits l;
    const auto library = static_cast<uint32_t>(type);
    if (!Smallest(library, disk, part->GetSize(), &l.smallest)) continue;
    if (!Largest(kind, library, disk, part->GetSize(), &l.largest)) continue;
    uint8_t* r = b + kLimitsRecordsAt + kLimitsRecordSize * count;
    r[0] = kind;
    Put<uint64_t>(r, 1, l.smallest);
    Put<uint64_t>(r, 9, l.largest);
    ++count;
  }
  b[kLimitsCountAt] = count;
  return JRV_OK;
}

constexpr actdispatch::HandlerRow kEstimateHandlers[] = {
    {ActCode::getMinimumSizeWithExcludes, &CopyEstimate188},
    {ActCode::getMinimumSize, &MinimumSize190},
    {ActCode::getNewFileSystemLimits, &NewFsLimits193},
};

}  // namespace

// This file's rows of the handler table (manager/handlertable.cpp).
extern const actdispatch::HandlerRows vx_stub1_estimate_handlers;
constinit const actdispatch::HandlerRows vx_stub1_estimate_handlers{kEstimateHandlers};
