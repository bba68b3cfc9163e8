// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections after a disk changed its partition style: Windows names
// the volumes of an MBR disk (and of a hybrid one) by signature and
// offset, those of a GPT disk by partition GUID, so the installations on
// the converted disk get their mount entries in the disk's new form.
// Installations on other disks are left as they are. Silent, as the
// corrections after a move: the conversion is done and stays done.
#include <cstring>

#include "engine/api/questioncodes.h"
#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/checkwindows.h"
#include "engine/platform/omvl/omvlbridge.h"
#include "engine/stub1/copy/volumecopy.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

bool Preconditions(CDisk* disk, CComputer** computer) {
  *computer = disk ? disk->GetComputer() : nullptr;
  return *computer && CBaseObj::IsWriteEnable() &&
         NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings);
}

// A conversion puts the partitions back into the model without their
// file-system data; the search needs to know which volumes are NTFS or
// FAT, so they are read again (reading only).
void KnowFileSystems(CDisk* disk) {
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p))
    if (p->GetFSType() == 0) p->InitFileSystemData();
}

// The search of Reg_Correct_PartMovRsz: the disks of the converted disk's
// kind.
uint32_t SearchLikeDisk(NTSearcher* searcher, CComputer* computer, CDisk* disk) {
  KnowFileSystems(disk);
  const int vhd = disk->IsVHD() ? 1 : 0;
  return searcher->SearchForNTs(computer, disk,
                                vhd ? NtSearchDisks::VhdOnly : NtSearchDisks::PhysicalOnly,
                                NtSearchOptions{.skipAccessCheck = true}) == 0
             ? 0
             : 1;
}

// One reference per allocated partition of the disk, paired in order with
// the caller's list of the references before the conversion.
void BuildReferences(CDisk* disk, PtrsList<__PartGuidOrMbrRef>& before, bool toMbr,
                     PtrsList<__PartGuidOrMbrRef>* out) {
  auto it = before.begin();
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p && it.isValid();
       p = disk->GetNextNotFreePartitionEx(p), it++) {
    auto* ref = new (std::nothrow) __PartGuidOrMbrRef{};
    if (!ref) return;
    const uint64_t ss = p->GetSectorSize();
    ref->bGuidToMbr = toMbr ? 1 : 0;
    ref->partGuid = toMbr ? it->partGuid : *p->GetVolumeGUID();
    ref->diskMbrID = disk->GetWindowsDiskSignature();
    ref->partStartBytes = toMbr ? p->GetStart() * ss : static_cast<uint64_t>(it->partStartBytes);
    ref->partLengthBytes = p->GetSize() * ss;
    if (!out->addToTail(ref).isValid()) {
      delete ref;
      return;
    }
  }
}

// Only installations on the converted disk are changed: one on another
// disk is left as it is.
void ConvertOnDisk(NTSearcher* searcher, CDisk* disk, PtrsList<__PartGuidOrMbrRef>* references) {
  for (CPartition* q = disk->GetFirstNotFreePartitionEx(); q;
       q = disk->GetNextNotFreePartitionEx(q))
    if (searcher->Reg_CorrectForPart(q, references, RegFixTarget{.list = true}))
      CStub1Teletype(0, MSG_UPDATING_LETTERS, disk->GetDiskNumber(), ShownPartNumber(q));
}

}  // namespace

void MakeRegReferenceList(CDisk* disk, PtrsList<__PartGuidOrMbrRef>* list) {
  if (!disk || !list) return;
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    auto* ref = new (std::nothrow) __PartGuidOrMbrRef{};
    if (!ref) return;
    ref->partGuid = *p->GetVolumeGUID();
    ref->partStartBytes = p->GetStart() * p->GetSectorSize();
    if (!list->addToTail(ref).isValid()) {
      delete ref;
      return;
    }
  }
}

void Reg_Correct_DiskCvtToMbr(CDisk* disk, PtrsList<__PartGuidOrMbrRef>& before,
                              const ConversionFix& fix) {
  CComputer* computer = nullptr;
  if (!Preconditions(disk, &computer) || disk->IsDynamic()) return;
  if (!(disk->IsMBR() || (disk->IsGPT() && disk->IsRetained()))) return;
  GuardedVoid([&] {
    if (fix.bcdObjects)
      Bcd_Correct_Obj(computer, disk, nullptr,
                      BcdFixOptions{.removeInvalid = true, .efiStep = true});
    NTSearcher searcher(1);
    if (!SearchLikeDisk(&searcher, computer, disk)) return;
    PtrsList<__PartGuidOrMbrRef> references;
    BuildReferences(disk, before, true, &references);
    if (!references.isEmpty()) ConvertOnDisk(&searcher, disk, &references);
    if (!fix.bcdObjects) {
      __ChangeRefItem record;
      std::memset(&record, 0, sizeof record);
      record.Src.diskMbrID = record.Dst.diskMbrID = disk->GetWindowsDiskSignature();
      auto it = before.begin();
      for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p && it.isValid();
           p = disk->GetNextNotFreePartitionEx(p), it++) {
        record.Src.partStartBytes = it->partStartBytes;
        record.Dst.partStartBytes = p->GetStart() * p->GetSectorSize();
        for (CPartition* q = disk->GetFirstNotFreePartitionEx(); q;
             q = disk->GetNextNotFreePartitionEx(q)) {
          NTSearcher::BcdRequest request;
          request.AddBootType = 1;
          if (searcher.Bcd_CorrectForPart(q, &record, request))
            CStub1Teletype(0, MSG_UPDATING_BCD, disk->GetDiskNumber(), ShownPartNumber(q));
        }
      }
    }
  });
  if (fix.migrateBoot) Bcd_Correct_DiskGptEfiBootMigrateToMbr(disk);
}

