// SPDX-License-Identifier: GPL-2.0-or-later
// The preparation of a partition copy's two sides.
#include "engine/stub1/copy/copyprep.h"

#include "engine/api/actblocks_copy.h"
#include "engine/api/questioncodes.h"
#include "engine/base/enginestate.h"
#include "engine/base/globallogs.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/model/table/tablecommit.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/mirel.h"
#include "mirel/settings/layout.h"

namespace {

constexpr uint8_t kTypeDynamic = 0x42, kTypeProtective = 0xEE;

// The notices of the message box.
constexpr uint32_t kMsgCopyNotEncrypted = 1071, kMsgCopySameKeys = 1072;

// The record lives on the stack for the length of the call, and nothing is read back from it: the
// notice asks for no decision.
void Inform(uint32_t message) {
  MESSAGE_BOX_QUESTION record{getMessage(message), MESSAGE_BOX_NOTICE};
  CallCritAns(CRITANS_MESSAGE_BOX, &record);
}

}  // namespace

// Without a layout the answer is true, so target primaries are hidden only when a layout is
// present and its field is zero.
bool KeepTargetPrimariesVisible() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return !layout || layout->doNotHideTargetPrimaries != 0;
}

// Conversion is likewise on by default; only a present layout with a zero field turns it off.
bool AutoConvertToFat32() {
  const t_Layout* layout = EngineSettings::GetLayout();
  return !layout || layout->convertFat16ToFat32 != 0;
}

// True when the disk has no active partition or when the active one is a backup kist. The
// partition found is handed out in either case, so that the caller can pass it on to
// ActivateWindows.
bool ActiveMayMove(CDisk* disk, CPartition** active) {
  *active = nullptr;
  disk->DoesContainPart(0, active);
  return !*active || (*active)->IsBackupKist();
}

// Takes the first entry in search order that has no wrb and has a bcd or a boot.ini; an entry with
// neither is passed over. Null when no entry qualifies.
CPartition* StartableWindows(NTSearcher& searcher) {
  for (auto it = searcher.GetNTSearchList().begin(); it.isValid(); it++)
    if (!it->has_wrb && (it->has_bcd || it->has_boot_ini)) return it->partition;
  return nullptr;
}

// The old active partition loses its flag before the new one gets it, so the model never holds
// two. The commit comes last and covers all the changes at once. active may be null, windows may
// not.
void ActivateWindows(CDisk* disk, CPartition* windows, CPartition* active) {
  if (active) active->MakeNotBootable(0);
  windows->MakeBootable(0);
  windows->UnHidePartition();
  CTableCommit(*disk).Commit();
}

