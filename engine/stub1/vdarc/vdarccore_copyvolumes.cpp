// SPDX-License-Identifier: GPL-2.0-or-later
// The volume copy of VD_ArcCore_CopyDisks (vdarccore_copydisks.h): every
// volume pair of the dynamic disks and every partition of an increment,
// one after the other, each as one call of the copy engine (backups and
// restores) or of the incremental copy (increments). The outcome of each
// volume goes into its descriptors.
//
// A failure ends the pass at its volume, whose descriptors stay as they
// were; the volumes before it keep their copies and their records.
#include <cstring>

#include "engine/base/logfile.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/vdarc/vdarccore_copyblocks.h"
#include "engine/stub1/vdarc/vdarccore_copydisks.h"
#include "engine/stub1/vdarc/vdarccore_desc.h"

namespace VD_ArcCore {

namespace {

constexpr const char kNotPassed[] = "Not passed to process";

// What the pass reads of a volume's descriptor, the same for both kinds.
struct VolumeFacts {
  bool passed = false;
  bool files = false;
  bool dedup = false;
  bool bitlocker = false;
  uint64_t guid = 0;
  uint64_t parent_guid = 0;  // increments: the guid of the parent's partition
  uint64_t exclude_list = 0;
  uint64_t exclude_writer_list = 0;
  uint64_t file_mask_list = 0;
};

VolumeFacts FactsOf(bool backup, void* desc) {
  VolumeFacts f;
  if (!backup) {
    const auto* d = static_cast<const _VDPartRDesc*>(desc);
    f.passed = !(d->flags & VDPR_NOT_COPIED);
    f.dedup = (d->flags & VDPR_DEDUP) != 0;
    f.bitlocker = (d->flags & VDPR_BITLOCKER) != 0;
    f.guid = d->guid.Value();
    return f;
  }
  const auto* d = static_cast<const _VDPartBDesc*>(desc);
  f.passed = !(d->flags & VDPB_NOT_COPIED);
  f.files = (d->flags & VDPB_FILES) != 0;
  f.dedup = (d->flags & VDPB_DEDUP) != 0;
  f.guid = d->guid.Value();
  if (d->arc_part) f.parent_guid = d->arc_part->guid.Value();
  f.exclude_list = d->exclude_list;
  f.exclude_writer_list = d->exclude_writer_list;
  f.file_mask_list = d->file_mask_list;
  return f;
}

class VolumePass {
 public:
  explicit VolumePass(CopyDisksContext& ctx)
      : m_ctx(ctx),
        m_args(ctx.args),
        m_step(ctx.to_copy ? 100.0f / static_cast<float>(ctx.to_copy) : 0.0f) {}

  void Run();

 private:
  void OneVolume(CPartition* p, CPartition* q);
  void Skip(CPartition* p, const char* reason);
  JRV_STATUS Copy(CPartition* p, CPartition** q, const VolumeFacts& facts);
  JRV_STATUS Increment(CPartition* p, CPartition* q, const VolumeFacts& facts,
                       const VolumeMaskLists& lists);
  JRV_STATUS CopyBlock(CPartition* p, CPartition** q, const VolumeFacts& facts,
                       const VolumeMaskLists& lists);
  const char* Suffix() const { return m_args.increment ? " (incremental)" : ""; }
  bool Restore() const { return !m_args.backup; }

