// SPDX-License-Identifier: GPL-2.0-or-later
// CTableCommit: the layout commit of sector 0 (boot code, the four primary
// entries) and of the extended chain, the entries it builds, and the
// commits that leave a partition out while it is between two states.
// What goes into each entry is the model's; the bytes (entries, CHS
// fields, boot code, signature) are laid out by the partition-table
// library (engine/fdisk/mbrrecord.h).
//
// What must hold: a crash at any moment leaves a table that reads. The
// extended chain is written first, from its end to its head, so that every
// boot record written links only to records already on the disk; sector 0
// is written last, in one transfer, and only when the chain was written
// whole. The disk is flushed before the table (the data the table points
// at is durable first) and after it (the table is durable before anything
// that relies on it). A partition whose entry is in error keeps the entry the disk
// holds. Nothing is written while writing is off (a step's simulation) or
// while commits are held back; the model is brought up to date all the
// same.
#include <cstring>
#include <vector>

#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/fdisk/sectorzero.h"
#include "engine/platform/disks/absrw.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/volumes/lockvolume.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/restartsaver.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/disksectors.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "prim/byteorder.h"

const uint8_t* const CTableCommit::m_binMBRCodeVista = FDISK::s_MbrBootCode;
const uint8_t* const CTableCommit::m_binMBRCode2k = FDISK::s_MbrBootCode;

namespace {

// Where a FAT12/16 boot sector records its partition's start.
constexpr uint32_t kFatHiddenSectorsAt = 28;
constexpr uint32_t kFatExtendedBootAt = 38;
constexpr uint8_t kFatExtendedBootSignature = 0x29;
constexpr uint8_t kMbrVersion2k = 1;
// A CHS field addresses 1024 cylinders.
constexpr uint64_t kChsCylinders = 1024;

}  // namespace

uint32_t CTableCommit::CalculateRelativeSectors(tag_Partition* params) {
  return params ? static_cast<uint32_t>(static_cast<uint64_t>(params->firstSector)) : 0;
}

JRV_STATUS CTableCommit::CreateEntry(t_PartitionInfo* entry, tag_Partition* params) {
  if (!entry || !params) return JRV_E_BAD_PARAMETER;
  const DiskGeometry& physical = m_disk.GetPhysicalGeometry();
  // CHS addresses are physical: so is the cylinder they are clamped to
  // (the working geometry's cylinders may be fewer, 2 MiB each).
  const uint64_t lastCylinder = physical.cylinders ? physical.cylinders : m_disk.GetLastCylinder();
  // The cylinder of the table parameters is 16 bits wide: on a large disk
  // it wraps, so the one of the sector itself is taken when known.
  auto cylinderOf = [&](uint64_t sector, uint16_t recorded) -> uint64_t {
    return physical.heads && physical.sectorsPerTrack ? m_disk.GetPhysicalCylinder(sector)
                                                      : recorded;
  };
  FDISK::MbrEntryFields fields;
  fields.bootable = (params->flags & PART_FLAG_BOOTABLE) != 0;
  fields.type = params->type;
  FDISK::PackChs(fields.startChs, params->startHead, params->startSector,
                 cylinderOf(params->firstSector, params->startCylinder), lastCylinder);
  FDISK::PackChs(fields.endChs, params->endHead, params->endSector,
                 cylinderOf(params->lastSector, params->endCylinder), lastCylinder);
  const uint32_t relative = CalculateRelativeSectors(params);
  const uint32_t count =
      static_cast<uint32_t>(static_cast<uint64_t>(params->lastSector) - params->firstSector + 1);
  fields.relative = relative;
  fields.count = count;

  const t_Layout* layout = EngineSettings::GetLayout();
  const FDISK::ChsGeometry chs{physical.heads, physical.sectorsPerTrack};
  const uint64_t cylinderSize = chs.CylinderSize();
  if (layout && layout->flag(LF_ROUND_OVER_8GB_CHS) && cylinderSize) {
    if (relative / cylinderSize >= kChsCylinders) FDISK::PackChsBeyond(fields.startChs, chs);
    if ((static_cast<uint64_t>(relative) + count) / cylinderSize >= kChsCylinders)
      FDISK::PackChsBeyond(fields.endChs, chs);
  }
  FDISK::PutMbrEntry(entry, fields);

  const uint8_t plain = CPartition::GetTypeUnHidden(params->type);
  if (plain == 0x05 || plain == 0x0F) return JRV_OK;
  // A FAT12/16 boot sector records where its partition starts.
  const uint32_t sectorSize = m_disk.GetSectorSize();
  std::vector<uint8_t> boot(sectorSize < 512 ? 512 : sectorSize);
  JRV_STATUS rc = m_disk.DiskRead(params->firstSector, 1, boot.data(), nullptr);
  if (rc == JRV_OK && FDISK::HasBootSignature(boot.data()) &&
      boot[kFatExtendedBootAt] == kFatExtendedBootSignature &&
      le::u32(boot.data() + kFatHiddenSectorsAt) != relative) {
    le::put<uint32_t>(boot.data() + kFatHiddenSectorsAt, relative);
    rc = m_disk.DiskWrite(params->firstSector, 1, boot.data(), nullptr);
  }
  return rc;
}

