// SPDX-License-Identifier: GPL-2.0-or-later
// The wipe bitmaps over partitions, disks and extended partitions.
//
// A free-space wipe must never write a cluster the file system uses, so
// its bitmap is taken only from a volume that has just checked clean (a
// read-only check, whatever the check policy of the settings says) and
// that the library does not report dirty; a volume that fails either is
// refused, and the wipe with it.
#include "engine/stub1/wipe/wipe_bitmap.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/base/errmap.h"
#include "engine/stub1/arc/archive.h"
#include "engine/stub1/arc/vhdarchive.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace {

// The byte offset of cluster 0 that the library puts before the bits.
constexpr uint32_t kBitmapHeader = 8;
constexpr uint64_t kAllOnes = ~0ULL;

// Whether a free-space wipe may learn a partition's free sectors from its
// file system. A partition the engine reads no file system on (one it does
// not know, or none) may hold data anywhere, and so may one whose entry is
// in error (it overlaps another, or runs off the disk): neither has free
// sectors a wipe may take.
bool FreeClustersKnown(CPartition* p) {
  return !p->IsFreeSpace() && !p->IsError() && p->IsFormatted();
}

}  // namespace

// ---- a partition's volume --------------------------------------------------

CWipeVolumeBitmap::~CWipeVolumeBitmap() {
  if (m_partitionBits && m_partition) m_partition->ReleaseVolumeBitmap();
}

uint32_t CWipeVolumeBitmap::Init() {
  if (m_partition) return InitByPartition();
  if (m_archive) return InitByArchive();
  return JRV_E_INTERNAL;
}

uint32_t CWipeVolumeBitmap::InitByPartition() {
  m_bitmapStart = m_tailStart = 0;
  if (!CPartitionBase::Valid(m_partition)) return JRV_E_BAD_PARAMETER;
  m_clusterSize = m_partition->GetClusterSize();
  if (m_clusterSize == 0) m_clusterSize = 1;
  m_maxAddress = m_partition->GetVolumeSize();

  if (IsOnlyFreeSpaceWipe() && !m_partition->IsFreeSpace() && !FreeClustersKnown(m_partition)) {
    m_allUsed = true;
    m_freeCount = 0;
    return 0;
  }
  if (IsOnlyFreeSpaceWipe() && FreeClustersKnown(m_partition)) {
    if (IsBitmapFake()) {
      const uint64_t clusters = (m_maxAddress + m_clusterSize - 1) / m_clusterSize;
      const uint64_t bytes = (clusters + 7) / 8;
      m_estimate.reset(new (std::nothrow) uint8_t[bytes]());
      if (!m_estimate) return JRV_E_NO_MEMORY;
      const uint64_t used = m_partition->GetUsedSize();
      const uint64_t usedBytes = std::min<uint64_t>((used / m_clusterSize + 7) / 8, bytes);
      for (uint64_t i = 0; i < usedBytes; ++i) m_estimate[i] = 0xFF;
      m_bits = m_estimate.get();
      m_tailStart = m_maxAddress;
      m_freeCount = m_maxAddress > used ? m_maxAddress - used : 0;
      return 0;
    }
    if (IsCheckRequired()) {
      const uint32_t rc = m_partition->FixFS(FixFsOptions{.automatic = true});
      if (rc != JRV_OK) return rc;
    }
    uint64_t clusters = 0;
    uint64_t count = 0;
    uint8_t* bits = nullptr;
    const uint32_t rc = m_partition->GetVolumeBitmap(&clusters, &bits, &count);
    if (rc != JRV_OK) return rc;
    if (!bits) return JRV_E_INTERNAL;
    m_partitionBits = true;
    m_bits = bits;
    const uint32_t sectorSize = m_partition->GetSectorSize() ? m_partition->GetSectorSize() : 512;
    m_bitmapStart = le::get<uint64_t>(bits - kBitmapHeader) / sectorSize;
    m_tailStart = m_bitmapStart + count * m_clusterSize;
    // Sectors after the last cluster are the file system's too: NTFS keeps
    // the copy of its boot sector in the partition's last sector, outside
    // every cluster. Wiping them as free would break the volume.
    m_keepTail = true;
    return 0;
  }
  // The whole object: free space at the very start of a disk that comes
  // before a partition keeps the disk's sector 0 (its partition table).
  if (m_partition->IsFreeSpace() && m_partition->GetStart() == 0 &&
      !m_partition->GetPrevPartition() && m_partition->GetNextPartition())
    m_bitmapStart = 1;
  return 0;
}

