// SPDX-License-Identifier: GPL-2.0-or-later
// Which Windows installations deserve a boot entry, which entries name no
// fitting partition any more, the walk that adds the missing entries to
// every store of a computer, disk or partition, and the two files the
// legacy loader needs beside a store.
#include <cstring>
#include <string>
#include <vector>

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
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

constexpr char kBcdCorrectSource[] = "jrvsdk/stub1/ntsearch";

uint32_t VersionCode(WINVER_FLAGS f) { return f & kWinTypeMask; }

bool SameGuid(const _GUID& a, const _GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The partition an element names on one disk, or null.
CPartition* NamedOn(CDisk* disk, const BcdDevice& e) {
  const bool mbr = e.partitionStyle != kBcdStyleGpt;
  if (mbr) {
    if (disk->GetWindowsDiskSignature() != le::u32(e.diskSignature)) return nullptr;
  } else if (std::memcmp(disk->GetDiskGUID(), e.diskSignature, 16) != 0) {
    return nullptr;
  }
  for (CPartition* p = disk->GetFirstNotFreePartitionEx(); p;
       p = disk->GetNextNotFreePartitionEx(p)) {
    if (mbr ? p->GetStart() * p->GetSectorSize() == le::u64(e.partitionOffset)
            : std::memcmp(p->GetVolumeGUID(), e.partitionOffset, 16) == 0)
      return p;
  }
  return nullptr;
}

bool ElementValid(CPartition* p, const BcdDevice& e) {
  if (!p || p->IsFreeSpace() || !p->IsFormatted() || !(p->IsNTFS() || p->IsFAT())) return false;
  const bool gpt = e.partitionStyle == kBcdStyleGpt;
  const _GUID& type = *p->GetVolumeTypeGUID();
  if (gpt && (SameGuid(type, GptType::WinRecovery) || SameGuid(type, GptType::EfiSystem) ||
              SameGuid(type, GptType::MsReserved) || SameGuid(type, GptType::BackupKist)))
    return true;
  if (p->IsBackupKist()) return true;
  NTSearcher silent(0);
  if (silent.SearchForNTs(p, NtSearchOptions{.skipAccessCheck = true}) && silent.HasBcd(p))
    return true;
  const WINVER_FLAGS flags = CheckContainWindows(p, nullptr);
  const uint32_t code = VersionCode(flags);
  return code >= 3 && (!gpt || code >= 9 || ((code == 7 || code == 8) && (flags & kWin64Bit)));
}

}  // namespace

bool BcdEligibleFirst(WINVER_FLAGS flags, CDisk* disk) {
  const uint32_t code = VersionCode(flags);
  if (code < 3) return false;
  return !(disk && disk->IsUefiBoot()) || code >= 9 || (code >= 7 && (flags & kWin64Bit));
}

bool BcdEligibleSecond(WINVER_FLAGS flags, CDisk* disk) {
  const uint32_t code = VersionCode(flags);
  if (code < 3) return false;
  return !(disk && disk->IsUefiBoot()) || (code >= 7 && (flags & kWin64Bit));
}

BCD_BOOT_TYPE BcdBootTypeOf(WINVER_FLAGS flags) {
  const uint32_t code = VersionCode(flags);
  if (code < 7 || code > 11) return kBcdBootLegacy;
  const BCD_BOOT_TYPE plain = 1 + 2 * (code - 7);
  return (flags & kWinServer) ? plain + 1 : plain;
}

