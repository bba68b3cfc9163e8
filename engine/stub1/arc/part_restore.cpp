// SPDX-License-Identifier: GPL-2.0-or-later
// CPartition: restoring a partition archive onto the partition, and
// bringing the model, the partition table and a restored Windows up to
// date afterwards.
#include <cstring>

#include "engine/api/actblocks_backup.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/arcinfo.h"
#include "engine/stub1/copy/copyprep.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/model/volume/filesystem.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/services/progressstub1.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"

namespace {

constexpr uint32_t kMsgWasBitLocker = 1070;
// Restore parameter bits.
constexpr uint32_t kRestoreAdaptHardware = 0x80;
// The archived identities: raw offsets of the information record.
constexpr size_t kDynamicDiskGuid = 1813, kDynamicPartGuid = 1913;

uint32_t RestoreFlags(CArchive* arc) {
  const _RESTORE_INFO* restore = arc->GetRestoreInfo();
  return restore ? uint32_t{restore->flags} : 0;
}

// The archived record as the target's model: the archived file system
// and label in the target's own place, number and primary/hidden/boot
// state.
_PARTITION_INFO AsTarget(const _PARTITION_INFO& archived, const _PARTITION_INFO& own) {
  _PARTITION_INFO made = archived;
  made.diskNumber = own.diskNumber;
  made.linuxNumber = own.linuxNumber;
  made.Size = own.Size;
  made.relativeSector = own.relativeSector;
  made.NewStart = own.NewStart;
  made.deviceCode = own.deviceCode;
  constexpr uint64_t kOwnBits = PINFO_PRIMARY | PINFO_HIDDEN | PINFO_BOOTABLE;
  made.stateFlags =
      (uint64_t{archived.stateFlags} & ~kOwnBits) | (uint64_t{own.stateFlags} & kOwnBits);
  return made;
}

void ReadGuid(const _GET_ARCHIVE_INFO& info, size_t offset, _GUID* out) {
  std::memcpy(out, reinterpret_cast<const uint8_t*>(&info) + offset, sizeof *out);
}

}  // namespace

JRV_STATUS CPartition::ArcRestore(CArchive* arc, const ArcRestoreOptions& options, float low,
                                  float high) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  _GET_ARCHIVE_INFO info{};
  if (JRV_STATUS rc = arc->GetInfo(&info, 1)) return rc;
  const _PARTITION_INFO& archived = info.source.part;
  const uint64_t archivedFlags = archived.stateFlags;
  const bool fileCopy = options.throughLibrary && options.libraryCopy == ArcLibraryCopy::fileByFile;
  if (!IsWriteEnable() && (archivedFlags & PINFO_BITLOCKER) && !fileCopy &&
      !IsProtectedByBitlocker()) {
    MESSAGE_BOX_QUESTION notice{getMessage(kMsgWasBitLocker), MESSAGE_BOX_NOTICE};
    CallCritAns(CRITANS_MESSAGE_BOX, &notice);
  }

  JRV_STATUS rc = options.throughLibrary ? ArcRestoreOmvl(arc, options.libraryCopy, low, high)
                                         : ArcRestoreFill(arc, low, high);
  stub1PutStatPercentLimits(high, high);
  if (rc == JRV_OK && GetFileSystem()) rc = UpdateRestoredModel(archived);
  if (rc == JRV_OK && !IsDynamic()) UpdateRestoredTable(archivedFlags, options.fixWindows);
  if (rc != JRV_OK || !IsWriteEnable() || !options.fixWindows) return rc;

  CorrectRestoredWindows(arc, info);
  const t_Layout* layout = EngineSettings::GetLayout();
  if ((RestoreFlags(arc) & kRestoreAdaptHardware) || (layout && layout->flag(LF_UNIVERSAL_RESTORE)))
    rc = MakeP2Changes(1, nullptr, nullptr, nullptr, nullptr);
  return rc;
}

// The model after the restore: read afresh once written; in a simulated
// step made to look restored.
JRV_STATUS CPartition::UpdateRestoredModel(const _PARTITION_INFO& archived) {
  _PARTITION_INFO own{};
  GetInfo(&own);
  if (IsWriteEnable()) {
    if (IsDynamic()) return ReinitInfo(true);
    return GetFileSystem()->CreateFileSystem(&own, nullptr);
  }
  _PARTITION_INFO made = archived;
  if (IsDynamic()) return Format(&made, 0, FormatOptions{});
  made = AsTarget(archived, own);
  GetFileSystem()->SetInfo(&made);
  if (!(uint64_t{made.stateFlags} & PINFO_FORMATTED))
    GetFileSystem()->SetPhysicalFileSystem(nullptr);
  std::memcpy(m_label, archived.VolumeLabel, sizeof m_label);
  return JRV_OK;
}

// Type, boot record, hiding and activation of the restored partition;
// their results are not the restore's.
void CPartition::UpdateRestoredTable(uint64_t archivedFlags, bool fixWindows) {
  GetInfo(nullptr);
  CorrectPartIDByFSType();
  if (IsWriteEnable()) {
    CorrectBootRecord();
    CorrectBootStatFile(1);
  }
  CDisk* disk = GetDisk();
  if (!disk || !disk->AreMbrSlotsUsed()) return;
  const bool primary = IsPrimary() && !IsExtended();
  if (!IsHidden() &&
      ((archivedFlags & PINFO_HIDDEN) || (primary && !KeepTargetPrimariesVisible()))) {
    HidePartition();
    CTableCommit(*disk).Commit();
  }
  CPartition* active = nullptr;
  if (!primary || !ActiveMayMove(disk, &active)) return;
  bool bootable = (archivedFlags & PINFO_BOOTABLE) != 0;
  if (!bootable && IsWriteEnable() && fixWindows) {
    NTSearcher searcher(0);
    searcher.SearchForNTs(this, NtSearchOptions{.skipAccessCheck = true});
    bootable = StartableWindows(searcher) == this;
  }
  if (bootable) ActivateWindows(disk, this, active);
}

// The registry and boot stores of a restored Windows, told where the
// volume lay when it was archived.
void CPartition::CorrectRestoredWindows(CArchive* arc, const _GET_ARCHIVE_INFO& info) {
  const _PARTITION_INFO& archived = info.source.part;
  const uint64_t flags = archived.stateFlags;
  _GUID diskGuid{}, partGuid{};
  RestoredIdentity identity;
  if ((flags & PINFO_GPT) && !(flags & PINFO_RETAINED)) {
    diskGuid = archived.diskGuid;
    partGuid = archived.partGuid;
    identity.regGuid = identity.bcdGuid = true;
  } else if (flags & PINFO_DYNAMIC) {
    ReadGuid(info, kDynamicDiskGuid, &diskGuid);
    ReadGuid(info, kDynamicPartGuid, &partGuid);
    identity.regGuid = true;
  }
  identity.volumeName = arc->IsArcHdrTypeVHD();
  const uint64_t sector = archived.sectorSize;
  const t_Layout* layout = EngineSettings::GetLayout();
  const bool ownStoreOnly =
      arc->GetRestoreInfo() && layout && layout->flag(LF_NO_BCD_LINK_FOR_TARGET);
  Reg_Correct_PartRst(this, archived.partId.mbrId, uint64_t{archived.NewStart} * sector,
                      uint64_t{archived.Size} * sector, identity,
                      identity.regGuid ? &diskGuid : nullptr,
                      identity.regGuid ? &partGuid : nullptr, info.name,
                      ownStoreOnly ? StoreScope::OwnStoreOnly : StoreScope::AllStores);
}
