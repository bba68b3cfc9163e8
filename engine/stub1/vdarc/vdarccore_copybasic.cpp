// SPDX-License-Identifier: GPL-2.0-or-later
// The copy of the basic disk pairs (vdarccore_copydisks.h): each pair is
// one request to the disk copier listing the partitions to copy. The
// descriptors learn what was chosen before the copier runs, so they stay
// right when it fails; only the target handles wait for its success.
#include <cstring>
#include <vector>

#include "engine/api/actblocks_copy.h"
#include "engine/base/baseobj.h"
#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"
#include "prim/guid.h"

namespace VD_ArcCore {

namespace {

// "destinationAlignment": the layout of the source kept as it is.
constexpr uint8_t kAlignInheritance = 2;

// One basic pair on its way through the copier.
struct BasicPair {
  CDisk* source = nullptr;
  CDisk* target = nullptr;
  uint32_t index = 0;  // from 1
  uint32_t total = 0;
  std::vector<uint8_t> block;
  uint32_t chosen = 0;

  ACT_COPY_DISK_IOSTRUCT* Request() {
    return reinterpret_cast<ACT_COPY_DISK_IOSTRUCT*>(block.data());
  }
  COPY_PARTITION_INFO* Entry(uint32_t i) {
    return reinterpret_cast<COPY_PARTITION_INFO*>(block.data() + sizeof(ACT_COPY_DISK_IOSTRUCT) +
                                                  size_t{i} * sizeof(COPY_PARTITION_INFO));
  }
};

uint32_t CountNotFree(CDisk* disk) {
  uint32_t n = 0;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    ++n;
  return n;
}

uint8_t AlignmentSetting() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout ? static_cast<uint8_t>(layout->flagBits(LF_ALIGNMENT_MODE, 3)) : kAlignInheritance;
}

// The one further exclude mask, as a list of its own (it ends with an
// empty mask).
void AddExtraMasks(CopyDisksContext& ctx, ACT_COPY_DISK_IOSTRUCT* r) {
  const char* extra = ctx.args.extra_masks;
  if (!extra || !*extra) return;
  const size_t length = std::strlen(extra);
  std::vector<char> list(length + 2, '\0');
  std::memcpy(list.data(), extra, length);
  uint32_t error = 0;
  const uint64_t id =
      CustomListStore::AddCustomList(list.data(), static_cast<uint32_t>(list.size()), &error);
  if (!id) {
    ctx.error = error ? error : JRV_E_NO_MEMORY;
    return;
  }
  r->furtherExcludeMasks = id;
}

// Backup: the disk's own options.
void FillBackupRequest(CopyDisksContext& ctx, ACT_COPY_DISK_IOSTRUCT* r) {
  uint16_t flags =
      COPYDISK_VSS | COPYDISK_NO_BOOT_FIXUPS | COPYDISK_DISK_IDENTITY | COPYDISK_VOLUME_IDENTITY;
  if (ctx.args.metadata_only) flags |= COPYDISK_PLAIN;
  r->flags = flags;
  r->HBOptions = ctx.hb_options;
  r->diskExcludeMasks = ctx.args.exclude_list;
  r->diskExcludeWriters = ctx.args.exclude_writer_list;
  AddExtraMasks(ctx, r);
}

// Whether a disk of the computer other than the pair's two carries the
// archived disk's identity (its GPT disk GUID or MBR signature): the
// original disk is still there.
bool OriginalDiskPresent(CopyDisksContext& ctx, const BasicPair& pair) {
  CComputer* computer = ctx.args.computer;
  if (!computer) return false;
  CDisk* archived = pair.source;
  const uint32_t signature = archived->IsGPT() ? 0 : archived->GetMbrID();
  if (!archived->IsGPT() && signature == 0) return false;
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    if (d->GetDiskNumber() == pair.source->GetDiskNumber() ||
        d->GetDiskNumber() == pair.target->GetDiskNumber())
      continue;
    if (archived->IsGPT()
            ? d->IsGPT() && prim::AreGUIDsEqual(d->GetDiskGUID(), archived->GetDiskGUID())
            : !d->IsGPT() && d->GetMbrID() == signature)
      return true;
  }
  return false;
}

