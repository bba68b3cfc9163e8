// SPDX-License-Identifier: GPL-2.0-or-later
// The restore of single archive partitions (vdarccore_copyparts.h).
#include "engine/stub1/vdarc/vdarccore_copyparts.h"

#include "engine/api/actblocks_part.h"
#include "engine/base/baseobj.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/vdarc/vdarccore_copyblocks.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "mirel/settings/layout.h"

namespace VD_ArcCore {

namespace {

bool DedupAllowed() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return layout && layout->flag(LF_USE_DEDUP);
}

// The file masks stored in the archive partition's record, read only
// inside the record.
bool AddStoredFileMasks(const VD_Arc::_VDArcPart* arcPart, MaskList* out) {
  if (!arcPart) return true;
  const uint64_t at =
      uint64_t{VD_Arc::kVDArcPartFixedSize} + arcPart->maskListLength1 + arcPart->maskListLength2;
  const uint64_t length = arcPart->maskListLength3;
  if (!length || at + length > arcPart->length) return true;
  return out->AddTexts(reinterpret_cast<const char*>(arcPart) + at, static_cast<uint32_t>(length));
}

// A partition chosen as the target is the room the user gave the volume:
// without a size to fit it to, a volume larger than that partition would
// spill into whatever free space follows it.
bool TooSmallForVolume(CPartition* source, CPartition* target) {
  if (!target || target->IsFreeSpace()) return false;
  const uint64_t volume = uint64_t{source->GetVolumeSize()} * source->GetSectorSize();
  return volume > uint64_t{target->GetSize()} * target->GetSectorSize();
}

class PartsRestore {
 public:
  explicit PartsRestore(const CopyPartsOptions& args)
      : m_args(args), m_copyArgs(CopyArgsOf(args)), m_ctx(m_copyArgs) {
    m_ctx.write_enabled = CBaseObj::IsWriteEnable();
    m_ctx.raw_policy = args.raw_policy;
  }

  JRV_STATUS Run();

 private:
  static CopyDisksOptions CopyArgsOf(const CopyPartsOptions& args) {
    CopyDisksOptions o;
    o.computer = args.computer;
    o.log = args.log;
    o.raw_policy = args.raw_policy;
    o.metadata_only = args.metadata_only;
    o.index_file = args.index_file;
    o.bitlocker_lost = args.bitlocker_lost;
    return o;
  }
  bool Explicit() const { return m_args.target != nullptr; }
  uint32_t Count() const { return m_args.selects->getCount(); }
  JRV_STATUS FindTarget(_VDPartSelect* select, CPartition** target, uint64_t* start);
  JRV_STATUS CheckLocks();
  void OneSelection(_VDPartSelect* select);
  JRV_STATUS Copy(_VDPartSelect* select, CPartition** target, uint64_t start);
  void CheckBitlocker(const _VDPartSelect* select, CPartition* target);

