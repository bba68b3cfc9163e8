// SPDX-License-Identifier: GPL-2.0-or-later
// Building the layout of the disk an archive set came from: where each
// partition archive lies on the virtual disk, the disk's size, geometry
// and model, and real partition tables (MBR with extended boot records, or
// GPT) that the partition-table library writes onto a scratch disk over
// the layout's sparse store. A disk archive in the set gives the source
// disk's geometry, model, style and identifier; without one they are made
// up.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "engine/api/actblocks_part.h"
#include "engine/api/fdisk/mbrsector.h"
#include "engine/api/fscodes.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/fdisk/fdiskmanager.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/imagemgm/src/base/imalloctable.h"
#include "engine/qbfrwb/src/qbfarcinfo.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbflayout.h"
#include "engine/qbfrwb/src/qbfscratchdisk.h"
#include "polder/imghdr.h"

namespace QBF {

namespace {

constexpr const char* kUnitBuilder = "jrv/qbfrwb/src/qbfbuild";

// Room a GPT disk needs beside its partitions: the table areas and the
// reserved partition the library creates (1 MiB + 128 MiB of 512-byte
// sectors).
constexpr uint64_t kGptSpareSectors = 0x40800;
// More parts than a disk backup ever holds (a GPT holds 128 partitions).
constexpr uint32_t kMaxTemplateParts = 1024;
constexpr uint32_t kFirstSectorSize = 512;
// The largest head and track counts a disk's geometry can have.
constexpr uint32_t kMaxHeads = 255;
constexpr uint32_t kMaxTrackSectors = 255;
constexpr char kMadeUpModel[] = "QBF archive";
constexpr char kCannotSetType[] = "Cannot set partition type!";
// The GPT every table this builder writes holds: 128 entries of 128 bytes.
constexpr uint32_t kGptEntries = 128;
constexpr uint32_t kGptEntryBytes = 128;

// The MBR type byte of a partition by the file system archived in it.
uint8_t MbrTypeOfFs(uint8_t fs) {
  switch (fs) {
    case FS_FAT16:
      return 0x04;
    case FS_FAT12:
      return 0x01;
    case FS_FAT32:
      return 0x0B;
    case FS_HPFS:
    case FS_NTFS:
      return 0x07;
    default:
      return 0x00;
  }
}

bool IsDiskKind(uint8_t kind) {
  return kind == kArcDisk || kind == kArcDiskWithFirstSector || kind == kArcDiskWithFirstTrack;
}

bool IsSoundSectorSize(uint32_t size) {
  return size >= 512 && size <= (1u << polder::kMaxSectorShift) && (size & (size - 1)) == 0;
}

bool AddChecked(uint64_t a, uint64_t b, uint64_t* sum) {
  if (a > UINT64_MAX - b) return false;
  *sum = a + b;
  return true;
}

uint32_t StartSectorOf(FDISK::IFDiskItem* item, uint64_t* start) {
  FDISK::FDISK_START_SECTOR answer{};
  if (!item ||
      item->IoCtl(FDISK::FDISK_IOCTL_GET_START_SECTOR, nullptr, 0, &answer, sizeof answer, nullptr))
    return JRV_E_INTERNAL;
  *start = answer.StartSector;
  return 0;
}

// A region inside the extended partition: its parent is a partition, not
// the disk (whose parent is the computer, the root).
bool IsInsideContainer(FDISK::IFDiskItem* item) {
  FDISK::IFDiskItem* parent = item->GetParent();
  FDISK::IFDiskItem* disk = parent ? parent->GetParent() : nullptr;
  return disk && disk->GetParent();
}

uint64_t LengthOf(const FDISK::FDISK_ITEM& info) {
  switch (static_cast<uint32_t>(info.Type)) {
    case FDISK::FDISK_ITEM_MBR_PRIMARY:
    case FDISK::FDISK_ITEM_MBR_EXTENDED:
    case FDISK::FDISK_ITEM_MBR_LOGICAL:
      return info.MbrPartition.Partition.PartitionLength;
    case FDISK::FDISK_ITEM_GPT_PARTITION:
      return info.GptPartition.PartitionLength;
    default:
      return 0;
  }
}

// One build; the parts stay the caller's until the layout takes them.
class TemplateBuilder {
 public:
  TemplateBuilder(OMVL::CMemoryManager* mm, OMVL::CLog* log, uint32_t count, QbfPart** parts)
      : m_mm(mm), m_log(log), m_count(count), m_parts(parts) {}
  ~TemplateBuilder() {
    if (m_infos) {
      for (uint32_t i = 0; i < m_count; ++i) m_infos[i].~ArcInfo();
      m_mm->Free(m_infos);
    }
  }
  TemplateBuilder(const TemplateBuilder&) = delete;
  TemplateBuilder& operator=(const TemplateBuilder&) = delete;