// Restore: where the partitions land. False when the target asks for
// another layout than the archived one.
bool FillRestoreRequest(CopyDisksContext& ctx, BasicPair& pair, ACT_COPY_DISK_IOSTRUCT* r) {
  bool keepLayout = true;
  uint16_t flags = 0;
  r->destinationAlignment = AlignmentSetting();
  if (_VDTargetRDesc* target =
          ctx.args.targets ? VD_ArcCoreRestore_GetTarget(pair.target, ctx.args.targets) : nullptr) {
    if (target->new_start) {
      r->NewStart = target->new_start;
      keepLayout = false;
    }
    if (target->flags & VDTR_RESIZE) {
      flags |= COPYDISK_RESIZE_PROPORTIONALY;
      r->NewSize = target->new_size;
      keepLayout = false;
    } else if (target->flags & VDTR_RELAYOUT) {
      keepLayout = false;
    }
  }
  if (pair.source->IsGPT() && pair.target->IsGPT() &&
      prim::AreGUIDsEqual(pair.source->GetDiskGUID(), pair.target->GetDiskGUID()))
    flags |= COPYDISK_VOLUME_IDENTITY;
  // Onto a blank disk, or one of the same layout, while the original disk
  // is gone: EFI boot entries and Windows' boot records name the disk and
  // its partitions by their identifiers, so the restored disk takes the
  // archived ones. Beside the original two disks may not share them: the
  // restored one keeps the new identifiers its table gets.
  if (!OriginalDiskPresent(ctx, pair)) flags |= COPYDISK_DISK_IDENTITY | COPYDISK_VOLUME_IDENTITY;
  if (ctx.args.metadata_only) flags |= COPYDISK_PLAIN | COPYDISK_NO_BOOT_FIXUPS;
  r->flags = flags;
  return keepLayout;
}

void FillBackupEntry(CopyDisksContext& ctx, ACT_COPY_DISK_IOSTRUCT* r, COPY_PARTITION_INFO* e,
                     const _VDPartBDesc& d) {
  uint16_t flags = COPYPART_USE_VSS;
  e->excludeMasks = d.exclude_list;
  e->excludeWriters = d.exclude_writer_list;
  if (d.flags & VDPB_FILES) {
    flags |= COPYPART_FILES;
    e->fileMasks = d.file_mask_list;
  } else if (d.flags & VDPB_DEDUP) {
    flags |= COPYPART_DEDUP;
    if (ctx.args.index_file) {
      r->flags = static_cast<uint16_t>(r->flags | COPYDISK_TARGET_INDEX);
      std::memcpy(&r->targetIndex, ctx.args.index_file, sizeof r->targetIndex);
      e->targetIndexSignature = d.guid.Value();
    }
  }
  e->flags = flags;
}

void FillRestoreEntry(CopyDisksContext& ctx, ACT_COPY_DISK_IOSTRUCT* r, COPY_PARTITION_INFO* e,
                      const _VDPartRDesc& d) {
  uint16_t flags = 0;
  if (d.flags & VDPR_DEDUP) {
    flags |= COPYPART_DEDUP | COPYPART_DEDUP_RESTORE;
    if (ctx.args.index_file) {
      r->flags = static_cast<uint16_t>(r->flags | COPYDISK_SOURCE_INDEX);
      std::memcpy(&r->sourceIndex, ctx.args.index_file, sizeof r->sourceIndex);
      e->sourceIndexSignature = d.guid.Value();
    }
  }
  if ((r->flags & COPYDISK_RESIZE_PROPORTIONALY) || d.size) {
    flags |= COPYPART_RESIZE;
    e->newSize = d.size;
  }
  e->flags = flags;
}

// Marks the descriptor with what was decided for its partition.
void NoteChoice(CopyDisksContext& ctx, void* desc, bool passed, const RawCopyDecision& raw) {
  if (!desc) return;
  const bool notCopied = !passed || raw.refused;
  if (ctx.args.backup) {
    auto* d = static_cast<_VDPartBDesc*>(desc);
    d->flags = static_cast<uint8_t>((d->flags & ~(VDPB_NOT_COPIED | VDPB_RAW)) | VDPB_PROCESSED |
                                    (notCopied ? VDPB_NOT_COPIED : 0) | (raw.raw ? VDPB_RAW : 0));
    return;
  }
  auto* d = static_cast<_VDPartRDesc*>(desc);
  d->flags = static_cast<uint8_t>((d->flags & ~VDPR_NOT_COPIED) | VDPR_PROCESSED |
                                  (notCopied ? VDPR_NOT_COPIED : 0));
}

