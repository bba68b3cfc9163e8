// SPDX-License-Identifier: GPL-2.0-or-later
// CExtendedPartition: the archive of an extended partition. Its container
// holds no data of its own: the header keeps the records of the extended
// partition and of each logical partition in it, and one reference per
// logical partition naming the sub-archive its data goes to.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "engine/stub1/model/table/extended.h"
#include "polder/archprms.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

constexpr uint8_t kExtendedArcKind = 1;
// The role of the reference every sub-archive reference is copied from.
constexpr uint8_t kExtendedRefRole = 5;
// The header counts the references in one byte.
constexpr size_t kMaxLogicals = 255;
// The reference area keeps five slots more than the logical partitions.
constexpr size_t kSpareRefSlots = 5;
constexpr size_t kDescriptionChars = 63;
// What a disc backup adds to the expected size for the container's own
// records.
constexpr uint64_t kDiscReserveBytes = 4194304;

constexpr size_t kRecordBytes = SourceRecords::kPartRecordBytes;

// The logical partitions the archive records, in disk order: free blocks
// have nothing to archive.
std::vector<CPartition*> ArchivedLogicals(CExtendedPartition* ext) {
  std::vector<CPartition*> out;
  for (CPartition* p = ext->GetFirstPartition(); p; p = ext->GetNextPartition(p))
    if (!p->IsFreeSpace()) out.push_back(p);
  return out;
}

// The header's fixed fields; the areas are filled by the caller.
void PutHeaderFields(polder::IMGHDR* h, const _BACKUP_INFO& info, const CNewArchive& arc,
                     uint32_t sectorSize, size_t handles, uint32_t comment, size_t total) {
  h->header_size = static_cast<uint32_t>(total);
  // The full 64-bit time: a 32-bit one turns negative in 2038.
  le::put<uint64_t>(h->caller_time, static_cast<uint64_t>(GetTime()));
  h->buf_sectors = kPartArcBufferBytes / sectorSize;
  h->arc_kind = kExtendedArcKind;
  uint8_t flags = 0;
  if (info.password[0] != 0) flags |= polder::kHdrEnciphered;
  if (arc.IsOneToOne()) flags |= polder::kHdrOneToOne;
  if (arc.IsBurnToCD()) flags |= polder::kHdrOnOpticalDisc;
  h->flags = flags;
  h->hdl_size = static_cast<uint32_t>(handles * kRecordBytes);
  std::memcpy(h->label, info.label,
              strnlen(info.label, std::min(sizeof info.label, kDescriptionChars)));
  h->cmt_size = comment;
  h->sector_shift = static_cast<uint8_t>(std::countr_zero(sectorSize));
}

}  // namespace

JRV_STATUS CExtendedPartition::ArcCreate(CNewArchive* arc) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  const _BACKUP_INFO* info = arc->GetBackupInfo();
  if (!info) return JRV_E_INVALID_ARCHIVE;
  const std::vector<CPartition*> logicals = ArchivedLogicals(this);
  // More would not fit the header's count: refused before anything exists.
  if (logicals.size() > kMaxLogicals) return JRV_E_NOT_SUPPORTED;
  const uint32_t sectorSize = GetSectorSize();
  if (sectorSize < 512 || sectorSize > kPartArcBufferBytes || !std::has_single_bit(sectorSize))
    return JRV_E_BAD_SECTOR_SIZE;

  polder::ImgRefPtr ref(
      arc->CreateCommonRef(arc->GetStubMan(), nullptr, BackupArchivePath(info), kExtendedRefRole));
  if (!ref) return JRV_E_NO_MEMORY;
  const size_t refBytes = ref->size;

  const size_t handles = logicals.size() + 1;
  const size_t slot = std::max<size_t>(refBytes, kPartArcMinRefBytes);
  const uint32_t comment = BackupCommentBytes(*info);
  const size_t refAt = polder::kHeaderFixedBytes + handles * kRecordBytes;
  const size_t commentAt = refAt + (handles + kSpareRefSlots) * slot;
  std::vector<uint8_t> header;
  try {
    header.assign(commentAt + comment, 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  auto* h = reinterpret_cast<polder::IMGHDR*>(header.data());
  PutHeaderFields(h, *info, *arc, sectorSize, handles, comment, header.size());
  if (comment != 0)
    std::memcpy(header.data() + commentAt,
                reinterpret_cast<const uint8_t*>(info) + uint32_t{info->trailerOffset}, comment);
  uint8_t* record = header.data() + polder::kHeaderFixedBytes;
  JRV_STATUS st = CArchive::FillPartHandle(this, record, kRecordBytes);

  // A disc backup keeps its first logical partition in this container's
  // own files: that one gets no reference of its own.
  const bool burned = arc->IsBurnToCD();
  CPartition* setAside = nullptr;
  size_t references = 0;
  // The references lie back to back, as the container's readers walk them.
  uint8_t* nextRef = header.data() + refAt;
  for (CPartition* part : logicals) {
    if (st != JRV_OK) break;
    record += kRecordBytes;
    st = CArchive::FillPartHandle(part, record, kRecordBytes);
    if (st != JRV_OK) break;
    if (burned && !setAside) {
      setAside = part;
      continue;
    }
    std::memcpy(nextRef, ref.get(), refBytes);
    if (!burned) st = part->ArcFormNameFromParent(reinterpret_cast<polder::imgref_*>(nextRef));
    nextRef += refBytes;
    ++references;
  }
  if (st != JRV_OK) return st;
  h->ref_count = static_cast<uint8_t>(references);

  if (burned) {
    const uint64_t sectors = arc->IsOneToOne() ? GetSize() : setAside ? setAside->GetUsedSize() : 0;
    arc->SetSizeBytes(sectors * sectorSize + kDiscReserveBytes);
  }

  polder::archprms_ params{};
  FillPartitionArchiveParams(arc, *info, ref.get(), sectorSize, &params);
  st = arc->CreateArchive(&params, h, nullptr, nullptr, nullptr);
  // The password's copy goes with the record.
  std::memset(params.Password, 0, sizeof params.Password);
  return st;
}

JRV_STATUS CExtendedPartition::ArcBackup(CNewArchive*, CNewArchive*, float, float) {
  return JRV_OK;
}