  uint32_t Build(QbfRW** store, QbfLayout** layout);

 private:
  uint32_t Fail(uint32_t code, int32_t line) const {
    return QBF::Fail(m_log, code, kUnitBuilder, line);
  }
  uint32_t AllocInfos();
  uint32_t ReadParts();
  uint32_t CheckParts() const;
  uint32_t MakeLayout();
  void PlaceMbr();
  void CompleteDisk();
  uint32_t WriteTables();
  uint32_t CreatePartitions(FDISK::IFDiskManager* manager);
  uint32_t CreateMbrPartition(const ArcPartInfo& p, FDISK::IFDiskItem** region,
                              FDISK::IFDiskItem** made, FDISK::FDISK_ITEM* info);
  uint32_t CopyBootAreas();
  bool CanKeepSourceLayout();
  void PlaceAsSource();
  uint32_t WriteSourceTables();
  uint32_t WriteSourceEbrs();
  uint32_t WriteSourceGpt();
  uint32_t CheckBuilt() const;
  void GiveBackParts();

  ArcPartInfo& Part(uint32_t i) { return m_infos[i].part; }
  const ArcDiskInfo* Disk() const { return m_disk >= 0 ? &m_infos[m_disk].disk : nullptr; }

  OMVL::CMemoryManager* m_mm;
  OMVL::CLog* m_log;
  uint32_t m_count;
  QbfPart** m_parts;
  ArcInfo* m_infos = nullptr;
  QbfRW* m_store = nullptr;
  QbfLayout* m_layout = nullptr;