JRV_STATUS CTableCommit::Commit(const CommitOptions& options) {
  CDisk& disk = m_disk;
  if (disk.IsLvm()) return JRV_OK;
  BreakGuard guard;
  dprms_ params{};
  disk.GetDiskParams(&params);
  const bool physical = !(disk.IsVHD() && !disk.IsVHD_Physical());
  const bool locked = CBaseObj::IsWriteEnable() && physical && disk.IsCommitEnabled();
  if (locked && !LockFullDisk(&params))
    return DiskIsBusy(params.driveCode) ? JRV_E_DISK_BUSY : JRV_E_RESTART_NEEDED;

  // The data the new table points at is on the disk before the table.
  JRV_STATUS st = locked ? BIO_FlushDisk(&params) : JRV_OK;
  if (st != JRV_OK) {
    UnlockFullDisk(&params);
    return st;
  }
  bool mbrPhase = true;
  if (disk.IsGPT()) {
    st = CommitGPT();
    mbrPhase = st == JRV_OK && disk.IsRetained();
  }
  if (mbrPhase && disk.IsMBRAbsent()) mbrPhase = false;

  CDiskSectors sectors(&disk);
  FDISK::CSectorZero zero;
  bool haveSector = false;
  if (mbrPhase) {
    st = zero.Read(sectors);
    haveSector = st == JRV_OK;
  }
  if (haveSector) {
    const bool writing = CBaseObj::IsWriteEnable() && disk.IsCommitEnabled();
    bool rewrite = options.rewriteBootCode || zero.NeedsBootCode();
    if (rewrite) {
      logprintf("Update MBR code on disk %u\n", disk.GetDiskNumber());
      const t_Layout* layout = EngineSettings::GetLayout();
      const bool use2k = !options.useVistaCode && layout && layout->mbrVersion == kMbrVersion2k;
      zero.PutBootCode(use2k ? m_binMBRCode2k : m_binMBRCodeVista);
    }
    const bool tables = !disk.IsDynamic() && !disk.IsGPT();
    if (rewrite || tables) {
      if (tables) st = BuildPrimaryEntries(zero, writing);
      // The chain first, from its end to its head; sector 0 only over a
      // whole chain.
      CExtendedPartition* extended = disk.ValidExtended();
      if (st == JRV_OK && tables && extended) st = extended->CommitNew(nullptr);
      if (st == JRV_OK && writing) {
        const t_Layout* layout = EngineSettings::GetLayout();
        if (layout && layout->flag(LF_FORBID_CHS_IN_MBR)) zero.MarkChsUnused();
        st = zero.Write(sectors);
      }
      if (st == JRV_OK && CBaseObj::IsWriteEnable()) st = UpdatePartitionsFDiskItems();
    }
    if (st == JRV_OK && writing) {
      const t_Layout* layout = EngineSettings::GetLayout();
      if (layout && layout->flag(LF_FORBID_CHS_IN_MBR) && zero.MarkChsUnused())
        st = zero.Write(sectors);
    }
  }
  if (mbrPhase) disk.CorrectPartitionsList();
  // And the table is on the disk before anything that relies on it (the
  // end of a restart record) is written.
  if (locked) {
    const JRV_STATUS flushed = BIO_FlushDisk(&params);
    if (st == JRV_OK) st = flushed;
    UnlockFullDisk(&params);
  }
  // The boot entries of partitions deleted since go only now that the
  // table without them is on the disk: a crash before leaves a Windows
  // that is still there bootable.
  if (st == JRV_OK && CBaseObj::IsWriteEnable() && disk.IsCommitEnabled())
    disk.RemoveDeletedBootEntries();
  return st;
}

