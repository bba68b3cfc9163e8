// SPDX-License-Identifier: GPL-2.0-or-later
// CPartitionCopy: a partition copied into free space of the same or
// another disk, or onto an existing partition that the request allows to
// be overwritten.
//
// Crash invariant: the target disk's partition table on the disk is the
// old one until every sector of the copy is written; only then is the new
// entry committed. A cut at any write before that leaves the old table
// (the copied sectors lie in space that no entry names), a cut after it
// leaves the whole copy. The copy writes only through the new partition's
// volume RW block, which ends at the partition's last sector, and never
// into the source's extent: a destination that overlaps the source is
// refused before anything is written.
//
// A copy by files into an existing partition writes only into its file
// system (copypartcore.cpp): its table entry stays as it is. One into a
// folder of the host, named by the request's target folder when it names
// no partition, writes no disk at all.
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_copy.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/platform/disks/bioclock.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/stub1/copy/copyhost.h"
#include "engine/stub1/copy/copypartcore.h"
#include "engine/stub1/copy/copyprep.h"
#include "engine/stub1/copy/partitioncopy.h"
#include "engine/stub1/copy/resizeaftercopy.h"
#include "engine/stub1/model/copyguard.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/fatentrytype.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/move/partitionresize.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/settings/layout.h"
#include "prim/byteorder.h"

namespace {

constexpr uint8_t kEfiSystemType = 0xEF;

bool IsVolumeObject(CPartition* p) {
  return p->GetObjType() == OBJ_TYPE_BASIC_VOLUME || p->GetObjType() == OBJ_TYPE_DYNAMIC_VOLUME;
}

// The partition a request names by handle, or else by identity.
JRV_STATUS Resolve(ICopyHost& host, uint64_t handle, const ObjID_tag& id, CPartition** out) {
  *out = nullptr;
  CBaseObj* o = handle ? ObjectFromHandle(handle) : nullptr;
  if (!CPartitionBase::Valid(
          static_cast<CPartition*>(CBaseObj::Valid(o) && o->IsPartObj() ? o : nullptr))) {
    ObjID_tag copy = id;
    o = host.GetObjByID(&copy, 0, nullptr);
    if (!o) return host.GetLastError();
  }
  if (!CBaseObj::Valid(o) || !o->IsPartObj()) return JRV_E_INCOMPATIBLE_DATA;
  *out = static_cast<CPartition*>(o);
  return JRV_OK;
}

bool Overlap(CPartition* a, CPartition* b) {
  return a->GetDisk() == b->GetDisk() && a->GetStart() <= b->GetEnd() &&
         b->GetStart() <= a->GetEnd();
}

uint64_t InSectors(uint64_t count, uint32_t from, uint32_t to) {
  return to ? (count * from + to - 1) / to : count;
}

class PartitionCopy {
 public:
  PartitionCopy(ICopyHost& host, CComputer* computer, _COPY_INFO* request,
                const PartitionCopyOptions& options, float start, float end,
                CopyPlacement placement = CopyPlacement::InBlock)
      : m_placement(placement),
        m_host(host),
        m_computer(computer),
        m_request(request),
        m_bootFix(options.bootFix),
        m_coreOption(options.coreOption),
        m_exact(options.exactSize),
        m_warnBitlocker(options.warnBitlocker),
        m_start(start),
        m_end(end) {}

  JRV_STATUS Run(CPartition** copied);

 private:
  bool Flag(uint32_t bit) const { return (m_request->flags & bit) != 0; }
  void Drop(uint32_t bit) { m_request->flags = m_request->flags & ~bit; }
  JRV_STATUS FindObjects();
  bool IntoHostFolder() const;
  JRV_STATUS CopyIntoHostFolder();
  JRV_STATUS CheckObjects();
  HotModeQuery HotQuery() const;
  JRV_STATUS RefuseCopyIntoItself();
  JRV_STATUS FreeTheDestination();
  JRV_STATUS PlanSizes();
  JRV_STATUS ConfirmFat32Conversion();
  JRV_STATUS HoldSource();
  JRV_STATUS ReadLiveWhenRefused(JRV_STATUS rc);
  JRV_STATUS CreateDestination();
  JRV_STATUS Copy();
  void FitCopiedVolume();
  void CorrectType();
  void TakeSourceFacts();
  void RollBack();
  void Unlock();
  JRV_STATUS FormatLikeTheSource(CPartition* destination);
  bool CopiesAFolderIntoAPartition() const;
  void MakeBootable();
  void Finish();

