// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/stub1/vdarc/vdarcdump.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/base/logfile.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/vdarc/vdarchandles.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_Arc {

namespace {

constexpr char kSeparator[] = "__________________________________________________________";
static_assert(sizeof kSeparator == 58 + 1);

constexpr uint32_t kLogFsNameCount = 28;

const char* DiskKind(const _DISK_INFO& info) {
  const uint32_t flags = info.properties[0];
  if (flags & DINFO_DYNAMIC) {
    if (flags & DINFO_LVM) return "(LVM)";
    return info.dynamicRetained != 0 ? "(rLDM)" : "(LDM)";
  }
  if (flags & DINFO_GPT) return info.gptRetained != 0 ? "(rGPT)" : "(GPT)";
  return "(Basic)";
}

const char* PlaceText(uint64_t flags) {
  if (flags & PINFO_EXTENDED) return "Extended ";
  if (flags & PINFO_FREE) return (flags & PINFO_PRIMARY) ? "Free     " : "  Free   ";
  return (flags & PINFO_PRIMARY) ? "Primary  " : "  Logical";
}

const char* FsText(const _PARTITION_INFO& info) {
  const uint64_t flags = info.stateFlags;
  if ((flags & PINFO_FORMATTED) && info.FSType < kLogFsNameCount)
    return CPartition::GetLogFsName(info.FSType);
  return (flags & (PINFO_EXTENDED | PINFO_FREE)) ? "UNKNOW" : "UNFORM";
}

// The 16-bit word beside the state flags whose bit 0 marks a GPT
// partition listed in the MBR.
bool ListedInMbr(const _PARTITION_INFO& info) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&info.stateFlags);
  return (le::u16(raw + 2) & 1) != 0;
}

void TypeText(const _PARTITION_INFO& info, char (&out)[16]) {
  const uint64_t flags = info.stateFlags;
  if (info.PartMbrType == 0 || ((flags & PINFO_GPT) && !ListedInMbr(info)))
    std::snprintf(out, sizeof out, "   ");
  else
    std::snprintf(out, sizeof out, "%3X", info.PartMbrType);
}

}  // namespace

void VD_Arc_PutArcCompToLog(const VDArc* arc, CLogFile* log) {
  if (!arc || !log) return;
  LogPrint(log, "Archive internal structure:\n%s\n", kSeparator);
  JRV_STATUS rc = JRV_OK;
  const uint32_t count = arc->diskCount;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    const _VDArcDisk* disk = VD_Arc_GetVDArcDisk(arc, i, &rc, VDRecords::Present);
    if (disk) VD_Arc_PutArcDiskToLog(disk, i, log);
  }
  LogPrint(log, "\n");
}

void VD_Arc_PutArcDiskToLog(const _VDArcDisk* disk, uint32_t index, CLogFile* log) {
  if (!disk || !log) return;
  std::unique_ptr<_DISK_INFO> info(new (std::nothrow) _DISK_INFO());
  if (!info) return;
  VD_Arc_FillDiskInfoFromVDArcDisk(info.get(), disk, VDHandleKind::Archived, nullptr);
  const uint64_t chs = info->size;
  const uint32_t bps = info->bytesPerSector;
  const unsigned long long gib = (chs * bps) >> 30;
  LogPrint(log,
           "Disk %u %s  Size: %llu GB  Model: %s\n\nCHSSectors     : 0x%016llX\nFullSectors    : "
           "0x%016llX\nBytesPerSector : 0x%X (%u)\nMbrID          : 0x%08X\nFileName       : "
           "%s\n\n",
           index, DiskKind(*info), gib, std::string(info->model, strnlen(info->model, 40)).c_str(),
           static_cast<unsigned long long>(chs),
           static_cast<unsigned long long>(static_cast<uint64_t>(info->deviceSectors)), bps, bps,
           static_cast<uint32_t>(info->id.mbrId),
           std::string(disk->fileName, strnlen(disk->fileName, sizeof disk->fileName)).c_str());
  const uint64_t cylinders = info->cylinders;
  const uint32_t heads = info->heads, sectors = info->sectorsPerTrack;
  LogPrint(log, "C: 0x%016llX (%llu)\nH: 0x%08X (%u)\nS: 0x%08X (%u)\n\n",
           static_cast<unsigned long long>(cylinders), static_cast<unsigned long long>(cylinders),
           heads, heads, sectors, sectors);
  LogPrint(log,
           "  N  PARTITION TYPE FSTYPE _____START______ ______END_______ ______SIZE______ "
           "____FS_SIZE_____ ______USED______ CLST A H LABEL\n");
  JRV_STATUS rc = JRV_OK;
  const uint32_t count = disk->partCount;
  for (uint32_t i = 0; i < count && rc == JRV_OK; ++i) {
    const _VDArcPart* part = VD_Arc_GetVDArcPart(disk, i, &rc, VDRecords::Present);
    if (part) VD_Arc_PutArcPartToLog(part, i, log);
  }
  LogPrint(log, "%s\n", kSeparator);
}

void VD_Arc_PutArcPartToLog(const _VDArcPart* part, uint32_t index, CLogFile* log) {
  if (!part || !log) return;
  std::unique_ptr<_PARTITION_INFO> info(new (std::nothrow) _PARTITION_INFO());
  if (!info) return;
  VD_Arc_FillPartInfoFromVDArcPart(info.get(), part, VDHandleKind::Archived, nullptr);
  const uint64_t flags = info->stateFlags;
  char type[16];
  TypeText(*info, type);
  const bool primary = (flags & PINFO_PRIMARY) != 0;
  const char active = primary && (flags & PINFO_BOOTABLE) ? 'A' : ' ';
  const char hidden = primary && (flags & PINFO_HIDDEN) ? 'H' : ' ';
  auto u64 = [](const le::U64& v) { return static_cast<unsigned long long>(uint64_t{v}); };
  LogPrint(
      log, "%3u  %s %s  %s %016llX %016llX %016llX %016llX %016llX %3u  %c %c %s\n",
      index > 999 ? 999u : index, PlaceText(flags), type, FsText(*info), u64(info->NewStart),
      u64(info->lastSector), u64(info->Size), u64(info->fsSize), u64(info->UsedSize),
      static_cast<uint32_t>(info->ClusterSize), active, hidden,
      std::string(info->VolumeLabel, strnlen(info->VolumeLabel, sizeof info->VolumeLabel)).c_str());
}

}  // namespace VD_Arc
