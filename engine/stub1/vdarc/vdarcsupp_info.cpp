// SPDX-License-Identifier: GPL-2.0-or-later
// What is known of an open archive (vdarcsupp_info.h). Texts taken from
// the archive's records are cut to the answer's fields and always ended
// there; the machine's creation time is turned into local time without
// the shared buffer of localtime.
#include "engine/stub1/vdarc/vdarcsupp_info.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/base/handles.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarchost.h"
#include "engine/stub1/vdarc/vdarclist.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarc/vdarcwalk.h"
#include "unitext/unitext.h"

namespace VD_ArcSupp {

namespace {

using VD_Arc::VDArc;
using VD_Arc::VDArcListItem;

constexpr uint16_t kVmdkContainer = 3, kQvhdContainer = 7;

// Bits of a Windows detection word.
constexpr uint32_t kWinClassMask = 0xFF;
constexpr uint32_t kWinSearched = 1u << 16;
constexpr uint32_t kWinServer = 1u << 17;
constexpr uint32_t kWin64 = 1u << 18;

void CopyInfoText(char* to, size_t toSize, const char* from, size_t fromSize) {
  const size_t n = strnlen(from, std::min(fromSize, toSize - 1));
  std::memcpy(to, from, n);
  std::memset(to + n, 0, toSize - n);
}

uint32_t GetFlags24(const uint8_t* b) { return b[0] | (b[1] << 8) | (uint32_t{b[2]} << 16); }
void PutFlags24(uint8_t* b, uint32_t v) {
  b[0] = static_cast<uint8_t>(v);
  b[1] = static_cast<uint8_t>(v >> 8);
  b[2] = static_cast<uint8_t>(v >> 16);
}

// The answer's flag bits of the archive's flags word.
uint32_t ArchiveFlags(uint16_t f) {
  uint32_t v = (f >> VD_Arc::VDARC_RAW_POLICY_SHIFT) & VDINFO_RAW_POLICY_MASK;
  if (f & VD_Arc::VDARC_INCREMENT) v |= VDINFO_INCREMENT;
  v |= ((f & VD_Arc::VDARC_DIFF_MASK) >> VD_Arc::VDARC_DIFF_SHIFT) << VDINFO_DIFF_SHIFT;
  if (f & VD_Arc::VDARC_INDEX_AFTERWARDS) v |= VDINFO_INDEX_AFTERWARDS;
  if (f & VD_Arc::VDARC_HYPERV) v |= VDINFO_HYPERV;
  if (f & VD_Arc::VDARC_SNAPSHOT) v |= VDINFO_SNAPSHOT;
  if (f & VD_Arc::VDARC_FILE_LEVEL) v |= VDINFO_FILE_LEVEL;
  if (f & VD_Arc::VDARC_DEDUP) v |= VDINFO_DEDUP;
  if (f & VD_Arc::VDARC_META_ONLY) v |= VDINFO_META_ONLY;
  return v;
}

void SetFlagBits(_GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info, uint32_t mask, uint32_t value) {
  PutFlags24(info->flags, (GetFlags24(info->flags) & ~mask) | (value & mask));
}

// Step 1: the record's own fields.
void CopyRecord(const VDArcListItem& item, _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info) {
  const VDArc& arc = *item.arc;
  std::memcpy(&info->selector, &item.selector, sizeof info->selector);
  info->version = arc.version;
  info->engineVersion = arc.engineVersion;
  SetFlagBits(info, VDINFO_WRITTEN & ~VDINFO_PINNED, ArchiveFlags(arc.flags));
  info->containerType = arc.containerType;
  info->containerProps = arc.containerProps;
  const uint16_t options = arc.typeOptions;
  if (arc.containerType == kVmdkContainer) {
    info->typeWord1 = options;
    info->typeWord2 = static_cast<uint16_t>(arc.scsiType);
  } else if (arc.containerType == kQvhdContainer) {
    info->typeWord1 = (options & VD_Arc::VDARC_QVHD_PASSWORD) ? 1 : 0;
    info->typeWord2 = options & VD_Arc::VDARC_QVHD_COMPRESSION_MASK;
  }
  CopyInfoText(info->name, sizeof info->name, arc.name, sizeof arc.name);
  CopyInfoText(info->comment, sizeof info->comment, arc.comment, sizeof arc.comment);
  info->createTime = static_cast<uint64_t>(static_cast<int64_t>(arc.createTime));
  info->arcGuid = arc.ownId.guid.Value();
}

// Steps 2 to 4: where the archive, its parent and its base lie.
void CopyLocations(IVDArcHost* man, const VDArcListItem& item,
                   _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info) {
  const VDArc& arc = *item.arc;
  std::memcpy(&info->indexFile, &item.selector.file, sizeof info->indexFile);
  if (info->indexFile.kind != SFI_HOST_PATH) {
    CPartition* part = man ? man->SFI_GetOmvlPart(&info->indexFile, nullptr) : nullptr;
    info->indexFile.partHandle = HandleOf(part);
  }
  info->baseGuid = arc.baseId.guid.Value();
  if (arc.flags & VD_Arc::VDARC_INCREMENT) {
    VD_ArcSupp_GetPathInfoFromArcID(man, &arc.baseId, &info->baseFile, &info->indexFile,
                                    kVDArcRelatedInParent);
    info->parentGuid = arc.parentId.guid.Value();
    if (arc.parentIncrNumber != 0)
      VD_ArcSupp_GetPathInfoFromArcID(man, &arc.parentId, &info->parentFile, &info->indexFile,
                                      kVDArcRelatedInSibling);
    else
      std::memcpy(&info->parentFile, &info->baseFile, sizeof info->parentFile);
  } else {
    std::memcpy(&info->baseFile, &info->indexFile, sizeof info->baseFile);
  }
  info->incrNumber = arc.incrNumber;
  info->maskListLength1 = arc.maskListLength1;
  info->maskListLength2 = arc.maskListLength2;
  info->diskCount = VD_Arc::VD_Arc_GetVDArcDisksNumber(&arc);
}

// Step 5: the base archive's list entry.
JRV_STATUS FindBaseEntry(IVDArcHost* man, VDArcListItem* item,
                         const _GET_VIRTUAL_DRIVES_ARCHIVE_INFO& info, CLogFile* log,
                         VDArcListItem** base) {
  const VDArc& arc = *item->arc;
  if (!(arc.flags & VD_Arc::VDARC_INCREMENT)) {
    VD_Arc::_VDGuid own = arc.ownId.guid;
    VDArcListItem* found = VD_Arc::VD_Arc_VDArcList_GetItem(&own, nullptr, nullptr);
    *base = found ? found : item;
    return JRV_OK;
  }
  auto selector = std::make_unique<_VIRTUAL_DRIVES_ARCHIVE_SELECTOR>();
  VD_ArcSupp_CreateArcSelector(selector.get(), &info.baseFile, item->selector.password);
  VD_Arc::VDArcOpenFlags flags;
  flags.reuse = flags.reread = flags.password = true;
  JRV_STATUS rc = JRV_OK;
  VDArcListItem* found = VD_Arc::VD_Arc_VDArcList_GetItem(man ? man->ArcManager() : nullptr,
                                                          nullptr, selector.get(), &rc, flags);
  std::memset(selector->password, 0, sizeof selector->password);
  if (!found || !found->arc) {
    if (log) LogPrint(log, "!!!Error: Can not open base archive %.1023s\n", info.baseFile.path);
    return JRV_E_VD_BASE_NOT_OPEN;
  }
  if (found->arc->flags & VD_Arc::VDARC_INCREMENT) {
    if (log) LogPrint(log, "!!!Error: Base archive is incremental\n");
    return JRV_E_INVALID_ARCHIVE;
  }
  *base = found;
  return JRV_OK;
}

// Step 7: the tree, and the archive's own item in it.
JRV_STATUS ReadTree(IVDArcHost* man, const VDArc& arc, CPartition* part,
                    const _STUB_FILE_INFO& baseFile, _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info,
                    CLogFile* log, VDArcTreePtr* out) {
  VDArcTreePtr tree;
  JRV_STATUS rc =
      VD_ArcSupp_GetVDArcTree(man, &arc, &tree, part, baseFile.path, &baseFile.credentials, log);
  if (rc == JRV_E_INDEX_TOO_OLD) return JRV_OK;
  if (rc != JRV_OK) return rc;
  const uint32_t n = tree->itemCount;
  info->treeItems = n;
  uint32_t highest = info->nextIncrNumber;
  const _VIRTUAL_DRIVES_ARCHIVE_TREE_ITEM* items = VDArcTreeItems(tree.get());
  for (uint32_t i = 0; i < n; ++i) highest = std::max<uint32_t>(highest, items[i].incrNumber);
  info->nextIncrNumber = highest + 1;
  const auto* own = VD_ArcSupp_GetVDArcTreeItem(tree.get(), arc.incrNumber);
  if (!own) {
    if (log)
      LogPrint(log, "!!!Error: Can not find archive ref by it's index %u\n",
               static_cast<uint32_t>(arc.incrNumber));
    return JRV_E_INVALID_ARCHIVE;
  }
  info->level = own->level;
  info->permissions = own->permissions;
  SetFlagBits(info, VDINFO_PINNED,
              (own->flags & VDTREE_ITEM_PINNED) ? uint32_t{VDINFO_PINNED} : 0u);
  if (out) *out = std::move(tree);
  return JRV_OK;
}

// Step 8: the machine record of a Hyper-V archive.
JRV_STATUS ReadMachine(IVDArcHost* man, CPartition* part, const _STUB_FILE_INFO& baseFile,
                       _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info, CLogFile* log, VDArcHvPtr* out) {
  VD_Arc::VDArcHv* raw = nullptr;
  JRV_STATUS rc =
      VD_ArcHv::VD_ArcHv_ReadUpdateVDArcHv(man ? man->ArcManager() : nullptr, &raw, part,
                                           baseFile.path, &baseFile.credentials, false, log);
  VDArcHvPtr record(raw);
  if (rc == JRV_E_INDEX_TOO_OLD) return JRV_OK;
  if (rc != JRV_OK) return rc;
  if (!record) return JRV_E_INTERNAL;
  CopyInfoText(info->machineName, sizeof info->machineName, record->machineName,
               sizeof record->machineName);
  info->machineProps[0] = record->property1;
  info->machineProps[1] = record->property2;
  info->machineProps[2] = record->property3;
  const int64_t created = record->createTime;
  info->machineCreateTime = static_cast<uint64_t>(created);
  const time_t when = static_cast<time_t>(created);
  struct tm local {};
  if (localtime_r(&when, &local)) {
    utf8snprintf(info->machineCreateText, sizeof info->machineCreateText,
                 "%02u.%02u.%04u %02u:%02u:%02u", static_cast<unsigned>(local.tm_mday),
                 static_cast<unsigned>(local.tm_mon + 1),
                 static_cast<unsigned>(local.tm_year + 1900), static_cast<unsigned>(local.tm_hour),
                 static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec));
  }
  if (out) *out = std::move(record);
  return JRV_OK;
}

// Step 9: the best Windows installation among the archived partitions.
void ScanWindows(const VDArc& arc, _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info) {
  auto pinfo = std::make_unique<_PARTITION_INFO>();
  const uint32_t disks = VD_Arc::VD_Arc_GetVDArcDisksNumber(&arc);
  for (uint32_t d = 0; d < disks; ++d) {
    JRV_STATUS error = JRV_OK;
    const VD_Arc::_VDArcDisk* disk =
        VD_Arc::VD_Arc_GetVDArcDisk(&arc, d, &error, VD_Arc::VDRecords::Present);
    if (!disk) break;
    const uint32_t parts = VD_Arc::VD_Arc_GetVDArcDiskPartsNumber(disk);
    for (uint32_t p = 0; p < parts; ++p) {
      const VD_Arc::_VDArcPart* part =
          VD_Arc::VD_Arc_GetVDArcPart(disk, p, &error, VD_Arc::VDRecords::Present);
      if (!part) break;
      _VIRTUAL_DRIVES_ARCHIVE_ITEM_SELECTOR at{};
      at.diskIndex = d;
      at.partIndex = p;
      std::memset(pinfo.get(), 0, sizeof *pinfo);
      VD_Arc::VD_Arc_FillPartInfoFromVDArcPart(pinfo.get(), part, VD_Arc::VDHandleKind::Archived,
                                               &at);
      const uint32_t word = pinfo->windowsWord;
      if (!VD_ArcSupp_IsBetterWindows(word, info->windowsWord)) continue;
      info->windowsWord = word;
      info->permissions = info->permissions | kVDInfoWindowsFound;
    }
  }
}

}  // namespace