  CopyPlacement m_placement;
  ICopyHost& m_host;
  CComputer* m_computer;
  _COPY_INFO* m_request;
  bool m_bootFix, m_coreOption, m_exact, m_warnBitlocker;
  float m_start, m_end;

  CPartition* m_source = nullptr;
  CPartition* m_destination = nullptr;  // a free block until the copy is created
  CDisk* m_sourceDisk = nullptr;
  CDisk* m_disk = nullptr;  // the destination's
  CPartition* m_created = nullptr;
  bool m_sourceLocked = false, m_destinationLocked = false, m_fits = false;
  // The copy takes the place of a partition it deleted, at its start.
  bool m_inPlaceOfOld = false;
  bool m_liveSource = false;  // the source is read through its mounted file system
  CPartition::hotProcessingModes m_mode = CPartition::HOT_PROCESSING_NONE;
  int m_hot = 0;
  uint32_t m_sourceSector = 0, m_targetSector = 0;
  uint64_t m_sourceVolume = 0, m_targetSize = 0;
};

JRV_STATUS PartitionCopy::FindObjects() {
  JRV_STATUS rc = Resolve(m_host, m_request->sourceHandle, m_request->sourceId, &m_source);
  if (rc != JRV_OK) return rc;
  rc = Resolve(m_host, m_request->targetHandle, m_request->targetId, &m_destination);
  if (rc != JRV_OK && !IntoHostFolder()) return rc;
  if (m_source->IsFreeSpace()) return JRV_E_INCOMPATIBLE_DATA;
  m_sourceDisk = m_source->GetDisk();
  if (!m_sourceDisk) return m_source->GetLastError();
  if (!m_destination) return IsVolumeObject(m_source) ? JRV_OK : JRV_E_INCOMPATIBLE_DATA;
  m_disk = m_destination->GetDisk();
  if (!m_disk) return m_destination->GetLastError();
  return IsVolumeObject(m_source) ? JRV_OK : JRV_E_INCOMPATIBLE_DATA;
}

// A copy by files whose target names no partition goes into the folder of
// the host that its target folder names.
bool PartitionCopy::IntoHostFolder() const {
  return Flag(COPY_FILES) && m_request->targetDirectory[0] != 0;
}

// The source's files into a host folder: the checks of a copy by files,
// the source held for reading, the core; nothing to create, fit or undo.
JRV_STATUS PartitionCopy::CopyIntoHostFolder() {
  if (Flag(COPY_KEEP_ENCRYPTED)) return DuplicateBitlockerEncryption(m_source, nullptr);
  if (!m_source->IsActionEnable(CPartition::ACTION_FILE_ACCESS)) return JRV_E_NOT_SUPPORTED;
  Drop(COPY_RESIZE);
  JRV_STATUS rc = GetHotProcessingModeEx(&m_mode, &m_hot, m_source, HotQuery());
  if (rc == JRV_OK && m_mode == CPartition::HOT_PROCESSING_NONE) {
    rc = m_source->LockToRead();
    m_sourceLocked = rc == JRV_OK;
  }
  if (rc != JRV_OK) return rc;
  stub1PutStatPercentLimits(m_start, m_end);
  if (IsBrkEnabled() && GetBreakFlags()) {
    BrokenOp = 1;
    return JRV_E_BROKEN_BY_USER;
  }
  CopyCoreOptions options;
  options.startPercent = m_start;
  options.endPercent = m_end;
  rc = CopyPartitionCore(m_computer, m_source, nullptr, m_request, &m_mode, options);
  stub1PutStatPercentLimits(m_end, m_end);
  return rc;
}

JRV_STATUS PartitionCopy::CheckObjects() {
  if (m_destination->IsFreeSpace()) {
    if (!m_disk->IsCommitSupported()) return JRV_E_INCOMPATIBLE_DATA;
  } else {
    if (!IsVolumeObject(m_destination)) return JRV_E_INCOMPATIBLE_DATA;
    if (!Flag(COPY_FILES) &&
        !Flag(m_disk->IsDynamic() ? COPY_OVERWRITE_DYNAMIC : COPY_OVERWRITE_BASIC))
      return JRV_E_DENIED;
  }
  if (m_destination->IsPieceOf(m_source) || m_destination == m_source)
    return JRV_E_INCOMPATIBLE_DATA;
  m_sourceSector = m_source->GetSectorSize();
  m_targetSector = m_destination->GetSectorSize();
  JRV_STATUS rc = CheckAndCorrectFlags(m_request, m_source, m_disk);
  if (rc != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", 2427, rc, "");
    return rc;
  }
  // A copy by files that keeps the source's encryption would need it
  // duplicated onto the copy, which is not available.
  if (Flag(COPY_FILES) && Flag(COPY_KEEP_ENCRYPTED))
    return DuplicateBitlockerEncryption(m_source, nullptr);
  if (Flag(COPY_FILES) && !m_source->IsActionEnable(CPartition::ACTION_FILE_ACCESS))
    return JRV_E_NOT_SUPPORTED;
  return JRV_OK;
}

// How the source may be read while in use, as the request asks it.
HotModeQuery PartitionCopy::HotQuery() const {
  return HotModeQuery{.allSectors = Flag(COPY_ONE_TO_ONE),
                      .resize = Flag(COPY_RESIZE),
                      .snapshot = Flag(COPY_USE_VSS),
                      .hotBackupMode = m_request->hotMode};
}

// Once deleted, the partition a copy overwrites is free space, which the
// guard no longer matches with the volume that holds a container: a copy
// between a container and that volume is refused while the partition
// still stands, or it would write what it reads. The guard lets a volume
// read hot be written into its own container; whether the source is read
// so, its mode says.
JRV_STATUS PartitionCopy::RefuseCopyIntoItself() {
  const JRV_STATUS rc = CheckCopyVHDToItself(m_source, m_destination, CopyGuardOptions{});
  if (rc != JRV_E_COPY_CONTAINER_TO_ITSELF) return rc;
  CPartition::hotProcessingModes mode = CPartition::HOT_PROCESSING_NONE;
  int hot = 0;
  const JRV_STATUS asked = GetHotProcessingModeEx(&mode, &hot, m_source, HotQuery());
  return asked == JRV_OK && hot != 0 ? JRV_OK : rc;
}

// An existing partition that may be overwritten is deleted; the copy is
// created in the block it leaves. A dynamic volume is overwritten where it
// lies: its place is its group's records (which the copy of a disk's
// layout brought over whole), and a new entry made in its place would be
// a basic partition that no group names.
JRV_STATUS PartitionCopy::FreeTheDestination() {
  if (m_destination->IsFreeSpace() || Flag(COPY_FILES) || m_destination->IsDynamic()) return JRV_OK;
  if (const JRV_STATUS refused = RefuseCopyIntoItself(); refused != JRV_OK) return refused;
  const uint64_t start = m_destination->GetStart();
  if (m_request->position == 0) m_request->position = start;
  // Where the old partition began is a start the disk already holds: the
  // disk's grid may lie elsewhere, and moving the copy onto it would push
  // it past the room the old one left.
  m_inPlaceOfOld = m_request->position == start;
  JRV_STATUS rc = m_disk->DeletePartition(m_destination, DeleteOptions{.prepare = true});
  if (rc != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", 2488, rc, "");
    return rc;
  }
  CTableCommit(*m_disk).Commit();
  CPartition* block = m_disk->GetPartByAddress(start);
  if (!block || block->IsExtended())
    block = m_disk->GetPartByAddress(m_disk->GetNextCylinderStart(start));
  m_destination = block;
  return block ? JRV_OK : JRV_E_BAD_PARTITION_ID;
}

JRV_STATUS PartitionCopy::PlanSizes() {
  m_sourceVolume = InSectors(m_source->GetVolumeSize(), m_sourceSector, m_targetSector);
  if (Flag(COPY_RESIZE) && (!m_source->IsResizeEnable() || m_disk->IsDynamic())) Drop(COPY_RESIZE);
  if (Flag(COPY_RESIZE) && m_destination->IsFreeSpace()) {
    const uint64_t wanted =
        m_request->position ? uint64_t{m_request->position} : m_destination->GetStart();
    const uint64_t start = m_destination->CorrectNewStart(wanted, 0);
    if (start >= m_destination->GetStart() &&
        start + m_sourceVolume - 1 <= m_destination->GetEnd()) {
      Drop(COPY_RESIZE);
      m_fits = true;
    }
  }
  if (Flag(COPY_RESIZE) && !m_fits && Flag(COPY_ONE_TO_ONE | COPY_KEEP_ENCRYPTED)) {
    errprintf("jrvsdk/stub1/copy", 2555, JRV_E_COPY_AND_RESIZE,
              "Simultaneously copy&resize is required but not possible.");
    return JRV_E_COPY_AND_RESIZE;
  }
  JRV_STATUS rc = GetHotProcessingModeEx(&m_mode, &m_hot, m_source, HotQuery());
  rc = ReadLiveWhenRefused(rc);
  if (rc == JRV_OK)
    rc = CheckCopyVHDToItself(m_source, m_destination,
                              CopyGuardOptions{.hot = m_hot != 0, .fileCopy = Flag(COPY_FILES)});
  if (rc == JRV_OK && m_mode == CPartition::HOT_PROCESSING_NONE) rc = HoldSource();
  if (rc != JRV_OK) return rc;
  if (Flag(COPY_RESIZE)) {
    m_targetSize = m_request->size;
    if (!m_destination->IsPrimary() && m_targetSize == m_destination->GetSize())
      m_targetSize = m_destination->GetMaxSize();
  } else {
    m_targetSize =
        m_destination->IsFreeSpace() ? m_sourceVolume : uint64_t{m_destination->GetVolumeSize()};
  }
  if (const JRV_STATUS asked = ConfirmFat32Conversion(); asked != JRV_OK) return asked;
  if (Flag(COPY_RESIZE)) {
    const uint64_t smallest = m_source->GetMinSize(m_sourceDisk, 0);
    if ((m_destination->GetMaxSize() < smallest || m_targetSize < smallest) &&
        !CopiesAFolderIntoAPartition())
      return JRV_E_NO_FREE_SPACE;
  }
  if (m_targetSize > m_destination->GetSize() && !Flag(COPY_RESIZE)) return JRV_E_NO_FREE_SPACE;
  return JRV_OK;
}

// A FAT16 volume copied into room that needs FAT32 becomes FAT32 as the
// copy grows into it (the file-system library's grow); unless the
// settings have that done without asking, the user agrees while the copy
// is planned, before anything is written. A volume that fits at its own
// size is copied so and grown afterwards: the size it ends at is the one
// asked.
JRV_STATUS PartitionCopy::ConfirmFat32Conversion() {
  const uint64_t size = m_fits && m_request->size != 0 ? uint64_t{m_request->size} : m_targetSize;
  if (CBaseObj::IsWriteEnable() || !m_destination->IsFreeSpace() || !m_source->IsFormatted() ||
      !m_source->IsFAT16() || AutoConvertToFat32() ||
      !CPartition::IsConvertToFat32Required(size, m_source->GetClusterSize(), m_targetSector))
    return JRV_OK;
  return CallCritAns(CRITANS_FAT32_COPY, nullptr) == 0 ? JRV_E_BROKEN_BY_USER : JRV_OK;
}

// The source is held for reading; one the system will not lend may be
// read where it is mounted (ReadLiveWhenRefused).
JRV_STATUS PartitionCopy::HoldSource() {
  if (m_liveSource) return JRV_OK;
  const JRV_STATUS rc = m_source->LockToRead();
  m_sourceLocked = rc == JRV_OK;
  return ReadLiveWhenRefused(rc);
}

// A source that cannot be had for a restart-needed reason is read through
// its mounted file system when the copy goes by files, the request allows
// it and the system has the volume mounted. The hot-processing query
// already answers so for a volume that no lock will take and nothing can
// freeze; waiting for the lock's own answer would only ask the user.
JRV_STATUS PartitionCopy::ReadLiveWhenRefused(JRV_STATUS rc) {
  if (rc != JRV_E_RESTART_NEEDED || !Flag(COPY_FILES) || Flag(COPY_NO_LIVE_FS) ||
      !CPartition::IsLiveFsAvailable(m_source, nullptr))
    return rc;
  logprintfp("Lock is denied, use LiveFs copy.\n");
  m_liveSource = true;
  m_mode = CPartition::HOT_PROCESSING_NONE;
  return JRV_OK;
}

JRV_STATUS PartitionCopy::CreateDestination() {
  if (CBaseObj::IsWriteEnable() && !Flag(COPY_NO_BOOT_FIX)) m_disk->FixEmptyMbrID(0);
  if (!m_destination->IsFreeSpace()) return FormatLikeTheSource(m_destination);
  // The table is committed only after the data is copied (Copy).
  CPartition* made = nullptr;
  JRV_STATUS rc = CopyPartitionCreateDestination(
      m_request, m_source, m_disk, m_destination, m_targetSize, &made,
      DestinationOptions{.exact = m_exact || m_inPlaceOfOld,
                         .deferCommit = CBaseObj::IsWriteEnable() != 0,
                         .placement = m_placement});
  m_created = made;
  m_destination = made;
  if (rc != JRV_OK || !made) return rc != JRV_OK ? rc : JRV_E_INTERNAL;
  // The copy may never reach into what it copies.
  if (Overlap(made, m_source)) return JRV_E_INCOMPATIBLE_DATA;
  m_targetSize = made->GetSize();
  if (Flag(COPY_FILES)) {
    // The files go into a file system like the source's; a new partition
    // without one takes no name or identity of the source.
    if (!m_source->IsFormatted() || made->IsFormatted()) return JRV_OK;
    rc = FormatLikeTheSource(made);
    if (rc != JRV_OK) return rc;
  }
  DuplicateFileSystemProperties(m_source, made);
  DuplicateFDiskProperties(m_source, made, FDiskPropertyCopy{.volumeGuid = Flag(COPY_VOLUME_GUID)});
  return JRV_OK;
}

JRV_STATUS PartitionCopy::Copy() {
  JRV_STATUS rc =
      m_created ? m_destination->LockToWrite(WriteLock::Forced) : m_destination->LockToWriteEx();
  if (rc != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", m_created ? 2764 : 2773, rc, "");
    return m_created ? JRV_E_CANT_LOCK_TARGET : rc;
  }
  m_destinationLocked = true;
  if (m_created || !Flag(COPY_FILES)) {
    const uint64_t fsSize = std::min(
        InSectors(m_source->GetVolumeFSSize(), m_sourceSector, m_targetSector), m_sourceVolume);
    if (fsSize == m_targetSize) Drop(COPY_RESIZE);
    if (!Flag(COPY_RESIZE) && fsSize > m_targetSize &&
        COPYALG::SelectCopyAlg(m_mode, CopyAlgQuery{.fileCopy = Flag(COPY_FILES)}) !=
            COPYALG::COPY_ALG_LIBRARY)
      return JRV_E_NO_FREE_SPACE;
  }
  stub1PutStatPercentLimits(m_start, m_end);
  if (IsBrkEnabled() && GetBreakFlags()) {
    BrokenOp = 1;
    return JRV_E_BROKEN_BY_USER;
  }
  CopyCoreOptions options;
  options.targetSize = m_targetSize;
  options.coreOption = m_coreOption;
  options.liveSource = m_liveSource;
  options.startPercent = m_start;
  options.endPercent = m_end;
  rc = CopyPartitionCore(m_computer, m_source, m_destination, m_request, &m_mode, options);
  stub1PutStatPercentLimits(m_end, m_end);
  if (rc != JRV_OK) return rc;
  if (CBaseObj::IsWriteEnable()) FitCopiedVolume();
  Unlock();
  m_destination->ReinitInfo(true);
  // Files copied into an existing volume leave it its own file system.
  if (!CBaseObj::IsWriteEnable() && m_created) TakeSourceFacts();
  CorrectType();
  // Every sector is in place, the boot record fitted: now the table may
  // name the copy.
  return CBaseObj::IsWriteEnable() ? CTableCommit(*m_disk).Commit() : JRV_OK;
}

// The copy's identity and boot data, written before its entry names it:
// an HFS+ copy gets a volume identity of its own; an NTFS or FAT copy's
// boot sector (and its backup) names its new place (the hidden sectors a
// Windows loader starts from) and geometry, and the boot status files of
// the Windows installations on it are marked.
void PartitionCopy::FitCopiedVolume() {
  if (m_destination->IsHFS()) {
    uint8_t serial[16];
    for (size_t i = 0; i < sizeof serial; i += 4) le::put<uint32_t>(serial + i, GtHsTime());
    m_destination->ChangeSerialNumber(serial);
  }
  if (Flag(COPY_NO_BOOT_FIX)) return;
  if (m_destination->UpdateNtfsBoot(1) != JRV_OK) return;
  m_destination->CorrectBootRecord();
  m_destination->CorrectBootStatFile(1);
}

// The copy's table type follows what now lies in it: the source's EFI
// system or reserved partition of a pure GPT disk is an EFI entry in an
// MBR, anything else takes the type of its file system, known by now. A
// disk copy (a backup into a container, a restore from one, a clone)
// keeps the source's form of that type where that form serves the copy as
// well: the disk it makes is to read as the source did.
void PartitionCopy::CorrectType() {
  m_destination->GetInfo(nullptr);
  if (m_sourceDisk->IsGPT() && !m_sourceDisk->IsRetained() && m_source->IsMsr()) {
    m_destination->SetPartType(kEfiSystemType);
    return;
  }
  m_destination->CorrectPartIDByFSType();
  const bool sourceForm = m_placement == CopyPlacement::AsPlanned &&
                          (m_disk->IsMBR() || m_disk->IsRetained()) &&
                          (m_sourceDisk->IsMBR() || m_sourceDisk->IsRetained());
  const uint8_t sourceType = m_source->GetPartType(false);
  if (sourceForm && FatTypeServesAs(sourceType, m_destination->GetPartType(false)))
    m_destination->SetPartType(m_destination->IsHidden() ? CPartition::GetTypeHidden(sourceType)
                                                         : sourceType);
}

void PartitionCopy::TakeSourceFacts() {
  // Queued, nothing is copied yet: the model's copy is given the file
  // system the copy will give it, at the size it will have, so that what
  // the step queues after it (the resize, a later action) is judged as on
  // the real copy.
  PartFsFacts facts = m_source->GetFsFacts();
  const uint64_t fsSize = InSectors(m_source->GetVolumeFSSize(), m_sourceSector, m_targetSector);
  facts.fsSize = Flag(COPY_RESIZE) ? m_targetSize : std::min(fsSize, m_targetSize);
  facts.usedSize = InSectors(facts.usedSize, m_sourceSector, m_targetSector);
  facts.sysDrive = 0;
  m_destination->SetFsFacts(facts);
}

void PartitionCopy::Unlock() {
  if (!m_destinationLocked) return;
  if (m_created)
    m_destination->UnLock();
  else
    m_destination->UnLockEx();
  m_destinationLocked = false;
}

// A copy by files needs a file system on the destination: the source's
// kind, when the destination has none. The table is committed after the
// data, as for any copy.
JRV_STATUS PartitionCopy::FormatLikeTheSource(CPartition* destination) {
  if (!Flag(COPY_FILES) || !m_source->IsFormatted() || destination->IsFormatted()) return JRV_OK;
  return destination->FormatAsPart(m_source, FormatOptions{.deferCommit = true});
}

// A copy of one folder of the source needs room for that folder only.
bool PartitionCopy::CopiesAFolderIntoAPartition() const {
  if (m_destination->IsFreeSpace() || !Flag(COPY_FILES)) return false;
  const char* folder = m_request->sourceDirectory;
  return folder[0] != 0 && std::strcmp(folder, "/") != 0;
}

void PartitionCopy::RollBack() {
  Unlock();
  if (m_created) {
    // In the writing pass the table never named the copy: taking it out of
    // the model is all there is to undo.
    const JRV_STATUS rc = m_disk->DeletePartition(m_created, DeleteOptions{.prepare = true});
    if (rc != JRV_OK) errprintf("jrvsdk/stub1/copy", 2925, rc, "");
    if (rc == JRV_OK && !CBaseObj::IsWriteEnable()) CTableCommit(*m_disk).Commit();
    m_created = nullptr;
    m_destination = nullptr;
  }
}

// A copied Windows starts: on a disk whose MBR names no active partition,
// or only the hidden backup partition, a primary copy that holds a
// Windows installation with its boot store becomes the active, visible
// one.
void PartitionCopy::MakeBootable() {
  if (!m_disk->AreMbrSlotsUsed() || !m_destination->IsPrimary() || m_destination->IsExtended())
    return;
  CPartition* active = nullptr;
  if (!ActiveMayMove(m_disk, &active)) return;
  NTSearcher searcher(0);
  searcher.SearchForNTs(m_destination, NtSearchOptions{.skipAccessCheck = true});
  if (StartableWindows(searcher) == m_destination) ActivateWindows(m_disk, m_destination, active);
}

void PartitionCopy::Finish() {
  if (!CBaseObj::IsWriteEnable() || !m_bootFix) return;
  MakeBootable();
  if (Flag(COPY_NO_BOOT_FIX)) return;
  const t_Layout* layout = EngineSettings::GetLayout();
  Reg_Correct_PartCop(m_source, m_destination,
                      layout && layout->flag(LF_NO_BCD_LINK_FOR_TARGET) ? StoreScope::OwnStoreOnly
                                                                        : StoreScope::AllStores);
  if (m_destination->IsPrimary()) m_disk->BootIni_SetCorrect(1);
}

JRV_STATUS PartitionCopy::Run(CPartition** copied) {
  stub1PutStatPercentLimits(m_start, m_start);
  std::memset(&RWStat, 0, sizeof RWStat);
  JRV_STATUS rc = FindObjects();
  if (rc == JRV_OK && !m_destination) {
    rc = CopyIntoHostFolder();
    if (m_sourceLocked) m_source->UnLock();
    std::memset(&RWStat, 0, sizeof RWStat);
    return rc;
  }
  if (rc == JRV_OK) rc = CheckObjects();
  if (rc == JRV_OK) rc = FreeTheDestination();
  if (rc == JRV_OK) rc = PlanSizes();
  if (rc == JRV_OK) rc = CreateDestination();
  if (rc == JRV_OK) rc = Copy();
  if (rc != JRV_OK) RollBack();
  if (m_sourceLocked) m_source->UnLock();
  std::memset(&RWStat, 0, sizeof RWStat);
  // Once a copy of an encrypted source is planned, the host hears what
  // becomes of the encryption.
  if (rc == JRV_OK && m_warnBitlocker && !CBaseObj::IsWriteEnable() &&
      m_source->IsProtectedByBitlocker())
    WarnUserAboutBitlockerPartCopy(m_source, Flag(COPY_KEEP_ENCRYPTED));
  if (rc == JRV_OK) Finish();
  if (rc == JRV_OK && m_fits && m_request->size != 0 && m_destination) {
    // Copied at its own size; now grown to the size asked.
    uint64_t size = m_request->size;
    if (!m_exact) {
      const uint64_t start = m_destination->GetStart();
      size = m_destination->CorrectNewEnd(start + size - 1, 0) - start + 1;
    }
    rc = CPartitionResize(*m_destination)
             .Run(size, nullptr, OptionIf<ResizeOptionTestSurface>(Flag(COPY_SURFACE_TEST)),
                  OptionIf<ResizeOptionChangeRegistry>(m_bootFix && !Flag(COPY_NO_BOOT_FIX)),
                  ResizeOptionOpenProgress::No, ResizeOptionHotResize::LiveFirst);
  }
  if (copied) *copied = m_destination;
  return rc;
}

// A disk copy's partition made at its own size takes its planned size
// once its data is in place; a failed resize leaves the whole copy at its
// own size.
JRV_STATUS ResizeCopy(CPartition* copy, uint64_t size, uint32_t flags) {
  if (!copy) return JRV_E_INTERNAL;
  if (copy->GetSize() == size) return JRV_OK;
  const JRV_STATUS rc = CPartitionResize(*copy).Run(
      size, nullptr, OptionIf<ResizeOptionTestSurface>((flags & COPY_SURFACE_TEST) != 0),
      OptionIf<ResizeOptionChangeRegistry>(!(flags & COPY_NO_BOOT_FIX)),
      ResizeOptionOpenProgress::No, ResizeOptionHotResize::LiveFirst);
  if (rc != JRV_OK)
    errprintf("jrvsdk/stub1/copy", __LINE__, rc, "Can not resize copied partition.");
  return rc;
}

// The lists the request names lie inside it: the copy reads its exclusion
// list from its own copy of these bytes.
bool ListsInside(const void* request, uint32_t length) {
  if (!request || length < sizeof(_COPY_INFO)) return false;
  _COPY_INFO info;
  std::memcpy(&info, request, sizeof info);
  const uint64_t lists =
      uint64_t{info.excludeMasksLength} + info.excludeWritersLength + info.fileMasksLength;
  return sizeof(_COPY_INFO) + lists <= length;
}

}  // namespace

