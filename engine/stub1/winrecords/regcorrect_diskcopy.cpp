// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections after a whole disk was copied or restored: every volume
// has a new disk and perhaps a new offset, so each installation on the
// target disk is corrected for every pair of old and new volume; and the
// firmware boot entry for a copied disk, added to the BCD stores of both
// disks' EFI system partitions. Installations on other disks are left as
// they are. Silent but for the firmware entry's result: the copy is done
// and stays done.
#include <cstring>
#include <utility>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

template <class Side>
void FillDiskCopyIdentity(Side& side, CDisk* disk, CPartition* p) {
  if (NTSearcher::IsDiskRegGuid(disk)) {
    side.bGuidRef = 1;
    side.diskGuid = *disk->GetDiskGUID();
    side.partGuid = *p->GetVolumeGUID();
  }
  const uint64_t ss = p->GetSectorSize();
  side.diskMbrID = disk->GetWindowsDiskSignature();
  side.partStartBytes = p->GetStart() * ss;
  side.partLengthBytes = p->GetSize() * ss;
}

// The registry and the boot store of W for one pair of old and new volume.
void CorrectOne(NTSearcher& searcher, CDisk* d, CPartition* w, __ChangeRefItem& record) {
  if (searcher.Reg_CorrectForPart(w, &record, RegFixTarget{}))
    CStub1Teletype(0, MSG_UPDATING_LETTERS, d->GetDiskNumber(), ShownPartNumber(w));
  NTSearcher::BcdRequest change;
  change.AddBootType = 1;
  if (searcher.Bcd_CorrectForPart(w, &record, change))
    CStub1Teletype(0, MSG_UPDATING_BCD, d->GetDiskNumber(), ShownPartNumber(w));
}

CPartition* FirstEfiSystemPartition(CDisk* d) {
  for (CPartition* p = d->GetFirstNotFreePartitionEx(); p; p = d->GetNextNotFreePartitionEx(p))
    if (std::memcmp(p->GetVolumeTypeGUID(), &GptType::EfiSystem, sizeof(_GUID)) == 0) return p;
  return nullptr;
}

}  // namespace

void Reg_Correct_DiskCop(CDisk* source, CDisk* target, PtrsList<CPartition>* sourceParts) {
  CComputer* computer = target ? target->GetComputer() : nullptr;
  if (!target || !computer || !CBaseObj::IsWriteEnable() || (!source && !sourceParts) ||
      !NTSearcher::DoesDiskAcceptForRegFix(target, RegFixPolicy::ConsultSettings))
    return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(target, NtSearchOptions{.skipAccessCheck = true})) return;
    // The pairs by position: the source disk's partitions, or the list.
    std::vector<std::pair<CPartition*, CPartition*>> pairs;
    CPartition* t = target->GetFirstNotFreePartitionEx();
    if (source) {
      for (CPartition* s = source->GetFirstNotFreePartitionEx(); s && t;
           s = source->GetNextNotFreePartitionEx(s), t = target->GetNextNotFreePartitionEx(t))
        pairs.emplace_back(s, t);
    } else {
      for (auto it = sourceParts->begin(); it.isValid() && t;
           it++, t = target->GetNextNotFreePartitionEx(t))
        pairs.emplace_back(it.get(), t);
    }
    for (CPartition* w = target->GetFirstNotFreePartitionEx(); w;
         w = target->GetNextNotFreePartitionEx(w)) {
      for (auto [s, tp] : pairs) {
        CDisk* sd = source ? source : s->GetDisk();
        if (!sd) continue;
        __ChangeRefItem record;
        std::memset(&record, 0, sizeof record);
        FillDiskCopyIdentity(record.Src, sd, s);
        FillDiskCopyIdentity(record.Dst, target, tp);
        CorrectOne(searcher, target, w, record);
      }
    }
    Bcd_Correct_Obj(computer, target, nullptr, BcdFixOptions{.efiStep = true});
  });
}

void Reg_Correct_DiskRst(CDisk* disk, PtrsList<__ChangeRefItem>& records,
                         uint32_t archivedSignature) {
  CComputer* computer = disk ? disk->GetComputer() : nullptr;
  if (!disk || !computer || !CBaseObj::IsWriteEnable() ||
      !NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings))
    return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(disk, NtSearchOptions{.skipAccessCheck = true})) return;
    // The caller's records learn the restored partitions' lengths.
    for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
         p = disk->GetNextNotFreePartitionEx(p)) {
      const uint64_t ss = p->GetSectorSize();
      for (auto it = records.begin(); it.isValid(); it++) {
        if (it->Dst.partStartBytes != p->GetStart() * ss) continue;
        it->Dst.partLengthBytes = p->GetSize() * ss;
        break;
      }
    }
    __ChangeRefItem work;
    std::memset(&work, 0, sizeof work);
    work.Src.diskMbrID = archivedSignature;
    work.Dst.diskMbrID = disk->GetWindowsDiskSignature();
    for (CPartition* w = disk->GetFirstNotFreePartitionEx(); w;
         w = disk->GetNextNotFreePartitionEx(w)) {
      for (auto it = records.begin(); it.isValid(); it++) {
        if (it->Src.bGuidRef) {
          work.Src.bGuidRef = 1;
          work.Dst.bGuidRef = 1;
          work.Src.diskGuid = it->Src.diskGuid;
          work.Src.partGuid = it->Src.partGuid;
          work.Dst.diskGuid = it->Dst.diskGuid;
          work.Dst.partGuid = it->Dst.partGuid;
        }
        work.Src.partStartBytes = it->Src.partStartBytes;
        work.Src.partLengthBytes = it->Src.partLengthBytes;
        work.Dst.partStartBytes = it->Dst.partStartBytes;
        work.Dst.partLengthBytes = it->Dst.partLengthBytes;
        __ChangeRefItem record = work;
        CorrectOne(searcher, disk, w, record);
      }
    }
    Bcd_Correct_Obj(computer, disk, nullptr, BcdFixOptions{.efiStep = true});
  });
}

