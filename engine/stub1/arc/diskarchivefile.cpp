// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the container of a disk archive and of its free-space archive.
// The header is one zeroed buffer: the fixed part, the disk's record and
// one record per archived partition (and the extended partition) in disk
// order, one reference slot per child archive, and the backup's comment.
// Everything that can fail is done before the container is created, so a
// refused backup leaves no file behind.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/diskarchivedisc.h"
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "polder/archguid.h"
#include "polder/archprms.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

constexpr size_t kDescriptionChars = 63;
constexpr size_t kFreeSpaceNameChars = 4;
constexpr uint32_t kFreeSpaceRefSlots = 4;

// A copy of `ref` in a zeroed record of `bytes` bytes (at least its own).
polder::ImgRefPtr CopyRef(const polder::imgref_* ref, size_t bytes) {
  const size_t own = ref->size;
  polder::ImgRefPtr copy(static_cast<polder::imgref_*>(std::calloc(1, std::max(bytes, own))));
  if (!copy) return copy;
  std::memcpy(copy.get(), ref, own);
  copy->size = static_cast<uint16_t>(std::max(bytes, own));
  return copy;
}

// The fixed fields every header of a disk's archives shares.
void PutCommonFields(polder::IMGHDR* h, const _BACKUP_INFO& info, uint32_t sectorSize,
                     uint32_t total) {
  h->header_size = total;
  // The full 64-bit time: a 32-bit one turns negative in 2038.
  le::put<uint64_t>(h->caller_time, static_cast<uint64_t>(GetTime()));
  h->buf_sectors = kPartArcBufferBytes / sectorSize;
  std::memcpy(h->label, info.label,
              strnlen(info.label, std::min(sizeof info.label, kDescriptionChars)));
  h->sector_shift = static_cast<uint8_t>(std::countr_zero(sectorSize));
}

bool UsableSectorSize(uint32_t sectorSize) {
  return sectorSize >= 512 && sectorSize <= kPartArcBufferBytes && std::has_single_bit(sectorSize);
}

// The archive's GUID becomes the session's, so that the children created
// next are stamped as members of this archive.
void StartSession(CNewArchive* arc) {
  if (arc->IsNULL()) return;
  if (const polder::IMGHDR* written = arc->GetRawHeader()) {
    polder::ARCHIV_GUID guid{};
    guid.low = uint32_t{written->guid_low};
    guid.high = uint32_t{written->guid_high};
    naSetSessionGuid(&guid);
  }
}

// What the walk of the disk puts into the header.
struct DiskArcContent {
  std::vector<CPartition*> records;   // handle records, in disk order
  std::vector<CPartition*> archived;  // reference slots, in the same order
  bool freeSpace = false;
};

DiskArcContent CollectContent(CDisk* disk) {
  DiskArcContent c;
  for (CPartition* p : DiskArcWalk(disk)) {
    if (p->IsFreeSpace()) {
      c.freeSpace = true;
      continue;
    }
    const bool archived = DiskArcIsArchived(p);
    if (!archived && !p->IsExtended()) continue;
    c.records.push_back(p);
    if (archived) c.archived.push_back(p);
  }
  return c;
}

}  // namespace

bool FormFreeSpaceRefName(void* record, uint32_t diskNumber) {
  auto* ref = static_cast<polder::imgref_*>(record);
  const char* name = imgRef_GetFileName(ref);
  if (!name) return false;
  const std::string path(name);
  const size_t sep = path.find_last_of("/\\");
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  std::string next = path.substr(0, start);
  for (size_t i = 0; i < kFreeSpaceNameChars; ++i) {
    const size_t at = start + i;
    const char c = at < path.size() ? path[at] : '\0';
    next.push_back(c == '.' || c == '\0' ? '_' : c);
  }
  char tail[32];
  std::snprintf(tail, sizeof tail, "%02u%02u.%c00", diskNumber, 0u, 'f');
  next += tail;
  if (!polder::ReplaceRefFileName(ref, next)) return false;
  ref->role = kDiskArcRefFreeSpaceChild;
  return true;
}

void CDisk::FormNameForFreeSpace(void* ref) {
  if (!ref) return;
  (void)FormFreeSpaceRefName(ref, GetDiskNumber());
}

