// SPDX-License-Identifier: GPL-2.0-or-later
// The container header and file of a partition archive.
#include "engine/stub1/arc/partarchivefile.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/api/actblocks_backup.h"
#include "engine/api/actblocks_part.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/timehelpers.h"
#include "engine/stub1/arc/newarchive.h"
#include "engine/stub1/arc/obrsessions.h"
#include "engine/stub1/arc/partarchivedisc.h"
#include "polder/archguid.h"
#include "polder/archprms.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

// The header reserves room for this many references between the source record and the comment.
constexpr uint32_t kRefSlots = 5;
constexpr size_t kDescriptionChars = 63;
constexpr uint64_t kMiB = 1048576;

}  // namespace

// The comment's length is not stored: it is whatever lies between the trailer's offset and the
// record's end, so length 1000 with offset 900 gives 100 bytes. Offset 0, or one at or past the
// end, means no comment, which also keeps the subtraction from wrapping.
uint32_t BackupCommentBytes(const _BACKUP_INFO& info) {
  const uint32_t at = info.trailerOffset;
  const uint32_t length = info.length;
  return at != 0 && at < length ? length - at : 0;
}

bool PartArcWriting() { return CBaseObj::IsWriteEnable() != 0; }

// Only a failed status is replaced by the disc error, and the archive's copy is cleared so the
// same error is not taken twice. After a success the archive's error is left untouched.
void TakeArchiveObrError(CArchive* arc, JRV_STATUS* status) {
  if (*status != JRV_OK && arc->GetObrError() != 0) {
    *status = arc->GetObrError();
    arc->SetObrError(0);
  }
}

// The path follows the fixed part of the record directly. The result points into the caller's
// block, so it is good only as long as that block is.
const char* BackupArchivePath(const _BACKUP_INFO* info) {
  if (!info) return "";
  const uint32_t length = info->length;
  // Checked before the search below, whose byte count would otherwise wrap on a short record.
  if (length <= sizeof(_BACKUP_INFO)) return "";
  const char* path = reinterpret_cast<const char*>(info) + sizeof(_BACKUP_INFO);
  // A path that does not end inside the block is no path.
  return std::memchr(path, 0, length - sizeof(_BACKUP_INFO)) ? path : "";
}

// Turns a split size in MiB into sectors: 100 MiB at 512 bytes gives 204800. A count too large for
// the result becomes "no limit" rather than being cut to 32 bits.
uint32_t PartArcPartSectors(uint32_t splitMiB, uint32_t sectorSize) {
  if (splitMiB == polder::kNoPartLimit || sectorSize == 0) return polder::kNoPartLimit;
  const uint64_t sectors = uint64_t{splitMiB} * kMiB / sectorSize;
  return sectors >= polder::kNoPartLimit ? polder::kNoPartLimit : static_cast<uint32_t>(sectors);
}

// Lays out the fixed header, the source record, the reference area and the comment, in that order.
// An empty vector means the input was refused. `info` must be the head of its whole block, since
// the comment is read from beyond the structure.
std::vector<uint8_t> BuildPartitionArchiveHeader(const _BACKUP_INFO& info, const uint8_t* record,
                                                 size_t refBytes, uint32_t sectorSize,
                                                 PartArcHeaderFlags flags, int64_t createdAt) {
  // The size is stored as a shift, so it must be a power of two. One above the buffer size would
  // make buf_sectors 0, which ArcFillBlocks refuses on restore.
  if (!record || sectorSize < 512 || sectorSize > kPartArcBufferBytes ||
      !std::has_single_bit(sectorSize))
    return {};
  // This area is only reserved here and stays zero.
  const size_t refArea = kRefSlots * std::max<size_t>(refBytes, kPartArcMinRefBytes);
  const uint32_t comment = BackupCommentBytes(info);
  const size_t handleAt = polder::kHeaderFixedBytes;
  const size_t commentAt = handleAt + SourceRecords::kPartRecordBytes + refArea;
  std::vector<uint8_t> bytes(commentAt + comment, 0);

  auto* h = reinterpret_cast<polder::IMGHDR*>(bytes.data());
  h->header_size = static_cast<uint32_t>(bytes.size());
  // The full 64-bit time: a 32-bit one turns negative in 2038.
  le::put<uint64_t>(h->caller_time, static_cast<uint64_t>(createdAt));
  h->buf_sectors = kPartArcBufferBytes / sectorSize;
  h->arc_kind = 0;
  uint8_t f = 0;
  if (info.password[0] != 0) f |= polder::kHdrEnciphered;
  if (flags.oneToOne) f |= polder::kHdrOneToOne;
  if (flags.burned) f |= polder::kHdrOnOpticalDisc;
  if (flags.increment) f |= polder::kHdrIsIncrement;
  h->flags = f;
  h->hdl_size = static_cast<uint32_t>(SourceRecords::kPartRecordBytes);
  // The bound allows for a label without an ending zero; the rest of the field keeps the vector's
  // zeros.
  std::memcpy(h->label, info.label,
              strnlen(info.label, std::min(sizeof info.label, kDescriptionChars)));
  h->cmt_size = comment;
  // 512 gives 9, 4096 gives 12.
  h->sector_shift = static_cast<uint8_t>(std::countr_zero(sectorSize));
  std::memcpy(bytes.data() + handleAt, record, SourceRecords::kPartRecordBytes);
  if (comment != 0)
    std::memcpy(bytes.data() + commentAt,
                reinterpret_cast<const uint8_t*>(&info) + uint32_t{info.trailerOffset}, comment);
  return bytes;
}

