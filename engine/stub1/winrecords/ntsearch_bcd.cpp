// SPDX-License-Identifier: GPL-2.0-or-later
// The BCD correction of the store on one partition: retarget, add, check
// or remove the entries of one volume through the store editor. The store
// is a hive inside the volume; the editor writes it back, in one
// crash-safe step of the hive engine, only when it changed it.
#include <cstring>
#include <string>

#include "engine/base/globallogs.h"
#include "engine/platform/disks/breakflags.h"
#include "engine/reg/src/regfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/winrecords/ntsearch.h"
#include "mirel/errorcodes.h"

namespace {

constexpr char kNtSearchBcdSource[] = "jrvsdk/stub1/ntsearch";

int RemoveInvalidEntries(const char* store, void* scope);

void LogSide(const char* side, int guid, uint32_t signature, uint64_t start) {
  if (guid)
    logprintf("%s: Gpt\n", side);
  else
    logprintf("%s: Mbr, diskMbrID = 0x%08X, partStartBytes = 0x%016llX\n", side, signature,
              static_cast<unsigned long long>(start));
}

bool SameGuids(const __ChangeRefItem& r) {
  return std::memcmp(&r.Src.diskGuid, &r.Dst.diskGuid, 16) == 0 &&
         std::memcmp(&r.Src.partGuid, &r.Dst.partGuid, 16) == 0;
}

bool SameMbr(const __ChangeRefItem& r) {
  return r.Src.bGuidRef == r.Dst.bGuidRef && r.Src.diskMbrID == r.Dst.diskMbrID &&
         r.Src.partStartBytes == r.Dst.partStartBytes;
}

// Whether the store holds an entry of the type for the Dst volume.
bool EntryExists(const char* store, const __ChangeRefItem& r, BCD_BOOT_TYPE type) {
  int exists = 0;
  if (r.Dst.bGuidRef) {
    BCD_External_IsGptPartitionInBcd(store, &r.Dst.diskGuid, &r.Dst.partGuid, type, &exists);
    logprintf("BCD_External_IsGptPartitionInBcd: bExists = %d\n", exists);
  }
  if (!r.Dst.bGuidRef || !exists) {
    exists = 0;
    BCD_External_IsMbrPartitionInBcd(store, r.Dst.diskMbrID, r.Dst.partStartBytes, type, &exists);
    logprintf("BCD_External_IsMbrPartitionInBcd: bExists = %d\n", exists);
  }
  return exists != 0;
}

// Whether the store editor's answer says it could not make a change it
// found to make: a store without entries of the volume, or without the
// objects' key, has nothing to change.
bool Refused(uint32_t rc) {
  return rc != 0 && rc != REGNT::REG_E_NOT_FOUND && rc != BCD_E_NOT_FOUND;
}

// `failed` is set when the entries of the record's old place were found
// and could not be retargeted.
int Dispatch(const char* store, const __ChangeRefItem* r, const NTSearcher::BcdRequest& q,
             void* scope, bool* failed) {
  if (q.bAddEntryForEfiNvram) {
    if (!r) return 0;
    const int added = BCD_External_AddGptPartitionInBcdForEfiNvram(
                          store, &r->Dst.diskGuid, &r->Dst.partGuid, q.efiDiskNumber,
                          q.bCopyBootMgr ? 0 : 1, q.efiEntryGuid) == 0;
    logprintf("BCD_External_AddGptPartitionInBcdForEfiNvram: ret = %d\n", added);
    return added;
  }
  if (q.bDeleteInvalid) return scope ? RemoveInvalidEntries(store, scope) : 0;
  if (!r) return 0;
  if (q.bRemoveEntry) {
    uint32_t rc = 1;
    if (r->Dst.bGuidRef)
      rc = BCD_External_RemoveGptPartitionInBcd(store, &r->Dst.diskGuid, &r->Dst.partGuid);
    if (!r->Dst.bGuidRef || rc)
      rc = BCD_External_RemoveMbrPartitionInBcd(store, r->Dst.diskMbrID, r->Dst.partStartBytes);
    return rc == 0;
  }
  if (q.bCheckExists) return EntryExists(store, *r, q.AddBootType);
  uint32_t updated = 0;
  if (!q.bAddEntry || q.bChangeBeforeAdd) {
    const bool skip =
        r->Src.bGuidRef != r->Dst.bGuidRef || (SameMbr(*r) && (!r->Src.bGuidRef || SameGuids(*r)));
    logprintf("bSkipChange = %d\n", skip ? 1 : 0);
    if (!skip) {
      if (r->Src.bGuidRef) {
        const uint32_t rc = BCD_External_UpdateGptPartitionInBcd(
            store, &r->Src.diskGuid, &r->Dst.diskGuid, &r->Src.partGuid, &r->Dst.partGuid, &updated,
            nullptr);
        logprintf("BCD_External_UpdateGptPartitionInBcd: UpdatedEntries = %u\n", updated);
        if (Refused(rc)) *failed = true;
      }
      if (!r->Src.bGuidRef || !updated) {
        const uint32_t rc = BCD_External_UpdateMbrPartitionInBcd(
            store, r->Src.diskMbrID, r->Dst.diskMbrID, r->Src.partStartBytes, r->Dst.partStartBytes,
            &updated, nullptr);
        logprintf("BCD_External_UpdateMbrPartitionInBcd: UpdatedEntries = %u\n", updated);
        if (Refused(rc)) *failed = true;
      }
    }
  }
  if (updated) return 1;
  if (!q.bAddEntry || EntryExists(store, *r, q.AddBootType)) return 0;
  int added = 0;
  if (r->Dst.bGuidRef) {
    added = BCD_External_AddGptPartitionInBcd(store, &r->Dst.diskGuid, &r->Dst.partGuid,
                                              q.AddBootType) == 0;
    logprintf("BCD_External_AddGptPartitionInBcd: ret = %d\n", added);
  }
  if (!r->Dst.bGuidRef || !added) {
    added = BCD_External_AddMbrPartitionInBcd(store, r->Dst.diskMbrID, r->Dst.partStartBytes,
                                              q.AddBootType) == 0;
    logprintf("BCD_External_AddMbrPartitionInBcd: ret = %d\n", added);
  }
  return added;
}

}  // namespace

