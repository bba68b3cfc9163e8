// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarcsupp/vdarcsupp_backupincrement.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_vdarc.h"
#include "engine/base/logfile.h"
#include "engine/base/partbase.h"
#include "engine/boot/bifind.h"
#include "engine/boot/zvrfiles.h"
#include "engine/platform/rwblocks/filerwblock_services.h"
#include "engine/stub1/manager/stubman.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarcitemsel.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_archivefiles.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_backupindex.h"
#include "mirel/mirel.h"
#include "polder/cnafile.h"

// Named: the unity build puts this file beside others.
namespace incrementsupport {

constexpr uint32_t kFixedLength = sizeof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO);
constexpr uint32_t kItemLength = sizeof(_VIRTUAL_DRIVES_ARCHIVE_ITEM);
static_assert(kFixedLength + kItemLength == 2769);
static_assert(kItemLength == 44);
// The request opens with the archive's selector.
static_assert(offsetof(_BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO, base) +
                  offsetof(_VD_INCREMENT_BASE, diff) ==
              sizeof(_VIRTUAL_DRIVES_ARCHIVE_SELECTOR));

constexpr char kBanner[] =
    "################################################################################";
static_assert(sizeof kBanner == 81);

const _VIRTUAL_DRIVES_ARCHIVE_ITEM* Items(const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block) {
  return reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_ITEM*>(
      reinterpret_cast<const uint8_t*>(block) + kFixedLength);
}

bool Appended(char (&out)[VD_ArcSupp::kVDArcPathBytes], const char* format, ...)
    __attribute__((format(printf, 2, 3)));

bool Appended(char (&out)[VD_ArcSupp::kVDArcPathBytes], const char* format, ...) {
  const size_t used = strnlen(out, sizeof out);
  if (used >= sizeof out) return false;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out + used, sizeof out - used, format, args);
  va_end(args);
  return n >= 0 && static_cast<size_t>(n) < sizeof out - used;
}

bool Separated(const char* path) {
  const size_t n = std::strlen(path);
  return n > 0 && (path[n - 1] == '/' || path[n - 1] == '\\');
}

// The partition the archive partition came from, checked as a source of
// an increment. A partition that must be copied sector by sector is only
// warned about: an increment takes it all the same.
JRV_STATUS CheckOrigin(CPartition* part, CLogFile* log) {
  if (part->IsExtended()) {
    LogPrint(log, "!!!Error: original target partition is extended ... Failed\n");
    return JRV_E_PARTITIONS_DIFFER;
  }
  if (part->IsFreeSpace()) {
    LogPrint(log, "!!!Error: original target partition is free block ... Failed\n");
    return JRV_E_PARTITIONS_DIFFER;
  }
  if (!part->IsActionEnable(CPartition::ACTION_INCREMENTAL_BACKUP)) {
    LogPrint(log, "!!!Error: Partition %u of disk %u is not support backup operation\n",
             part->GetPartNumber(), part->GetDiskNumber());
    return JRV_E_PART_UNSUPPORTED;
  }
  if (part->IsProcessOneToOne(true))
    LogPrint(log,
             "!!!Warning: Partition %u of disk %u is not support backup increment operation ... "
             "Will be skipped (Raw process is required)\n",
             part->GetPartNumber(), part->GetDiskNumber());
  return JRV_OK;
}

bool IsDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

enum class FolderState { Missing, Empty, Holds };

// What the folder holds besides its dot entries.
FolderState StateOf(CPartition* part, const char* folder, const _NetCredentials* credentials) {
  OMVL::CRWBlock* volume = nullptr;
  if (part && part->IsOmvlRequired(0, 1)) {
    volume = part->GetVolumeRWBlock(RWBlockLoan{.lock = true});
    if (!volume) return FolderState::Holds;
  }
  tbi_FindData data{};
  FolderState state = FolderState::Missing;
  if (BI_FindFile(volume, folder, data, credentials))
    state = data.isDirectory ? FolderState::Empty : FolderState::Holds;
  void* cursor = nullptr;
  data = tbi_FindData{};
  while (state == FolderState::Empty && BI_EnumFiles(volume, &cursor, data, folder, credentials)) {
    if (!IsDot(data.name)) state = FolderState::Holds;
    data = tbi_FindData{};
  }
  BI_CloseEnumFiles(volume, cursor);
  if (volume) part->ReleaseVolumeRWBlock();
  return state;
}

bool DeleteOne(CPartition* part, const char* path, const _NetCredentials* credentials,
               CLogFile* log) {
  if (!ZVR_FileExists(part, path, credentials)) return true;
  const bool ok = ZVR_DeleteFile(part, path, false, credentials);
  LogPrint(log, ok ? "Delete file '%s' ... Ok\n" : "!!!Error: Delete file '%s' ... Failed\n", path);
  return ok;
}

}  // namespace incrementsupport