void Reg_Correct_DiskCvtToGpt(CDisk* disk, PtrsList<__PartGuidOrMbrRef>& before,
                              const ConversionFix& fix) {
  CComputer* computer = nullptr;
  if (!Preconditions(disk, &computer) || !disk->IsGPT() || disk->IsRetained()) return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!SearchLikeDisk(&searcher, computer, disk)) return;
    PtrsList<__PartGuidOrMbrRef> references;
    BuildReferences(disk, before, false, &references);
    if (!references.isEmpty()) ConvertOnDisk(&searcher, disk, &references);
  });
  if (fix.migrateBoot) Bcd_Correct_DiskGptEfiBootMigrateToGpt(disk);
}

int Bcd_Correct_DiskGptEfiBootMigrateToGpt(CDisk*) { return 0; }

int Bcd_Correct_DiskGptEfiBootMigrateToMbr(CDisk* disk) {
  CComputer* computer = disk ? disk->GetComputer() : nullptr;
  if (!computer || !NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings))
    return 0;
  if (disk->IsUefiBoot() || !disk->DoesContainPart(0, nullptr)) return 0;
  GuardedVoid([&] {
    // The system partition A and the newest Windows W that started through
    // EFI.
    CPartition* system = nullptr;
    CPartition* found[5] = {};  // codes 11, 10, 9, then 8 and 7 with the 64-bit bit
    for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
         p = disk->GetNextNotFreePartitionEx(p)) {
      if (!system && p->IsBootable()) system = p;
      if (p->IsNTFS()) {
        const WINVER_FLAGS flags = CheckContainWindows(p, nullptr);
        const uint32_t code = flags & kWinTypeMask;
        const bool x64 = (flags & kWin64Bit) != 0;
        int slot = code == 11         ? 0
                   : code == 10       ? 1
                   : code == 9        ? 2
                   : code == 8 && x64 ? 3
                   : code == 7 && x64 ? 4
                                      : -1;
        if (slot >= 0 && !found[slot]) found[slot] = p;
      }
      if (system && (found[0] || found[1] || found[2])) break;
    }
    CPartition* windows = nullptr;
    for (CPartition* p : found)
      if (!windows && p) windows = p;
    if (!system || !windows) return;
    // Both volumes through the file-system library only.
    const bool reachable = system->IsOmvlRequired(0, 1) && windows->IsOmvlRequired(0, 1);
    OMVL::CRWBlock* a = reachable ? system->GetVolumeRWBlock(RWBlockLoan{.lock = true}) : nullptr;
    OMVL::CRWBlock* w = reachable && a ? windows->GetVolumeRWBlock(kVolumeForReading) : nullptr;
    uint32_t error = !reachable ? uint32_t{JRV_E_FILE_IO}
                     : !a       ? system->GetLastError()
                     : !w       ? windows->GetLastError()
                                : 0;
    if (!error && (!a || !w)) error = JRV_E_FILE_IO;
    const char* from = "bootmgr";
    const char* to = "bootmgr";
    if (!error) {
      OMVL::COMVL* am = nullptr;
      OMVL::COMVL* wm = nullptr;
      OMVLOpenVolume(a, &am, 0, 0);
      OMVLOpenVolume(w, &wm, 0, 0);
      std::vector<uint8_t> bytes;
      if (!ReadVolumeFile(w, "/bootmgr", &bytes) || !PlaceVolumeFile(a, "/bootmgr", bytes)) {
        error = JRV_E_FILE_IO;
      } else if (!CopyVolumeDir(a, "/EFI/Microsoft/Boot", "/Boot")) {
        from = "EFI/Microsoft/Boot";
        to = "Boot";
        error = JRV_E_FILE_IO;
      }
      if (wm) OMVLCloseVolume(wm);
      if (am) OMVLCloseVolume(am);
    }
    if (w) windows->ReleaseVolumeRWBlock();
    if (a) system->ReleaseVolumeRWBlock();
    if (error) {
      CStub1Teletype(0, 767u, LOG_FILE_NAME);
      logprintf(
          "\nBcd_Correct_DiskGptEfiBootToMbr: Can't copy object \"%s\" to \"%s\", err = 0x%x.\n",
          from, to, error);
    } else {
      CStub1Teletype(0, MSG_UPDATING_BCD, disk->GetDiskNumber(), ShownPartNumber(system));
    }
  });
  Bcd_Correct_Obj(computer, disk, nullptr, BcdFixOptions{.removeInvalid = true, .efiStep = true});
  return 0;
}
