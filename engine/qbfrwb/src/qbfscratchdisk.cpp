// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/qbfrwb/src/qbfscratchdisk.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/api/fdisk/fdiskstatus.h"
#include "engine/fdisk/dlrecords.h"
#include "engine/qbfrwb/src/qbfbase.h"
#include "engine/qbfrwb/src/qbfdiskinfo.h"

namespace QBF {

namespace {

constexpr const char* kUnitScratch = "jrv/qbfrwb/src/qbfvrwb";

// A region the library shows as free space rather than a partition.
bool IsFreeRegion(FDISK::IFDiskItem* item) {
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  if (item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
    return false;
  switch (static_cast<uint32_t>(info.Type)) {
    case FDISK::FDISK_ITEM_MBR_PRIMARY:
    case FDISK::FDISK_ITEM_MBR_LOGICAL:
      // Type 0 marks an unused entry in an MBR table; in a GPT the empty type GUID does the same.
      return info.MbrPartition.Partition.PartitionType == 0;
    case FDISK::FDISK_ITEM_GPT_PARTITION:
      return prim::IsEmptyGUID(&info.GptPartition.Gpt.PartitionType);
    default:
      return false;
  }
}

// Where a free region sits in the tree: its index among the disk's
// regions and, when it lies inside a container (the extended partition),
// its index among the container's children.
struct RegionPlace {
  uint32_t outer = 0;
  uint32_t inner = 0;
  bool nested = false;
};

// Counted before the tree changes, because creating rebuilds every item.
RegionPlace PlaceOf(FDISK::IFDiskItem* region, FDISK::IFDiskItem* first) {
  RegionPlace place;
  uint32_t count = 0;
  for (FDISK::IFDiskItem* it = region; it && it != first;) {
    if (FDISK::IFDiskItem* prev = it->GetPrev()) {
      ++count;
      it = prev;
      continue;
    }
    FDISK::IFDiskItem* parent = it->GetParent();
    if (!parent) break;
    place.inner = count;
    place.nested = true;
    count = 0;
    it = parent;
  }
  place.outer = count;
  return place;
}

// Gives null when the list is shorter than `steps`, and the item itself for 0 steps.
FDISK::IFDiskItem* NextOf(FDISK::IFDiskItem* item, uint32_t steps) {
  for (uint32_t i = 0; item && i < steps; ++i) item = item->GetNext();
  return item;
}

}  // namespace

// Both `store` and `layout` must be non-null, as the methods use them without a check.
VirtualRWBlock::VirtualRWBlock(OMVL::CMemoryManager* mm, OMVL::CLog* log, QbfRW* store,
                               const QbfLayout* layout, const _GUID* id)
    : OMVL::CMemBased(mm), m_log(log), m_store(store), m_layout(layout) {
  // A null or empty id counts as not given, so it is never handed out as the disk's identity.
  if (id && !prim::IsEmptyGUID(id)) {
    std::memcpy(m_id, id, sizeof m_id);
    m_idGiven = true;
  }
}

void VirtualRWBlock::SetBlockSize(uint32_t size) {
  if (m_blockSize != 0 && size != 0) m_blockSize = size;
}

uint64_t VirtualRWBlock::GetNumberOfBlocks() {
  if (m_blockSize == 0) return 0;
  // The sector size is widened first so that the product is computed in 64 bits. Bytes that fill
  // no whole block are not counted, and ByteRange therefore refuses them.
  return uint64_t{m_layout->SectorSize} * m_layout->TotalSectors / m_blockSize;
}

bool VirtualRWBlock::ByteRange(uint64_t first, uint32_t count, uint64_t* offset, uint32_t* length) {
  const uint64_t blocks = GetNumberOfBlocks();
  // Subtracting instead of adding avoids overflow. On a disk of 1000 blocks, 3 blocks from 998 are
  // refused because only 2 remain, while 0 blocks from 1000 pass with length 0.
  if (first > blocks || count > blocks - first) return false;
  const uint64_t bytes = uint64_t{count} * m_blockSize;
  // The store takes a 32-bit byte count: 8388608 blocks of 512 bytes make exactly 4 GiB and are
  // refused, one block fewer passes.
  if (bytes > UINT32_MAX) return false;
  *offset = first * m_blockSize;
  *length = static_cast<uint32_t>(bytes);
  return true;
}

uint32_t VirtualRWBlock::ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) {
  uint64_t offset = 0;
  uint32_t length = 0;
  if (!buffer || !ByteRange(first, count, &offset, &length)) {
    Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);
    // Callers get this one code for a bad range and for a store failure alike; the actual cause
    // goes to Fail.
    return kScratchIoFailed;
  }
  if (const uint32_t rc = m_store->ReadBytes(offset, buffer, length)) {
    Fail(m_log, rc, kUnitScratch, __LINE__);
    return kScratchIoFailed;
  }
  return 0;
}

// Unlike QbfRWBlockImpl, this disk accepts writes. They go into the store alone, so no archive
// part is touched, and ReadBlocks reads from the same store.
uint32_t VirtualRWBlock::WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) {
  uint64_t offset = 0;
  uint32_t length = 0;
  if (!buffer || !ByteRange(first, count, &offset, &length)) {
    Fail(m_log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);
    return kScratchIoFailed;
  }
  if (const uint32_t rc = m_store->WriteBytes(offset, buffer, length)) {
    Fail(m_log, rc, kUnitScratch, __LINE__);
    return kScratchIoFailed;
  }
  return 0;
}

