// SPDX-License-Identifier: GPL-2.0-or-later
// Opening and closing a CVhdArchive: the container and its tree, the
// choice of the partition, its file system and the header built from them.
#include "engine/stub1/arc/vhdarchive.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "compat/omvl/omvl_volume.h"
#include "engine/api/actblocks_part.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/backupindex/backupinfoblock.h"
#include "engine/backupindex/sourcerecords.h"
#include "engine/base/errmap.h"
#include "engine/fdisk/fdiskitem.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/stub1/arc/vhdarchiveheader.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/services/fscodemap.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "engine/stub1/wipe/wipe_bitmap.h"
#include "prim/byteorder.h"

namespace {

constexpr uint64_t kSectorBytes = 512;
constexpr uint16_t kDeviceCode = 0x0100;

// What the chosen partition and its file system tell; zeros where the
// file system is not mounted.
struct VolumeFacts {
  FDISK::FDISK_ITEM item{};
  uint64_t totalClusters = 0;
  uint64_t freeClusters = 0;
  uint32_t clusterBytes = 0;
  uint8_t clusterOffset[8] = {};  // the answer to the volume's control 13
};

// The logarithm rounded down, by counting halvings: 4096 gives 12, while 0 and 1 both give 0.
uint32_t Log2(uint32_t value) {
  uint32_t shift = 0;
  while (value > 1) {
    value >>= 1;
    ++shift;
  }
  return shift;
}

uint64_t FlagsOf(const FDISK::PARTITION_INFORMATION& p, bool mounted) {
  uint64_t flags = PINFO_PRIMARY;
  if (p.BootIndicator) flags |= PINFO_BOOTABLE;
  if (mounted) flags |= PINFO_FORMATTED;
  if (CPartition::IsSupported(p.PartitionType)) flags |= PINFO_SUPPORTED;
  if (p.PartitionType == 0) flags |= PINFO_FREE;
  return flags;
}

// The partition's source record as a backup of it would have stored it.
void DescribePartition(const VolumeFacts& facts, bool mounted, uint32_t fsKind, uint32_t signature,
                       _PARTITION_INFO* p) {
  const FDISK::PARTITION_INFORMATION& part = facts.item.MbrPartition.Partition;
  const uint64_t size = part.PartitionLength / kSectorBytes;
  const uint64_t start = part.StartingOffset / kSectorBytes;
  // 4096-byte clusters give 8 sectors. For a file system that is not mounted this is 0, and so are
  // the sizes computed from it.
  const uint32_t clusterSectors = static_cast<uint32_t>(facts.clusterBytes / kSectorBytes);
  const uint64_t fsSectors = facts.totalClusters * clusterSectors;
  const int32_t fsType = FsCodeMap::ConvertOmvlFsType(fsKind, 1);
  std::memset(p, 0, sizeof *p);
  p->diskNumber = 0;
  p->FSType = static_cast<uint8_t>(fsType < 0 ? 0 : fsType);
  p->Size = size;
  p->volumeSize = size;
  p->volumeFsSize = fsSectors;
  p->NewStart = start;
  // The last sector is inclusive: start 2048 with size 1000 ends at 3047. Size 0 is handled apart,
  // since start - 1 would lie before the partition, or wrap at start 0.
  p->lastSector = size ? start + size - 1 : start;
  p->sectorSize = static_cast<uint32_t>(kSectorBytes);
  p->deviceCode = kDeviceCode;
  p->ReservedSectors = le::get<uint32_t>(facts.clusterOffset);
  p->ClusterSize = clusterSectors;
  // The unsigned difference relies on FillHeader having refused more free clusters than total
  // ones. With 1000 clusters, 400 of them free, and 8 sectors each, 4800 sectors are used.
  p->UsedSize = (facts.totalClusters - facts.freeClusters) * clusterSectors;
  p->fsSize = fsSectors;
  p->partId.mbrId = signature;
  p->stateFlags = FlagsOf(part, mounted);
  p->PartMbrType = part.PartitionType;
}

// An item that cannot be queried still gets a kind, so it keeps its place in the list and the
// positions in ChoosePartition stay aligned.
uint32_t KindOf(FDISK::IFDiskItem* item) {
  FDISK::FDISK_ITEM info{};
  return item->GetInfo(&info) == 0 ? uint32_t{info.Type} : uint32_t{FDISK::FDISK_ITEM_NONE};
}

const char* KindName(uint32_t kind) {
  switch (kind) {
    case FDISK::FDISK_ITEM_MBR_EXTENDED:
      return "Extended";
    case FDISK::FDISK_ITEM_MBR_LOGICAL:
      return "Logical";
    default:
      return "Primary";
  }
}

}  // namespace

