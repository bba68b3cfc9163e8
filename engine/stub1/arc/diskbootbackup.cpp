// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: the boot records and the partition layout into an archive. Each
// archived run of sectors is one block, at its absolute place on the disk,
// so that a restore writes it back where it was read.
#include "engine/stub1/arc/diskbootbackup.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/api/fdisk/ebrchainwalk.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/archtable/archstatus.h"
#include "engine/archtable/archtable.h"
#include "engine/base/errmap.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/items.h"
#include "engine/stub1/arc/arcfields.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/model/disk/disk.h"
#include "polder/imgblk.h"
#include "polder/imghdr.h"

namespace {

// A GPT without a partition-table item to ask keeps the usual array.
constexpr uint32_t kDefaultGptEntries = 128;
constexpr uint32_t kGptEntryBytes = 128;

// Which locations the row of a small archive gets: a boot-record archive
// its index file, a layout archive none.
enum class BootArcRow : uint8_t { withIndex, plain };

// A zeroed buffer of that many bytes; false when there is no memory.
bool Allocate(std::vector<uint8_t>* buffer, uint64_t bytes) {
  try {
    buffer->assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Writes `count` sectors at `start`, read into `data`, as one block.
JRV_STATUS WriteRun(CArchive* arc, uint64_t start, uint32_t count, const uint8_t* data) {
  polder::imgblk_ block{};
  if (arc->IsCompressed()) block.kind_flags = polder::kBlkCompressed;
  block.start_sct = start;
  block.start_sct32 = static_cast<uint32_t>(start);
  block.clusters = count;
  block.cluster_sectors = 1;
  block.cluster_sectors8 = 1;
  return arc->SequenceWriteBlock(&block, nullptr, data, nullptr, nullptr);
}

// Reads the sectors and archives them as one block.
JRV_STATUS CopyRun(CDisk* disk, CArchive* arc, uint64_t start, uint32_t count, uint8_t* buffer) {
  const JRV_STATUS st = disk->DiskRead(start, count, buffer, nullptr);
  return st == JRV_OK ? WriteRun(arc, start, count, buffer) : st;
}

// Whether the backup's parameters ask for this kind of small archive.
bool BackupAsks(const CArchive* arc, uint32_t flag) {
  const _BACKUP_INFO* info = arc->GetBackupInfo();
  return info && (uint32_t{info->flags} & flag) != 0;
}

// The archive database's row of a finished small archive, in a transaction
// of its own. Nothing for a null archive or without a database.
JRV_STATUS RecordBootArchive(CArchive* arc, CDisk* disk, BootArcRow kind) {
  using namespace ArchiveDirectory;
  if (arc->IsNULL()) return JRV_OK;
  IArchiveTable* table = getArchiveTable();
  if (!table) return JRV_OK;
  FieldList fields;
  fields << *arc << *disk;
  if (kind == BootArcRow::withIndex) {
    ARC_GUID guid{0, 0};
    if (getArcHdrGuid(arc->GetRawHeader(), guid)) PutIndexLocation(fields, *arc, guid);
  }
  ITransaction* transaction = table->transaction_();
  const bool inserted = table->insert_(fields, nullptr, false) == ADB_OK;
  // Either call disposes of the transaction.
  if (transaction) {
    if (inserted)
      transaction->commit();
    else
      transaction->rollback();
  }
  return inserted ? JRV_OK : JRV_E_OPERATION_FAILED;
}

// The header of an archive open for writing; null when the archive or its
// header is missing.
const polder::IMGHDR* WritableHeader(CArchive* arc) { return arc ? arc->GetRawHeader() : nullptr; }

// The number of entries of the disk's GPT as its partition-table item
// reports it; the usual array without an item.
JRV_STATUS GetGptEntryCount(CDisk* disk, uint32_t* entries) {
  *entries = kDefaultGptEntries;
  FDISK::IFDiskItem* item = disk->GetFDiskItem();
  if (!item) return JRV_OK;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  const uint32_t raw =
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr);
  if (raw != 0) return MapOMVLError(raw);
  if (info.Type == FDISK::FDISK_ITEM_GPT_DISK) *entries = info.GptDisk.Gpt.MaxPartitionCount;
  return JRV_OK;
}

// The protective MBR with the primary GPT, then the backup GPT.
JRV_STATUS BackupGptLayout(CDisk* disk, CArchive* arc) {
  uint32_t entries = 0;
  if (const JRV_STATUS st = GetGptEntryCount(disk, &entries); st != JRV_OK) return st;
  const uint64_t sectorBytes = disk->GetSectorSize();
  const uint64_t tableSectors = GptTableSectors(disk->GetSectorSize(), entries);
  const uint64_t size = disk->GetSize();
  // A table longer than the disk (a forged entry count) has no place on it:
  // nothing sensible can be archived.
  if (tableSectors + 1 > size || tableSectors + 1 > UINT32_MAX) return JRV_E_DISK_NOT_VALID;
  std::vector<uint8_t> buffer;
  if (!Allocate(&buffer, (tableSectors + 1) * sectorBytes)) return JRV_E_NO_MEMORY;
  JRV_STATUS st = CopyRun(disk, arc, 0, static_cast<uint32_t>(tableSectors + 1), buffer.data());
  if (st != JRV_OK) return st;
  std::fill(buffer.begin(), buffer.end(), 0);
  st = CopyRun(disk, arc, size - tableSectors, static_cast<uint32_t>(tableSectors), buffer.data());
  return st;
}

// Sector 0, then each extended boot record of the chain in chain order.
JRV_STATUS BackupMbrLayout(CDisk* disk, CArchive* arc) {
  std::vector<uint8_t> sector;
  if (!Allocate(&sector, disk->GetSectorSize())) return JRV_E_NO_MEMORY;
  FDISK::CEbrChainWalk walk;
  uint64_t base = 0;
  uint64_t position = 0;
  walk.Enter(position);
  for (;;) {
    const JRV_STATUS st = CopyRun(disk, arc, position, 1, sector.data());
    if (st != JRV_OK) return st;
    const uint64_t next = disk->GetNextEPRPosition(base, sector.data());
    if (base == 0) base = next;
    // The chain is the disk's, not ours: a loop or a forged length ends
    // the walk with every record it reached archived once.
    if (!walk.Enter(next)) return JRV_OK;
    position = next;
  }
}

}  // namespace

uint64_t GptTableSectors(uint32_t sectorSize, uint32_t entries) {
  const uint64_t s = sectorSize;
  return (2 * s + uint64_t{kGptEntryBytes} * entries - 1) / s;
}

uint64_t CDisk::GetNextEPRPosition(uint64_t base, const uint8_t* sector) {
  uint32_t relative = 0;
  if (!sector || !FDISK::LastEbrLink(sector, &relative)) return 0;
  return base + relative;
}

JRV_STATUS CDisk::ArcBackupMBR(CArchive* arc) {
  if (!WritableHeader(arc)) return JRV_E_BAD_PARAMETER;
  std::vector<uint8_t> sector;
  if (!Allocate(&sector, GetSectorSize())) return JRV_E_NO_MEMORY;
  JRV_STATUS st = CopyRun(this, arc, 0, 1, sector.data());
  if (st == JRV_OK && BackupAsks(arc, BACKUP_MBR))
    st = RecordBootArchive(arc, this, BootArcRow::withIndex);
  return st;
}

JRV_STATUS CDisk::ArcBackupFirstTrack(CArchive* arc) {
  const polder::IMGHDR* header = WritableHeader(arc);
  if (!header || header->buf_sectors == 0) return JRV_E_BAD_PARAMETER;
  const uint32_t runSectors = header->buf_sectors;
  const uint64_t bootArea = GetBootLoaderSize();
  std::vector<uint8_t> buffer;
  if (!Allocate(&buffer, header->GetBufSizeBytes())) return JRV_E_NO_MEMORY;
  // A header whose buffer holds fewer bytes than its sectors of this disk
  // would overrun the buffer.
  const uint32_t perRead = static_cast<uint32_t>(
      std::min<uint64_t>(runSectors, header->GetBufSizeBytes() / GetSectorSize()));
  if (perRead == 0) return JRV_E_BAD_PARAMETER;

  JRV_STATUS st = JRV_OK;
  for (uint64_t position = 0; st == JRV_OK && position < bootArea;) {
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(bootArea - position, perRead));
    st = CopyRun(this, arc, position, count, buffer.data());
    position += count;
  }
  if (st == JRV_OK && BackupAsks(arc, BACKUP_FIRST_TRACK))
    st = RecordBootArchive(arc, this, BootArcRow::withIndex);
  return st;
}

JRV_STATUS CDisk::ArcBackupPartsLayout(CArchive* arc) {
  if (!arc) return JRV_E_BAD_PARAMETER;
  if (IsDynamic()) return JRV_E_DISK_NOT_VALID;
  JRV_STATUS st = JRV_OK;
  if (IsGPT())
    st = BackupGptLayout(this, arc);
  else if (IsMBR())
    st = BackupMbrLayout(this, arc);
  if (st == JRV_OK && BackupAsks(arc, BACKUP_LAYOUT))
    st = RecordBootArchive(arc, this, BootArcRow::plain);
  return st;
}