JRV_STATUS CDisk::ArcCreate(CNewArchive* arc) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  const _BACKUP_INFO* info = arc->GetBackupInfo();
  if (!info) return JRV_E_INVALID_ARCHIVE;
  const bool discs = arc->IsBurnToCD();
  const uint32_t sectorSize = GetSectorSize();
  if (!UsableSectorSize(sectorSize)) return JRV_E_BAD_SECTOR_SIZE;

  const DiskArcType type = DiskArcTypeOf(*info);
  const bool wholeDisk = type == DiskArcType::disk;
  polder::ImgRefPtr ref(arc->CreateCommonRef2(GetStubMan(), nullptr, info->indexFile.path,
                                              BackupArchivePath(info), DiskArcRefKindOf(type)));
  if (!ref) return JRV_E_NO_MEMORY;

  const DiskArcContent content = wholeDisk ? CollectContent(this) : DiskArcContent{};
  // The small archives keep room for the disk's partitions all the same.
  uint32_t archived = static_cast<uint32_t>(content.archived.size());
  if (!wholeDisk) {
    for (CPartition* p : DiskArcWalk(this))
      if (DiskArcIsArchived(p)) ++archived;
  }
  // Free space is not burned: discs hold the partitions only.
  const bool freeSpaceRef = wholeDisk && arc->IsOneToOne() && content.freeSpace && !discs;
  DiskArcSizes sizes;
  if (const JRV_STATUS st = PlanDiskArcSizes(archived, !wholeDisk, freeSpaceRef, ref->size,
                                             BackupCommentBytes(*info), &sizes);
      st != JRV_OK)
    return st;

  std::vector<uint8_t> bytes(sizes.total, 0);
  auto* h = reinterpret_cast<polder::IMGHDR*>(bytes.data());
  PutCommonFields(h, *info, sectorSize, sizes.total);
  h->arc_kind = static_cast<uint8_t>(type);
  h->ref_count = static_cast<uint8_t>(sizes.refCount);
  uint8_t flags = 0;
  if (info->password[0] != 0) flags |= polder::kHdrEnciphered;
  if (arc->IsOneToOne()) flags |= polder::kHdrOneToOne;
  if (type == DiskArcType::mbr) flags |= polder::kHdrMbrArchive;
  if (type == DiskArcType::firstTrack) flags |= polder::kHdrFirstTrackArchive;
  if (discs) flags |= polder::kHdrOnOpticalDisc;
  h->flags = flags;
  h->hdl_size = sizes.handleArea;
  uint32_t options = 0;
  if (type == DiskArcType::layout) options |= polder::kOptionLayoutArchive;
  if (IsGPT()) options |= polder::kOptionGptDisk;
  h->options = options;
  h->cmt_size = sizes.comment;

  uint8_t* handles = bytes.data() + polder::kHeaderFixedBytes;
  if (const JRV_STATUS st =
          CArchive::FillDiskHandle(this, handles, SourceRecords::kDiskRecordBytes);
      st != JRV_OK)
    return st;
  size_t handleEnd = SourceRecords::kDiskRecordBytes;
  for (CPartition* p : content.records) {
    if (const JRV_STATUS st =
            CArchive::FillPartHandle(p, handles + handleEnd, SourceRecords::kPartRecordBytes);
        st != JRV_OK)
      return st;
    handleEnd += SourceRecords::kPartRecordBytes;
  }
  std::memset(handles + handleEnd, 0xFF, sizes.handleArea - handleEnd);

  uint8_t* slot = handles + sizes.handleArea;
  for (CPartition* p : content.archived) {
    polder::ImgRefPtr child = CopyRef(ref.get(), sizes.refBytes);
    if (!child) return JRV_E_NO_MEMORY;
    // On discs a child's name is known only once the session lays its
    // part out; the backup fills the slot in then.
    if (discs)
      child->kind = ARCREF_OPTICAL_PART;
    else if (const JRV_STATUS st = p->ArcFormNameFromParent(child.get()); st != JRV_OK)
      return st;
    std::memcpy(slot, child.get(), sizes.refBytes);
    slot += sizes.refBytes;
  }
  if (freeSpaceRef) {
    polder::ImgRefPtr free = CopyRef(ref.get(), sizes.refBytes);
    if (!free) return JRV_E_NO_MEMORY;
    FormNameForFreeSpace(free.get());
    free->kind = kDiskArcFreeSpaceRefType;
    std::memcpy(slot, free.get(), sizes.refBytes);
  }
  if (sizes.comment != 0)
    std::memcpy(bytes.data() + sizes.total - sizes.comment,
                reinterpret_cast<const uint8_t*>(info) + uint32_t{info->trailerOffset},
                sizes.comment);
  // Only a disc backup registers the session's callback: one left behind
  // by a backup to files would name an archive long gone at the next
  // disc backup.
  if (discs) OBR_SetSessionCallback(DiskArchiveObrCB, arc);

  arc->SetSizeBytes(GetBackupSizeBytes(const_cast<_BACKUP_INFO*>(info)));
  polder::archprms_ params{};
  FillPartitionArchiveParams(arc, *info, ref.get(), sectorSize, &params);
  params.PartSectors = kDiskArcPartSectors;
  // On discs the container stays in memory and goes onto every disc whole.
  if (discs) params.pfnCallback = DiskArchiveCB;
  const JRV_STATUS st = arc->CreateArchive(&params, h, nullptr, nullptr, nullptr);
  // The password's copy goes with the record.
  std::memset(params.Password, 0, sizeof params.Password);
  if (st == JRV_OK) StartSession(arc);
  return st;
}

JRV_STATUS CDisk::FreeSpaceArcCreate(CNewArchive* arc, CPartition* /*freeBlock*/) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  const _BACKUP_INFO* info = arc->GetBackupInfo();
  if (!info) return JRV_E_INVALID_ARCHIVE;
  const uint32_t sectorSize = GetSectorSize();
  if (!UsableSectorSize(sectorSize)) return JRV_E_BAD_SECTOR_SIZE;
  polder::ImgRefPtr ref(arc->CreateCommonRef(GetStubMan(), nullptr, BackupArchivePath(info),
                                             kDiskArcRefFreeSpaceOwn));
  if (!ref) return JRV_E_NO_MEMORY;

  const uint32_t refBytes = std::max<uint32_t>(ref->size, kPartArcMinRefBytes);
  const uint32_t total = polder::kHeaderFixedBytes + kFreeSpaceRefSlots * refBytes;
  std::vector<uint8_t> bytes(total, 0);
  auto* h = reinterpret_cast<polder::IMGHDR*>(bytes.data());
  PutCommonFields(h, *info, sectorSize, total);
  h->arc_kind = static_cast<uint8_t>(DiskArcType::freeSpace);
  h->hdl_size = 0;
  uint8_t flags = polder::kHdrOneToOne;
  if (info->password[0] != 0) flags |= polder::kHdrEnciphered;
  h->flags = flags;

  polder::archprms_ params{};
  FillPartitionArchiveParams(arc, *info, ref.get(), sectorSize, &params);
  const JRV_STATUS st = arc->CreateArchive(&params, h, nullptr, nullptr, nullptr);
  std::memset(params.Password, 0, sizeof params.Password);
  return st;
}