CVhdArchive::CVhdArchive(CStubMan* man, StubBackupInfoIndex::CBackupIndexBlock* index)
    : CArchive(OBJ_TYPE_VHD_ARCHIVE, man, index) {}

// Undoes every nested Open. A failed Open has already released its parts and left the count at 0,
// so nothing else has to be closed here.
CVhdArchive::~CVhdArchive() {
  while (m_openCount) Close(0);
  std::free(m_baseRef);
}

JRV_STATUS CVhdArchive::Open(uint32_t /*mode*/, uint32_t /*libraryFlag*/) {
  // Only the first open does the work; later ones just count, and each needs its own Close unless
  // all levels are closed at once.
  if (m_openCount != 0) {
    ++m_openCount;
    return JRV_OK;
  }
  const JRV_STATUS rc = OpenFirst();
  if (rc != JRV_OK) {
    // OpenFirst can stop after any step, so Release has to cope with whichever parts exist by
    // then.
    Release();
    return rc;
  }
  m_openCount = 1;
  return JRV_OK;
}

// Builds the archive in a fixed order: the container supplies the disk tree, ChoosePartition takes
// m_item from it, and MountPartition puts the block device and the volume on that item before it
// fills the header.
JRV_STATUS CVhdArchive::OpenFirst() {
  Release();
  vhdarc::ArcLog log;
  JRV_STATUS rc = vhdarc::OpenContainer(*this, StubBackupInfoIndex::ARCTYPE_VHD_INCREMENT,
                                        "archive", log, &m_container);
  if (rc != JRV_OK) return rc;
  StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock();
  const int32_t wanted = index ? index->GetOndiskPartNumber() : 0;
  rc = ChoosePartition(log, wanted);
  if (rc == JRV_OK) rc = MountPartition(log, wanted);
  return rc;
}

JRV_STATUS CVhdArchive::ChoosePartition(vhdarc::ArcLog& log, int32_t wanted) {
  std::vector<FDISK::IFDiskItem*> items;
  std::vector<vhdarc::LevelItem> level;
  for (FDISK::IFDiskItem* item = m_container.disk->GetChild(); item; item = item->GetNext()) {
    vhdarc::LevelItem described;
    described.kind = KindOf(item);
    if (described.kind == FDISK::FDISK_ITEM_MBR_EXTENDED)
      for (FDISK::IFDiskItem* child = item->GetChild(); child; child = child->GetNext())
        described.children.push_back(KindOf(child));
    // Both lists grow together, failed queries included, so that an index into level is also the
    // index of the item in items.
    items.push_back(item);
    level.push_back(std::move(described));
  }
  const vhdarc::ItemChoice choice = vhdarc::ChooseNumberedItem(level, wanted);
  for (const vhdarc::NumberedItem& met : choice.met)
    log.Printf("\nVHD contains %s partition %d", KindName(met.kind), met.number);
  if (!choice.found) return JRV_E_INVALID_ARCHIVE;
  FDISK::IFDiskItem* chosen = items[choice.top];
  // A negative child means the top-level item itself. Child 2 means the first child of that item
  // and then two steps along its siblings; the walk can run out, hence the null test behind it.
  if (choice.child >= 0) {
    chosen = chosen->GetChild();
    for (int32_t c = 0; c < choice.child && chosen; ++c) chosen = chosen->GetNext();
  }
  if (!chosen) return JRV_E_INVALID_ARCHIVE;
  // The walk above only borrows the items; this reference is the one Release gives back.
  chosen->AddRef();
  m_item = chosen;
  return JRV_OK;
}

