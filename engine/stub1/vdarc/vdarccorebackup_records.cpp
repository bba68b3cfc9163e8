// SPDX-License-Identifier: GPL-2.0-or-later
// The partition and disk records of a new backup or increment
// (vdarccorebackup_records.h).
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/api/actblocks_part.h"
#include "engine/base/logfile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginepaths.h"
#include "engine/stub1/vdarc/vdarccorebackup_masks.h"
#include "engine/stub1/vdarc/vdarccorebackup_records.h"
#include "engine/stub1/vdarc/vdarcwalk.h"

namespace VD_ArcCore {

namespace {

using VD_Arc::_VDArcDisk;
using VD_Arc::_VDArcPart;

template <class T>
T* NewRecord(uint64_t length) {
  if (length > UINT32_MAX) return nullptr;
  auto* bytes = static_cast<uint8_t*>(std::calloc(1, length));
  if (!bytes) return nullptr;
  auto* record = reinterpret_cast<T*>(bytes);
  record->length = static_cast<uint32_t>(length);
  return record;
}

template <class T>
void FreeRecord(T* record) {
  std::free(record);
}

template <class T>
JRV_STATUS Append(PtrsList<T>* out, T* record) {
  if (out->addToTail(record).isValid()) return JRV_OK;
  FreeRecord(record);
  return JRV_E_NO_MEMORY;
}

uint8_t PartFlags(bool increment, const _VDPartBDesc* desc, const _VDArcPart* parent) {
  if (!increment) {
    uint8_t f = 0;
    if (desc->flags & VDPB_NOT_COPIED) f |= VD_Arc::VDARCPART_NOT_COPIED;
    if (desc->flags & VDPB_RAW) f |= VD_Arc::VDARCPART_RAW;
    if (desc->flags & VDPB_FILES) f |= VD_Arc::VDARCPART_FILE_LEVEL;
    if (desc->flags & VDPB_DEDUP) f |= VD_Arc::VDARCPART_DEDUP;
    return f;
  }
  // A partition without a descriptor, or one the parent already left out,
  // is not saved in this increment.
  uint8_t f = 0;
  if ((parent->flags & VD_Arc::VDARCPART_SKIPPED) || !desc) f |= VD_Arc::VDARCPART_NOT_SAVED;
  f |= parent->flags & VD_Arc::VDARCPART_NOT_COPIED;
  if ((parent->flags & VD_Arc::VDARCPART_RAW) || (desc && (desc->flags & VDPB_RAW)))
    f |= VD_Arc::VDARCPART_RAW;
  if (desc && (desc->flags & VDPB_FILES)) f |= VD_Arc::VDARCPART_FILE_LEVEL;
  if (desc && (desc->flags & VDPB_DEDUP)) f |= VD_Arc::VDARCPART_DEDUP;
  return f;
}

// The archived handles carry the disk's place in the archive, not the
// number the container had while it was connected.
template <class Handle>
void NumberInArchive(Handle* handle, uint32_t diskIndex) {
  handle->id.diskNumber = diskIndex;
  handle->diskNumber = diskIndex;
}

// The partitions of a full backup's source disk in disk order, each
// logical partition after its extended partition.
JRV_STATUS SourcePartRecords(PtrsList<_VDArcPart>* parts, uint32_t diskIndex,
                             PtrsList<_VDPartBDesc>* partDescs, CDisk* source, CLogFile* log) {
  JRV_STATUS rc = JRV_OK;
  for (CPartition* p = source->GetFirstNotFreePartition(); p && rc == JRV_OK;
       p = source->GetNextNotFreePartition(p)) {
    rc = VD_ArcCoreBackup_CreateVDArcPart(parts, diskIndex, partDescs, false, p, nullptr, log);
    if (rc != JRV_OK || p->GetObjType() != OBJ_TYPE_EXTENDED_PARTITION) continue;
    auto* ext = static_cast<CExtendedPartition*>(p);
    for (CPartition* m = ext->GetFirstNotFreePartition(); m && rc == JRV_OK;
         m = ext->GetNextNotFreePartition(m))
      rc = VD_ArcCoreBackup_CreateVDArcPart(parts, diskIndex, partDescs, false, m, nullptr, log);
  }
  return rc;
}

// One record over each of the parent's partition records, in stored order.
JRV_STATUS IncrementPartRecords(PtrsList<_VDArcPart>* parts, uint32_t diskIndex,
                                PtrsList<_VDPartBDesc>* partDescs, _VDArcDisk* parent,
                                CLogFile* log) {
  const uint32_t count = parent->partCount;
  for (uint32_t i = 0; i < count; ++i) {
    JRV_STATUS rc = JRV_OK;
    _VDArcPart* from = VD_Arc::VD_Arc_GetVDArcPart(parent, i, &rc, VD_Arc::VDRecords::All);
    if (!from) return JRV_E_INVALID_ARCHIVE;
    rc = VD_ArcCoreBackup_CreateVDArcPart(parts, diskIndex, partDescs, true, nullptr, from, log);
    if (rc != JRV_OK) return rc;
  }
  return JRV_OK;
}

// An extended partition counts as saved as soon as one logical partition
// inside it is.
JRV_STATUS MarkSavedExtended(PtrsList<_VDArcPart>* parts, CLogFile* log) {
  _VDArcPart* extended = nullptr;
  for (auto it = parts->begin(); it.isValid(); it++) {
    _VDArcPart* r = it.get();
    // The source handle's state word tells what kind of table entry the
    // partition had.
    const uint64_t entry = r->srcHandle.stateFlags;
    if (entry & PINFO_EXTENDED) {
      extended = r;
      continue;
    }
    if (entry & PINFO_PRIMARY) continue;
    if (!extended) {
      if (log) LogPrint(log, "!!!Error: Getting extended archive item... Failed\n");
      return JRV_E_INTERNAL;
    }
    if (!(r->flags & VD_Arc::VDARCPART_NOT_SAVED)) {
      extended->flags = static_cast<uint8_t>(extended->flags & ~VD_Arc::VDARCPART_NOT_SAVED);
      break;
    }
  }
  return JRV_OK;
}

}  // namespace

JRV_STATUS VD_ArcCoreBackup_CreateVDArcPart(PtrsList<_VDArcPart>* out, uint32_t diskIndex,
                                            PtrsList<_VDPartBDesc>* partDescs, bool increment,
                                            CPartition* source, _VDArcPart* parent, CLogFile* log) {
  if (!out || (increment ? !parent : !source)) return JRV_E_BAD_PARAMETER;
  uint32_t error = 0;
  const _VDPartBDesc* desc = nullptr;
  if (increment) {
    // None is no error: the partition is carried over unchanged.
    desc = static_cast<_VDPartBDesc*>(
        VD_ArcCore_GetPartDesc(true, partDescs, nullptr, parent, nullptr, nullptr));
  } else {
    desc = static_cast<_VDPartBDesc*>(
        VD_ArcCore_GetPartDesc(true, partDescs, source, nullptr, &error, log));
    if (!desc) return error ? error : JRV_E_FDISK_CORRUPTED;
  }
  if (desc && !(desc->flags & VDPB_PROCESSED)) {
    if (log) {
      const uint32_t part =
          increment ? uint32_t{parent->srcHandle.partNumber} : source->GetPartNumber();
      const uint32_t disk =
          increment ? uint32_t{parent->srcHandle.diskNumber} : source->GetDiskNumber();
      LogPrint(log,
               "!!!Error: Source partition %u of disk %u was not internal processed ... Failed "
               "(Result = 0x%x)\n",
               part, disk, JRV_E_INTERNAL);
    }
    return JRV_E_INTERNAL;
  }

  MaskList lists[3];
  if (desc) {
    if (!lists[0].Take(desc->exclude_list) || !lists[1].Take(desc->exclude_writer_list) ||
        ((desc->flags & VDPB_FILES) && !lists[2].Take(desc->file_mask_list)))
      return JRV_E_NO_MEMORY;
  }
  auto* record = NewRecord<_VDArcPart>(uint64_t{VD_Arc::kVDArcPartFixedSize} + lists[0].size() +
                                       lists[1].size() + lists[2].size());
  if (!record) return JRV_E_NO_MEMORY;

  if (desc && !desc->guid.IsNone())
    record->guid = desc->guid;
  else
    VD_ArcCoreBackup_GetNewGUID(&record->guid);
  record->flags = PartFlags(increment, desc, parent);
  record->srcHandle = desc ? desc->source : parent->srcHandle;
  record->arcHandle = desc ? desc->target : parent->arcHandle;
  NumberInArchive(&record->arcHandle, diskIndex);

  record->maskListLength1 = static_cast<uint32_t>(lists[0].size());
  record->maskListLength2 = static_cast<uint32_t>(lists[1].size());
  record->maskListLength3 = static_cast<uint32_t>(lists[2].size());
  uint8_t* at = reinterpret_cast<uint8_t*>(record) + VD_Arc::kVDArcPartFixedSize;
  for (const MaskList& list : lists) at = list.CopyTo(at);
  return Append(out, record);
}

JRV_STATUS VD_ArcCoreBackup_CreateVDArcDisk(PtrsList<_VDArcDisk>* out, uint32_t diskIndex,
                                            PtrsList<_VDDiskBDesc>* diskDescs,
                                            PtrsList<_VDPartBDesc>* partDescs,
                                            const char* containerPath, bool increment,
                                            CDisk* source, _VDArcDisk* parent, CLogFile* log) {
  if (!out || (increment ? !parent : !source)) return JRV_E_BAD_PARAMETER;
  uint32_t error = 0;
  const _VDDiskBDesc* desc = nullptr;
  if (increment) {
    desc = VD_ArcCoreBackup_GetDiskDesc(diskDescs, nullptr, parent, nullptr, nullptr);
  } else {
    desc = VD_ArcCoreBackup_GetDiskDesc(diskDescs, source, nullptr, &error, log);
    if (!desc) return error ? error : JRV_E_FDISK_CORRUPTED;
  }

  RecordList<_VDArcPart> parts;
  JRV_STATUS rc = increment ? IncrementPartRecords(&parts, diskIndex, partDescs, parent, log)
                            : SourcePartRecords(&parts, diskIndex, partDescs, source, log);
  if (rc == JRV_OK && increment) rc = MarkSavedExtended(&parts, log);
  if (rc != JRV_OK) return rc;

  bool fileLevel = false, dedup = false;
  uint64_t total = 0;
  for (auto it = parts.begin(); it.isValid(); it++) {
    fileLevel |= (it->flags & VD_Arc::VDARCPART_FILE_LEVEL) != 0;
    dedup |= (it->flags & VD_Arc::VDARCPART_DEDUP) != 0;
    total += it->length;
  }
  auto* record = NewRecord<_VDArcDisk>(VD_Arc::kVDArcDiskFixedSize + total);
  if (!record) return JRV_E_NO_MEMORY;
  uint8_t flags = static_cast<uint8_t>((fileLevel ? VD_Arc::VDARCDISK_FILE_LEVEL : 0) |
                                       (dedup ? VD_Arc::VDARCDISK_DEDUP : 0));
  VD_ArcCoreBackup_GetNewGUID(&record->guid);
  if (increment) {
    // Without a descriptor the disk has no data in this increment.
    if ((parent->flags & VD_Arc::VDARCDISK_NO_DATA) || !desc) flags |= VD_Arc::VDARCDISK_NO_DATA;
    record->srcHandle = parent->srcHandle;
    record->arcHandle = parent->arcHandle;
  } else {
    record->srcHandle = desc->source;
    record->arcHandle = desc->target;
  }
  record->flags = flags;
  NumberInArchive(&record->arcHandle, diskIndex);

  const char* name = containerPath ? EnginePaths::GetFileNameFromPath(containerPath) : nullptr;
  if (name) std::memcpy(record->fileName, name, strnlen(name, sizeof record->fileName - 1));

  record->partCount = parts.getCount();
  uint8_t* at = reinterpret_cast<uint8_t*>(record) + VD_Arc::kVDArcDiskFixedSize;
  for (auto it = parts.begin(); it.isValid(); it++) {
    std::memcpy(at, it.get(), it->length);
    at += it->length;
  }
  return Append(out, record);
}

}  // namespace VD_ArcCore