// Works on a local copy of the flags and stores it on both exits, also together with an error, so
// the caller finds the corrected flags in the request either way.
JRV_STATUS CheckAndCorrectFlags(_COPY_INFO* request, CPartition* source, CDisk* disk) {
  uint32_t flags = request->flags;
  if ((flags & COPY_RESIZE) && (!source->IsResizeEnable() || disk->IsDynamic())) {
    logprintfp(
        "Disable autoresize for copy partition, b/c source is notresizable or target "
        "disk is dynamic.\n");
    flags &= ~COPY_RESIZE;
  }
  JRV_STATUS rc = JRV_OK;
  // This case is settled here and returns early, so the rules below do not apply to it. A 512-byte
  // source going to a 4096-byte disk gets COPY_FILES, or JRV_E_BAD_SECTOR_SIZE if one-to-one was
  // asked for.
  if (source->GetSectorSize() != disk->GetSectorSize()) {
    // Blocks of one size cannot be laid onto sectors of another: only a
    // copy by files can cross.
    if (flags & COPY_ONE_TO_ONE) {
      rc = JRV_E_BAD_SECTOR_SIZE;
    } else {
      flags |= COPY_FILES;
    }
    request->flags = flags;
    return rc;
  }
  // A restore from the dedup store reads an archive through its block
  // list: its volume lacks the blocks the store holds, so whatever its
  // file system looks like, copying its sectors would give back the holes.
  const bool dedupRestore = (flags & COPY_DEDUP) && (flags & COPY_DEDUP_RESTORE);
  if (!(flags & COPY_FILES)) {
    // The source is asked only when the request names neither way of copying. One-to-one keeps the
    // layout as it is, so the resize flag has to go with it.
    if (!(flags & COPY_ONE_TO_ONE) && !dedupRestore && source->IsProcessOneToOne(true)) {
      flags |= COPY_ONE_TO_ONE;
      flags &= ~COPY_RESIZE;
    }
  } else if (flags & COPY_ONE_TO_ONE) {
    // Copying by files and one-to-one exclude each other, so a request for both is refused rather
    // than resolved.
    rc = JRV_E_DENIED;
  }
  if (flags & COPY_KEEP_ENCRYPTED) {
    if (source->IsProtectedByBitlocker()) {
      if (!source->IsBitlockerUnlocked()) {
        errprintf("jrvsdk/stub1/copy", 1997, JRV_E_BAD_PARAMETER,
                  "Can duplicate encryption only for unlocked volumes.");
        rc = JRV_E_BAD_PARAMETER;
      } else if (disk->IsVHD()) {
        errprintf("jrvsdk/stub1/copy", 2003, JRV_E_ENCRYPTION_ON_VIRTUAL,
                  "Can't duplicate encryption on virtual container.");
        rc = JRV_E_ENCRYPTION_ON_VIRTUAL;
      } else {
        logprintfp("Force using \"Copy by files\"\n");
        flags |= COPY_FILES;
      }
    } else {
      logprintfp("bKeepEncrypted flag is ignored for this volume.\n");
      // On an unprotected source there is no encryption to keep, so the wish is dropped and the
      // copy goes on without an error.
      flags &= ~COPY_KEEP_ENCRYPTED;
    }
  }
  request->flags = flags;
  return rc;
}

// Reduces the mode to a 1 or 0 in hot. On failure hot is not written, so the caller must check the
// status before reading it.
JRV_STATUS GetHotProcessingModeEx(CPartition::hotProcessingModes* mode, int* hot,
                                  CPartition* source, const HotModeQuery& query) {
  const JRV_STATUS rc = source->GetHotProcessingMode(*mode, query);
  if (rc != JRV_OK) {
    errprintf("jrvsdk/stub1/copy", 2074, rc, "");
    return rc;
  }
  *hot = *mode != CPartition::HOT_PROCESSING_NONE ? 1 : 0;
  return JRV_OK;
}

// Returns the first match in the disk's partition order, or null when there is none.
CPartition* Disk_FindEfiPartition(CDisk* disk) {
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p))
    if (p->IsGptEfi()) return p;
  return nullptr;
}