JRV_STATUS CTableCommit::BuildPrimaryEntries(FDISK::CSectorZero& zero, bool writing) {
  const FDISK::MbrTable onDisk = zero.Table();
  zero.ClearTable();
  JRV_STATUS st = JRV_OK;
  for (uint32_t slot = 0; slot < FDISK::kMbrEntryCount; ++slot) {
    CPartition* p = m_disk.GetPartitionSlot(static_cast<uint8_t>(slot));
    if (!p || !CPartition::Valid(p) || p->IsFreeSpace()) continue;
    t_PartitionInfo* entry = zero.Entry(slot);
    if (p->IsError()) {
      // An entry the model cannot read is never written through: the one
      // kept for it, else the one the disk holds.
      const auto* saved = reinterpret_cast<const t_PartitionInfo*>(p->GetSavedMbrEntry());
      *entry = FDISK::IsBlankEntry(saved) ? *onDisk.Slot(slot) : *saved;
      continue;
    }
    tag_Partition params{};
    p->GetParams(&params);
    params.type = p->GetType();
    if (!writing || p->IsExcludedFromCommit()) continue;
    const JRV_STATUS rc = CreateEntry(entry, &params);
    if (st == JRV_OK) st = rc;
  }
  return st;
}

// With a restart saver, the record that names the partition is on the disk
// before its entry leaves the table: a crash in between finds the entry in
// the table and a record that writes it back where it is. A commit that
// fails half-way (one GPT copy written) is not left so: the entry is
// written back, and only once that is done does the record go; failing
// that too, the record stays for the next start.
//
// Without a saver nothing would bring the entry back after a crash: it
// stays on the disk, the model leaves it out and commits are held back,
// and the table is written once, whole, when the hold ends.
JRV_STATUS CTableCommit::DeletePartitionAndDisableCommit(CPartition* part,
                                                         CJrvRestartSaver* saver) {
  if (!part || !CPartition::Valid(part) || part->GetDisk() != &m_disk || part->IsFreeSpace())
    return JRV_E_BAD_PARAMETER;
  if (!saver) {
    m_disk.KeepRetainedState();
    part->ExcludeFromCommit(1);
    m_disk.EnableCommit(0);
    return JRV_OK;
  }
  {
    OperationInfo info{};
    info.kind = OPERATION_TABLE;
    info.before = RestartDescriptor(part);
    info.after = info.before;
    RestartEntryIdentity identity{};
    uint32_t st = saver->SetOperationInfo(&info);
    if (st == 0 && RestartIdentity(part, &identity))
      st = saver->SetIdentity(reinterpret_cast<const uint8_t*>(&identity), sizeof identity);
    if (st == 0) st = saver->Start();
    if (st != 0) return MapOMVLError(st);
  }
  m_disk.KeepRetainedState();
  part->ExcludeFromCommit(1);
  const JRV_STATUS st = Commit();
  if (st == JRV_OK) {
    m_disk.EnableCommit(0);
    return JRV_OK;
  }
  part->ExcludeFromCommit(0);
  m_disk.RestoreRetainedState();
  if (Commit() == JRV_OK && saver) saver->Stop();
  return st;
}

// The entry is written while the record stands; the record goes only once
// the entry is on the disk, so that no crash can lose both.
JRV_STATUS CTableCommit::EnableCommitAndCommitEx(CPartition* part, CJrvRestartSaver* saver) {
  m_disk.RestoreRetainedState();
  m_disk.EnableCommit(1);
  if (part && CPartition::Valid(part)) part->ExcludeFromCommit(0);
  const JRV_STATUS st = Commit();
  if (st == JRV_OK && saver && saver->IsRunning()) saver->Stop();
  return st;
}
