// SPDX-License-Identifier: GPL-2.0-or-later
// The kind and the header sizes of a disk archive, and the parameter block
// of one of its children.
#include <algorithm>
#include <cstring>

#include "engine/api/actblocks_backup.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/stub1/arc/diskarchivefile.h"
#include "engine/stub1/arc/partarchivefile.h"
#include "polder/imghdr.h"

DiskArcType DiskArcTypeOf(const _BACKUP_INFO& info) {
  const uint32_t flags = info.flags;
  if (flags & BACKUP_MBR) return DiskArcType::mbr;
  if (flags & BACKUP_LAYOUT) return DiskArcType::layout;
  if (flags & BACKUP_FIRST_TRACK) return DiskArcType::firstTrack;
  return DiskArcType::disk;
}

uint8_t DiskArcRefKindOf(DiskArcType type) {
  switch (type) {
    case DiskArcType::mbr:
      return kDiskArcRefMbr;
    case DiskArcType::firstTrack:
      return kDiskArcRefFirstTrack;
    case DiskArcType::layout:
      return kDiskArcRefLayout;
    default:
      return kDiskArcRefDisk;
  }
}

JRV_STATUS PlanDiskArcSizes(uint32_t archived, bool smallKind, bool freeSpaceRef,
                            size_t ownRefBytes, uint32_t comment, DiskArcSizes* sizes) {
  if (!sizes) return JRV_E_BAD_PARAMETER;
  const uint32_t refs = smallKind ? 0 : archived + (freeSpaceRef ? 1 : 0);
  // The header counts partitions and references in one byte each: a disk
  // with more cannot be described, and a wrapped count would lose them.
  if (archived > kDiskArcMaxRefs || refs > kDiskArcMaxRefs) return JRV_E_BAD_PARAMETER;
  DiskArcSizes s;
  s.handleArea = static_cast<uint32_t>(SourceRecords::kDiskRecordBytes +
                                       (archived + 1) * SourceRecords::kPartRecordBytes);
  s.refBytes = static_cast<uint32_t>(
      std::max<size_t>(std::min<size_t>(ownRefBytes, 0xFFFF), kPartArcMinRefBytes));
  s.refCount = refs;
  s.comment = comment;
  const uint64_t total = uint64_t{polder::kHeaderFixedBytes} + s.handleArea +
                         uint64_t{s.refBytes} * s.refCount + s.comment;
  if (total > polder::kMaxHeaderBytes) return JRV_E_BAD_PARAMETER;
  s.total = static_cast<uint32_t>(total);
  *sizes = s;
  return JRV_OK;
}

namespace {

// An area of the parent block, when it lies inside the block.
bool AreaInside(uint32_t offset, uint32_t length, size_t blockBytes) {
  return length == 0 ||
         (offset >= sizeof(_BACKUP_INFO) && offset <= blockBytes && length <= blockBytes - offset);
}

}  // namespace

std::vector<uint8_t> BuildChildBackupInfo(const uint8_t* parent, size_t parentBytes,
                                          const char* childName) {
  if (!parent || !childName || parentBytes < sizeof(_BACKUP_INFO)) return {};
  const auto& p = *reinterpret_cast<const _BACKUP_INFO*>(parent);
  if (p.length > parentBytes) return {};
  const uint32_t masksAt = p.excludeOffset, masks = p.excludeLength;
  const uint32_t writersAt = p.writersOffset, writers = p.writersLength;
  const uint32_t comment = BackupCommentBytes(p);
  const uint32_t commentAt = p.trailerOffset;
  if (!AreaInside(masksAt, masks, p.length) || !AreaInside(writersAt, writers, p.length) ||
      (comment != 0 && !AreaInside(commentAt, comment, p.length)))
    return {};

  const size_t name = std::strlen(childName);
  // The name, its zero and one more zero.
  const size_t fixed = sizeof(_BACKUP_INFO) + name + 2;
  const size_t s = fixed + masks + writers;
  const size_t t = s + comment;
  if (t > 0xFFFFFFFFu) return {};
  std::vector<uint8_t> block(t, 0);
  std::memcpy(block.data(), parent, sizeof(_BACKUP_INFO));
  auto& c = *reinterpret_cast<_BACKUP_INFO*>(block.data());
  c.length = static_cast<uint32_t>(t);
  c.trailerOffset = static_cast<uint32_t>(s);
  // A child is a full archive of its own: it has no base.
  c.baseArchiveOffset = 0;
  std::memcpy(block.data() + sizeof(_BACKUP_INFO), childName, name);
  c.excludeOffset = masks ? static_cast<uint32_t>(s - writers - masks) : 0;
  c.writersOffset = writers ? static_cast<uint32_t>(s - writers) : 0;
  if (masks) std::memcpy(block.data() + (s - writers - masks), parent + masksAt, masks);
  if (writers) std::memcpy(block.data() + (s - writers), parent + writersAt, writers);
  if (comment) std::memcpy(block.data() + s, parent + commentAt, comment);
  return block;
}
