// SPDX-License-Identifier: GPL-2.0-or-later
// The copy between real and container disks: its entry checks, the checks
// of the pairs, the layout of dynamic disks, the sorting of the pairs and
// the end (vdarccore_copydisks.h). The structure compare lies in
// vdarccore_copycompare.cpp, the basic disks' copy in
// vdarccore_copybasic.cpp.
#include "engine/stub1/vdarc/vdarccore_copydisks.h"

#include "engine/base/baseobj.h"
#include "engine/base/errmap.h"
#include "engine/base/logfile.h"
#include "engine/base/progressteletype.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarccore_computer.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "mirel/settings/layout.h"

namespace VD_ArcCore {

namespace {

constexpr uint32_t kMsgUpdatingSystem = 995;  // "Updating system..."

uint64_t Gigabytes(CDisk* disk) {
  return (disk->GetSize() * uint64_t{disk->GetSectorSize()}) >> 30;
}

const char* KindWord(CDisk* disk) {
  if (!disk->IsDynamic()) return "basic";
  return disk->IsLvm() ? "dynamic lvm" : "dynamic ldm";
}

// "Hot processing" set to never: the copy engine reads every volume cold.
uint8_t HotOptions(uint8_t asked) {
  const t_Layout* layout = EngineSettings::GetLayout();
  if (layout && layout->flagBits(LF_HOT_PROCESSING, 3) == 0) return 0;
  return asked;
}

// The source's partitions that the backup reads: those with a descriptor
// that is neither left out nor copied by files.
void PartitionsToLock(CopyDisksContext& ctx, CDisk* source, PtrsList<CPartition>* out) {
  for (CPartition* p = source->GetFirstNotFreePartitionEx(); p;
       p = source->GetNextNotFreePartitionEx(p)) {
    uint32_t missing = 0;
    auto* d = static_cast<_VDPartBDesc*>(
        VD_ArcCore_GetPartDesc(true, ctx.args.part_descs, p, nullptr, &missing, nullptr));
    if (d && !(d->flags & (VDPB_NOT_COPIED | VDPB_FILES))) out->addToTail(p);
  }
}

void CheckLocks(CopyDisksContext& ctx, CDisk* source, CDisk* target) {
  if (ctx.args.backup) {
    PtrsList<CPartition> parts;
    parts.setNoDelete(true);
    PartitionsToLock(ctx, source, &parts);
    // Volume snapshots do not exist on this platform; a frozen file
    // system may stand in for a lock where the platform can freeze it.
    uint32_t flags = CHECKLOCK_ALTERNATIVES;
    if (IsFreezeFsSupported()) flags |= CHECKLOCK_FREEZE;
    if (CDisk::CheckLock(flags, &parts) != 0) {
      ctx.error = JRV_E_RESTART_NEEDED;
      LogPrint(ctx.args.log, "\n!!!Error: Check lock source disk %u ... Failed (Result = 0x%x)\n",
               source->GetDiskNumber(), ctx.error);
    }
    return;
  }
  if (target->CheckLock(CHECKLOCK_WRITE) != JRV_OK) {
    ctx.error = JRV_E_RESTART_NEEDED;
    LogPrint(ctx.args.log, "\n!!!Error: Check lock target disk %u ... Failed (Result = 0x%x)\n",
             target->GetDiskNumber(), ctx.error);
  }
}

void CheckPair(CopyDisksContext& ctx, uint32_t i, CDisk* s, CDisk* t) {
  const CopyDisksOptions& a = ctx.args;
  if (!a.increment)
    LogPrint(a.log,
             "Prepare to copy %s %s disk %u (%llu GB) to disk %u (%llu GB) (%u of %u) ... Ok\n",
             KindWord(s), s->IsGPT() ? "gpt" : "mbr", s->GetDiskNumber(),
             static_cast<unsigned long long>(Gigabytes(s)), t->GetDiskNumber(),
             static_cast<unsigned long long>(Gigabytes(t)), i + 1, a.count);
  if (ctx.write_enabled) CheckLocks(ctx, s, t);
  if (ctx.error || !a.backup || a.increment) return;
  // The container was made to hold every sector of its source's device;
  // the model's sizes may be their cylinders', which differ between the
  // two disks' geometries by less than a cylinder.
  if (VD_ArcSupp::VD_ArcSupp_DiskDeviceSectors(t) < VD_ArcSupp::VD_ArcSupp_DiskDeviceSectors(s)) {
    ctx.error = JRV_E_DISK_TOO_SMALL;
    LogPrint(a.log,
             "\n!!!Size of the target disk %u (%llu GB) is less than source disk %u (%llu GB) ... "
             "Failed (Result = 0x%x)\n",
             t->GetDiskNumber(), static_cast<unsigned long long>(Gigabytes(t)), s->GetDiskNumber(),
             static_cast<unsigned long long>(Gigabytes(s)), ctx.error);
  }
}

// Planning run: the target of a dynamic pair takes the source's layout in
// the model; a basic source's partitions are copied in afterwards.
void CopyLayoutInModel(CDisk* s, CDisk* t, JRV_STATUS* error) {
  if ((*error = t->CopyLayout(s)) == JRV_OK && !s->IsDynamic()) t->DeleteAllPartitions(1);
}

// A target about to be written volume by volume: no file system of it
// stands any more.
void ForgetTargetFileSystems(CDisk* t, bool planning) {
  if (planning) {
    for (CPartition* p = t->GetFirstPartitionEx(); p; p = t->GetNextPartitionEx(p)) {
      p->SetPhysicalPartition(nullptr);
      if (!p->IsFreeSpace()) p->MarkUnformatted();
    }
    return;
  }
  for (CPartition* p = t->GetFirstNotFreePartitionEx(); p; p = t->GetNextNotFreePartitionEx(p))
    if (p->IsFormatted()) p->MarkUnformatted();
}

void AddPair(CopyDisksContext& ctx, CDisk* s, CDisk* t) {
  if (s->IsDynamic() || ctx.args.increment) {
    ctx.dynamic_sources.addToTail(s);
    ctx.dynamic_targets.addToTail(t);
    if (!ctx.args.increment) ForgetTargetFileSystems(t, !ctx.write_enabled);
    return;
  }
  ctx.basic_sources.addToTail(s);
  ctx.basic_targets.addToTail(t);
}

JRV_STATUS BuildPrivateComputers(CopyDisksContext& ctx) {
  const CopyDisksOptions& a = ctx.args;
  CDisk** sources = a.backup ? a.real_disks : a.container_disks;
  CDisk** targets = a.backup ? a.container_disks : a.real_disks;
  JRV_STATUS rc = VD_ArcCore_MapDisksToComp(ctx.man, sources, a.count, &ctx.source_manager,
                                            &ctx.source_computer);
  if (rc != JRV_OK) {
    LogPrint(a.log, "\n!!!Error: build computer for source disks ... Failed (Result = 0x%x)\n", rc);
    return rc;
  }
  rc = VD_ArcCore_MapDisksToComp(ctx.man, targets, a.count, &ctx.target_manager,
                                 &ctx.target_computer);
  if (rc != JRV_OK)
    LogPrint(a.log, "\n!!!Error: build computer for target disks ... Failed (Result = 0x%x)\n", rc);
  return rc;
}

// Real run: the pairs over the private computers' disks.
void SortPrivatePairs(CopyDisksContext& ctx) {
  const CopyDisksOptions& a = ctx.args;
  if ((ctx.error = BuildPrivateComputers(ctx)) != JRV_OK) return;
  CDisk* s = ctx.source_computer->GetFirstDisk();
  CDisk* t = ctx.target_computer->GetFirstDisk();
  // A backup pairs by position; the others by the numbers of their pairs.
  const bool byNumber = !a.backup || a.increment;
  for (uint32_t i = 0; i < a.count && s && !ctx.error; ++i) {
    CDisk* from = s;
    CDisk* to = t;
    s = ctx.source_computer->GetNextDisk(s);
    t = t ? ctx.target_computer->GetNextDisk(t) : nullptr;
    if (byNumber) {
      if (a.increment && !ctx.SourceOf(i)) continue;
      from = ctx.SourceOf(i)
                 ? ctx.source_computer->GetDiskByNumber(ctx.SourceOf(i)->GetDiskNumber())
                 : nullptr;
      to = ctx.TargetOf(i) ? ctx.target_computer->GetDiskByNumber(ctx.TargetOf(i)->GetDiskNumber())
                           : nullptr;
    }
    if (!from || !to) {
      ctx.error = JRV_E_INTERNAL;
      return;
    }
    AddPair(ctx, from, to);
  }
}

void ReleaseComputer(CComputer** computer, FDISK::IFDiskManager** manager) {
  delete *computer;
  *computer = nullptr;
  if (*manager) (*manager)->Release();
  *manager = nullptr;
}

// 0 when the arguments can carry the copy.
JRV_STATUS EntryChecks(const CopyDisksOptions& a) {
  if (!a.computer) return JRV_E_BAD_COMPUTER;
  if (a.increment && !a.backup) return JRV_E_BAD_PARAMETER;
  if (a.backup && (!a.disk_descs || !a.part_descs)) return JRV_E_BAD_PARAMETER;
  if (!a.backup && !a.restore_descs) return JRV_E_BAD_PARAMETER;
  // Every pair is read by index: the arrays must be there for them.
  if (a.count && (!a.real_disks || !a.container_disks)) return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

}  // namespace

CopyDisksContext::CopyDisksContext(const CopyDisksOptions& options)
    : args(options), raw_policy(options.raw_policy) {
  dynamic_sources.setNoDelete(true);
  dynamic_targets.setNoDelete(true);
  basic_sources.setNoDelete(true);
  basic_targets.setNoDelete(true);
  source_volumes.setNoDelete(true);
  target_volumes.setNoDelete(true);
}

CopyDisksContext::~CopyDisksContext() {
  dynamic_sources.clear();
  dynamic_targets.clear();
  basic_sources.clear();
  basic_targets.clear();
  source_volumes.clear();
  target_volumes.clear();
  ReleaseComputer(&source_computer, &source_manager);
  ReleaseComputer(&target_computer, &target_manager);
}

CDisk* CopyDisksContext::SourceOf(uint32_t pair) const {
  return args.backup ? args.real_disks[pair] : args.container_disks[pair];
}

CDisk* CopyDisksContext::TargetOf(uint32_t pair) const {
  return args.backup ? args.container_disks[pair] : args.real_disks[pair];
}

void* CopyDisksContext::PartDescs() const {
  return args.backup ? static_cast<void*>(args.part_descs) : static_cast<void*>(args.restore_descs);
}

void VD_ArcCore_CheckPairs(CopyDisksContext& ctx) {
  for (uint32_t i = 0; i < ctx.args.count && !ctx.error; ++i) {
    CDisk* s = ctx.SourceOf(i);
    CDisk* t = ctx.TargetOf(i);
    if (!s && t && ctx.args.increment) continue;
    if (!s || !t) {
      ctx.error = JRV_E_BAD_PARAMETER;
      return;
    }
    CheckPair(ctx, i, s, t);
  }
}

void VD_ArcCore_CopyDynamicLayouts(CopyDisksContext& ctx) {
  if (ctx.error || ctx.args.increment) return;
  if (ctx.write_enabled) CStub1Teletype(0, kMsgUpdatingSystem);
  for (uint32_t i = 0; i < ctx.args.count && !ctx.error; ++i) {
    CDisk* s = ctx.SourceOf(i);
    CDisk* t = ctx.TargetOf(i);
    if (!s || !t || !(s->IsDynamic() || t->IsDynamic())) continue;
    ctx.error = ctx.args.computer->CopyDiskExtents(s, t);
    const char* kind = s->IsDynamic() ? "dynamic" : "basic";
    if (ctx.error) {
      LogPrint(ctx.args.log,
               "\n!!!Error: Copy layout of %s disk %u to dynamic disk %u ... Failed (Result = "
               "0x%x)\n",
               kind, s->GetDiskNumber(), t->GetDiskNumber(), ctx.error);
      return;
    }
    LogPrint(ctx.args.log, "Copy layout of %s disk %u to dynamic disk %u ... Ok\n", kind,
             s->GetDiskNumber(), t->GetDiskNumber());
    if (!ctx.write_enabled) CopyLayoutInModel(s, t, &ctx.error);
  }
}

void VD_ArcCore_SortPairs(CopyDisksContext& ctx) {
  if (ctx.error) return;
  if (ctx.write_enabled) {
    SortPrivatePairs(ctx);
    return;
  }
  for (uint32_t i = 0; i < ctx.args.count; ++i) {
    CDisk* s = ctx.SourceOf(i);
    CDisk* t = ctx.TargetOf(i);
    if (s && t) AddPair(ctx, s, t);
  }
}

// Pass 5's bookkeeping after the volumes: the backup's disk descriptors
// of the dynamic sources, the restored groups made the computer's own.
static void FinishDynamicPairs(CopyDisksContext& ctx) {
  if (ctx.error) return;
  if (ctx.args.backup) {
    auto s = ctx.dynamic_sources.begin();
    auto t = ctx.dynamic_targets.begin();
    for (; s.isValid() && t.isValid() && !ctx.error; s++, t++) {
      uint32_t error = 0;
      _VDDiskBDesc* d =
          VD_ArcCoreBackup_GetDiskDesc(ctx.args.disk_descs, s.get(), nullptr, &error, ctx.args.log);
      if (!d) {
        ctx.error = error ? error : JRV_E_FDISK_CORRUPTED;
        return;
      }
      VD_Arc::VD_Arc_FillVDDiskHandle(&d->target, t.get());
    }
    return;
  }
  // Its answer changes nothing of the copy: the groups are read either way.
  if (ctx.write_enabled && ctx.target_computer)
    (void)ctx.target_computer->ImportLdmGroups(&ctx.dynamic_targets);
}

JRV_STATUS VD_ArcCore_CopyDisks(const CopyDisksOptions& options) {
  if (JRV_STATUS rc = EntryChecks(options); rc != JRV_OK) return rc;
  CopyDisksContext ctx(options);
  ctx.hb_options = HotOptions(options.hb_options);
  ctx.man = options.computer->GetStubMan();
  if (!ctx.man) return JRV_E_NO_STUB_MANAGER;
  ctx.write_enabled = CBaseObj::IsWriteEnable() != 0;

  VD_ArcCore_CheckPairs(ctx);
  VD_ArcCore_CopyDynamicLayouts(ctx);
  VD_ArcCore_SortPairs(ctx);
  if (!ctx.error && !ctx.dynamic_sources.isEmpty()) {
    VD_ArcCore_CompareDynamicStructure(ctx);
    if (!ctx.error && ctx.volumes) {
      VD_ArcCore_CopyVolumes(ctx);
    }
    FinishDynamicPairs(ctx);
  }
  if (!ctx.error && !ctx.basic_sources.isEmpty() && !options.increment)
    VD_ArcCore_CopyBasicDisks(ctx);

  // The end: the lists first, then the source computer; the target's boot
  // records are set right only after a whole copy.
  ctx.dynamic_sources.clear();
  ctx.dynamic_targets.clear();
  ctx.basic_sources.clear();
  ctx.basic_targets.clear();
  ReleaseComputer(&ctx.source_computer, &ctx.source_manager);
  if (!ctx.error && ctx.write_enabled && ctx.target_computer)
    ctx.target_computer->BootIni_CorrectErrors(0);
  ReleaseComputer(&ctx.target_computer, &ctx.target_manager);
  return ctx.error;
}

}  // namespace VD_ArcCore
