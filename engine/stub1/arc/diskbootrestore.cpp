// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the boot records and the partition layout back from an archive.
// The master boot record and the first track bring back boot code only:
// the disk keeps its own partition entries and disk identifier, so what
// it holds stays reachable. The partition layout puts every archived
// table sector back as it was.
#include "engine/stub1/arc/diskbootrestore.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "engine/fdisk/bootcode.h"
#include "engine/fdisk/tableareas.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/diskrestoreparts.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/table/disksectors.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

Buffer Allocate(uint64_t bytes) { return Buffer(new (std::nothrow) uint8_t[bytes]); }

// The header of an archive to restore onto `disk`, checked as every one
// of these restores checks it.
JRV_STATUS CheckedHeader(CDisk& disk, CArchive* arc, const polder::IMGHDR** out) {
  const polder::IMGHDR* header = arc ? arc->GetHeader() : nullptr;
  if (!header || header->buf_sectors == 0) return JRV_E_BAD_PARAMETER;
  if (header->GetSectorSize() != disk.GetSectorSize()) return JRV_E_BAD_SECTOR_SIZE;
  *out = header;
  return JRV_OK;
}

// What the boot-code restores start from: the checked header, a block
// buffer, and the disk's sector 0 as it stands (read before anything is
// written, so that a disk that cannot be read is not written).
struct BootCodeRestore {
  const polder::IMGHDR* header = nullptr;
  Buffer current;
  Buffer block;

  JRV_STATUS Prepare(CDisk& disk, CArchive* arc) {
    if (JRV_STATUS rc = CheckedHeader(disk, arc, &header)) return rc;
    current = Allocate(disk.GetSectorSize());
    block = Allocate(header->GetBufSizeBytes());
    if (!current || !block) return JRV_E_NO_MEMORY;
    return disk.DiskRead(0, 1, current.get(), nullptr);
  }
};

}  // namespace

namespace diskrestore {

JRV_STATUS RestoreBootSector(CDisk& disk, CArchive* arc, std::vector<uint8_t>* archived) {
  if (archived) archived->clear();
  BootCodeRestore r;
  if (JRV_STATUS rc = r.Prepare(disk, arc)) return rc;

  polder::imgblk_ info{};
  uint32_t clusters = 0;
  JRV_STATUS rc = arc->SequenceReadBlock(&info, nullptr, r.block.get(), nullptr, &clusters);
  if (rc != JRV_OK) return rc;
  if (info.GetStartSct() != 0 || clusters == 0) return JRV_E_INVALID_ARCHIVE;
  if (archived) archived->assign(r.block.get(), r.block.get() + disk.GetSectorSize());
  // The disk keeps its own disk identifier, entries and signature.
  FDISK::KeepDiskTable(r.block.get(), r.current.get());
  CDiskSectors sectors(&disk);
  return FDISK::WriteBootSector(sectors, r.block.get());
}

}  // namespace diskrestore

JRV_STATUS CDisk::ArcRestoreMBR(CArchive* arc) {
  return diskrestore::RestoreBootSector(*this, arc, nullptr);
}

JRV_STATUS CDisk::ArcRestoreFirstTrack(CArchive* arc) {
  BootCodeRestore r;
  if (JRV_STATUS rc = r.Prepare(*this, arc)) return rc;
  // A GPT disk's own table follows sector 0 inside its boot area: only
  // the boot sector itself comes back there.
  const uint64_t bootArea = IsGPT() ? 1 : GetBootLoaderSize();
  const uint32_t bufferSectors = r.header->buf_sectors;
  for (uint64_t position = 0; position < bootArea;) {
    const uint64_t wanted = std::min<uint64_t>(bootArea - position, bufferSectors);
    polder::imgblk_ info{};
    uint32_t clusters = 0;
    JRV_STATUS rc = arc->SequenceReadBlock(&info, nullptr, r.block.get(), nullptr, &clusters);
    if (rc == JRV_E_END_OF_ARCHIVE) return JRV_OK;
    if (rc != JRV_OK) return rc;
    const uint64_t start = info.GetStartSct();
    const uint64_t count = diskrestore::ClipToEnd(
        start, uint64_t{info.clusters} * info.GetClusterSize(), bootArea - 1);
    CDiskSectors sectors(this);
    if (count && (rc = FDISK::WriteBootTrack(sectors, start, static_cast<uint32_t>(count),
                                             r.block.get(), r.current.get())))
      return rc;
    if (info.clusters < wanted) break;
    position += info.clusters;
  }
  return JRV_OK;
}

JRV_STATUS CDisk::ArcRestorePartsLayout(CArchive* arc) {
  const polder::IMGHDR* header = nullptr;
  if (JRV_STATUS rc = CheckedHeader(*this, arc, &header)) return rc;
  Buffer block = Allocate(header->GetBufSizeBytes());
  if (!block) return JRV_E_NO_MEMORY;
  const uint64_t last = GetEnd();
  for (;;) {
    polder::imgblk_ info{};
    uint32_t clusters = 0;
    JRV_STATUS rc = arc->SequenceReadBlock(&info, nullptr, block.get(), nullptr, &clusters);
    if (rc == JRV_E_END_OF_ARCHIVE) return JRV_OK;
    if (rc != JRV_OK) return rc;
    // A table sector of a larger disk has no place here: writing it
    // short would leave half a table, so the whole layout is refused.
    const uint64_t count = uint64_t{info.clusters} * info.GetClusterSize();
    if (count && diskrestore::ClipToEnd(info.GetStartSct(), count, last) != count)
      return JRV_E_NO_FREE_SPACE;
    CDiskSectors sectors(this);
    if (count && (rc = FDISK::WriteArchivedTableSectors(sectors, info.GetStartSct(),
                                                        static_cast<uint32_t>(count), block.get())))
      return rc;
  }
}