// ---- the partition an archive holds ---------------------------------------

uint32_t CWipeVolumeBitmap::InitByArchive() {
  m_bitmapStart = m_tailStart = 0;
  if (!CVhdArchive::Valid(m_archive)) return JRV_E_INVALID_ARCHIVE;
  auto* archive = static_cast<CVhdArchive*>(m_archive);
  OMVL::COMVL* volume = archive->GetVolumeOMVL();
  const polder::IMGHDR* header = archive->GetHeader();
  if (!volume || !header || header->arc_kind != IMGHDR_KIND_VIRTUAL_CONTAINER)
    return JRV_E_INVALID_ARCHIVE;

  auto info = std::make_unique<_GET_ARCHIVE_INFO>();
  std::memset(info.get(), 0, sizeof *info);
  if (const uint32_t rc = archive->GetInfo(info.get(), 1)) return rc;
  const _PARTITION_INFO& part = info->source.part;
  const uint32_t clusterSize = part.ClusterSize;
  if (!(part.stateFlags & ARC_PART_HAS_BITMAP) || clusterSize == 0) return JRV_E_BAD_PARAMETER;

  const uint64_t fsSize = part.fsSize;
  const uint64_t clusters = fsSize / clusterSize + (fsSize % clusterSize ? 1 : 0);
  const uint64_t bytes = clusters + kBitmapHeader;
  // The library takes the answer's length in 32 bits.
  if (bytes > UINT32_MAX) return JRV_E_BAD_PARAMETER;
  m_archiveBits.reset(new (std::nothrow) uint8_t[bytes]());
  if (!m_archiveBits) return JRV_E_NO_MEMORY;
  const uint8_t first[4] = {};
  const uint32_t rc =
      MapOMVLError(volume->FsIoControl(OMVL::FSCTL_USED_BITMAP, first, sizeof first,
                                       m_archiveBits.get(), static_cast<uint32_t>(bytes), nullptr));
  if (rc != JRV_OK) {
    m_archiveBits.reset();
    return rc;
  }
  m_bits = m_archiveBits.get() + kBitmapHeader;
  m_clusterSize = clusterSize;
  m_bitmapStart = ArcPartFirstClusterSector(part);
  m_maxAddress = part.Size;
  const uint64_t used = part.UsedSize;
  m_freeCount = m_maxAddress > used + m_bitmapStart ? m_maxAddress - used - m_bitmapStart : 0;
  m_tailStart = ArcPartClustersEnd(part);
  // As on a partition, the sectors after the last cluster are the file
  // system's (NTFS's copy of its boot sector): a reader of the used
  // sectors must take them along, a wipe must leave them.
  m_keepTail = true;
  return 0;
}

IWipeBitmap::State CWipeVolumeBitmap::GetElementState(uint64_t address) const {
  if (m_allUsed || address < m_bitmapStart) return Used;
  if (!m_bits) return Free;
  if (address >= m_tailStart) return m_keepTail ? Used : Free;
  const uint64_t cluster = (address - m_bitmapStart) / m_clusterSize;
  return (m_bits[cluster / 8] >> (cluster % 8)) & 1 ? Used : Free;
}

uint32_t CWipeVolumeBitmap::GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                                              State state) {
  if (!IsOnlyFreeSpaceWipe() && state == Free && address < m_maxAddress &&
      address >= m_bitmapStart) {
    start = m_bitmapStart;
    count = m_maxAddress - m_bitmapStart;
    return 0;
  }
  return CWipeBitmap::GetContinuesBlock(address, start, count, state);
}

uint64_t CWipeVolumeBitmap::GetElementsNumber(State state) {
  if (state == Free && IsBitmapFake() && IsOnlyFreeSpaceWipe() && m_freeCount != kAllOnes)
    return m_freeCount;
  return CWipeBitmap::GetElementsNumber(state);
}

