// SPDX-License-Identifier: GPL-2.0-or-later
// The records of a backup's index file (ifstub.h). Records are built
// zeroed in memory owned for one call and appended whole; records read
// back are taken as they are: only their date and the fields a search
// compares or hands on are looked at, and only in a record long enough
// to hold them all.
#include "engine/stub1/arc/ifstub.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "engine/api/actblocks_part.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/base/handles.h"
#include "engine/base/stubmanbase.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/services/enginepaths.h"

namespace IF_Stub {
namespace {

constexpr char kPartTag[4] = {'P', 'r', 't', ':'};
constexpr char kSignTag[4] = {'S', 'i', 'g', ':'};
constexpr uint32_t kRecordVersion = 1;
constexpr size_t kIndexPathSize = 1024;

void FillHead(IB_Head& head, const char (&tag)[4], size_t length) {
  std::memcpy(head.tag, tag, 4);
  head.version = kRecordVersion;
  head.payload = static_cast<uint32_t>(length - sizeof(IB_Head));
}

// The partition a file record names: its handle while that is valid,
// else its identifier through the manager.
JRV_STATUS PartitionOfRecord(CStubManBase* manager, _STUB_FILE_INFO* file, CPartition** out) {
  *out = nullptr;
  if (file->kind == SFI_HOST_PATH) return JRV_OK;
  if ((*out = CPartition::FromObject(ObjectFromHandle(file->partHandle))) != nullptr) return JRV_OK;
  if (!manager) return JRV_E_NO_STUB_MANAGER;
  ObjID_tag id = file->partId;
  *out = CPartition::FromObject(manager->GetObjByID(&id, 0, nullptr));
  return *out ? JRV_OK : manager->GetLastError();
}

// The index of the virtual container that holds partition: the
// container's file with the extension ".qfi".
JRV_STATUS ContainerIndexPath(CPartition* partition, char* path, CPartition** pathPartition) {
  if (!partition) return JRV_E_FILE_IO;
  if (!partition->IsVHD()) return JRV_E_INDEX_NO_CONTAINER;
  CStubManBase* manager = CStubManBase::Of(partition->GetStubMan());
  if (!manager) {
    const JRV_STATUS own = partition->GetLastError();
    return own ? own : JRV_E_INTERNAL;
  }
  CDisk* disk = partition->GetDisk();
  if (!disk) return JRV_E_DISK_NOT_VALID;
  const _VIRTUAL_DRIVE_LOCATOR* locator = disk->GetVhdLocator();
  if (!locator || locator->kind != VDL_FILE) return JRV_E_NOT_IMPLEMENTED;
  _STUB_FILE_INFO file = locator->file;
  file.path[sizeof file.path - 1] = '\0';
  if (JRV_STATUS rc = PartitionOfRecord(manager, &file, pathPartition)) return rc;
  if (!EnginePaths::FormatPathWithNewExtention(file.path, ".qfi", path, kIndexPathSize))
    return JRV_E_BAD_PARAMETER;
  return JRV_OK;
}

// A kind of record as a reader meets it: its tag, the generation it
// reads, and the length that holds every field any reader looks at (up
// to the source block of a partition record, the signature of a
// signature record). A shorter record was written by no program that
// knows the kind; a longer one may come from a later one and is read.
struct RecordKind {
  const char* tag;
  uint32_t date;
  uint32_t minimum;
};
constexpr RecordKind kPartKind{kPartTag, kPartRecordDate,
                               offsetof(IB_Part, source) + sizeof(_IB_Reg)};
constexpr RecordKind kSignKind{kSignTag, kSignRecordDate,
                               offsetof(IB_Sign, signature) + sizeof(le::U64)};
static_assert(kPartKind.minimum == 918 && kSignKind.minimum == 172);
// Both kinds date their records at the same place.
constexpr uint32_t kRecordDateAt = offsetof(IB_Part, date);
static_assert(offsetof(IB_Sign, date) == kRecordDateAt);
constexpr uint32_t kDatedRecordBytes = kRecordDateAt + sizeof(le::U32);

// Walks the records of one kind from the first; visit answers true to
// stop. Each record's length is checked before the field it holds is
// read: a record too short to hold its date is passed over, one of an
// older generation is passed over and remembered, and only one long
// enough for every field is shown to visit. Answers what ended the walk:
// JRV_OK for a stop, JRV_E_NO_MEMORY, or when the records ran out
// JRV_E_INDEX_TOO_OLD if an older record was met, else
// JRV_E_INDEX_NO_BLOCK. A record's length needs no bound of its own here:
// the index file bounds its records by its own size and holds each whole.
template <class Visit>
JRV_STATUS WalkRecords(OMVL::CIndexFile* index, const RecordKind& kind, Visit visit) {
  index->Rewind();
  bool older = false;
  uint32_t length = 0;
  while (index->FindNext(kind.tag, &length) == OMVL::OMVL_OK) {
    if (length < kDatedRecordBytes) continue;
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[length]);
    if (!record) return JRV_E_NO_MEMORY;
    uint32_t read = 0;
    if (index->Read(record.get(), length, &read) != OMVL::OMVL_OK || read != length) break;
    if (le::u32(record.get() + kRecordDateAt) < kind.date) {
      older = true;
      continue;
    }
    if (length < kind.minimum) continue;
    if (visit(record.get(), length)) return JRV_OK;
  }
  return older ? JRV_E_INDEX_TOO_OLD : JRV_E_INDEX_NO_BLOCK;
}

}  // namespace