  uint32_t m_sectorSize = 512;
  uint32_t m_partitions = 0;
  int64_t m_disk = -1;  // the first disk archive
  uint32_t m_style = kArcStyleMbr;
  bool m_haveDiskId = false;
  _GUID m_diskId{};
  uint64_t m_end = 0;  // sectors the partitions need
  uint64_t m_extendedStart = 0;
  uint64_t m_extendedSize = 0;
  // The source's own first sector, kept by the disk archive: with it and
  // the partition records' places and identifiers the built disk is the
  // source's layout itself.
  std::vector<uint8_t> m_sourceSector0;
};

uint32_t TemplateBuilder::AllocInfos() {
  if (m_count > kMaxTemplateParts) return Fail(JRV_E_ARCHIVE_UNSUPPORTED, __LINE__);
  m_infos = static_cast<ArcInfo*>(m_mm->Malloc(sizeof(ArcInfo) * m_count));
  if (!m_infos) return Fail(JRV_E_NO_MEMORY, __LINE__);
  for (uint32_t i = 0; i < m_count; ++i) new (&m_infos[i]) ArcInfo();
  return 0;
}

// Pass 1: what each part is, in array order; every part must use the
// sector size of the one before it.
uint32_t TemplateBuilder::ReadParts() {
  for (uint32_t i = 0; i < m_count; ++i) {
    if (!m_parts[i]) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    const polder::IMGHDR* header = m_parts[i]->GetHdr();
    if (!header) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    ArcInfo& info = m_infos[i];
    if (const uint32_t rc = GetQbfInfo(header, &info)) return Fail(rc, __LINE__);
    uint32_t size = 0;
    if (info.kind == kArcPartition) {
      size = info.part.sectorSize;
      ++m_partitions;
    } else if (IsDiskKind(info.kind)) {
      size = info.disk.sectorSize;
      if (m_disk < 0) {
        m_disk = i;
        m_haveDiskId = !prim::IsEmptyGUID(reinterpret_cast<const _GUID*>(info.disk.id));
        std::memcpy(&m_diskId, info.disk.id, sizeof m_diskId);
      }
    } else if (info.kind == kArcDiskOther || info.kind == kArcFreeSpace) {
      continue;
    } else {
      return Fail(JRV_E_ARCHIVE_UNSUPPORTED, __LINE__);
    }
    if (i > 0 && size != m_sectorSize) return Fail(JRV_E_ARCHIVE_UNSUPPORTED, __LINE__);
    m_sectorSize = size;
  }
  return 0;
}

// What the archives say is refused before anything is built: sizes the
// disk cannot hold, partitions that overlap on the source disk or lie
// beyond it, disks whose tables are not rebuilt.
uint32_t TemplateBuilder::CheckParts() const {
  if (!IsSoundSectorSize(m_sectorSize)) return Fail(JRV_E_ARCHIVE_UNSUPPORTED, __LINE__);
  const ArcDiskInfo* disk = Disk();
  if (disk && m_partitions && (disk->style == kArcStyleDynamic || disk->style == kArcStyleLvm))
    return Fail(JRV_E_ARCHIVE_UNSUPPORTED, __LINE__);
  // The geometry places an MBR disk's partitions and sizes the track a
  // first-track archive gives back.
  if (disk && (disk->heads > kMaxHeads || disk->sectors > kMaxTrackSectors ||
               (m_partitions && disk->style == kArcStyleMbr && (!disk->heads || !disk->sectors))))
    return Fail(JRV_E_INVALID_ARCHIVE, __LINE__);
  // Far below where sector and byte counts of the disk could overflow.
  const uint64_t limit = UINT64_MAX / 4 / m_sectorSize;
  if (disk && disk->totalSectors > limit) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  uint64_t total = 0;
  uint64_t end = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    const ArcPartInfo& p = m_infos[i].part;
    uint64_t partEnd = 0;
    if (p.size == 0 || !AddChecked(total, p.size, &total) ||
        !AddChecked(p.sourceStart, p.size, &partEnd) || total > limit || partEnd > limit)
      return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    // Without a disk archive the partitions are placed anew, so where
    // they lay does not matter.
    if (!disk) continue;
    if (p.sourceStart < end) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    if (disk->totalSectors && partEnd > disk->totalSectors)
      return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    end = partEnd;
  }
  return 0;
}

// Pass 2: one entry per partition archive (the layout takes the part), the
// disk record from the first disk archive.
uint32_t TemplateBuilder::MakeLayout() {
  const uint32_t entries = m_partitions ? m_partitions : 1;
  m_layout = AllocLayout(m_mm, entries);
  if (!m_layout) return Fail(JRV_E_NO_MEMORY, __LINE__);
  m_layout->Flags = 0;
  m_layout->PartCount = entries;
  uint32_t next = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    QbfArcLayout& e = m_layout->Parts[next];
    e.Size = Part(i).size;
    e.part = m_parts[i];
    m_parts[i] = nullptr;
    m_infos[i].slot = next++;
    Part(i).newStart = 0;
  }
  if (const ArcDiskInfo* disk = Disk()) {
    m_style = disk->style;
    m_layout->TotalSectors = disk->totalSectors;
    m_layout->Cylinders = disk->cylinders;
    m_layout->Heads = disk->heads;
    m_layout->Sectors = disk->sectors;
    std::memcpy(m_layout->Model, disk->model, kModelSize);
    m_layout->SectorSize = m_sectorSize;
  }
  if (m_partitions == 0) {
    // The set is one whole-disk archive: it covers the disk.
    m_layout->SectorSize = m_sectorSize;
    m_layout->Parts[0].Size = Disk() ? m_layout->TotalSectors : 0;
    m_layout->Parts[0].part = m_parts[0];
    m_parts[0] = nullptr;
    m_infos[0].slot = 0;
  }
  return 0;
}