JRV_STATUS CPartitionCopy::Run(const void* request, uint32_t length, CPartition** copied,
                               const PartitionCopyOptions& options, float startPercent,
                               float endPercent) {
  if (copied) *copied = nullptr;
  if (!ListsInside(request, length)) return JRV_E_PARAM_TOO_SMALL;
  std::unique_ptr<uint8_t[]> own(new (std::nothrow) uint8_t[length]);
  if (!own) return JRV_E_NO_MEMORY;
  std::memcpy(own.get(), request, length);
  auto* copy = reinterpret_cast<_COPY_INFO*>(own.get());
  return PartitionCopy(m_host, &m_computer, copy, options, startPercent, endPercent).Run(copied);
}

JRV_STATUS CPartitionCopy::CopyPlanned(CDisk* target, CPartition* source, uint64_t start,
                                       uint64_t size, const _COPY_INFO* request, uint32_t length,
                                       const PlannedCopyOptions& options, float lower,
                                       float upper) {
  if (!source || !target) return JRV_E_BAD_PARAMETER;
  if (!ListsInside(request, length)) return JRV_E_PARAM_TOO_SMALL;
  logprintfp("CopyPartitionHelper:entry. newStart: 0x%llx. newSize: 0x%llx. bFixAndCopy: %u\n",
             static_cast<unsigned long long>(start), static_cast<unsigned long long>(size),
             options.fixAndCopy ? 1u : 0u);
  if (size == 0) return JRV_E_NO_FREE_SPACE;
  // The plan placed the partition inside the target's usable sectors; the
  // model's free blocks may still not show a gap there that is smaller
  // than a cylinder.
  CPartition* block = nullptr;
  if (const JRV_STATUS placed = target->FreeBlockForPlacement(start, start + size - 1, &block);
      placed != JRV_OK)
    return placed;
  std::unique_ptr<uint8_t[]> own(new (std::nothrow) uint8_t[length]);
  if (!own) return JRV_E_NO_MEMORY;
  std::memcpy(own.get(), request, length);
  auto* copy = reinterpret_cast<_COPY_INFO*>(own.get());
  copy->sourceHandle = HandleOf(source);
  copy->targetHandle = HandleOf(block);
  copy->position = start;
  // The planned size is the partition's: the volume takes it when it
  // differs from the source volume's own size.
  const uint64_t volume =
      InSectors(source->GetVolumeSize(), source->GetSectorSize(), target->GetSectorSize());
  if (size != volume) {
    copy->flags = copy->flags | COPY_RESIZE;
    copy->size = size;
  } else {
    copy->flags = copy->flags & ~COPY_RESIZE;
  }
  stub1PutStatPercentLimits(lower, lower);
  // The flags fitted to both sides first: they say whether the volume may
  // change size at all, and whether all its sectors go one to one.
  JRV_STATUS rc = CheckAndCorrectFlags(copy, source, target);
  ResizeAfterCopy resize;
  if (rc == JRV_OK) rc = CheckResizeAfterCopy(copy, source, target, start, size, &resize);
  if (rc == JRV_OK && resize.after) copy->size = resize.createSize;
  CPartition* copied = nullptr;
  if (rc == JRV_OK)
    rc = PartitionCopy(m_host, &m_computer, copy,
                       PartitionCopyOptions{.coreOption = options.fixAndCopy, .exactSize = true},
                       lower, upper, CopyPlacement::AsPlanned)
             .Run(&copied);
  if (rc == JRV_OK && resize.after) rc = ResizeCopy(copied, size, copy->flags);
  logprintfp("CopyPartitionHelper:return. arg0=0x%08x\n", rc);
  return rc;
}