uint32_t VirtualRWBlock::IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out,
                               uint32_t outLength, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK::DISKRW_IOCTL_NEW_DISK_ID: {
      // The buffer is checked before an identity is chosen, so a call with too small a buffer does
      // not use up the given one.
      if (!out || outLength < sizeof m_id)
        return Fail(m_log, FDISK::FDISK_E_INVALID_PARAMETER, kUnitScratch, __LINE__);
      // The library asks for the disk's identity first (the GPT disk GUID,
      // the MBR signature) and then for one per partition: only the first
      // answer may be the archived disk's, or every partition would share
      // one identity.
      if (!m_idGiven) {
        _GUID fresh{};
        if (!prim::NewRandomGuid(&fresh))
          return Fail(m_log, JRV_E_INTERNAL, kUnitScratch, __LINE__);
        std::memcpy(out, &fresh, sizeof fresh);
      } else {
        std::memcpy(out, m_id, sizeof m_id);
        // The given identity is spent with its first use; each later request gets a random GUID.
        m_idGiven = false;
      }
      *returned = sizeof m_id;
      return 0;
    }
    case FDISK::DISKRW_IOCTL_DISK_INFORMATION: {
      if (!out || outLength < sizeof(FDISK::DISK_INFORMATION))
        return Fail(m_log, FDISK::FDISK_E_INVALID_PARAMETER, kUnitScratch, __LINE__);
      FDISK::DISK_INFORMATION info;
      FillDiskInformation(*m_layout, &info);
      std::memcpy(out, &info, sizeof info);
      *returned = sizeof info;
      return 0;
    }
    default:
      // An unknown code is returned without going through Fail, unlike the other errors here.
      return OMVL::OMVL_E_NOT_SUPPORTED;
  }
}

// Goes from the root to its first child, the disk, and on to that disk's first region. Further
// disks are not looked at, and a disk without any region is an error.
uint32_t GetFirstDiskItem(OMVL::CLog* log, FDISK::IFDiskManager* manager,
                          FDISK::IFDiskItem** item) {
  if (item) *item = nullptr;
  if (!manager || !item) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);
  FDISK::IFDiskItem* root = manager->GetRootItem();
  FDISK::IFDiskItem* disk = root ? root->GetChild() : nullptr;
  FDISK::IFDiskItem* first = disk ? disk->GetChild() : nullptr;
  if (!first) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);
  *item = first;
  return 0;
}

// Creates the partition in `region` and finds its item again by position, since the old item
// pointers do not outlast the change. `region` must not be used by the caller afterwards. A
// failure after the create request does not undo the partition.
uint32_t CreateBasicVolume(OMVL::CLog* log, const FDISK::FDISK_CREATE_VOLUME_BASIC* request,
                           FDISK::IFDiskItem* region, FDISK::IFDiskItem** created,
                           FDISK::FDISK_ITEM* info) {
  if (created) *created = nullptr;
  if (!request || !region || !created)
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);
  FDISK::IFDiskManager* manager = region->GetFDiskManager();
  if (!manager) return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);
  // Looked up once before the change to measure the place, and again after Refresh because the
  // items have been rebuilt by then.
  FDISK::IFDiskItem* first = nullptr;
  if (const uint32_t rc = GetFirstDiskItem(log, manager, &first)) return rc;
  const RegionPlace place = PlaceOf(region, first);

  if (region->IoCtl(FDISK::FDISK_IOCTL_CREATE_VOLUME_BASIC, request, sizeof *request, nullptr, 0,
                    nullptr))
    return Fail(log, JRV_E_INTERNAL, kUnitScratch, __LINE__);
  if (manager->Refresh()) return Fail(log, JRV_E_INTERNAL, kUnitScratch, __LINE__);

  // The new partition takes the region's place, or the place after it when
  // the library left free space in front of it (an offset it kept apart).
  if (const uint32_t rc = GetFirstDiskItem(log, manager, &first)) return rc;
  // If the disk was a partition followed by free space, `outer` is 1. Afterwards index 1 holds the
  // new partition, or free space with the partition behind it when an offset was kept.
  FDISK::IFDiskItem* item = NextOf(first, place.outer);
  if (item && place.nested) item = NextOf(item->GetChild(), place.inner);
  // Only a request with an offset may leave such a gap. Without one, free space at this place
  // means the partition was not found, and the next check reports it.
  if (item && request->Offset != 0 && IsFreeRegion(item)) item = item->GetNext();
  if (!item || IsFreeRegion(item))
    return Fail(log, JRV_E_ARCHIVE_BAD_PARAM, kUnitScratch, __LINE__);

  // The item is handed out only after this optional query, so `*created` stays null when the query
  // fails.
  if (info) {
    std::memset(info, 0, sizeof *info);
    if (item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, info, sizeof *info, nullptr))
      return Fail(log, JRV_E_INTERNAL, kUnitScratch, __LINE__);
  }
  *created = item;
  return 0;
}

}  // namespace QBF
