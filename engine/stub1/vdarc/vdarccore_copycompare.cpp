// SPDX-License-Identifier: GPL-2.0-or-later
// The structure compare of the dynamic pairs (vdarccore_copydisks.h): the
// volumes of a dynamic source and its target must be the same volumes, in
// the same order, before any of them is copied volume by volume. An
// increment has no second layout to compare: each archived partition is
// found again on its differencing container by its first sector.
#include <memory>

#include "engine/api/actblocks_part.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/services/enginetexts.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "prim/guid.h"

namespace VD_ArcCore {

namespace {

using Members = std::unique_ptr<CDynamicVolume*[]>;

enum class Match { Add, PassOver, Mismatch };

// Whether p is the first piece of its volume over the disks; Mismatch
// when the volume cannot be had.
Match FirstPiece(CPartition* p, PtrsList<CDisk>* disks, bool* first) {
  const Members members(static_cast<CDynamicVolume*>(p)->GetVolumePartitions(disks));
  if (!members || !CDynamicVolume::Valid(members[0])) return Match::Mismatch;
  *first = members[0] == p;
  return Match::Add;
}

bool SameVolume(CPartition* p, CPartition* q) {
  auto* a = static_cast<CDynamicVolume*>(p);
  auto* b = static_cast<CDynamicVolume*>(q);
  if (a->IsLvm() != b->IsLvm() || a->GetDynType() != b->GetDynType()) return false;
  if (a->IsLvm())
    return !EngineTexts::IsEmptyUUID(a->GetLvmVolumeUUID()) &&
           EngineTexts::AreUUIDsEqual(a->GetLvmVolumeUUID(), b->GetLvmVolumeUUID());
  return !prim::IsEmptyGUID(a->GetVolumeGUID()) &&
         prim::AreGUIDsEqual(a->GetVolumeGUID(), b->GetVolumeGUID());
}

Match Compare(CopyDisksContext& ctx, CPartition* p, CPartition* q) {
  const bool pd = p->IsDynamic(), qd = q->IsDynamic();
  if (!pd && !qd) return Match::Add;
  if (pd != qd || !SameVolume(p, q)) return Match::Mismatch;
  // A volume of several pieces is added once, at its first pieces.
  bool pFirst = false, qFirst = false;
  if (FirstPiece(p, &ctx.dynamic_sources, &pFirst) == Match::Mismatch ||
      FirstPiece(q, &ctx.dynamic_targets, &qFirst) == Match::Mismatch)
    return Match::Mismatch;
  if (pFirst && qFirst) return Match::Add;
  return pFirst == qFirst ? Match::PassOver : Match::Mismatch;
}

void AddVolume(CopyDisksContext& ctx, CPartition* p, CPartition* q, bool passed) {
  ctx.source_volumes.addToTail(p);
  ctx.target_volumes.addToTail(q);
  ++ctx.volumes;
  if (passed) ++ctx.to_copy;
}

void Mismatch(CopyDisksContext& ctx, CDisk* s, CDisk* t) {
  ctx.error = JRV_E_INTERNAL;
  LogPrint(ctx.args.log,
           "\n!!!Error: Dynamic disks structure compare ... Failed (disk %u and disk %u) (Result = "
           "0x%x)\n",
           s->GetDiskNumber(), t->GetDiskNumber(), ctx.error);
}

void ComparePair(CopyDisksContext& ctx, CDisk* s, CDisk* t) {
  CPartition* p = s->GetFirstNotFreePartitionEx();
  CPartition* q = t->GetFirstNotFreePartitionEx();
  for (; p && q && !ctx.error;
       p = s->GetNextNotFreePartitionEx(p), q = t->GetNextNotFreePartitionEx(q)) {
    uint32_t error = 0;
    void* desc =
        VD_ArcCore_GetPartDesc(ctx.args.backup, ctx.PartDescs(), p, nullptr, &error, ctx.args.log);
    if (!desc) {
      ctx.error = error ? error : JRV_E_FDISK_CORRUPTED;
      return;
    }
    // Both kinds of descriptor keep their flags first, "not copied" alike.
    static_assert(int{VDPB_NOT_COPIED} == int{VDPR_NOT_COPIED});
    const bool passed = !(*static_cast<const uint8_t*>(desc) & VDPB_NOT_COPIED);
    // A restore plans only what it restores: an unselected volume may
    // differ from the one it would land on.
    if (!ctx.args.backup && !ctx.write_enabled && !passed) continue;
    switch (Compare(ctx, p, q)) {
      case Match::Add:
        AddVolume(ctx, p, q, passed);
        break;
      case Match::PassOver:
        break;
      case Match::Mismatch:
        Mismatch(ctx, s, t);
        return;
    }
  }
  if (!ctx.error && (p || q)) Mismatch(ctx, s, t);
}

// The partition an archived partition record names on the container, by
// its first sector; null when the record or the container has none usable.
CPartition* ArchivedTarget(_VDPartBDesc* d, CDisk* t) {
  if (!d->arc_part) return nullptr;
  _PARTITION_INFO info{};
  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&info, d->arc_part, VD_Arc::VDHandleKind::Archived,
                                           nullptr);
  if (uint64_t{info.stateFlags} & (PINFO_EXTENDED | PINFO_FREE)) return nullptr;
  CPartition* q = t->GetPartByStart(info.NewStart);  // the first sector
  if (!q || q->IsExtended() || q->IsFreeSpace()) return nullptr;
  return q;
}

void CollectIncrementPair(CopyDisksContext& ctx, CDisk* s, CDisk* t) {
  for (CPartition* p = s->GetFirstNotFreePartitionEx(); p && !ctx.error;
       p = s->GetNextNotFreePartitionEx(p)) {
    uint32_t error = 0;
    auto* d = static_cast<_VDPartBDesc*>(
        VD_ArcCore_GetPartDesc(true, ctx.args.part_descs, p, nullptr, &error, ctx.args.log));
    if (!d) {
      ctx.error = error ? error : JRV_E_FDISK_CORRUPTED;
      return;
    }
    if (d->flags & VDPB_NOT_COPIED) {
      d->flags |= VDPB_PROCESSED;
      continue;
    }
    if (p->IsDynamic()) {
      bool first = false;
      if (FirstPiece(p, &ctx.dynamic_sources, &first) == Match::Mismatch) {
        ctx.error = JRV_E_INTERNAL;
        return;
      }
      if (!first) continue;
    }
    CPartition* q = ArchivedTarget(d, t);
    if (!q) {
      ctx.error = JRV_E_INVALID_ARCHIVE;
      return;
    }
    AddVolume(ctx, p, q, true);
  }
}

}  // namespace

void VD_ArcCore_CompareDynamicStructure(CopyDisksContext& ctx) {
  auto s = ctx.dynamic_sources.begin();
  auto t = ctx.dynamic_targets.begin();
  for (; s.isValid() && t.isValid() && !ctx.error; s++, t++) {
    if (ctx.args.increment)
      CollectIncrementPair(ctx, s.get(), t.get());
    else
      ComparePair(ctx, s.get(), t.get());
  }
  if (!ctx.error && !ctx.args.increment)
    LogPrint(ctx.args.log, "Dynamic disks structure compare ... Ok (%u volumes to copy)\n\n",
             ctx.volumes);
}

}  // namespace VD_ArcCore