JRV_STATUS CVhdArchive::MountPartition(vhdarc::ArcLog& log, int32_t wanted) {
  JRV_STATUS rc = MapOMVLError(m_item->CreateRWBlock(&m_partBlock, true));
  log.Printf("\nCreate RW block for partition %d: err = 0x%08x\n", wanted, rc);
  if (rc != JRV_OK) return rc;
  OMVL::CMemoryManager* mm = OMVL_GetMemoryManager();
  // Stored in the member before Init, so that a failing Init leaves the volume where Release
  // deletes it.
  m_volume = new (mm) OMVL::COMVL(mm);
  if (!m_volume) return JRV_E_NO_MEMORY;
  uint32_t fsKind = 0;
  rc = MapOMVLError(m_volume->Init(OMVL_GetStringsService(), m_partBlock, 0xFFFFFFFFu,
                                   OMVL_GetTimeService(), &fsKind, 0, nullptr));
  log.Printf("\nIninitialize OMVL: err = 0x%08x\n", rc);
  // A file system with cross-linked files opens for what the partition
  // table tells; its clusters are not read.
  if (rc != JRV_OK && rc != JRV_E_FS_ALLOCATION) return rc;
  // After the tolerated allocation error the header is filled as not mounted: cluster counts stay
  // zero, but the kind of file system is still recorded.
  return FillHeader(rc == JRV_OK, fsKind);
}

JRV_STATUS CVhdArchive::FillHeader(bool mounted, uint32_t fsKind) {
  VolumeFacts facts;
  JRV_STATUS rc = MapOMVLError(m_item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0,
                                             &facts.item, sizeof facts.item, nullptr));
  if (rc == JRV_OK && mounted)
    rc = MapOMVLError(m_volume->GetVolumeInfo(&facts.freeClusters, &facts.totalClusters,
                                              &facts.clusterBytes, nullptr, 0, nullptr, 0));
  if (rc == JRV_OK && mounted) {
    // Asks where cluster 0 lies; the answer is a byte offset, turned into sectors further down.
    const uint8_t zero[4] = {};
    rc = MapOMVLError(m_volume->FsIoControl(OMVL::FSCTL_CLUSTER_TO_OFFSET, zero, sizeof zero,
                                            facts.clusterOffset, sizeof facts.clusterOffset,
                                            nullptr));
  }
  if (rc != JRV_OK) return rc;
  // A file system that reports clusters smaller than a sector, or more
  // free clusters than it has, is not read.
  if (mounted && (facts.clusterBytes < kSectorBytes || facts.freeClusters > facts.totalClusters))
    return JRV_E_INVALID_ARCHIVE;

  vhdarc::HeaderFields fields;
  fields.arcKind = IMGHDR_KIND_VIRTUAL_CONTAINER;
  fields.timeMark = m_container.block->GetTimeMark();
  // The container's time mark serves as identifier unless an index block supplies the archive's
  // own.
  fields.guid = fields.timeMark;
  if (StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock()) {
    uint32_t low = 0, high = 0;
    index->GetArchiveGuid(&low, &high);
    // Widened before the shift, because shifting a 32-bit value by 32 is undefined. High 1 and low
    // 2 give 0x0000000100000002.
    fields.guid = (uint64_t{high} << 32) | low;
    index->GetArchiveBaseGuid(&low, &high);
    fields.baseGuid = (uint64_t{high} << 32) | low;
  }
  std::vector<uint8_t> header = vhdarc::BuildHeader(fields);
  if (header.empty()) return JRV_E_NO_MEMORY;
  _PARTITION_INFO part{};
  DescribePartition(facts, mounted, fsKind, m_container.signature, &part);
  // The partition's record goes behind the fixed part of the header, and must be there before
  // SetHeader receives the buffer.
  rc = SourceRecords::FillPartHandleFromInfo(header.data() + polder::kHeaderFixedBytes,
                                             vhdarc::kHandleAreaBytes, &part);
  if (rc == JRV_OK) rc = SetHeader(header.data(), header.size());
  if (rc != JRV_OK) return rc;
  // The shift between clusters and sectors: 4096 bytes give 12 - 9 = 3, that is 8 sectors. The
  // check for clusters smaller than a sector keeps the subtraction from wrapping.
  m_clusterShift = mounted ? Log2(facts.clusterBytes) - 9 : 0;
  m_clusterStart = le::get<uint64_t>(facts.clusterOffset) / kSectorBytes;
  // The end is exclusive: a start of 2048 and 1000 clusters of 8 sectors give 10048. Without a
  // mounted file system start and end are both 0.
  m_clustersEnd = m_clusterStart + part.fsSize;
  return JRV_OK;
}