// One source partition: chosen into the request, or skipped.
void ChoosePartition(CopyDisksContext& ctx, BasicPair& pair, CPartition* p) {
  const CopyDisksOptions& a = ctx.args;
  uint32_t error = 0;
  void* desc = VD_ArcCore_GetPartDesc(a.backup, ctx.PartDescs(), p, nullptr, &error, a.log);
  if (!desc && error != JRV_E_FDISK_CORRUPTED) {
    ctx.error = error ? error : JRV_E_FDISK_CORRUPTED;
    return;
  }
  static_assert(int{VDPB_NOT_COPIED} == int{VDPR_NOT_COPIED});
  const bool passed = desc && !(*static_cast<const uint8_t*>(desc) & VDPB_NOT_COPIED);
  const RawCopyQuestion question{
      p->GetPartNumber(), (a.backup ? pair.source : pair.target)->GetDiskNumber(), p->GetType()};
  const RawCopyDecision raw = VD_ArcCore_DecideRawCopy(ctx, p, passed, question);
  NoteChoice(ctx, desc, passed, raw);
  if (!passed || raw.refused) {
    LogPrint(a.log, "Copy basic partition %u of disk %u ... Skipped (%s)\n", p->GetPartNumber(),
             p->GetDiskNumber(), passed ? "Raw process is required" : "Not passed to process");
    return;
  }
  ACT_COPY_DISK_IOSTRUCT* r = pair.Request();
  COPY_PARTITION_INFO* e = pair.Entry(pair.chosen++);
  e->sourceHandle = HandleOf(p);
  if (a.backup) {
    FillBackupEntry(ctx, r, e, *static_cast<_VDPartBDesc*>(desc));
  } else {
    const auto& d = *static_cast<_VDPartRDesc*>(desc);
    FillRestoreEntry(ctx, r, e, d);
    if (!ctx.write_enabled && a.bitlocker_lost && !*a.bitlocker_lost && (d.flags & VDPR_BITLOCKER))
      *a.bitlocker_lost = true;
  }
  LogPrint(a.log, "Copy basic partition %u of disk %u ... Ok\n", p->GetPartNumber(),
           p->GetDiskNumber());
}

void RunCopier(CopyDisksContext& ctx, BasicPair& pair) {
  const CopyDisksOptions& a = ctx.args;
  pair.Request()->partitionsNumber = pair.chosen;
  const unsigned s = pair.source->GetDiskNumber(), t = pair.target->GetDiskNumber();
  if (!pair.chosen) {
    LogPrint(a.log,
             "Copy basic disk %u to disk %u (%u of %u) ... Skipped (cause no one partition is "
             "selected)\n",
             s, t, pair.index, pair.total);
    return;
  }
  ctx.error = a.computer->CopyDiskEx(pair.Request(), !a.backup);
  if (ctx.error)
    LogPrint(a.log,
             "\n!!!Error: Copy basic disk %u to disk %u (%u of %u) ... Failed (Result = 0x%x)\n", s,
             t, pair.index, pair.total, ctx.error);
  else
    LogPrint(a.log, "Copy basic disk %u to disk %u (%u of %u) ... Ok\n", s, t, pair.index,
             pair.total);
}

CPartition* PartitionOfHandle(uint64_t handle) {
  CBaseObj* o = handle ? ObjectFromHandle(handle) : nullptr;
  return o && CBaseObj::Valid(o) && o->IsPartObj() ? static_cast<CPartition*>(o) : nullptr;
}

// Backup: the extended partition's own descriptor follows its logical
// partitions.
void NoteExtended(CopyDisksContext& ctx, BasicPair& pair, bool allPrimary) {
  CPartition* from = pair.source->GetExtended();
  if (!from) return;
  CPartition* to = pair.target->GetExtended();
  if (!to && !allPrimary) {
    ctx.error = JRV_E_EXTENDED_NOT_FOUND;
    LogPrint(ctx.args.log,
             "\n!!!Error: Internal try to get target extended partition of disk %u ... Failed "
             "(Result = 0x%x)\n",
             pair.target->GetDiskNumber(), ctx.error);
    return;
  }
  ctx.error = VD_ArcCore_SetVolumeDesc(true, ctx.args.part_descs, from, to, allPrimary, false,
                                       ctx.args.log, nullptr, nullptr);
}