  CopyDisksContext& m_ctx;
  const CopyDisksOptions& m_args;
  const float m_step;
  float m_current = 0.0f;
  uint32_t m_index = 1;
};

void VolumePass::Run() {
  auto sources = m_ctx.source_volumes.begin();
  auto targets = m_ctx.target_volumes.begin();
  for (; sources.isValid() && targets.isValid() && m_ctx.error == JRV_OK; sources++, targets++)
    OneVolume(sources.get(), targets.get());
}

void VolumePass::Skip(CPartition* p, const char* reason) {
  LogPrint(m_args.log, "Copy%s %s volume %u of disk %u (%u of %u) ... Skipped (%s)\n", Suffix(),
           VD_ArcCore_VolumeKindWord(p), p->GetPartNumber(), p->GetDiskNumber(), m_index,
           m_ctx.volumes, reason);
}

void VolumePass::OneVolume(CPartition* p, CPartition* q) {
  stub1PutStatPercentLimits(m_current, m_current);
  uint32_t missing = JRV_OK;
  void* desc =
      VD_ArcCore_GetPartDesc(m_args.backup, m_ctx.PartDescs(), p, nullptr, &missing, m_args.log);
  if (!desc) {
    m_ctx.error = missing != JRV_OK ? missing : JRV_E_FDISK_CORRUPTED;
    return;
  }
  const VolumeFacts facts = FactsOf(m_args.backup, desc);
  RawCopyQuestion question;
  if (q) {
    question.partition_number = q->GetPartNumber();
    question.partition_type = q->GetType();
  }
  question.disk_number = m_args.backup ? p->GetDiskNumber() : (q ? q->GetDiskNumber() : 0);
  const RawCopyDecision raw = VD_ArcCore_DecideRawCopy(m_ctx, p, facts.passed, question);
  const bool skipped = !facts.passed || raw.refused;

  if (!facts.passed) {
    Skip(p, kNotPassed);
  } else if (raw.refused) {
    Skip(p, kVDCopyRawRequired);
  } else {
    const JRV_STATUS rc = Copy(p, &q, facts);
    if (rc != JRV_OK) {
      m_ctx.error = rc;
      LogPrint(m_args.log,
               "\n!!!Error: Copy%s %s volume %u of disk %u (%u of %u) ... "
               "Failed (Result = 0x%x)\n",
               Suffix(), VD_ArcCore_VolumeKindWord(p), p->GetPartNumber(), p->GetDiskNumber(),
               m_index, m_ctx.volumes, rc);
    } else {
      LogPrint(m_args.log, "Copy%s %s volume %u of disk %u (%u of %u)%s ... Ok\n", Suffix(),
               VD_ArcCore_VolumeKindWord(p), p->GetPartNumber(), p->GetDiskNumber(), m_index,
               m_ctx.volumes, raw.raw ? kVDCopyRawNote : "");
    }
  }
  if (m_ctx.error != JRV_OK) return;
  // The planned restore leaves the target's file system to the copy that
  // the applied step makes; the model must not read the old one.
  if (Restore() && !m_ctx.write_enabled && q) q->SetPhysicalFileSystem(nullptr);
  m_ctx.error =
      VD_ArcCore_SetVolumeDesc(m_args.backup, m_ctx.PartDescs(), p, q, skipped, raw.raw, m_args.log,
                               &m_ctx.dynamic_sources, &m_ctx.dynamic_targets);
  if (facts.passed) m_current += m_step;
  ++m_index;
}

JRV_STATUS VolumePass::Copy(CPartition* p, CPartition** q, const VolumeFacts& facts) {
  VolumeMaskSources sources;
  if (m_args.backup) {
    sources.desc_exclude = facts.exclude_list;
    sources.desc_writers = facts.exclude_writer_list;
    if (facts.files) sources.desc_files = facts.file_mask_list;
  }
  sources.call_exclude = m_args.exclude_list;
  sources.call_writers = m_args.exclude_writer_list;
  sources.extra_masks = m_args.extra_masks;
  VolumeMaskLists lists;
  if (!VD_ArcCore_BuildVolumeMaskLists(sources, &lists)) return JRV_E_NO_MEMORY;
  if (m_args.increment) return Increment(p, *q, facts, lists);
  return CopyBlock(p, q, facts, lists);
}

JRV_STATUS VolumePass::Increment(CPartition* p, CPartition* q, const VolumeFacts& facts,
                                 const VolumeMaskLists& lists) {
  IncrementBlockSpec spec;
  spec.diff_method = m_args.diff_method;
  spec.files = facts.files;
  spec.dedup = facts.dedup;
  spec.metadata_only = m_args.metadata_only;
  spec.parent_index_file = m_args.parent_index_file;
  spec.parent_signature = facts.parent_guid;
  spec.index_file = m_args.index_file;
  spec.signature = facts.guid;
  ParamBlock block;
  if (!VD_ArcCore_BuildIncrementBlock(spec, lists, &block)) return JRV_E_NO_MEMORY;
  return m_args.computer->IncrementPartition(reinterpret_cast<_MAKE_INCREMENT_INFO*>(block.data()),
                                             static_cast<uint32_t>(block.size()), p, q, nullptr,
                                             m_current, m_current + m_step);
}

JRV_STATUS VolumePass::CopyBlock(CPartition* p, CPartition** q, const VolumeFacts& facts,
                                 const VolumeMaskLists& lists) {
  VolumeCopyBlockSpec spec;
  spec.source = p;
  spec.target = *q;
  spec.backup = m_args.backup;
  spec.files = facts.files;
  spec.dedup = facts.dedup;
  spec.metadata_only = m_args.metadata_only;
  spec.hb_options = m_ctx.hb_options;
  spec.index_file = m_args.index_file;
  spec.signature = facts.guid;
  if (Restore()) {
    spec.keep_volume_guid = VD_ArcCore_KeepsVolumeGuid(p, *q);
    bool* lost = m_args.bitlocker_lost;
    if (!m_ctx.write_enabled && lost && !*lost && facts.bitlocker && *q &&
        !(*q)->IsProtectedByBitlocker())
      *lost = true;
  }
  ParamBlock block;
  if (!VD_ArcCore_BuildVolumeCopyBlock(spec, lists, &block)) return JRV_E_NO_MEMORY;
  return m_args.computer->CopyPartition(block.data(), static_cast<uint32_t>(block.size()), q,
                                        ComputerCopyOptions{.bootFix = true}, m_current,
                                        m_current + m_step);
}

}  // namespace

void VD_ArcCore_CopyVolumes(CopyDisksContext& ctx) {
  if (ctx.error != JRV_OK) return;
  // The engine's read/write statistics belong to one copy at a time.
  std::memset(&RWStat, 0, sizeof RWStat);
  VolumePass(ctx).Run();
  std::memset(&RWStat, 0, sizeof RWStat);
}

}  // namespace VD_ArcCore