// Passes 3 and 4: the sectors the partitions need and, on an MBR disk,
// where the partition library will put each of them, so that the disk and
// the extended partition are large enough. Its rules: a partition starts
// a track into the disk or on a cylinder boundary; the extended partition
// starts on one; inside it the first cylinder holds the first boot record,
// and each later logical partition starts a track behind the cylinder
// boundary that ends the one before; every partition ends on a boundary;
// and free space shorter than a cylinder cannot be used, so a spare
// cylinder follows the last partition of the extended partition and of the
// disk. A disk archive's partition starts later where it lay later.
void TemplateBuilder::PlaceMbr() {
  uint64_t total = 0;
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_infos[i].kind == kArcPartition) total += Part(i).size;
  if (m_style == kArcStyleGpt) total += kGptSpareSectors;
  if (m_style != kArcStyleMbr) {
    // The partitions keep the gaps between them and move behind the
    // reserved partition: the disk must reach past the last one by the
    // room the tables and that partition take.
    if (m_style == kArcStyleGpt && Disk()) {
      uint64_t lastEnd = 0;
      for (uint32_t i = 0; i < m_count; ++i)
        if (m_infos[i].kind == kArcPartition) lastEnd = Part(i).sourceStart + Part(i).size;
      if (lastEnd + kGptSpareSectors > total) total = lastEnd + kGptSpareSectors;
    }
    m_end = total;
    return;
  }
  const ArcDiskInfo* disk = Disk();
  uint64_t cylinders = 0;
  uint32_t heads = 0;
  uint32_t track = 0;
  if (disk) {
    cylinders = disk->cylinders;
    heads = disk->heads;
    track = disk->sectors;
  } else {
    VIM::CalculateLBAGeometry(total, cylinders, heads, track);
  }
  const uint64_t cylinder = std::max<uint64_t>(uint64_t{heads} * track, 1);
  auto boundary = [cylinder](uint64_t s) { return (s + cylinder - 1) / cylinder * cylinder; };
  uint64_t p = 0;  // where the last partition placed ends
  bool inside = false;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    ArcPartInfo& part = Part(i);
    const bool logical = !(part.flags & PINFO_PRIMARY);
    uint64_t candidate = 0;
    if (logical && !inside) {
      m_extendedStart = std::max(boundary(p), cylinder);
      inside = true;
      candidate = m_extendedStart + cylinder;
    } else if (logical) {
      candidate = boundary(p) + track;
    } else {
      if (inside) {
        m_extendedSize = boundary(p) + cylinder - m_extendedStart;
        p = m_extendedStart + m_extendedSize;
        inside = false;
      }
      candidate = p == 0 ? track : boundary(p);
    }
    if (!disk)
      part.sourceStart = candidate;
    else if (part.sourceStart > candidate)
      candidate = part.sourceStart;
    p = candidate + part.size;
  }
  if (inside) {
    m_extendedSize = boundary(p) + cylinder - m_extendedStart;
    p = m_extendedStart + m_extendedSize;
  }
  m_end = boundary(p) + cylinder;
}

void TemplateBuilder::CompleteDisk() {
  const ArcDiskInfo* disk = Disk();
  if (!disk) {
    std::memset(m_layout->Model, 0, kModelSize);
    std::memcpy(m_layout->Model, kMadeUpModel, sizeof kMadeUpModel);
    m_layout->SectorSize = m_sectorSize;
  }
  if (!disk || m_layout->TotalSectors < m_end) {
    m_layout->TotalSectors = m_end;
    VIM::CalculateLBAGeometry(m_end, m_layout->Cylinders, m_layout->Heads, m_layout->Sectors);
  }
}

uint32_t TemplateBuilder::CreateMbrPartition(const ArcPartInfo& p, FDISK::IFDiskItem** region,
                                             FDISK::IFDiskItem** made, FDISK::FDISK_ITEM* info) {
  const bool logical = !(p.flags & PINFO_PRIMARY);
  if (!*region) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  const bool inside = IsInsideContainer(*region);
  if (logical && !inside) {
    FDISK::FDISK_CREATE_VOLUME_BASIC request{};
    request.Offset = 0;
    request.Size = m_extendedSize * m_sectorSize;
    request.VolumeType = FDISK::BASIC_VOLUME_EXTENDED;
    FDISK::IFDiskItem* extended = nullptr;
    if (const uint32_t rc = CreateBasicVolume(m_log, &request, *region, &extended, nullptr))
      return Fail(rc, __LINE__);
    *region = extended->GetChild();
    if (!*region) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  } else if (!logical && inside) {
    // A primary partition goes behind the extended one; its offset counts
    // from the region it is created in.
    *region = (*region)->GetParent()->GetNext();
    if (!*region) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  }
  uint64_t regionStart = 0;
  if (StartSectorOf(*region, &regionStart)) return Fail(JRV_E_INTERNAL, __LINE__);
  const uint64_t cylinderBytes = uint64_t{m_sectorSize} * m_layout->Heads * m_layout->Sectors;
  uint64_t offset = p.sourceStart > regionStart ? (p.sourceStart - regionStart) * m_sectorSize : 0;
  if (cylinderBytes) offset -= offset % cylinderBytes;
  FDISK::FDISK_CREATE_VOLUME_BASIC request{};
  request.Offset = offset;
  request.Size = p.size * m_sectorSize;
  request.VolumeType = logical ? FDISK::BASIC_VOLUME_LOGICAL : FDISK::BASIC_VOLUME_PRIMARY;
  if (const uint32_t rc = CreateBasicVolume(m_log, &request, *region, made, info))
    return Fail(rc, __LINE__);
  const uint8_t type = MbrTypeOfFs(p.fsCode);
  if ((*made)->IoCtl(FDISK::FDISK_IOCTL_SET_TYPE, &type, sizeof type, nullptr, 0, nullptr) && m_log)
    m_log->AddMessage("%s", kCannotSetType);
  return 0;
}