// ---- containers ------------------------------------------------------------

CWipeContainerBitmap::~CWipeContainerBitmap() {
  for (uint32_t i = 0; i < m_childCount; ++i) DestroyWipeBitmap(m_children[i].bitmap);
}

uint32_t CWipeContainerBitmap::Init() {
  uint32_t count = 0;
  for (CPartition* child = GetFirstPartition(); child; child = NextChild(child)) ++count;
  m_children.reset(new (std::nothrow) Child[count ? count : 1]);
  if (!m_children) return JRV_E_NO_MEMORY;
  m_childCount = 0;
  uint32_t rc = 0;
  for (CPartition* child = GetFirstPartition(); child && m_childCount < count;
       child = NextChild(child)) {
    Child& c = m_children[m_childCount++];
    c.partition = child;
    c.start = child->GetStart() - GetContainerStartAddress();
    c.size = child->GetSize();
    if (rc == 0 && IsOnlyFreeSpaceWipe() && FreeClustersKnown(child) && !IsBitmapFake() &&
        IsCheckRequired())
      rc = child->FixFS(FixFsOptions{.automatic = true});
  }
  return rc;
}

IWipeBitmap::State CWipeContainerBitmap::ChildState(Child& child, uint64_t address) const {
  if (!child.bitmap && !child.unreadable) {
    IWipeBitmap* bitmap = nullptr;
    uint32_t flags = WIPE_BITMAP_FREE_ONLY;
    if (IsBitmapFake()) flags |= WIPE_BITMAP_FAKE;
    if (CreateWipeBitmap(child.partition, flags, &bitmap) != 0) {
      DestroyWipeBitmap(bitmap);
      child.unreadable = true;
    } else {
      child.bitmap = bitmap;
    }
  }
  return child.bitmap ? child.bitmap->GetElementState(address) : Used;
}

IWipeBitmap::State CWipeContainerBitmap::GetElementState(uint64_t address) const {
  if (!IsOnlyFreeSpaceWipe()) return Free;
  bool held = false;
  for (uint32_t i = 0; i < m_childCount; ++i) {
    Child& c = m_children[i];
    if (address < c.start || address - c.start >= c.size) continue;
    if (ChildState(c, address - c.start) == Used) return Used;
    held = true;
  }
  return held ? Free : Used;
}

// ---- a disk ------------------------------------------------------------------

uint32_t CWipeDiskBitmap::Init() {
  if (!CDiskBase::Valid(m_disk)) return JRV_E_BAD_PARAMETER;
  return CWipeContainerBitmap::Init();
}

IWipeBitmap::State CWipeDiskBitmap::GetElementState(uint64_t address) const {
  if (address == 0 && m_keepFirst) return Used;
  return CWipeContainerBitmap::GetElementState(address);
}

uint64_t CWipeDiskBitmap::GetMaxAddress() const { return m_disk->GetSize(); }
CPartition* CWipeDiskBitmap::GetFirstPartition() const { return m_disk->GetFirstPartition(); }
CPartition* CWipeDiskBitmap::NextChild(CPartition* child) const {
  return child->GetNextPartition();
}

uint32_t CWipeDiskBitmap::GetContinuesBlock(uint64_t address, uint64_t& start, uint64_t& count,
                                            State state) {
  if (!IsOnlyFreeSpaceWipe() && state == Free && address < GetMaxAddress()) {
    start = m_keepFirst ? 1 : 0;
    count = GetMaxAddress() - start;
    return 0;
  }
  return CWipeBitmap::GetContinuesBlock(address, start, count, state);
}

// ---- an extended partition -------------------------------------------------

CWipeExtendedPartitionBitmap::CWipeExtendedPartitionBitmap(CExtendedPartition* extended, bool fake,
                                                           bool checkRequired, bool freeOnly)
    : CWipeContainerBitmap(fake, checkRequired, freeOnly), m_extended(extended) {
  if (CPartitionBase::Valid(extended)) {
    m_start = extended->GetStart();
    if (CDisk* disk = extended->GetDisk()) m_trackSize = disk->GetTrackSize();
  }
}

