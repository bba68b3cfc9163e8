// SPDX-License-Identifier: GPL-2.0-or-later
// The corrections after a partition was copied to a new place or restored
// from an archive: the copy's own registry names the copy, the boot stores
// on its disk get an entry for it (or their entries of the old identity
// follow it, when the source is gone from that disk), and a copy that
// found no store on its disk leaves its record on the pending list, so
// that a store copied there later learns about it. Silent, like the other
// corrections: the copy or the restore has succeeded whatever happens here.
#include <cctype>
#include <cstring>
#include <new>
#include <string>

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

PtrsList<__ChangeRefItem> g_postChRefItemList;

namespace {

bool IsZero(const _GUID& g) {
  static const _GUID zero{};
  return std::memcmp(&g, &zero, sizeof g) == 0;
}
bool SameCopyGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A partition's identity on its disk, into one side of a record.
template <class Side>
void FillIdentity(Side& side, CDisk* disk, CPartition* p, bool guidKind) {
  if (guidKind) {
    side.bGuidRef = 1;
    side.diskGuid = *disk->GetDiskGUID();
    side.partGuid = *p->GetVolumeGUID();
  }
  const uint64_t ss = p->GetSectorSize();
  side.diskMbrID = disk->GetWindowsDiskSignature();
  side.partStartBytes = p->GetStart() * ss;
  side.partLengthBytes = p->GetSize() * ss;
}

// The 36 characters of a GUID text (hex digits, "-" at 8, 13, 18, 23).
bool IsGuidText(const std::string& t) {
  if (t.size() < 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !std::isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

// Where the old identity came from, and the rules that differ between a
// copy and a restore.
struct Origin {
  bool restore = false;
  CDisk* sourceDisk = nullptr;  // copy: the source's disk
  bool bcdGuid = false;         // the boot data named the source by GUIDs
};

// Steps 5 to 7, common to the copy and the restore; the record's two sides
// are filled.
void CorrectCopied(NTSearcher& searcher, CPartition* t, CDisk* td, CComputer* c,
                   __ChangeRefItem& record, const Origin& origin, bool sourceGone,
                   StoreScope stores) {
  const bool ownStoreOnly = stores == StoreScope::OwnStoreOnly;
  // The registry of the copied Windows names the copy.
  if (searcher.Reg_CorrectForPart(t, &record, RegFixTarget{}))
    CStub1Teletype(0, MSG_UPDATING_LETTERS, td->GetDiskNumber(), ShownPartNumber(t));

  // Boot data: each side named as the boot data names its disk.
  if (!origin.bcdGuid) record.Src.bGuidRef = 0;
  if (!NTSearcher::IsDiskBcdGuid(td)) record.Dst.bGuidRef = 0;
  NTSearcher::BcdRequest change;
  change.AddBootType = 1;
  if (searcher.HasBcd(t) && searcher.Bcd_CorrectForPart(t, &record, change))
    CStub1Teletype(0, MSG_UPDATING_BCD, td->GetDiskNumber(), ShownPartNumber(t));

  if (!ownStoreOnly) {
    bool anyChanged = false;
    bool branchTaken = false;
    if (NTSearcher::IsDiskBcdGuid(td) && t->IsGptRecovery()) {
      branchTaken = true;
      for (CPartition* q = td->GetFirstNotFreePartitionEx(); q;
           q = td->GetNextNotFreePartitionEx(q)) {
        if (q == t) continue;
        __ChangeRefItem r = record;
        if (searcher.Bcd_CorrectForPart(q, &r, change)) {
          CStub1Teletype(0, MSG_UPDATING_BCD, td->GetDiskNumber(), ShownPartNumber(q));
          anyChanged = true;
        }
      }
    } else {
      const WINVER_FLAGS flags = CheckContainWindows(t, nullptr);
      if (BcdEligibleFirst(flags, td)) {
        branchTaken = true;
        const BCD_BOOT_TYPE type = BcdBootTypeOf(flags);
        const bool legacy = type == kBcdBootLegacy;
        const bool tHasLoader = legacy && ntldrFixFiles(1, t, nullptr);
        for (CPartition* q = td->GetFirstNotFreePartitionEx(); q;
             q = td->GetNextNotFreePartitionEx(q)) {
          if (q == t) continue;
          const bool qHasLoader = legacy && ntldrFixFiles(1, q, nullptr);
          if (legacy && !qHasLoader && !tHasLoader) continue;
          NTSearcher::BcdRequest add;
          add.bAddEntry = 1;
          add.AddBootType = type;
          add.bChangeBeforeAdd = origin.restore ? 1 : (sourceGone ? 1 : 0);
          __ChangeRefItem r = record;
          if (!searcher.Bcd_CorrectForPart(q, &r, add)) continue;
          CStub1Teletype(0, MSG_UPDATING_BCD, td->GetDiskNumber(), ShownPartNumber(q));
          anyChanged = true;
          if (legacy && !qHasLoader) {
            ntldrFixFiles(0, t, q);
            td->BootIni_CorrectErrors(1);
          }
        }
      }
    }
    if (branchTaken && !anyChanged && (origin.restore || sourceGone))
      AddPostChRefItemToList(&record);
  }

  // A store that came with the copy learns of the copies before it.
  if (ownStoreOnly || !searcher.HasBcd(t) || searcher.HasWrb(t) || !sourceGone) {
    Bcd_Correct_ObjGptEfiNvramBootSet(nullptr, td, NvramBootSet::HonourSetting);
    return;
  }
  const bool gptKind = NTSearcher::IsDiskBcdGuid(td);
  const bool systemStore =
      (gptKind && SameCopyGuid(*t->GetVolumeTypeGUID(), GptType::EfiSystem)) || t->IsMsr();
  for (auto it = g_postChRefItemList.begin(); it.isValid(); it++) {
    const __ChangeRefItem& pending = *it;
    const bool onThisDisk = gptKind ? SameCopyGuid(pending.Dst.diskGuid, *td->GetDiskGUID())
                                    : pending.Dst.diskMbrID == td->GetWindowsDiskSignature();
    if (!onThisDisk) continue;
    __ChangeRefItem r = pending;
    searcher.Bcd_CorrectForPart(t, &r, change);
  }
  if (systemStore) g_postChRefItemList.clear();
  Bcd_Correct_Obj(c, td, t, BcdFixOptions{.removeInvalid = !systemStore, .efiStep = true});
}

bool Accepted(CDisk* td, CComputer** computer) {
  *computer = td ? td->GetComputer() : nullptr;
  return *computer && CBaseObj::IsWriteEnable() &&
         NTSearcher::DoesDiskAcceptForRegFix(td, RegFixPolicy::ConsultSettings);
}

}  // namespace

int AddPostChRefItemToList(const __ChangeRefItem* record) {
  if (!record) return 0;
  for (auto it = g_postChRefItemList.begin(); it.isValid(); it++)
    if (std::memcmp(it.get(), record, sizeof *record) == 0) return 0;
  auto* copy = new (std::nothrow) __ChangeRefItem(*record);
  if (!copy) return 0;
  g_postChRefItemList.addToTail(copy);
  return 1;
}

void Reg_Correct_PartCop(CPartition* source, CPartition* target, StoreScope stores) {
  if (!target || !source) return;
  CDisk* sd = source->GetDisk();
  CDisk* td = target->GetDisk();
  CComputer* c = nullptr;
  if (!sd || !td || !Accepted(td, &c)) return;
  GuardedVoid([&] {
    // The source still in use on the target's disk: its entries stay and
    // the copy gets entries of its own.
    bool sourceGone = true;
    if (NTSearcher::IsDiskRegGuid(td)) {
      if (!IsZero(*sd->GetDiskGUID()) && SameCopyGuid(*sd->GetDiskGUID(), *td->GetDiskGUID()) &&
          !target->IsGUIDUnique(source->GetVolumeGUID(), 1))
        sourceGone = false;
    } else if (sd->GetWindowsDiskSignature() != 0 &&
               sd->GetWindowsDiskSignature() == td->GetWindowsDiskSignature() &&
               td->GetPartByStart(source->GetStart())) {
      sourceGone = false;
    }
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(td, NtSearchOptions{.skipAccessCheck = true})) return;
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    FillIdentity(record.Src, sd, source, NTSearcher::IsDiskRegGuid(sd));
    FillIdentity(record.Dst, td, target, NTSearcher::IsDiskRegGuid(td));
    logprintf("Reg_Correct_PartCop: Hard Disk %u, Partition %u -> Hard Disk %u, Partition %u%s\n",
              sd->GetDiskNumber(), source->GetPartNumber(), td->GetDiskNumber(),
              target->GetPartNumber(), sourceGone ? "" : " (the source stays on that disk)");
    Origin origin;
    origin.sourceDisk = sd;
    origin.bcdGuid = NTSearcher::IsDiskBcdGuid(sd);
    CorrectCopied(searcher, target, td, c, record, origin, sourceGone, stores);
  });
}

void Reg_Correct_PartRst(CPartition* target, uint32_t diskMbrID, uint64_t startBytes,
                         uint64_t lengthBytes, const RestoredIdentity& identity,
                         const _GUID* diskGuid, const _GUID* partGuid, const char* volumePath,
                         StoreScope stores) {
  if (!target) return;
  CDisk* td = target->GetDisk();
  CComputer* c = nullptr;
  if (!td || !Accepted(td, &c)) return;
  GuardedVoid([&] {
    bool sourceGone = true;
    if (identity.regGuid && NTSearcher::IsDiskRegGuid(td)) {
      if (diskGuid && partGuid && !IsZero(*diskGuid) &&
          SameCopyGuid(*diskGuid, *td->GetDiskGUID()) && !target->IsGUIDUnique(partGuid, 1))
        sourceGone = false;
    } else if (diskMbrID != 0 && diskMbrID == td->GetWindowsDiskSignature() &&
               target->GetSectorSize() &&
               td->GetPartByStart(startBytes / target->GetSectorSize())) {
      sourceGone = false;
    }
    NTSearcher searcher(1);
    if (!searcher.SearchForNTs(td, NtSearchOptions{.skipAccessCheck = true})) return;
    __ChangeRefItem record;
    std::memset(&record, 0, sizeof record);
    if (identity.regGuid && diskGuid && partGuid) {
      record.Src.bGuidRef = 1;
      record.Src.diskGuid = *diskGuid;
      record.Src.partGuid = *partGuid;
    }
    record.Src.diskMbrID = diskMbrID;
    record.Src.partStartBytes = startBytes;
    record.Src.partLengthBytes = lengthBytes;
    if (diskMbrID == 0 && identity.volumeName && volumePath) {
      // The archive knew the volume by its name only: the name's GUID
      // text, when the path ends in one, else the system drive's entry.
      record.Src.bVolumeName = 1;
      std::string last = volumePath;
      size_t cut = last.rfind('/');
      if (cut == std::string::npos) cut = last.rfind('\\');
      if (cut != std::string::npos) last = last.substr(cut + 1);
      if (last.size() > 35 && IsGuidText(last)) std::memcpy(record.Src.volumeName, last.data(), 36);
    }
    FillIdentity(record.Dst, td, target, NTSearcher::IsDiskRegGuid(td));
    logprintf("Reg_Correct_PartRst: Hard Disk %u, Partition %u from 0x%08X at 0x%llX\n",
              td->GetDiskNumber(), target->GetPartNumber(), diskMbrID,
              static_cast<unsigned long long>(startBytes));
    Origin origin;
    origin.restore = true;
    origin.bcdGuid = identity.bcdGuid;
    CorrectCopied(searcher, target, td, c, record, origin, sourceGone, stores);
  });
}