// Pass 5 on the library's tree, partition archives in array order.
uint32_t TemplateBuilder::CreatePartitions(FDISK::IFDiskManager* manager) {
  FDISK::IFDiskItem* region = nullptr;
  if (m_style == kArcStyleGpt) {
    FDISK::IFDiskItem* root = manager->GetRootItem();
    FDISK::IFDiskItem* diskItem = root ? root->GetChild() : nullptr;
    if (!diskItem) return Fail(JRV_E_INTERNAL, __LINE__);
    // The library takes the disk GUID from the scratch disk and creates
    // the reserved partition first.
    if (diskItem->IoCtl(FDISK::FDISK_IOCTL_CONVERT_TO_GPT, nullptr, 0, nullptr, 0, nullptr))
      return Fail(JRV_E_INTERNAL, __LINE__);
  }
  if (const uint32_t rc = GetFirstDiskItem(m_log, manager, &region)) return Fail(rc, __LINE__);
  if (m_style == kArcStyleGpt) {
    region = region->GetNext();
    if (!region) return Fail(JRV_E_INTERNAL, __LINE__);
  }
  uint64_t p = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    ArcPartInfo& part = Part(i);
    FDISK::IFDiskItem* made = nullptr;
    FDISK::FDISK_ITEM info{};
    if (m_style == kArcStyleMbr) {
      if (const uint32_t rc = CreateMbrPartition(part, &region, &made, &info)) return rc;
    } else {
      FDISK::FDISK_CREATE_VOLUME_BASIC request{};
      request.Offset = part.sourceStart > p ? (part.sourceStart - p) * m_sectorSize : 0;
      request.Size = part.size * m_sectorSize;
      request.VolumeType = FDISK::BASIC_VOLUME_PRIMARY;
      if (const uint32_t rc = CreateBasicVolume(m_log, &request, region, &made, &info))
        return Fail(rc, __LINE__);
    }
    if (StartSectorOf(made, &part.newStart)) return Fail(JRV_E_INTERNAL, __LINE__);
    // The library may cut a partition short at the end of the disk or of
    // the extended partition: the archive would then not fit its place.
    if (LengthOf(info) < part.size * m_sectorSize) return Fail(JRV_E_INTERNAL, __LINE__);
    p = part.newStart + part.size;
    FDISK::IFDiskItem* current = made;
    if (m_style == kArcStyleMbr && !made->GetNext() && IsInsideContainer(made))
      current = made->GetParent();
    region = current->GetNext();
  }
  return 0;
}

uint32_t TemplateBuilder::WriteTables() {
  auto* disk =
      new (m_mm) VirtualRWBlock(m_mm, m_log, m_store, m_layout, m_haveDiskId ? &m_diskId : nullptr);
  if (!disk) return Fail(JRV_E_NO_MEMORY, __LINE__);
  FDISK::CDiskRWBlock* disks[1] = {disk};
  FDISK::IFDiskManager* manager = nullptr;
  if (CreateFDisk(disks, 1, m_mm, &manager) || !manager) {
    disk->Destroy();
    return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
  }
  uint32_t rc = CreatePartitions(manager);
  manager->Release();
  if (rc == 0) rc = CopyBootAreas();
  disk->Destroy();
  return rc;
}

