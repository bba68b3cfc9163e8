// SPDX-License-Identifier: GPL-2.0-or-later
// Recording the outcome of one copied volume or partition in its copy
// descriptors (vdarccore_desc.h).
#include <memory>

#include "engine/base/logfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"
#include "engine/stub1/vdarc/vdarchandles.h"

namespace VD_ArcCore {

namespace {

using Members = std::unique_ptr<CDynamicVolume*[]>;

// Both kinds keep their flags first and the outcome bits in the same
// places.
void MarkCopied(bool backupList, void* desc, CPartition* target, bool skipped, bool raw) {
  if (!backupList) {
    auto* d = static_cast<_VDPartRDesc*>(desc);
    // The new outcome replaces an earlier one and the other bits survive: 0x06 (not copied,
    // BitLocker) becomes 0x05 after a successful copy. A restore descriptor has no raw bit and no
    // target handle, so raw and target go unused.
    d->flags = static_cast<uint8_t>((d->flags & ~VDPR_NOT_COPIED) | VDPR_PROCESSED |
                                    (skipped ? VDPR_NOT_COPIED : 0));
    return;
  }
  auto* d = static_cast<_VDPartBDesc*>(desc);
  // Both outcome bits are cleared first, so a repeated call leaves nothing of the previous result:
  // 0x0A (files, not copied) becomes 0x09 once the partition is copied without raw.
  d->flags = static_cast<uint8_t>((d->flags & ~(VDPB_NOT_COPIED | VDPB_RAW)) | VDPB_PROCESSED |
                                  (skipped ? VDPB_NOT_COPIED : 0) | (raw ? VDPB_RAW : 0));
  // Without a target the handle keeps its value, which is zero in a fresh descriptor.
  if (target) VD_Arc::VD_Arc_FillVDPartHandle(&d->target, target);
}

JRV_STATUS SetDynamic(bool backupList, void* list, CPartition* source, CPartition* target,
                      bool skipped, bool raw, CLogFile* log, PtrsList<CDisk>* sourceDisks,
                      PtrsList<CDisk>* targetDisks) {
  auto* from = static_cast<CDynamicVolume*>(source);
  auto* to = static_cast<CDynamicVolume*>(target);
  // The casts above check nothing, so both volumes are tested before their members are read.
  if (!CDynamicVolume::Valid(from) || !CDynamicVolume::Valid(to)) return JRV_E_INTERNAL;
  // The returned arrays belong to this function and are released by Members on every return.
  const Members fromMembers(from->GetVolumePartitions(sourceDisks));
  const Members toMembers(to->GetVolumePartitions(targetDisks));
  if (!fromMembers || !toMembers) return JRV_E_INTERNAL;
  uint32_t error = 0;
  // Members are paired by index, and the first null in either array ends the loop. A failed lookup
  // ends it too; descriptors marked before it stay marked.
  for (size_t i = 0; fromMembers[i] && toMembers[i] && !error; ++i) {
    void* desc = VD_ArcCore_GetPartDesc(backupList, list, fromMembers[i], nullptr, &error, log);
    if (!desc) break;
    MarkCopied(backupList, desc, toMembers[i], skipped, raw);
  }
  return error;
}

}  // namespace

JRV_STATUS VD_ArcCore_SetVolumeDesc(bool backupList, void* list, CPartition* source,
                                    CPartition* target, bool skipped, bool raw, CLogFile* log,
                                    PtrsList<CDisk>* sourceDisks, PtrsList<CDisk>* targetDisks) {
  if (!source) return JRV_E_BAD_PARAMETER;
  const bool sourceDynamic = source->IsDynamic();
  const bool targetDynamic = target && target->IsDynamic();
  if (sourceDynamic && targetDynamic)
    return SetDynamic(backupList, list, source, target, skipped, raw, log, sourceDisks,
                      targetDisks);
  // A dynamic volume can be paired only with another one. A null target counts as not dynamic, so
  // a dynamic source without a target also ends here, with disk 0 in the log line.
  if (sourceDynamic || targetDynamic) {
    if (log)
      LogPrint(log,
               "\n!!!Error: Source and target disks structure compatibility ... Failed (disk %u "
               "and disk %u) (Result = 0x%x)\n",
               source->GetDiskNumber(), target ? target->GetDiskNumber() : 0u, JRV_E_INTERNAL);
    return JRV_E_INTERNAL;
  }
  // Stays 0, the success value, unless the lookup reports that no descriptor matches.
  uint32_t error = 0;
  void* desc = VD_ArcCore_GetPartDesc(backupList, list, source, nullptr, &error, log);
  if (desc) MarkCopied(backupList, desc, target, skipped, raw);
  return error;
}

}  // namespace VD_ArcCore