// The partitions the copier made, back into the descriptors.
void ReadBack(CopyDisksContext& ctx, BasicPair& pair) {
  bool allPrimary = true;
  for (uint32_t i = 0; i < pair.chosen && !ctx.error; ++i) {
    const COPY_PARTITION_INFO* e = pair.Entry(i);
    CPartition* made = PartitionOfHandle(e->createdHandle);
    if (!ctx.args.backup) {
      if (!ctx.write_enabled && made) made->SetPhysicalFileSystem(nullptr);
      continue;
    }
    CPartition* source = PartitionOfHandle(e->sourceHandle);
    uint32_t error = 0;
    auto* d = source ? static_cast<_VDPartBDesc*>(VD_ArcCore_GetPartDesc(
                           true, ctx.args.part_descs, source, nullptr, &error, ctx.args.log))
                     : nullptr;
    if (!d) {
      ctx.error = JRV_E_FDISK_CORRUPTED;
      return;
    }
    if (!made) {
      ctx.error = JRV_E_INTERNAL;
      LogPrint(ctx.args.log,
               "!!!Error: Internal try to get target partition for source partition %u of disk "
               "%u ... Failed (Result = 0x%x)\n",
               source->GetPartNumber(), source->GetDiskNumber(), ctx.error);
      return;
    }
    VD_Arc::VD_Arc_FillVDPartHandle(&d->target, made);
    if (!source->IsPrimary()) allPrimary = false;
  }
  if (!ctx.error && ctx.args.backup) NoteExtended(ctx, pair, allPrimary);
}

void CopyPair(CopyDisksContext& ctx, BasicPair& pair) {
  const uint32_t count = CountNotFree(pair.source);
  if (!count) {
    LogPrint(ctx.args.log,
             "Copy basic disk %u to disk %u (%u of %u) ... Skipped (cause no one partition is "
             "present)\n",
             pair.source->GetDiskNumber(), pair.target->GetDiskNumber(), pair.index, pair.total);
    return;
  }
  // The fixed part holds the first entry; room for every partition.
  const size_t length =
      sizeof(ACT_COPY_DISK_IOSTRUCT) + size_t{count} * sizeof(COPY_PARTITION_INFO);
  pair.block.assign(length, 0);
  ACT_COPY_DISK_IOSTRUCT* r = pair.Request();
  le::put<uint32_t>(r->unused0, static_cast<uint32_t>(length));  // the block's total length
  r->sourceHandle = HandleOf(pair.source);
  r->targetHandle = HandleOf(pair.target);
  bool keepLayout = true;
  if (ctx.args.backup)
    FillBackupRequest(ctx, r);
  else
    keepLayout = FillRestoreRequest(ctx, pair, r);
  if (!ctx.error && keepLayout) {
    r->flags = static_cast<uint16_t>(r->flags | COPYDISK_KEEP_LAYOUT);
    r->destinationAlignment = kAlignInheritance;
  }
  for (CPartition* p = pair.source->GetFirstNotFreePartitionEx(); p && !ctx.error;
       p = pair.source->GetNextNotFreePartitionEx(p))
    ChoosePartition(ctx, pair, p);
  if (!ctx.error) RunCopier(ctx, pair);
  if (!ctx.error) ReadBack(ctx, pair);
  pair.block.clear();
}

// Backup: the disk's own descriptor learns its container disk.
void NoteDisk(CopyDisksContext& ctx, BasicPair& pair) {
  uint32_t error = 0;
  _VDDiskBDesc* d =
      VD_ArcCoreBackup_GetDiskDesc(ctx.args.disk_descs, pair.source, nullptr, &error, ctx.args.log);
  if (!d) {
    ctx.error = error ? error : JRV_E_FDISK_CORRUPTED;
    return;
  }
  VD_Arc::VD_Arc_FillVDDiskHandle(&d->target, pair.target);
}

}  // namespace

void VD_ArcCore_CopyBasicDisks(CopyDisksContext& ctx) {
  auto s = ctx.basic_sources.begin();
  auto t = ctx.basic_targets.begin();
  BasicPair pair;
  pair.total = ctx.basic_sources.getCount();
  for (; s.isValid() && t.isValid() && !ctx.error; s++, t++) {
    pair.source = s.get();
    pair.target = t.get();
    ++pair.index;
    pair.chosen = 0;
    CopyPair(ctx, pair);
    if (!ctx.error && ctx.args.backup) NoteDisk(ctx, pair);
  }
}

}  // namespace VD_ArcCore