// The archived boot code (a kind 6 archive's first sector, a kind 7
// archive's first track) goes into the built disk around the partition
// table just written.
uint32_t TemplateBuilder::CopyBootAreas() {
  for (uint32_t i = 0; i < m_count; ++i) {
    const uint8_t kind = m_infos[i].kind;
    if (kind != kArcDiskWithFirstSector && kind != kArcDiskWithFirstTrack) continue;
    QbfPart* part = m_parts[i];
    if (!part) return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    const uint32_t sectors = kind == kArcDiskWithFirstSector ? 1 : m_layout->Sectors;
    const uint64_t bytes = uint64_t{m_sectorSize} * sectors;
    if (sectors == 0 || bytes > UINT32_MAX || m_sectorSize < kFirstSectorSize)
      return Fail(JRV_E_ARCHIVE_BAD_PARAM, __LINE__);
    auto* buffer = static_cast<uint8_t*>(m_mm->Malloc(bytes));
    if (!buffer) return Fail(JRV_E_NO_MEMORY, __LINE__);
    // The archived boot code over the table the template laid out.
    FDISK::MbrTable table;
    uint32_t rc = part->ReadSectors(0, buffer, sectors);
    if (rc == 0) rc = m_store->ReadBytes(FDISK::kMbrTableOffset, table.bytes, sizeof table.bytes);
    if (rc == 0) FDISK::PutMbrTable(buffer, table);
    if (rc == 0) rc = m_store->WriteBytes(0, buffer, static_cast<uint32_t>(bytes));
    m_mm->Free(buffer);
    if (rc) return Fail(rc, __LINE__);
  }
  return 0;
}

// Whether the set can show the source's own layout rather than one the
// partition library lays out anew: a disk archive of an MBR or GPT disk
// that kept the disk's first sector (its boot code, disk signature and
// the MBR's own entries, a GPT disk's protective or hybrid MBR), and
// partition records that name each partition's type and identifiers and,
// for a logical partition, where its extended boot record lay. Moving the
// partitions onto cylinder boundaries, growing them and giving them new
// types and identifiers would show a disk other than the one backed up.
bool TemplateBuilder::CanKeepSourceLayout() {
  const ArcDiskInfo* disk = Disk();
  if (!disk || !m_partitions || (m_style != kArcStyleMbr && m_style != kArcStyleGpt)) return false;
  if (m_style == kArcStyleGpt && (!m_haveDiskId || m_sectorSize * 2 > kGptEntries * kGptEntryBytes))
    return false;
  bool logicals = false;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    const ArcPartInfo& p = Part(i);
    if (!p.hasIdentity) return false;
    if (m_style == kArcStyleGpt && prim::IsEmptyGUID(reinterpret_cast<const _GUID*>(p.gptType)))
      return false;
    if (m_style == kArcStyleMbr && !(p.flags & PINFO_PRIMARY)) {
      if (p.bootRecord == 0 || p.bootRecord > p.sourceStart || p.mbrType == 0) return false;
      logicals = true;
    }
  }
  QbfPart* part = m_parts[m_disk];
  if (!part) return false;
  m_sourceSector0.assign(m_sectorSize, 0);
  if (part->ReadSectors(0, m_sourceSector0.data(), 1) != 0 ||
      !FDISK::HasBootSignature(m_sourceSector0.data())) {
    m_sourceSector0.clear();
    return false;
  }
  if (m_style == kArcStyleMbr && logicals) {
    // The extended partition that holds them is named only there.
    m_extendedStart = 0;
    for (uint32_t slot = 0; slot < FDISK::kMbrEntryCount; ++slot) {
      const FDISK::MbrPartitionEntry* e = FDISK::MbrSlot(m_sourceSector0.data(), slot);
      if (FDISK::IsEbrLinkType(e->Type)) {
        m_extendedStart = e->RelativeSector;
        m_extendedSize = e->SectorCount;
      }
    }
    if (m_extendedStart == 0) {
      m_sourceSector0.clear();
      return false;
    }
  }
  return true;
}

// Each partition where it lay on the source, the disk as large as the
// source's (or as the partitions and a GPT's backup copy need).
void TemplateBuilder::PlaceAsSource() {
  uint64_t end = m_extendedStart + m_extendedSize;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    ArcPartInfo& p = Part(i);
    p.newStart = p.sourceStart;
    end = std::max(end, p.sourceStart + p.size);
  }
  if (m_style == kArcStyleGpt) end += 1 + kGptEntries * kGptEntryBytes / m_sectorSize;
  m_end = end;
}