// The elements of the last walk that name no fitting partition; one
// removal of invalid entries at a time (the engine's one thread).
PtrsList<__PartMbrRef> g_Bcd_InvalidMbrEntriesList;
PtrsList<__PartGuidRef> g_Bcd_InvalidGptEntriesList;

namespace {

int RemoveInvalidEntries(const char* store, void* scope) {
  g_Bcd_InvalidMbrEntriesList.clear();
  g_Bcd_InvalidGptEntriesList.clear();
  uint32_t invalid = 0;
  BCD_External_EnumerateBootDevices(store, Bcd_EnumInvalidEntries, scope, &invalid, nullptr);
  int result = 0;
  if (invalid > 0) {
    for (auto it = g_Bcd_InvalidMbrEntriesList.begin(); it.isValid(); it++)
      if (BCD_External_RemoveMbrPartitionInBcd(store, it->diskMbrID, it->partStartBytes) == 0)
        result = 1;
    for (auto it = g_Bcd_InvalidGptEntriesList.begin(); it.isValid(); it++)
      if (BCD_External_RemoveGptPartitionInBcd(store, &it->diskGuid, &it->partGuid) == 0)
        result = 1;
  }
  g_Bcd_InvalidMbrEntriesList.clear();
  g_Bcd_InvalidGptEntriesList.clear();
  return result;
}

}  // namespace