  const CopyPartsOptions& m_args;
  CopyDisksOptions m_copyArgs;
  CopyDisksContext m_ctx;
  float m_step = 0.0f;
  float m_current = 0.0f;
  uint32_t m_index = 1;
};

JRV_STATUS PartsRestore::FindTarget(_VDPartSelect* select, CPartition** target, uint64_t* start) {
  *target = nullptr;
  *start = 0;
  if (Explicit()) {
    CBaseObj* object = m_args.target->object;
    if (CBaseObj::Valid(object) && object->IsPartObj()) *target = static_cast<CPartition*>(object);
    return JRV_OK;
  }
  if (!m_args.default_location) return JRV_E_BAD_PARAMETER;
  CComputer* where = m_args.target_computer ? m_args.target_computer : m_args.computer;
  PtrsList<CDisk>* skip = m_args.target_computer ? nullptr : m_args.container_disks;
  unsigned long long found = 0;
  const JRV_STATUS rc =
      m_args.default_location(where, skip, select->arc_part, target, &found, false);
  *start = found;
  return rc;
}

// The targets of partition-level selections must take the lock; file
// restores write into a mounted volume and need none.
JRV_STATUS PartsRestore::CheckLocks() {
  PtrsList<CPartition> targets;
  targets.setNoDelete(true);
  for (auto it = m_args.selects->begin(); it.isValid(); it++) {
    _VDPartSelect* select = it.get();
    if (select->flags & VDPS_FILES) continue;
    CPartition* target = nullptr;
    uint64_t start = 0;
    // A target found by a lookup that then refused it is locked all the
    // same: the copy will fail on it later, not write unlocked.
    FindTarget(select, &target, &start);
    if (target && !targets.isInList(target)) targets.addToTail(target);
  }
  if (CDisk::CheckLock(CHECKLOCK_WRITE, &targets) == 0) return JRV_OK;
  LogPrint(m_args.log, "\n!!!Error: Check lock target partitions ... Failed (Result = 0x%x)\n",
           JRV_E_RESTART_NEEDED);
  return JRV_E_RESTART_NEEDED;
}

void PartsRestore::CheckBitlocker(const _VDPartSelect* select, CPartition* target) {
  bool* lost = m_args.bitlocker_lost;
  if (!lost || *lost || !select->arc_part || !target) return;
  _PARTITION_INFO info{};
  VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(&info, select->arc_part, VD_Arc::VDHandleKind::Source,
                                           nullptr);
  if ((uint64_t{info.stateFlags} & PINFO_BITLOCKER) && !target->IsProtectedByBitlocker())
    *lost = true;
}

JRV_STATUS PartsRestore::Copy(_VDPartSelect* select, CPartition** target, uint64_t start) {
  CPartition* p = select->part;
  const bool files = (select->flags & VDPS_FILES) != 0;
  MaskList fileMasks;
  if (files) {
    const bool ok = select->file_mask_list ? fileMasks.Add(select->file_mask_list)
                    : !Explicit()          ? AddStoredFileMasks(select->arc_part, &fileMasks)
                                           : true;
    if (!ok) return JRV_E_NO_MEMORY;
  }
  PartCopyBlockSpec spec;
  spec.source = p;
  spec.target = *target;
  const bool placed = Count() == 1 && Explicit();
  if (placed) {
    spec.start = m_args.target->new_start;
    spec.resize = (m_args.target->flags & VDTR_RESIZE) != 0;
    spec.size = m_args.target->new_size;
  } else {
    spec.start = start;
  }
  if (!files && Explicit() && !spec.resize && TooSmallForVolume(p, *target))
    return JRV_E_NO_FREE_SPACE;
  spec.keep_volume_guid = VD_ArcCore_KeepsVolumeGuid(p, *target);
  spec.metadata_only = m_args.metadata_only;
  if (files) {
    spec.files = true;
    spec.keep_existing = (select->flags & VDPS_KEEP_EXISTING) != 0;
    spec.several = Count() > 1;
    spec.explicit_target = Explicit();
    if (Explicit()) {
      spec.credentials = &m_args.target->credentials;
      spec.folder = m_args.target->path;
    }
    spec.snapshot = (select->flags & VDPS_SNAPSHOT) != 0;
  } else {
    CheckBitlocker(select, *target);
    if (select->arc_part && (select->arc_part->flags & VD_Arc::VDARCPART_DEDUP)) {
      if (!DedupAllowed()) return JRV_E_DEDUP_UNAVAILABLE;
      spec.dedup = true;
      spec.index_file = m_args.index_file;
      spec.signature = select->arc_part->guid.Value();
    }
  }
  ParamBlock block;
  if (!VD_ArcCore_BuildPartCopyBlock(spec, fileMasks, &block)) return JRV_E_NO_MEMORY;
  return m_args.computer->CopyPartition(
      block.data(), static_cast<uint32_t>(block.size()), target,
      ComputerCopyOptions{.bootFix = true, .defaultLocation = !placed}, m_current,
      m_current + m_step);
}

void PartsRestore::OneSelection(_VDPartSelect* select) {
  CPartition* p = select->part;
  if (!p) {
    m_ctx.error = JRV_E_BAD_PARAMETER;
    return;
  }
  CPartition* target = nullptr;
  uint64_t start = 0;
  if (const JRV_STATUS rc = FindTarget(select, &target, &start); rc != JRV_OK) {
    LogPrint(m_args.log,
             "!!!Error: Default location for partition %u of disk %u not found "
             "... Failed\n",
             p->GetPartNumber(), p->GetDiskNumber());
    m_ctx.error = rc;
    return;
  }
  stub1PutStatPercentLimits(m_current, m_current);
  // A path-only target has no partition to name: the question names the
  // source instead.
  CPartition* named = target ? target : p;
  RawCopyQuestion question;
  question.partition_number = named->GetPartNumber();
  question.disk_number = named->GetDiskNumber();
  question.partition_type = named->GetType();
  const RawCopyDecision raw = VD_ArcCore_DecideRawCopy(m_ctx, p, true, question);
  if (raw.refused) {
    LogPrint(m_args.log, "Copy %s volume %u of disk %u (%u of %u) ... Skipped (%s)\n",
             VD_ArcCore_VolumeKindWord(p), p->GetPartNumber(), p->GetDiskNumber(), m_index, Count(),
             kVDCopyRawRequired);
  } else {
    const JRV_STATUS rc = Copy(select, &target, start);
    if (rc != JRV_OK) {
      m_ctx.error = rc;
      LogPrint(m_args.log,
               "\n!!!Error: Copy %s volume %u of disk %u (%u of %u) ... Failed "
               "(Result = 0x%x)\n",
               VD_ArcCore_VolumeKindWord(p), p->GetPartNumber(), p->GetDiskNumber(), m_index,
               Count(), rc);
    } else {
      LogPrint(m_args.log, "Copy %s volume %u of disk %u (%u of %u)%s ... Ok\n",
               VD_ArcCore_VolumeKindWord(p), p->GetPartNumber(), p->GetDiskNumber(), m_index,
               Count(), raw.raw ? kVDCopyRawNote : "");
    }
  }
  if (m_ctx.error != JRV_OK) return;
  // The planned step leaves the target's file system to the copy that the
  // applied step makes.
  if (!m_ctx.write_enabled && target) target->SetPhysicalFileSystem(nullptr);
  m_current += m_step;
  ++m_index;
}

JRV_STATUS PartsRestore::Run() {
  if (!m_args.computer) return JRV_E_BAD_COMPUTER;
  if (!m_args.selects) return JRV_E_BAD_PARAMETER;
  if (m_ctx.write_enabled) m_ctx.error = CheckLocks();
  m_step = Count() ? 100.0f / static_cast<float>(Count()) : 0.0f;
  for (auto it = m_args.selects->begin(); it.isValid() && m_ctx.error == JRV_OK; it++)
    OneSelection(it.get());
  return m_ctx.error;
}

}  // namespace

JRV_STATUS VD_ArcCore_CopyParts(const CopyPartsOptions& options) {
  return PartsRestore(options).Run();
}

}  // namespace VD_ArcCore