// The extended boot records of the logical partitions, each where the
// source kept it: its own entry, and the link to the next record relative
// to the extended partition's start.
uint32_t TemplateBuilder::WriteSourceEbrs() {
  std::vector<const ArcPartInfo*> logicals;
  for (uint32_t i = 0; i < m_count; ++i)
    if (m_infos[i].kind == kArcPartition && !(Part(i).flags & PINFO_PRIMARY))
      logicals.push_back(&Part(i));
  std::sort(logicals.begin(), logicals.end(), [](const ArcPartInfo* a, const ArcPartInfo* b) {
    return a->sourceStart < b->sourceStart;
  });
  const FDISK::ChsGeometry geometry{m_layout->Heads, m_layout->Sectors};
  const uint64_t lastCylinder = m_layout->Cylinders ? m_layout->Cylinders - 1 : 0;
  auto chs = [&](uint8_t out[3], uint64_t sector) {
    const FDISK::ChsAddress at = FDISK::ChsOf(sector, geometry);
    FDISK::PackChs(out, at.head, at.sector, at.cylinder, lastCylinder);
  };
  for (size_t k = 0; k < logicals.size(); ++k) {
    const ArcPartInfo& p = *logicals[k];
    const uint64_t ebr = p.sourceStart - p.bootRecord;
    std::vector<uint8_t> sector = FDISK::NewEbrSector(m_sectorSize);
    FDISK::MbrEntryFields own;
    own.bootable = (p.flags & PINFO_BOOTABLE) != 0;
    own.type = p.mbrType;
    chs(own.startChs, p.sourceStart);
    chs(own.endChs, p.sourceStart + p.size - 1);
    own.relative = static_cast<uint32_t>(p.bootRecord);
    own.count = static_cast<uint32_t>(p.size);
    FDISK::PutMbrEntry(FDISK::EbrOwnEntry(sector.data()), own);
    if (k + 1 < logicals.size()) {
      const ArcPartInfo& n = *logicals[k + 1];
      const uint64_t next = n.sourceStart - n.bootRecord;
      FDISK::MbrEntryFields link;
      link.type = FDISK::kEbrLinkType;
      chs(link.startChs, next);
      chs(link.endChs, n.sourceStart + n.size - 1);
      link.relative = static_cast<uint32_t>(next - m_extendedStart);
      link.count = static_cast<uint32_t>(n.sourceStart + n.size - next);
      FDISK::PutMbrEntry(FDISK::EbrLinkEntry(sector.data()), link);
    }
    if (const uint32_t rc = m_store->WriteBytes(ebr * m_sectorSize, sector.data(), m_sectorSize))
      return Fail(rc, __LINE__);
  }
  return 0;
}

// Both copies of the GPT with the source's disk GUID and each partition's
// type and unique GUIDs, written by the partition-table library.
uint32_t TemplateBuilder::WriteSourceGpt() {
  const uint64_t bytes = FDISK::DriveLayoutExSize(m_partitions);
  auto* layout = static_cast<FDISK::DRIVE_LAYOUT_INFORMATION_EX*>(m_mm->Malloc(bytes));
  if (!layout) return Fail(JRV_E_NO_MEMORY, __LINE__);
  std::memset(static_cast<void*>(layout), 0, bytes);
  layout->PartitionStyle = FDISK::PARTITION_STYLE_GPT;
  layout->PartitionCount = m_partitions;
  std::memcpy(&layout->Gpt.DiskId, &m_diskId, sizeof m_diskId);
  const uint64_t tableSectors = kGptEntries * kGptEntryBytes / m_sectorSize;
  const uint64_t firstUsable = 2 + tableSectors;
  layout->Gpt.StartingUsableOffset = firstUsable * m_sectorSize;
  layout->Gpt.UsableLength =
      (m_layout->TotalSectors - firstUsable - 1 - tableSectors) * m_sectorSize;
  layout->Gpt.MaxPartitionCount = kGptEntries;
  uint32_t n = 0;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_infos[i].kind != kArcPartition) continue;
    const ArcPartInfo& p = Part(i);
    FDISK::PARTITION_INFORMATION_EX& e = layout->Entry(n++);
    e.PartitionStyle = FDISK::PARTITION_STYLE_GPT;
    e.StartingOffset = p.sourceStart * m_sectorSize;
    e.PartitionLength = p.size * m_sectorSize;
    e.PartitionNumber = n;
    e.RewritePartition = 1;
    std::memcpy(&e.Gpt.PartitionType, p.gptType, sizeof e.Gpt.PartitionType);
    std::memcpy(&e.Gpt.PartitionId, p.partId, sizeof e.Gpt.PartitionId);
  }
  auto* disk =
      new (m_mm) VirtualRWBlock(m_mm, m_log, m_store, m_layout, m_haveDiskId ? &m_diskId : nullptr);
  uint32_t rc = disk ? FDISK::SetDriveLayoutExInt(disk, m_mm, nullptr, layout) : JRV_E_NO_MEMORY;
  if (disk) disk->Destroy();
  m_mm->Free(layout);
  return rc ? Fail(rc == JRV_E_NO_MEMORY ? rc : JRV_E_INTERNAL, __LINE__) : 0;
}