int NTSearcher::Bcd_CorrectForPart(CPartition* partition, void* data, const BcdRequest& q) {
  const auto* r = q.bDeleteInvalid ? nullptr : static_cast<const __ChangeRefItem*>(data);
  logprintf(
      "\nEnter Bcd_CorrectForPart: \n                 bRemoveEntry = %d\n"
      "                 bAddEntry = %d\n                 bChangeBeforeAdd = %d\n"
      "                 bDeleteInvalid = %d\n                 bCheckExists = %d\n"
      "                 bAddEntryForEfiNvram = %d\n                 AddBootType = %d\n",
      q.bRemoveEntry ? 1 : 0, q.bAddEntry ? 1 : 0, q.bChangeBeforeAdd ? 1 : 0,
      q.bDeleteInvalid ? 1 : 0, q.bCheckExists ? 1 : 0, q.bAddEntryForEfiNvram ? 1 : 0,
      q.AddBootType);
  if (r) {
    LogSide("Src", r->Src.bGuidRef, r->Src.diskMbrID, r->Src.partStartBytes);
    LogSide("Dst", r->Dst.bGuidRef, r->Dst.diskMbrID, r->Dst.partStartBytes);
    if (!q.bRemoveEntry && !q.bAddEntry && SameMbr(*r) && (!r->Src.bGuidRef || SameGuids(*r))) {
      logprintf(r->Src.bGuidRef ? "Exit Bcd_CorrectForPart: no need to correct for Gpt entry\n"
                                : "Exit Bcd_CorrectForPart: no need to correct for Mbr entry\n");
      return 0;
    }
  }
  _NT_SEARCH_ITEM* item = nullptr;
  if (!partition || !HasBcd(partition, &item)) {
    logprintf("Exit Bcd_CorrectForPart: can't found item to correct\n");
    return 0;
  }
  // A change of the entries' place (no removal, no addition) that could not
  // be made leaves them naming the old place.
  const bool retarget = r && !q.bRemoveEntry && !q.bAddEntry && !q.bCheckExists &&
                        !q.bAddEntryForEfiNvram && !q.bDeleteInvalid;
  const char* const kLeft = "the boot entries of the BCD store";
  const bool omvl = partition->IsOmvlRequired(1, 0);
  OMVL::CRWBlock* block = nullptr;
  std::string path = item->nt_bcd_path;
  if (omvl) {
    block = partition->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (!block) {
      const uint32_t error = partition->GetLastError();
      if (error) JrvError(error, kNtSearchBcdSource, 2216);
      if (retarget) RecordLeft(partition, kLeft);
      logprintf("Exit Bcd_CorrectForPart: result %d\n", 0);
      return 0;
    }
  } else {
    char mount[1024];
    if (!partition->GetMountPathByPart(mount, CPartitionBase::PATH_WITHOUT_SLASH)) {
      if (retarget) RecordLeft(partition, kLeft);
      return 0;
    }
    path = std::string(mount) + item->nt_bcd_path;
  }
  logprintf("b_omvl = %d\nb_bootable = %d\n", omvl ? 1 : 0, 0);
  logprintf("b_external = %d\nsRegPath = %s\n", 1, path.c_str());
  int result = 0;
  bool failed = false;
  // A user's break waits until the store is closed.
  BreakGuard noBreak;
  auto* file = new (std::nothrow) RegFile;
  if (!file) {
    logprintf("Can not allocate memory for RegFile!\n");
    failed = true;
  } else if (uint32_t rc = file->Init(path.c_str(), block); rc != 0) {
    const uint32_t mapped = rc == JRV_E_JOURNAL_NOT_EMPTY ? rc : JRV_E_FILE_IO;
    logprintf("BCD registry init for path \"%s\" failed with 0x%x.\n", path.c_str(), mapped);
    failed = true;
  } else {
    result = Dispatch(reinterpret_cast<const char*>(static_cast<REGNT::RegApi*>(file)), r, q,
                      q.bDeleteInvalid ? data : nullptr, &failed);
  }
  delete file;
  if (block) partition->ReleaseVolumeRWBlock();
  if (retarget && failed) RecordLeft(partition, kLeft);
  logprintf("Exit Bcd_CorrectForPart: result %d\n", result);
  return result;
}