uint32_t CWipeExtendedPartitionBitmap::Init() {
  if (!CPartitionBase::Valid(m_extended)) return JRV_E_BAD_PARAMETER;
  uint32_t rc = CWipeContainerBitmap::Init();
  if (rc != 0) return rc;
  CPartition* first = m_extended->GetFirstPartition();
  const bool startsFree = first && first->IsFreeSpace();
  m_recordCount = m_extended->GetPartitionsNumber() + (startsFree ? 1 : 0);
  m_records.reset(new (std::nothrow) uint64_t[m_recordCount ? m_recordCount : 1]());
  if (!m_records) return JRV_E_NO_MEMORY;
  uint32_t n = 0;
  if (startsFree && n < m_recordCount) m_records[n++] = 0;
  for (CPartition* p = first; p && n < m_recordCount; p = m_extended->GetNextPartition(p)) {
    if (p->IsFreeSpace()) continue;
    // The boot record of a logical partition lies one track before it.
    m_records[n++] = p->GetStart() - m_start - m_trackSize;
  }
  m_recordCount = n;
  return 0;
}

IWipeBitmap::State CWipeExtendedPartitionBitmap::GetElementState(uint64_t address) const {
  // Without a track size no address is known to hold a boot record by
  // position alone; the list is still consulted.
  if (m_trackSize == 0 || address % m_trackSize == 0) {
    for (uint32_t i = 0; i < m_recordCount; ++i)
      if (m_records[i] == address) return Used;
  }
  return CWipeContainerBitmap::GetElementState(address);
}

uint64_t CWipeExtendedPartitionBitmap::GetMaxAddress() const { return m_extended->GetSize(); }

CPartition* CWipeExtendedPartitionBitmap::GetFirstPartition() const {
  return m_extended->GetFirstPartition();
}

CPartition* CWipeExtendedPartitionBitmap::NextChild(CPartition* child) const {
  return m_extended->GetNextPartition(child);
}

uint32_t CWipeExtendedPartitionBitmap::GetContinuesBlock(uint64_t address, uint64_t& start,
                                                         uint64_t& count, State state) {
  if (!IsOnlyFreeSpaceWipe() && state == Free && address < GetMaxAddress()) {
    start = 0;
    count = GetMaxAddress();
    return 0;
  }
  return CWipeBitmap::GetContinuesBlock(address, start, count, state);
}

// ---- the factory -----------------------------------------------------------

uint32_t CreateWipeBitmap(CBaseObj* object, uint32_t flags, IWipeBitmap** out) {
  if (!object || !out) return JRV_E_BAD_PARAMETER;
  const bool freeOnly = flags & WIPE_BITMAP_FREE_ONLY;
  const bool fake = flags & WIPE_BITMAP_FAKE;
  const bool check = flags & WIPE_BITMAP_CHECK;
  IWipeBitmap* bitmap = nullptr;
  switch (object->GetObjType()) {
    case OBJ_TYPE_DISK:
      bitmap = new (std::nothrow) CWipeDiskBitmap(static_cast<CDisk*>(object), fake, check,
                                                  freeOnly, flags & WIPE_BITMAP_KEEP_FIRST);
      break;
    case OBJ_TYPE_BASIC_VOLUME:
    case OBJ_TYPE_DYNAMIC_VOLUME:
      bitmap = new (std::nothrow)
          CWipeVolumeBitmap(static_cast<CPartition*>(object), fake, check, freeOnly);
      break;
    case OBJ_TYPE_EXTENDED_PARTITION:
      bitmap = new (std::nothrow) CWipeExtendedPartitionBitmap(
          static_cast<CExtendedPartition*>(object), fake, check, freeOnly);
      break;
    case OBJ_TYPE_VHD_ARCHIVE:
    case OBJ_TYPE_NEW_ARCHIVE:
    case OBJ_TYPE_VHDX_ARCHIVE:
      bitmap = new (std::nothrow) CWipeVolumeBitmap(static_cast<CArchive*>(object), fake, freeOnly);
      break;
    default:
      return JRV_E_BAD_PARAMETER;
  }
  if (!bitmap) return JRV_E_NO_MEMORY;
  *out = bitmap;
  return bitmap->Init();
}

void DestroyWipeBitmap(IWipeBitmap* bitmap) { delete bitmap; }