int Bcd_EnumInvalidEntries(BcdDevice* element, void* scope) {
  auto* object = static_cast<CBaseObj*>(scope);
  if (!element || !CBaseObj::Valid(object)) return 0;
  CPartition* named = nullptr;
  if (object->IsCompObj()) {
    auto* computer = static_cast<CComputer*>(object);
    for (CDisk* d = computer->GetFirstDisk(); d && !named; d = computer->GetNextDisk(d))
      named = NamedOn(d, *element);
  } else if (object->IsDiskObj()) {
    named = NamedOn(static_cast<CDisk*>(object), *element);
  } else {
    return 0;
  }
  if (ElementValid(named, *element)) return 0;
  if (element->partitionStyle != kBcdStyleGpt) {
    auto* ref = new (std::nothrow) __PartMbrRef{};
    if (!ref) return 0;
    ref->diskMbrID = le::u32(element->diskSignature);
    ref->partStartBytes = le::u64(element->partitionOffset);
    if (!g_Bcd_InvalidMbrEntriesList.addToTail(ref).isValid()) {
      delete ref;
      return 0;
    }
  } else {
    auto* ref = new (std::nothrow) __PartGuidRef{};
    if (!ref) return 0;
    std::memcpy(&ref->diskGuid, element->diskSignature, 16);
    std::memcpy(&ref->partGuid, element->partitionOffset, 16);
    if (!g_Bcd_InvalidGptEntriesList.addToTail(ref).isValid()) {
      delete ref;
      return 0;
    }
  }
  return 1;
}

uint32_t Bcd_Correct_ObjGptEfiNvramBootSet(CComputer* computer, CDisk* disk, NvramBootSet when) {
  if (when == NvramBootSet::HonourSetting) {
    t_Layout* layout = EngineSettings::GetLayout();
    if (layout && !layout->flag(LF_EFI_FIXUP)) return 0;
  }
  if (!computer && !disk) return JRV_E_BAD_PARAMETER;
  if (!computer) computer = disk->GetComputer();
  return computer && CBaseObj::IsWriteEnable() ? 0u : uint32_t{JRV_E_BAD_PARAMETER};
}

int ntldrFixFiles(int checkOnly, CPartition* source, CPartition* target) {
  if (!CBaseObj::Valid(source)) return 0;
  if (!checkOnly && (!CBaseObj::Valid(target) || target == source)) return 0;
  OMVL::CRWBlock* from = source->GetVolumeRWBlock(kVolumeForReading);
  if (!from) return 0;
  OMVL::COMVL* fromMount = nullptr;
  OMVLOpenVolume(from, &fromMount, 0, 0);
  int result = 0;
  GuardedVoid([&] {
    if (checkOnly) {
      uint32_t a = 0, a2 = 0;
      result = OMVLGetFileAttributes(from, OMVL_NAME_UTF8, "/BOOT.INI", &a, &a2) == 0 &&
               OMVLGetFileAttributes(from, OMVL_NAME_UTF8, "/NTDETECT.COM", &a, &a2) == 0;
      return;
    }
    // The target is reached through the file-system library only; a
    // target that does not need it (a host mount) is left alone.
    if (!target->IsOmvlRequired(1, 0)) return;
    OMVL::CRWBlock* to = target->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (!to) {
      if (const uint32_t error = target->GetLastError()) JrvError(error, kBcdCorrectSource, 2656);
      return;
    }
    OMVL::COMVL* toMount = nullptr;
    OMVLOpenVolume(to, &toMount, 0, 0);
    std::vector<uint8_t> data;
    bool ok = ReadVolumeFile(from, "/BOOT.INI", &data) && PlaceVolumeFile(to, "/boot.ini", data);
    ok = ok && ReadVolumeFile(from, "/NTDETECT.COM", &data) &&
         PlaceVolumeFile(to, "/NTDETECT.COM", data);
    result = ok ? 1 : 0;
    if (toMount) OMVLCloseVolume(toMount);
    target->ReleaseVolumeRWBlock();
  });
  if (fromMount) OMVLCloseVolume(fromMount);
  source->ReleaseVolumeRWBlock();
  return result;
}

