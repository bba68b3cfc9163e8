// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections after a partition moved, was resized or deleted: the
// Windows installations found on the disks of the same kind get their
// registry and their boot stores brought in line with the partition's new
// place. The operation that moved the data has finished and goes on
// whatever happens here; what was done, and what could not be, is in the
// log. A move's correction that left records as they were is told to the
// host line by line, stays kept for the next start (which tries again),
// and is counted, so that the apply ends with a failure that says so.
#include <cstring>
#include <vector>

#include "engine/api/questioncodes.h"
#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/progressteletype.h"
#include "engine/boot/bcdexternal.h"
#include "engine/boot/checkwindows.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "engine/stub1/winrecords/regcorrect_pending.h"

namespace {

bool WriteAllowed(CComputer* computer) { return computer && CBaseObj::IsWriteEnable(); }

template <typename Each>
void ForEveryPartition(CComputer* computer, Each each) {
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    NTSearcher::DoesDiskSkipForRegFix(d);
    for (CPartition* q = d->GetFirstNotFreePartitionEx(); q; q = d->GetNextNotFreePartitionEx(q))
      each(d, q);
  }
}

// Every partition of the moved disk gets its registry and its boot store
// corrected; only the installations the search found on that disk are
// opened for writing: one on another disk is left as it is (logged), and
// partitions without one pass through untouched. True when no record it
// had to change was left as it was.
bool CorrectOnMovedDisk(NTSearcher& searcher, CComputer* computer, CDisk* disk,
                        __ChangeRefItem& record) {
  const uint32_t leftBefore = searcher.RecordsLeft();
  ForEveryPartition(computer, [&](CDisk* d, CPartition* q) {
    if (d != disk) {
      if (searcher.HasNTRoot(q) || searcher.HasBcd(q))
        logprintf(
            "Reg_Correct_PartMovRsz: Windows on Hard Disk %u, Partition %u is on another "
            "disk and is left unchanged\n",
            d->GetDiskNumber(), ShownPartNumber(q));
      return;
    }
    int changed = searcher.Reg_CorrectForPart(q, &record, RegFixTarget{});
    if (record.Dst.driveLetter &&
        searcher.Reg_CorrectForPart(q, &record, RegFixTarget{.letter = true}))
      changed = 1;
    if (changed) CStub1Teletype(0, MSG_UPDATING_LETTERS, d->GetDiskNumber(), ShownPartNumber(q));
    NTSearcher::BcdRequest request;
    request.AddBootType = 1;
    if (searcher.Bcd_CorrectForPart(q, &record, request))
      CStub1Teletype(0, MSG_UPDATING_BCD, d->GetDiskNumber(), ShownPartNumber(q));
  });
  return searcher.RecordsLeft() == leftBefore;
}

bool SameEntry(const PendingCorrection& a, const PendingCorrection& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

bool RunMoveCorrection(CDisk* disk, const __ChangeRefItem& filled) {
  CComputer* computer = disk ? disk->GetComputer() : nullptr;
  if (!disk || !WriteAllowed(computer) ||
      !NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings))
    return true;
  bool whole = false;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    const int vhd = disk->IsVHD() ? 1 : 0;
    if (!searcher.SearchForNTs(computer, disk,
                               vhd ? NtSearchDisks::VhdOnly : NtSearchDisks::PhysicalOnly,
                               NtSearchOptions{.skipAccessCheck = true})) {
      whole = true;
      return;
    }
    // The record is kept before the first write and taken out after the
    // last, so that a correction cut short is run again at the next start.
    // Without it the correction still runs: the data have moved already.
    const PendingCorrection kept =
        MakePendingCorrection(PendingCorrectionKind::kMoveOrResize, disk, filled);
    const bool keeping = AddPendingCorrection(kept);
    if (!keeping)
      logprintf(
          "Reg_Correct_PartMovRsz: the correction could not be noted in the working folder; "
          "if it is cut short, it is not finished at the next start\n");
    // A correction of the same partition that was cut short before (and
    // that a walk resumed at the next start went past) goes first, so that
    // this one finds the records at the place it starts from.
    // One left as it was again leaves this one incomplete too: this one
    // starts from where that one would have put the records.
    bool earlierLeft = false;
    std::vector<PendingCorrection> earlier;
    if (LoadPendingCorrections(&earlier)) {
      for (const PendingCorrection& e : earlier) {
        if (e.kind != kept.kind || e.diskSignature != kept.diskSignature ||
            std::memcmp(&e.diskGuid, &kept.diskGuid, sizeof e.diskGuid) != 0 ||
            e.record.Dst.partStartBytes != filled.Src.partStartBytes ||
            e.record.Dst.partLengthBytes != filled.Src.partLengthBytes || SameEntry(e, kept))
          continue;
        logprintf("Reg_Correct_PartMovRsz: the correction cut short before is finished first\n");
        __ChangeRefItem before = e.record;
        if (CorrectOnMovedDisk(searcher, computer, disk, before))
          RemovePendingCorrection(e);
        else
          earlierLeft = true;
      }
    }
    __ChangeRefItem record = filled;
    whole = CorrectOnMovedDisk(searcher, computer, disk, record) && !earlierLeft;
    if (!whole) {
      // Kept for the next start, which tries again; the apply says so.
      NoteCorrectionLeft();
      logprintf(
          "Reg_Correct_PartMovRsz: records were left as they were; the correction stays noted "
          "and the next start runs it again\n");
    } else if (keeping && !RemovePendingCorrection(kept)) {
      logprintf(
          "Reg_Correct_PartMovRsz: the finished correction stays noted; the next start runs "
          "it again\n");
    }
  });
  return whole;
}