bool VD_ArcSupp_IsBetterWindows(uint32_t next, uint32_t best) {
  if (!(next & kWinSearched) || (next & kWinClassMask) == 0) return false;
  const uint32_t nextClass = next & kWinClassMask, bestClass = best & kWinClassMask;
  if (nextClass != bestClass) return nextClass > bestClass;
  if ((next & kWin64) != (best & kWin64)) return (next & kWin64) != 0;
  return (next & kWinServer) && !(best & kWinServer);
}

JRV_STATUS VD_ArcSupp_GetArcInfo(IVDArcHost* man, VD_Arc::VDArcListItem* item,
                                 _GET_VIRTUAL_DRIVES_ARCHIVE_INFO* info,
                                 VD_Arc::VDArcListItem** base, VDArcTreePtr* tree, VDArcHvPtr* hv,
                                 CLogFile* log) {
  if (!item || !item->arc) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<_GET_VIRTUAL_DRIVES_ARCHIVE_INFO> own;
  if (!info) {
    own.reset(new (std::nothrow) _GET_VIRTUAL_DRIVES_ARCHIVE_INFO());
    if (!own) return JRV_E_NO_MEMORY;
    info = own.get();
  }
  const bool plain = !tree && !hv;
  const VDArc& arc = *item->arc;
  CopyRecord(*item, info);
  CopyLocations(man, *item, info);

  VDArcListItem* baseItem = nullptr;
  JRV_STATUS rc = FindBaseEntry(man, item, *info, log, &baseItem);
  if (rc != JRV_OK) return rc;
  if (base) *base = baseItem;

  _STUB_FILE_INFO baseFile;
  std::memcpy(&baseFile, &baseItem->selector.file, sizeof baseFile);
  baseFile.path[sizeof baseFile.path - 1] = '\0';
  if (man) man->SFI_CheckPath(&baseFile);
  uint32_t error = 0;
  CPartition* part = man ? man->SFI_GetOmvlPart(&baseFile, &error) : nullptr;
  if (error != 0) rc = static_cast<JRV_STATUS>(error);

  if (rc == JRV_OK && (tree || plain))
    rc = ReadTree(man, arc, part, baseFile, info, log, plain ? nullptr : tree);
  if (rc == JRV_OK && (hv || plain) && (arc.flags & VD_Arc::VDARC_HYPERV))
    rc = ReadMachine(man, part, baseFile, info, log, plain ? nullptr : hv);
  if (rc == JRV_OK && plain) ScanWindows(arc, info);
  std::memset(&baseFile.credentials, 0, sizeof baseFile.credentials);
  return rc;
}

}  // namespace VD_ArcSupp