JRV_STATUS IF_GetRWBlock(CPartition* partition, const char* path, CPartition* pathPartition,
                         const _NetCredentials* credentials, CFileRWBlock** block,
                         const IndexOpen& open) {
  if (!path || !block) return JRV_E_BAD_PARAMETER;
  *block = nullptr;
  char containerIndex[kIndexPathSize] = {};
  if (path[0] == '\0') {
    if (JRV_STATUS rc = ContainerIndexPath(partition, containerIndex, &pathPartition)) return rc;
    path = containerIndex;
    credentials = nullptr;
  }
  auto* made = new (std::nothrow) CFileRWBlock();
  if (!made) return JRV_E_NO_MEMORY;
  CFileRWBlock::OpenOptions options;
  options.openExisting = !open.createNew;
  options.readOnly = !open.writable;
  options.createIfMissing = open.writable;
  if (uint32_t rc = made->Create(path, pathPartition, credentials, options)) {
    delete made;
    return rc;
  }
  *block = made;
  return JRV_OK;
}

JRV_STATUS IF_GetFile(CStubMan* manager, CPartition* partition, _STUB_FILE_INFO* file,
                      IF_FMODE mode, CFileRWBlock** block, OMVL::CIndexFile** index) {
  if (!file || !block || !index) return JRV_E_BAD_PARAMETER;
  *block = nullptr;
  *index = nullptr;
  file->path[sizeof file->path - 1] = '\0';
  CPartition* pathPartition = nullptr;
  if (JRV_STATUS rc = PartitionOfRecord(CStubManBase::Of(manager), file, &pathPartition)) return rc;
  IndexOpen open;
  open.writable = mode != IF_READ;
  if (JRV_STATUS rc =
          IF_GetRWBlock(partition, file->path, pathPartition, &file->credentials, block, open))
    return rc;
  if (!*block) return JRV_E_FILE_IO;
  *index = OMVL::ITE_GetIndexFile(OMVL_GetMemoryManager(), *block, mode);
  if (*index) return JRV_OK;
  // The file opened but holds no index (a container file, say): the
  // open-archive list looks for the index beside it on exactly this answer.
  return JRV_E_NOT_AN_ARCHIVE;
}

JRV_STATUS IF_WritePart(OMVL::CIndexFile* index, CPartition* partition, const _IB_Reg* source,
                        uint32_t guidLow, uint32_t guidHigh) {
  if (!index || !partition) return JRV_E_BAD_PARAMETER;
  std::unique_ptr<IB_Part> record(new (std::nothrow) IB_Part());
  std::unique_ptr<_PARTITION_INFO> info(new (std::nothrow) _PARTITION_INFO());
  if (!record || !info) return JRV_E_NO_MEMORY;
  if (JRV_STATUS rc = partition->GetInfo(info.get())) return rc;

  IB_Part& r = *record;
  FillHead(r.head, kPartTag, sizeof r);
  r.date = kPartRecordDate;
  r.fsType = info->FSType;
  r.partType = info->PartMbrType;
  r.stateFlags = info->stateFlags;
  r.windowsWord = info->windowsWord;
  r.own.id = info->partId;
  r.own.start = info->NewStart;
  const bool dynamicVolume = (uint64_t{info->stateFlags} & PINFO_DYNAMIC) != 0;
  r.own.size = dynamicVolume ? info->volumeSize : info->Size;
  r.own.sectorSize = info->sectorSize;
  if (guidLow && guidHigh) {
    r.guidLow = guidLow;
    r.guidHigh = guidHigh;
  }
  r.source = source ? *source : r.own;
  return MapOMVLError(index->Append(&r, sizeof r, OMVL::INDEX_APPEND_FLUSH, nullptr));
}

JRV_STATUS IF_SaveLoadIndexSign(bool save, OMVL::CIndexFile* index, uint64_t signature) {
  if (!index) return JRV_E_BAD_PARAMETER;
  if (signature == 0) return JRV_OK;
  if (save) {
    std::unique_ptr<IB_Sign> record(new (std::nothrow) IB_Sign());
    if (!record) return JRV_E_NO_MEMORY;
    FillHead(record->head, kSignTag, sizeof *record);
    record->date = kSignRecordDate;
    record->signature = signature;
    return MapOMVLError(
        index->Append(record.get(), sizeof *record, OMVL::INDEX_APPEND_FLUSH, nullptr));
  }
  return WalkRecords(index, kSignKind, [&](const uint8_t* p, uint32_t) {
    return le::u64(p + offsetof(IB_Sign, signature)) == signature;
  });
}

JRV_STATUS IF_FindPart(OMVL::CIndexFile* index, const PartRecordMatch& match, IB_Part* found) {
  if (!index || !found) return JRV_E_BAD_PARAMETER;
  const bool byGuid = match.guidAlways || (match.guidLow && match.guidHigh);
  return WalkRecords(index, kPartKind, [&](const uint8_t* p, uint32_t length) {
    // What a shorter record lacks reads as the zeros a writer leaves there.
    IB_Part r{};
    std::memcpy(&r, p, std::min<size_t>(length, sizeof r));
    const bool matches = byGuid ? r.guidLow == match.guidLow && r.guidHigh == match.guidHigh
                                : r.own.start == match.start;
    if (matches) *found = r;
    return matches;
  });
}

}  // namespace IF_Stub