int Bcd_Correct_Obj(CComputer* computer, CDisk* disk, CPartition* partition,
                    const BcdFixOptions& options) {
  if (!computer && disk) computer = disk->GetComputer();
  if (!computer || !CBaseObj::IsWriteEnable()) return 0;
  int result = 0;
  GuardedVoid([&] {
    NTSearcher searcher(partition ? 0 : 1);
    const uint32_t found =
        disk ? searcher.SearchForNTs(disk, NtSearchOptions{.skipAccessCheck = true})
             : searcher.SearchForNTs(computer, nullptr, NtSearchDisks::All,
                                     NtSearchOptions{.skipAccessCheck = true});
    if (!found) return;
    if (options.efiStep)
      Bcd_Correct_ObjGptEfiNvramBootSet(computer, disk, NvramBootSet::HonourSetting);
    auto disks = [&](auto each) {
      for (CDisk* d = computer->GetFirstDisk(); d; d = computer->GetNextDisk(d))
        if ((!disk || d == disk) &&
            NTSearcher::DoesDiskAcceptForRegFix(d, RegFixPolicy::IgnoreSettings))
          each(d);
    };
    disks([&](CDisk* d) {
      for (CPartition* p = d->GetFirstNotFreePartitionEx(); p;
           p = d->GetNextNotFreePartitionEx(p)) {
        if ((partition && p != partition) || !searcher.HasBcd(p) || searcher.HasWrb(p)) continue;
        disks([&](CDisk* d2) {
          for (CPartition* q = d2->GetFirstNotFreePartitionEx(); q;
               q = d2->GetNextNotFreePartitionEx(q)) {
            if (!searcher.HasNTRoot(q)) continue;
            const WINVER_FLAGS flags = CheckContainWindows(q, nullptr);
            if (!BcdEligibleSecond(flags, d)) continue;
            const BCD_BOOT_TYPE type = BcdBootTypeOf(flags);
            bool copyLoader = false;
            if (type == kBcdBootLegacy) {
              if (d2 != d) continue;
              if (!ntldrFixFiles(1, p, nullptr)) {
                if (!ntldrFixFiles(1, q, nullptr)) continue;
                copyLoader = true;
              }
            }
            __ChangeRefItem record;
            std::memset(&record, 0, sizeof record);
            if (NTSearcher::IsDiskBcdGuid(d2)) {
              record.Dst.bGuidRef = 1;
              record.Dst.diskGuid = *d2->GetDiskGUID();
              record.Dst.partGuid = *q->GetVolumeGUID();
            }
            record.Dst.diskMbrID = d2->GetWindowsDiskSignature();
            record.Dst.partStartBytes = q->GetStart() * q->GetSectorSize();
            NTSearcher::BcdRequest request;
            request.bAddEntry = 1;
            request.AddBootType = type;
            if (!searcher.Bcd_CorrectForPart(p, &record, request)) continue;
            CStub1Teletype(0, MSG_UPDATING_BCD, p->GetDiskNumber(), ShownPartNumber(p));
            if (copyLoader) {
              ntldrFixFiles(0, q, p);
              d->BootIni_CorrectErrors(1);
            }
            result = 1;
          }
        });
        if (options.removeInvalid) {
          NTSearcher::BcdRequest request;
          request.bDeleteInvalid = 1;
          request.AddBootType = 1;
          void* scope = disk ? static_cast<void*>(static_cast<CBaseObj*>(disk))
                             : static_cast<void*>(static_cast<CBaseObj*>(computer));
          if (searcher.Bcd_CorrectForPart(p, scope, request)) {
            CStub1Teletype(0, MSG_UPDATING_BCD, p->GetDiskNumber(), ShownPartNumber(p));
            result = 1;
          }
        }
      }
    });
  });
  return result;
}

bool NTSearcher::IsPartInBcd(CPartition* withStore, CPartition* lookedFor) {
  if (!withStore || !lookedFor || !HasBcd(withStore)) return false;
  CDisk* disk = lookedFor->GetDisk();
  if (!disk) return false;
  __ChangeRefItem record;
  std::memset(&record, 0, sizeof record);
  if (IsDiskBcdGuid(disk)) {
    record.Dst.bGuidRef = 1;
    record.Dst.diskGuid = *disk->GetDiskGUID();
    record.Dst.partGuid = *lookedFor->GetVolumeGUID();
  }
  record.Dst.diskMbrID = disk->GetWindowsDiskSignature();
  record.Dst.partStartBytes = lookedFor->GetStart() * lookedFor->GetSectorSize();
  record.Dst.partLengthBytes = lookedFor->GetSize() * lookedFor->GetSectorSize();
  BcdRequest request;
  request.bCheckExists = 1;
  return Bcd_CorrectForPart(withStore, &record, request) != 0;
}