// The general parameters go in first, so the fields set afterwards win. `ref` is only borrowed and
// must outlive the use of `params`.
void FillPartitionArchiveParams(CNewArchive* arc, const _BACKUP_INFO& info, polder::imgref_* ref,
                                uint32_t sectorSize, polder::archprms_* params) {
  arc->FillContainerParams(params);
  params->pRef = ref;
  params->PartSectors = PartArcPartSectors(info.splitSize, sectorSize);
  params->Method = static_cast<uint8_t>(uint32_t{info.compression} & 0xFF);
  params->Inherit = 0;
}

JRV_STATUS CreatePartitionArchiveFile(CNewArchive* arc, const uint8_t* record,
                                      uint32_t sectorSize) {
  if (!arc || !record) return JRV_E_BAD_PARAMETER;
  const _BACKUP_INFO* info = arc->GetBackupInfo();
  if (!info) return JRV_E_INVALID_ARCHIVE;

  polder::ImgRefPtr ref(arc->CreateCommonRef2(arc->GetStubMan(), nullptr, info->indexFile.path,
                                              BackupArchivePath(info), kPartArcRefRole));
  if (!ref) return JRV_E_NO_MEMORY;

  const PartArcHeaderFlags flags{.oneToOne = arc->IsOneToOne(), .burned = arc->IsBurnToCD()};
  const std::vector<uint8_t> header =
      BuildPartitionArchiveHeader(*info, record, ref->size, sectorSize, flags, GetTime());
  // The record was checked above, so only the sector size can have been refused.
  if (header.empty()) return JRV_E_BAD_SECTOR_SIZE;

  _PARTITION_INFO source{};
  // A record that cannot be read does not stop the backup; the archive's size is just not set
  // here.
  if (CArchive::FillPartInfoFromHandle(record, SourceRecords::kPartRecordBytes, &source,
                                       SourceRecords::RecordForm::Current, nullptr) == JRV_OK) {
    // A one-to-one archive counts the whole partition, any other only the used part.
    const uint64_t sectors =
        flags.oneToOne ? uint64_t{source.Size} : uint64_t{source.volumeUsedSize};
    arc->SetSizeBytes(sectors * sectorSize);
  }

  polder::archprms_ params{};
  FillPartitionArchiveParams(arc, *info, ref.get(), sectorSize, &params);
  // Discs of this archive get its information text and labels. Only a
  // backup onto discs takes the callback: it alone clears it when done, so
  // an archive of files would leave it naming an archive long gone.
  if (OBR_IsSessionCallbackEmpty() && arc->IsBurnToCD())
    OBR_SetSessionCallback(PartArchiveObrCB, arc);
  JRV_STATUS st = arc->CreateArchive(
      &params, reinterpret_cast<const polder::IMGHDR*>(header.data()), nullptr, nullptr, nullptr);
  // The password's copy goes with the record.
  std::memset(params.Password, 0, sizeof params.Password);
  // The first archive created gives the session its identifier, and later ones leave it alone.
  // SessionGuid reads it for the disc labels and INFO.TXT, and yields zeros while none is set.
  if (st == JRV_OK && !naGetSessionGuid() && !arc->IsNULL()) {
    if (const polder::IMGHDR* written = arc->GetRawHeader()) {
      polder::ARCHIV_GUID guid{};
      guid.low = uint32_t{written->guid_low};
      guid.high = uint32_t{written->guid_high};
      naSetSessionGuid(&guid);
    }
  }
  return st;
}