JRV_STATUS CVhdArchive::Close(uint32_t all) {
  // A surplus Close returns here, so the unsigned count cannot wrap below 0.
  if (m_openCount == 0) return 0;
  // Leaves one level, which the decrement below then closes like any last one.
  if (all) m_openCount = 1;
  if (--m_openCount == 0) {
    Release();
    if (StubBackupInfoIndex::CBackupIndexBlock* index = GetIndexBlock()) index->Close();
    vhdarc::ArcLog log;
    log.Printf("\n<<<The VHDRWBlock archive (%s) closed...\n", vhdarc::ArchiveFileName(*this));
  }
  return m_openCount;
}

// Frees whatever is held and nulls it, so it may run on a half-opened archive or twice in a row.
// The volume goes before the partition block it reads through, and the container goes last because
// the others were built on it.
void CVhdArchive::Release() {
  if (m_bitmap) DestroyWipeBitmap(m_bitmap);
  m_bitmap = nullptr;
  delete m_volume;
  m_volume = nullptr;
  if (m_item) m_item->Release();
  m_item = nullptr;
  if (m_partBlock) m_partBlock->Destroy();
  m_partBlock = nullptr;
  vhdarc::CloseContainer(&m_container);
  // The next open starts again without a pending run of sectors.
  m_next = m_runStart = m_runLength = 0;
}

JRV_STATUS CVhdArchive::GetInfo(_GET_ARCHIVE_INFO* info, int mode) {
  const JRV_STATUS rc = CArchive::GetInfo(info, mode);
  const polder::IMGHDR* header = GetHeader();
  // The base's result is returned either way; the cluster area is added only to a record that was
  // filled without error.
  if (rc != JRV_OK || !info || !header || header->arc_kind != IMGHDR_KIND_VIRTUAL_CONTAINER)
    return rc;
  info->source.part.lowestStart = m_clusterStart;
  info->source.part.lowestEnd = m_clustersEnd;
  return rc;
}

OMVL::COMVL* CVhdArchive::GetVolumeOMVL() {
  const polder::IMGHDR* header = GetHeader();
  // Release does not drop the header, so the open count has to be tested as well.
  if (!m_openCount || !header || header->arc_kind != IMGHDR_KIND_VIRTUAL_CONTAINER) return nullptr;
  return m_volume;
}

uint64_t CVhdArchive::GetOverallSize(uint32_t /*flags*/) {
  return m_openCount && m_container.block ? m_container.block->GetTotalFileSize() : 0;
}

uint32_t CVhdArchive::GetOverallFiles() {
  return m_openCount && m_container.block ? m_container.block->GetNumberOfFiles() : 0;
}