void Reg_Correct_PartMovRsz(CPartition* partition, uint64_t oldStartBytes, uint64_t oldLengthBytes,
                            const _GUID* oldGuid, char16_t letter) {
  if (!partition) return;
  CDisk* disk = partition->GetDisk();
  CComputer* computer = disk ? disk->GetComputer() : nullptr;
  if (!disk || !WriteAllowed(computer) ||
      !NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings))
    return;
  GuardedVoid([&] {
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    const uint64_t ss = partition->GetSectorSize();
    if (NTSearcher::IsDiskRegGuid(disk)) {
      record.Src.bGuidRef = 1;
      record.Dst.bGuidRef = 1;
      record.Src.diskGuid = *disk->GetDiskGUID();
      record.Dst.diskGuid = *disk->GetDiskGUID();
      record.Src.partGuid = oldGuid ? *oldGuid : *partition->GetVolumeGUID();
      record.Dst.partGuid = *partition->GetVolumeGUID();
    }
    record.Src.diskMbrID = disk->GetWindowsDiskSignature();
    record.Dst.diskMbrID = disk->GetWindowsDiskSignature();
    record.Src.partStartBytes = oldStartBytes;
    record.Src.partLengthBytes = oldLengthBytes;
    record.Dst.partStartBytes = partition->GetStart() * ss;
    record.Dst.partLengthBytes = partition->GetSize() * ss;
    if (letter >= u'A' && letter <= u'Z') {
      record.Dst.driveLetter = static_cast<uint16_t>(letter - u'A' + 1);
      record.Dst.bDriveLetter = 1;
    }
    logprintf(
        "Reg_Correct_PartMovRsz: Hard Disk %u, Partition %u, 0x%llX+0x%llX -> 0x%llX+0x%llX\n",
        disk->GetDiskNumber(), ShownPartNumber(partition),
        static_cast<unsigned long long>(oldStartBytes),
        static_cast<unsigned long long>(oldLengthBytes),
        static_cast<unsigned long long>(record.Dst.partStartBytes),
        static_cast<unsigned long long>(record.Dst.partLengthBytes));
    RunMoveCorrection(disk, record);
  });
}

void Reg_Correct_PartDel(CComputer* computer, uint32_t diskMbrID, uint64_t startBytes,
                         BootEntryRef ref, const _GUID* diskGuid, const _GUID* partGuid) {
  if (!WriteAllowed(computer) ||
      !NTSearcher::DoesDiskAcceptForRegFix(nullptr, RegFixPolicy::ConsultSettings))
    return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(computer, nullptr, NtSearchDisks::All,
                               NtSearchOptions{.skipAccessCheck = true}))
      return;
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    if (ref == BootEntryRef::ByGuid && diskGuid && partGuid) {
      record.Dst.bGuidRef = 1;
      record.Dst.diskGuid = *diskGuid;
      record.Dst.partGuid = *partGuid;
    }
    record.Dst.diskMbrID = diskMbrID;
    record.Dst.partStartBytes = startBytes;
    ForEveryPartition(computer, [&](CDisk* d, CPartition* q) {
      NTSearcher::BcdRequest request;
      request.bRemoveEntry = 1;
      request.AddBootType = 1;
      if (searcher.Bcd_CorrectForPart(q, &record, request))
        CStub1Teletype(0, MSG_UPDATING_BCD, d->GetDiskNumber(), ShownPartNumber(q));
    });
  });
}