uint32_t Bcd_Correct_DiskGptEfiNvramBootAdd(CDisk* source, CDisk* target) {
  if (!source || !target) {
    logprintf(source ? "EfiNvramAdd, Can not find target disk.\n"
                     : "EfiNvramAdd, Can not find source disk.\n");
    return JRV_E_DISK_NOT_VALID;
  }
  if (!source->IsWriteEnable()) return JRV_E_BAD_PARAMETER;
  const bool same = source == target;
  if (!same && !source->IsUefiBoot()) {
    logprintf("EfiNvramAdd, Source disk is not EFI boot suitable.\n");
    return JRV_E_DISK_NOT_VALID;
  }
  if (!target->IsUefiBoot()) {
    logprintf("EfiNvramAdd, Target disk is not EFI boot suitable.\n");
    return JRV_E_DISK_NOT_VALID;
  }
  CPartition* targetEsp = FirstEfiSystemPartition(target);
  if (!targetEsp) {
    logprintf("EfiNvramAdd, Can not find target EFI system partition by GUID.\n");
    return JRV_E_DISK_NOT_VALID;
  }
  CPartition* sourceEsp = same ? targetEsp : FirstEfiSystemPartition(source);
  if (!sourceEsp) {
    logprintf("EfiNvramAdd, Can not find source EFI system partition by GUID.\n");
    return JRV_E_DISK_NOT_VALID;
  }
  GuardedVoid([&] {
    NTSearcher sourceSearch(0), targetSearch(0);
    if (!same && !sourceSearch.SearchForNTs(sourceEsp, NtSearchOptions{.skipAccessCheck = true})) {
      logprintf("EfiNvramAdd, Can not find NT item on source EFI partition.\n");
      return;
    }
    if (!targetSearch.SearchForNTs(targetEsp, NtSearchOptions{.skipAccessCheck = true})) {
      logprintf("EfiNvramAdd, Can not find NT item on target EFI partition.\n");
      return;
    }
    if (!same && !sourceSearch.HasBcd(sourceEsp)) {
      logprintf("EfiNvramAdd, Can not find BCD on source EFI partition.\n");
      return;
    }
    if (!targetSearch.HasBcd(targetEsp)) {
      logprintf("EfiNvramAdd, Can not find BCD on target EFI partition.\n");
      return;
    }
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    record.Dst.bGuidRef = 1;
    record.Dst.diskGuid = *target->GetDiskGUID();
    record.Dst.partGuid = *targetEsp->GetVolumeGUID();
    _GUID entry{};
    NTSearcher::BcdRequest add;
    add.bAddEntryForEfiNvram = 1;
    add.AddBootType = 1;
    add.efiDiskNumber = target->GetDiskNumber();
    add.efiEntryGuid = &entry;
    if (!same) {
      add.bCopyBootMgr = 1;
      __ChangeRefItem r = record;
      if (!sourceSearch.Bcd_CorrectForPart(sourceEsp, &r, add)) {
        logprintf("EfiNvramAdd, Can not add boot item to source.\n");
        return;
      }
    }
    add.bCopyBootMgr = 0;
    if (targetSearch.Bcd_CorrectForPart(targetEsp, &record, add)) {
      CStub1Teletype(0, MSG_UPDATING_BCD, source->GetDiskNumber(), ShownPartNumber(sourceEsp));
      logprintf("EfiNvramAdd, Ok ... Registry well done.\n");
      Reg_ReloadBcdedit();
    } else {
      logprintf("EfiNvramAdd, Can not add boot item to target.\n");
    }
  });
  return 0;
}

// Entry points with nothing to do on this platform: no boot manager is
// moved from MBR to EFI, no command line of the registry tool is run, and
// there is no running boot-data editor to reload or pre-boot environment
// to prepare.
int Reg_PerformCommand(const char*) { return 0; }
int Reg_ReloadBcdedit() { return 0; }
int Reg_PrepareSablewin() { return 0; }
int Bcd_Correct_DiskGptEfiBootKist(CPartition*, const char*, uint32_t) { return 0; }
