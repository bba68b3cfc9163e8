// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections after a partition moved, was resized or deleted: the
// Windows installations found on the disks of the same kind get their
// registry and their boot stores brought in line with the partition's new
// place. They are silent: the operation that moved the data has finished
// and stays a success whatever happens here; what was done, and what
// could not be, is in the log.
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/base/guarded.h"
#include "engine/base/progressteletype.h"
#include "engine/stub1/comp.h"
#include "engine/stub1/disk.h"
#include "engine/stub1/ntsearch.h"
#include "engine/stub1/part.h"

namespace {

constexpr uint32_t kMsgUpdatingLetters = 730;
constexpr uint32_t kMsgUpdatingBcd = 731;

bool WriteAllowed(CComputer* computer) { return computer && CBaseObj::IsWriteEnable(); }

template <typename Each>
void ForEveryPartition(CComputer* computer, Each each) {
  for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d)) {
    NTSearcher::DoesDiskSkipForRegFix(d);
    for (CPartition* q = d->GetFirstNotFreePartitionEx(); q; q = d->GetNextNotFreePartitionEx(q))
      each(d, q);
  }
}

}  // namespace

void Reg_Correct_PartMovRsz(CPartition* partition, uint64_t oldStartBytes, uint64_t oldLengthBytes,
                            const _GUID* oldGuid, char16_t letter) {
  if (!partition) return;
  CDisk* disk = partition->GetDisk();
  CComputer* computer = disk ? disk->GetComputer() : nullptr;
  if (!disk || !WriteAllowed(computer) || !NTSearcher::DoesDiskAcceptForRegFix(disk, 1)) return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    const int vhd = disk->IsVHD() ? 1 : 0;
    if (!searcher.SearchForNTs(computer, disk, vhd ? 1 : 0, vhd ? 0 : 1, 0, 0, 1)) return;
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
    logprintf("Reg_Correct_PartMovRsz: Hard Disk %u, Partition %u, 0x%llX+0x%llX -> 0x%llX+0x%llX\n",
              disk->GetDiskNumber(), partition->GetPartNumber(),
              static_cast<unsigned long long>(oldStartBytes),
              static_cast<unsigned long long>(oldLengthBytes),
              static_cast<unsigned long long>(record.Dst.partStartBytes),
              static_cast<unsigned long long>(record.Dst.partLengthBytes));
    // Only the installations the search found on the changed disk are
    // opened for writing; one on another disk is left as it is (logged),
    // and partitions without one pass through untouched.
    ForEveryPartition(computer, [&](CDisk* d, CPartition* q) {
      if (d != disk) {
        if (searcher.HasNTRoot(q) || searcher.HasBcd(q))
          logprintf("Reg_Correct_PartMovRsz: Windows on Hard Disk %u, Partition %u is on another "
                    "disk and is left unchanged\n",
                    d->GetDiskNumber(), q->GetPartNumber());
        return;
      }
      int changed = searcher.Reg_CorrectForPart(q, &record, 0, 0);
      if (record.Dst.driveLetter && searcher.Reg_CorrectForPart(q, &record, 0, 1)) changed = 1;
      if (changed) CStub1Teletype(0, kMsgUpdatingLetters, d->GetDiskNumber(), q->GetPartNumber());
      NTSearcher::BcdRequest request;
      request.AddBootType = 1;
      if (searcher.Bcd_CorrectForPart(q, &record, request))
        CStub1Teletype(0, kMsgUpdatingBcd, d->GetDiskNumber(), q->GetPartNumber());
    });
  });
}

void Reg_Correct_PartDel(CComputer* computer, uint32_t diskMbrID, uint64_t startBytes,
                         uint32_t byGuid, const _GUID* diskGuid, const _GUID* partGuid) {
  if (!WriteAllowed(computer) || !NTSearcher::DoesDiskAcceptForRegFix(nullptr, 1)) return;
  GuardedVoid([&] {
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(computer, nullptr, 0, 0, 0, 0, 1)) return;
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    if (byGuid && diskGuid && partGuid) {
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
        CStub1Teletype(0, kMsgUpdatingBcd, d->GetDiskNumber(), q->GetPartNumber());
    });
  });
}