JRV_STATUS CopyPartitionCreateDestination(_COPY_INFO* request, CPartition* source, CDisk* disk,
                                          CPartition* block, uint64_t size, CPartition** created,
                                          const DestinationOptions& options) {
  const uint32_t flags = request->flags;
  uint64_t start = request->position;
  // A planned placement takes the requested position literally: both start adjustments below are
  // skipped and the creation is exact.
  const bool planned = options.placement == CopyPlacement::AsPlanned;
  bool exact = options.exact || planned;
  // A system partition goes first on a disk that has none.
  if (!planned && source->IsGptEfi() && disk->IsGPT() && !Disk_FindEfiPartition(disk) &&
      block == disk->GetFirstPartition()) {
    start = disk->GetFirstUsableSector();
    exact = true;
  }
  // Without a resize an HFS copy is created at an exact start. Zero stands for the start of the
  // block. If the disk's correction would pull the start lower, the next cylinder start is used,
  // so the copy never begins before the requested place.
  if (!planned && !(flags & COPY_RESIZE) && source->IsHFS()) {
    if (start == 0) start = block->GetStart();
    if (disk->CorrectPrimaryStart(start) < start) start = disk->GetNextCylinderStart(start);
    exact = true;
  }
  // The source's type is kept unless it has no meaning on the target's table; then a type is
  // derived from the file system instead.
  uint8_t type = source->GetType();
  if ((type == kTypeDynamic && (disk->IsMBR() || disk->IsRetained())) ||
      (type == kTypeProtective && disk->IsMBR() && disk->IsEmpty()))
    type = source->GetTypeByFSType(source->GetFSType());

  CPartition* made = nullptr;
  JRV_STATUS rc = JRV_OK;
  if (block->IsPrimary()) {
    rc = exact ? disk->CreatePartition1(type, start, size, &made, 1)
               : disk->CreatePartition(
                     type, start, size, block, &made,
                     PartitionPlacement{.correctEnd = (flags & COPY_RESIZE) != 0,
                                        .atBlockStart = (flags & COPY_PLACE_AT_END) == 0,
                                        .clearBoot = true});
    // Hidden and active flags are set only on a table that is not plain GPT; a GPT disk that is
    // retained counts as one that takes them.
    if (rc == JRV_OK && made && !(disk->IsGPT() && !disk->IsRetained())) {
      if (source->IsHidden()) made->HidePartition();
      if (!made->IsExtended() && !made->IsOEM()) {
        if (!KeepTargetPrimariesVisible()) made->HidePartition();
        // The copy becomes active only if the disk has no active partition yet, so an existing one
        // keeps its role.
        if (source->IsBootable() && !disk->DoesContainPart(0, nullptr)) made->MakeBootable(0);
      }
    }
  } else if (planned) {
    // A planned logical partition lies where the plan put it: the chain's
    // own placement would move it a track on, past the planned extent.
    if (!disk->GetExtended()) return JRV_E_INCOMPATIBLE_DATA;
    rc = disk->CreatePartition1(type, start, size, &made, 1);
  } else {
    // A logical partition is created through the extended partition that holds it, so without one
    // there is nowhere to put it. That return comes before created is written.
    CExtendedPartition* extended = disk->GetExtended();
    if (!extended) return JRV_E_INCOMPATIBLE_DATA;
    rc = extended->CreatePartition(
        type, start, size, block, &made,
        PartitionPlacement{.correctEnd = !exact,
                           .atBlockStart = (flags & COPY_PLACE_AT_END) == 0,
                           .clearBoot = true});
  }
  // Handed out before the status is looked at, because a caller that defers the commit still needs
  // the new partition.
  if (created) *created = made;
  // With deferCommit the new partition exists only in the model, and the caller has to commit the
  // table itself.
  if (rc != JRV_OK || options.deferCommit) return rc;
  return CTableCommit(*disk).Commit();
}

JRV_STATUS DuplicateBitlockerEncryption(CPartition*, CPartition*) { return JRV_E_NOT_IMPLEMENTED; }

// Without kept encryption the notice is shown for any source; with it, only for a system volume.
void WarnUserAboutBitlockerPartCopy(CPartition* source, bool keepEncrypted) {
  if (!keepEncrypted)
    Inform(kMsgCopyNotEncrypted);
  else if (source->IsSystem())
    Inform(kMsgCopySameKeys);
}

// The copy ends up with the same serial number as the source, so that number does not tell the two
// apart.
void DuplicateFileSystemProperties(CPartition* source, CPartition* destination) {
  destination->SetLabel(source->GetLabel());
  destination->SetSerialNumber(source->GetSerialNumber());
  destination->SetNTFSVersion(source->GetNTFSVersion());
}

void DuplicateFDiskProperties(CPartition* source, CPartition* destination,
                              const FDiskPropertyCopy& what) {
  destination->SetVolumeTypeGUID(source->GetVolumeTypeGUID());
  // Many partitions may share a type GUID, but a volume GUID identifies one volume, so it is
  // copied only on request.
  if (what.volumeGuid) destination->SetVolumeGUID(source->GetVolumeGUID());
  // With its type the copy's GPT entry takes the source's name and
  // attribute flags: they say what the partition is to the systems that
  // start from it, not which disk it lies on. An MBR entry has neither.
  if (destination->IsGPT()) {
    destination->gptName = source->gptName;
    destination->SetGPTAttributes(source->GetGPTAttributes());
  }
  // Hiding needs every condition at once: the caller's wish, a primary target that is neither
  // extended nor OEM, a source not on plain GPT, and a layout that does not keep target primaries
  // visible.
  if (what.hide && destination->IsPrimary() && !(source->IsGPT() && !source->IsRetained()) &&
      !destination->IsExtended() && !destination->IsOEM() && !KeepTargetPrimariesVisible())
    destination->HidePartition();
}