namespace VD_ArcSupp {

JRV_STATUS VD_ArcSupp_CheckBackupIncrementBlock(const void* block, uint32_t length) {
  if (!block) return JRV_E_BAD_PARAMETER;
  if (length < incrementsupport::kFixedLength + incrementsupport::kItemLength)
    return JRV_E_PARAM_TOO_SMALL;
  const auto* request = static_cast<const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO*>(block);
  // Items are read only as far as the block reaches.
  if (!VD_Arc::VD_Arc_ItemsFit(length - incrementsupport::kFixedLength, request->itemCount))
    return JRV_E_PARAM_TOO_SMALL;
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_FormatIncrementPaths(const char* archiveFolder, uint32_t level,
                                           uint32_t parentNumber, uint32_t number,
                                           char (&folder)[kVDArcPathBytes],
                                           char (&indexPath)[kVDArcPathBytes]) {
  if (!archiveFolder) return JRV_E_BAD_PARAMETER;
  folder[0] = 0;
  indexPath[0] = 0;
  const char* separator = incrementsupport::Separated(archiveFolder) ? "" : "/";
  if (!incrementsupport::Appended(folder, "%s%sinc_%u_%u_%u", archiveFolder, separator, level,
                                  parentNumber, number))
    return JRV_E_BAD_PARAMETER;
  std::memcpy(indexPath, folder, sizeof folder);
  if (!incrementsupport::Appended(indexPath, "/inc_%u.qfi", number)) return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

JRV_STATUS VD_ArcSupp_FormatIncrementContainer(const char* folder, uint32_t containerType,
                                               uint32_t disk, uint32_t number,
                                               char (&path)[kVDArcPathBytes]) {
  if (!folder || number == 0 || strnlen(folder, kVDArcPathBytes) >= kVDArcPathBytes - 1)
    return JRV_E_BAD_PARAMETER;
  std::snprintf(path, sizeof path, "%s", folder);
  return VD_ArcSupp_FormatPath(path, nullptr, false, containerType, disk, number);
}

JRV_STATUS VD_ArcSupp_CreateBackupIncSourceObjList(
    CStubMan* man, const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
    VD_Arc::VDArc* archive, SelectList* selection, bool firstOnly, bool skipFiles,
    PtrsList<CDisk>* disks, CLogFile* log, VD_ArcCore::DefaultLocationLookup locate) {
  if (!man || !archive || !selection || !locate) return JRV_E_BAD_PARAMETER;
  if (JRV_STATUS rc = VD_ArcSupp_CheckBackupIncrementBlock(block, length)) return rc;
  PtrsList<VD_Arc::_VDArcItemSelector> chosen;
  JRV_STATUS rc = VD_Arc::VD_Arc_CreateVDArcPartItemSelectorList(
      man, incrementsupport::Items(block), block->itemCount, archive, &chosen,
      firstOnly ? VD_Arc::VDVolumeMembers::FirstOnly : VD_Arc::VDVolumeMembers::All);
  if (rc != JRV_OK) return rc;
  CComputer* computer = man->GetComputer();
  if (!computer) {
    const JRV_STATUS last = man->GetLastError();
    return last != JRV_OK ? last : JRV_E_INTERNAL;
  }
  const uint32_t count = chosen.getCount();
  LogPrint(log, "Try to find original locations for %u archive partitions:\n", count);
  uint32_t n = 0;
  for (auto it = chosen.begin(); it.isValid() && rc == JRV_OK; it++) {
    const VD_Arc::_VDArcItemSelector* entry = it.get();
    ++n;
    const uint32_t diskIndex = entry->selector.diskIndex, partIndex = entry->selector.partIndex;
    CPartition* found = nullptr;
    rc = locate(computer, disks, entry->part, &found, nullptr, false);
    if (rc == JRV_OK && !found) rc = JRV_E_PARTITIONS_DIFFER;
    if (rc != JRV_OK) {
      LogPrint(log,
               "!!!Error: Original location for archive partition %u of disk %u not found (%u of "
               "%u) ... Failed\n",
               partIndex, diskIndex, n, count);
      break;
    }
    LogPrint(log,
             "Original location for archive partition %u of disk %u found on physical disk %u, "
             "partition %u (%u of %u) ... Ok\n",
             partIndex, diskIndex, found->GetDiskNumber(), found->GetPartNumber(), n, count);
    rc = incrementsupport::CheckOrigin(found, log);
    if (rc != JRV_OK) break;
    const bool masks = (entry->flags & VD_Arc::VDAIS_FILE_MASKS) != 0;
    const bool fileLevel = entry->part && (entry->part->flags & VD_Arc::VDARCPART_FILE_LEVEL) != 0;
    if (skipFiles && (masks || fileLevel)) continue;
    PartSelectChoice choice;
    choice.files = masks || fileLevel;
    choice.arc_part = entry->part;
    choice.selector = &entry->selector;
    choice.exclude_list = entry->exclude_list;
    choice.exclude_writer_list = entry->exclude_writer_list;
    choice.file_mask_list = masks ? entry->file_mask_list : 0;
    rc = VD_ArcSupp_AddRemovePartSelectInternal(selection, found, choice);
  }
  LogPrint(log, "\n");
  return rc;
}

JRV_STATUS VD_ArcSupp_GetBackupIncrementPartList(
    CStubMan* man, const _BACKUP_INCREMENT_TO_VIRTUAL_DRIVES_INFO* block, uint32_t length,
    PtrsList<CPartition>* list, bool firstOnly, bool skipFiles,
    VD_ArcCore::DefaultLocationLookup locate) {
  if (!man || !list) return JRV_E_BAD_PARAMETER;
  if (JRV_STATUS rc = VD_ArcSupp_CheckBackupIncrementBlock(block, length)) return rc;
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  // A copy: the look-up may write into its selector.
  _VIRTUAL_DRIVES_ARCHIVE_SELECTOR selector;
  std::memcpy(&selector, block, sizeof selector);
  VD_Arc::VDArcListItem* item =
      VD_Arc::VD_Arc_VDArcList_GetItem(man, nullptr, &selector, &rc, flags);
  std::memset(selector.password, 0, sizeof selector.password);
  if (!item) return rc != JRV_OK ? rc : JRV_E_BAD_PARAMETER;
  if (item->arc->flags & VD_Arc::VDARC_INDEX_AFTERWARDS) return JRV_E_VD_ARC_UNSUPPORTED;
  auto log = std::unique_ptr<CLogFile>(new (std::nothrow) CLogFile("zid.log", 1, 0, 0));
  LogPrint(log.get(), "%s\nGetBackupIncrementPartList, archive path: %.1023s\n",
           incrementsupport::kBanner, item->selector.file.path);
  SelectList selection;
  rc = VD_ArcSupp_CreateBackupIncSourceObjList(man, block, length, item->arc, &selection, firstOnly,
                                               skipFiles, nullptr, log.get(), locate);
  if (rc == JRV_OK) {
    list->setNoDelete(true);
    for (auto it = selection.begin(); it.isValid(); it++) list->addToTail(it->part);
  }
  LogPrint(log.get(), "\nGetBackupIncrementPartList result: 0x%x (%s\"%s\")\n", rc,
           rc ? "!!!Error: " : "", getErrorDescription(rc));
  LogPrint(log.get(), "%s\n\n", incrementsupport::kBanner);
  if (log) log->Flush(man);
  selection.clear();
  return rc;
}

JRV_STATUS VD_ArcSupp_MakeIncrementFolder(CPartition* part, const char* folder) {
  if (!folder || !folder[0]) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<CNAFile> file = VD_ArcSupp_ArchiveFiles(part);
  if (!file) return JRV_E_NO_MEMORY;
  return file->MakeDir(folder) == 0 ? JRV_OK : JRV_E_FILE_IO;
}

bool VD_ArcSupp_DeleteIncrementFiles(CPartition* part, const char* folder, const char* indexPath,
                                     PtrsList<char>* containers, const _NetCredentials* credentials,
                                     CLogFile* log) {
  bool ok = true;
  if (indexPath && indexPath[0]) {
    ok = incrementsupport::DeleteOne(part, indexPath, credentials, log) && ok;
    const std::string pending = std::string(indexPath) + kVDArcIndexPending;
    ok = incrementsupport::DeleteOne(part, pending.c_str(), credentials, log) && ok;
  }
  if (containers)
    for (auto it = containers->begin(); it.isValid(); it++)
      ok = incrementsupport::DeleteOne(part, it.get(), credentials, log) && ok;
  if (!folder || !folder[0]) return ok;
  // The folder goes only when nothing else was put into it.
  const incrementsupport::FolderState state = incrementsupport::StateOf(part, folder, credentials);
  if (state == incrementsupport::FolderState::Missing) return ok;
  if (state == incrementsupport::FolderState::Holds) return false;
  const bool gone = ZVR_DeleteFile(part, folder, true, credentials);
  LogPrint(log,
           gone ? "Delete archive folder '%s' ... Ok\n"
                : "!!!Error: Delete archive folder '%s' ... Failed\n",
           folder);
  return ok && gone;
}

}  // namespace VD_ArcSupp