uint32_t TemplateBuilder::WriteSourceTables() {
  uint32_t rc = m_style == kArcStyleGpt ? WriteSourceGpt() : WriteSourceEbrs();
  // Sector 0 last, as the source had it: over the protective MBR the
  // library wrote, a GPT disk's hybrid MBR and boot code come back.
  if (rc == 0)
    rc = m_store->WriteBytes(0, m_sourceSector0.data(), static_cast<uint32_t>(m_sectorSize));
  return rc ? Fail(rc, __LINE__) : 0;
}

// The disk reads each part at its entry: entries out of order, overlapping
// or beyond the disk would hand out wrong sectors.
uint32_t TemplateBuilder::CheckBuilt() const {
  if (!LayoutEntriesSound(*m_layout)) return Fail(JRV_E_INTERNAL, __LINE__);
  return 0;
}

// A failed build hands every part the layout took back to its array entry.
void TemplateBuilder::GiveBackParts() {
  if (!m_layout) return;
  for (uint32_t i = 0; i < m_count; ++i) {
    if (m_parts[i] || !m_infos) continue;
    const uint32_t slot = m_infos[i].slot;
    if (slot < m_layout->PartCount) {
      m_parts[i] = m_layout->Parts[slot].part;
      m_layout->Parts[slot].part = nullptr;
    }
  }
  m_mm->Free(m_layout);
  m_layout = nullptr;
}

uint32_t TemplateBuilder::Build(QbfRW** store, QbfLayout** layout) {
  if (const uint32_t rc = CreateRW(m_mm, m_log, &m_store)) return Fail(rc, __LINE__);
  uint32_t rc = AllocInfos();
  if (rc == 0) rc = ReadParts();
  if (rc == 0) rc = CheckParts();
  if (rc == 0) rc = MakeLayout();
  if (rc == 0 && m_partitions && CanKeepSourceLayout()) {
    PlaceAsSource();
    CompleteDisk();
    rc = WriteSourceTables();
    for (uint32_t i = 0; rc == 0 && i < m_count; ++i)
      if (m_infos[i].kind == kArcPartition)
        m_layout->Parts[m_infos[i].slot].StartSect = Part(i).newStart;
    if (rc == 0) rc = CheckBuilt();
  } else if (rc == 0 && m_partitions) {
    PlaceMbr();
    CompleteDisk();
    rc = WriteTables();
    for (uint32_t i = 0; rc == 0 && i < m_count; ++i)
      if (m_infos[i].kind == kArcPartition)
        m_layout->Parts[m_infos[i].slot].StartSect = Part(i).newStart;
    if (rc == 0) rc = CheckBuilt();
  }
  if (rc) {
    m_store->Destroy();
    m_store = nullptr;
    GiveBackParts();
    return rc;
  }
  *store = m_store;
  *layout = m_layout;
  return 0;
}

}  // namespace

uint32_t BuildTemplate(OMVL::CMemoryManager* mm, OMVL::CLog* log, uint32_t count, QbfPart** parts,
                       QbfRW** store, QbfLayout** layout) {
  if (store) *store = nullptr;
  if (layout) *layout = nullptr;
  if (!mm || !parts || count == 0 || !store || !layout)
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitBuilder, __LINE__);
  TemplateBuilder builder(mm, log, count, parts);
  return builder.Build(store, layout);
}

}  // namespace QBF