void Reg_Correct_PartMnt(uint16_t letterNumber, CPartition* volume, CPartition* windows) {
  if (!volume || !CBaseObj::IsWriteEnable()) return;
  CDisk* disk = volume->GetDisk();
  if (!disk || !NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings) ||
      !volume->GetStubMan())
    return;
  // The installation that runs this process is never among the disks the
  // engine works on here, so only a missing Windows partition ends it.
  if (!windows) return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(windows, NtSearchOptions{.skipAccessCheck = true})) return;
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    if (NTSearcher::IsDiskRegGuid(disk)) {
      record.Dst.bGuidRef = 1;
      record.Dst.partGuid = *volume->GetVolumeGUID();
    } else {
      const uint64_t ss = volume->GetSectorSize();
      record.Dst.diskMbrID = disk->GetWindowsDiskSignature();
      record.Dst.partStartBytes = volume->GetStart() * ss;
      record.Dst.partLengthBytes = volume->GetSize() * ss;
    }
    record.Dst.driveLetter = letterNumber;
    record.Dst.bDriveLetter = 0;  // the letter is taken even from another volume
    if (searcher.Reg_CorrectForPart(windows, &record, RegFixTarget{.letter = true}))
      CStub1Teletype(0, MSG_UPDATING_LETTERS, windows->GetDiskNumber(), ShownPartNumber(windows));
  });
}

void Reg_Correct_PartUnd(CPartition* partition) {
  if (!partition) return;
  CDisk* disk = partition->GetDisk();
  CComputer* computer = disk ? disk->GetComputer() : nullptr;
  if (!disk || !WriteAllowed(computer) ||
      !NTSearcher::DoesDiskAcceptForRegFix(disk, RegFixPolicy::ConsultSettings))
    return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(disk, NtSearchOptions{.skipAccessCheck = true})) return;
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    if (NTSearcher::IsDiskBcdGuid(disk)) {
      record.Dst.bGuidRef = 1;
      record.Dst.diskGuid = *disk->GetDiskGUID();
      record.Dst.partGuid = *partition->GetVolumeGUID();
    }
    const uint64_t ss = partition->GetSectorSize();
    record.Dst.diskMbrID = disk->GetWindowsDiskSignature();
    record.Dst.partStartBytes = partition->GetStart() * ss;
    record.Dst.partLengthBytes = partition->GetSize() * ss;
    const WINVER_FLAGS flags = CheckContainWindows(partition, nullptr);
    if (BcdEligibleFirst(flags, disk)) {
      const BCD_BOOT_TYPE type = BcdBootTypeOf(flags);
      const bool legacy = type == kBcdBootLegacy;
      const bool pHasLoader = legacy && ntldrFixFiles(1, partition, nullptr);
      for (CPartition* q = disk->GetFirstNotFreePartitionEx(); q;
           q = disk->GetNextNotFreePartitionEx(q)) {
        const bool qHasLoader = legacy && ntldrFixFiles(1, q, nullptr);
        if (legacy && !qHasLoader && !pHasLoader) continue;
        NTSearcher::BcdRequest add;
        add.bAddEntry = 1;
        add.AddBootType = type;
        __ChangeRefItem r = record;
        if (!searcher.Bcd_CorrectForPart(q, &r, add)) continue;
        CStub1Teletype(0, MSG_UPDATING_BCD, disk->GetDiskNumber(), ShownPartNumber(q));
        if (legacy && !qHasLoader && q != partition) {
          ntldrFixFiles(0, partition, q);
          disk->BootIni_CorrectErrors(1);
        }
      }
    }
    if (searcher.HasBcd(partition) && !searcher.HasWrb(partition))
      Bcd_Correct_Obj(computer, disk, partition, BcdFixOptions{.removeInvalid = true});
  });
}
