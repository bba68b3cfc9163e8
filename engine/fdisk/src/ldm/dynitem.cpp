// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/ldm/dynitem.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/items/partwindow.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/volumeextents.h"
#include "engine/fdisk/src/ldm/ldmformat.h"
#include "engine/fdisk/src/ldm/ldmobj.h"
#include "engine/fdisk/src/ldm/ldmrw.h"
#include "engine/fdisk/src/mbr/mbrdisk.h"

namespace FDISK {

namespace {

// Presents a dynamic-disk group as a tree of items: volumes under the group, plexes under a
// volume, components under a plex, and under a component the disk that holds it. An item is bound
// by Init to an object of the LDM database, which it borrows and does not free, and then BuildTree
// makes the items below it. Requests arrive through IoCtl; some that a volume or plex cannot
// answer travel down through the first child until a component or disk answers. Failures are
// recorded with DYN_FAIL, a macro so that __LINE__ names the failing spot; it does not return, so
// the caller still must.
#define DYN_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kDynItemUnit, __LINE__)

uint32_t Missing() { return FDISK_E_INVALID_PARAMETER; }

// The shift of a disk's bytes per sector: 1024 to 32 MiB, else 9.
uint32_t ShiftOfBytes(uint32_t bytes) {
  // The match is exact, with no rounding: 4096 gives 12, while 512, 3000 and the 0 of an absent
  // disk all give 9.
  for (uint32_t shift = 10; shift <= 25; ++shift)
    if (bytes == (1u << shift)) return shift;
  return 9;
}

// The size is checked before GetInfo writes, because GetInfo gets no buffer length and copies its
// record unconditionally. Its status is not looked at: a plex or component without a readable
// record still answers OK, with type FDISK_ITEM_NONE and the full size.
uint32_t PutInfo(CItem* item, uint32_t size, void* out, uint32_t outSize, uint32_t* returned) {
  if (!out || outSize < size) {
    DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  item->GetInfo(static_cast<FDISK_ITEM*>(out));
  *returned = size;
  return FDISK_OK;
}

// Passes the request to the item's first child.
uint32_t Forward(CItem* item, uint32_t code, const void* in, uint32_t inSize, void* out,
                 uint32_t outSize, uint32_t* returned) {
  // Siblings are not asked, so a volume spread over several disks reports the disk number, sector
  // size and start of the first component of its first plex.
  CItem* child = item->GetChild();
  if (!child) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return Missing();
  }
  const uint32_t status = child->IoCtl(code, in, inSize, out, outSize, returned);
  if (status) DYN_FAIL(status);
  return status;
}

// Makes children of kind Child over the objects a walk gives: a child that
// cannot be bound or built is dropped, memory running out ends the walk.
template <class Child, class Object, class Walk>
uint32_t BuildChildren(CItem* parent, Walk walk) {
  // The walk starts from a null object and moves on from a non-null one; it signals the end by
  // setting the pointer back to null.
  Object* object = nullptr;
  for (walk(&object); object; walk(&object)) {
    Child* child = CItem::New<Child>(parent->MemoryManager(), parent, parent->Manager());
    if (!child) {
      // Children made before this point stay attached; it is up to the caller to drop or keep the
      // parent.
      DYN_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    uint32_t status = child->Init(object);
    if (!status) status = child->BuildTree();
    // The failure stays with this child and the walk goes on. That includes memory running out
    // deeper down: the child whose BuildTree failed is dropped, yet this level still returns OK.
    if (status) child->Drop();
  }
  return FDISK_OK;
}

// The old children go first, or the new ones would be added beside them. The item itself is used
// again after ReleaseAll, so it must outlive that call. The build step is a plain function
// pointer, hence the lambdas passed here capture nothing.
uint32_t Rebuild(CItem* item, uint32_t (*build)(CItem*)) {
  item->ReleaseAll(true, true);
  const uint32_t status = build(item);
  if (status) DYN_FAIL(status);
  return status;
}

}  // namespace

// ---- group --------------------------------------------------------------------------

CDynGroupItem::CDynGroupItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager), m_db(nullptr) {
  // GetInfo copies this record whole, so it must hold defined bytes even before Init has filled
  // it.
  std::memset(&m_info, 0, sizeof m_info);
}

// The item must not be used after this returns; the children are released while it still exists.
void CDynGroupItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// Takes a copy of the group record once. A later refresh remakes the volume items but leaves this
// copy as it was read here.
uint32_t CDynGroupItem::Init(CLdmDataBase* db) {
  if (!db) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_db = db;
  return GetLdmGroupInfo(db, &m_info);
}

uint32_t CDynGroupItem::BuildTree() {
  if (!m_db) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CLdmDataBase* db = m_db;
  return BuildChildren<CDynVolumeItem, CLdmVolume>(this, [db](CLdmVolume** v) {
    // A non-zero status ends the walk, whether it means the last volume was passed or the read
    // failed; the two are not told apart.
    if (!*v ? GetFirstLdmVolume(db, v) : GetNextLdmVolume(db, v)) *v = nullptr;
  });
}

uint32_t CDynGroupItem::GetInfo(FDISK_ITEM* info) {
  info->Type = FDISK_ITEM_LDM_GROUP;
  std::memcpy(info->Raw, &m_info, sizeof m_info);
  return FDISK_OK;
}

uint32_t CDynGroupItem::IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                              uint32_t* returned) {
  uint32_t local = 0;
  // Callers may pass no length pointer. Pointing it at a local spares the cases a null test, and
  // the zero set next is what a failing request reports.
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kDynGroupInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      return Rebuild(this, [](CItem* i) { return static_cast<CDynGroupItem*>(i)->BuildTree(); });
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

// ---- volume ---------------------------------------------------------------------------

CDynVolumeItem::CDynVolumeItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager), m_volume(nullptr) {
  std::memset(&m_info, 0, sizeof m_info);
}

void CDynVolumeItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// The record copied here is more than an answer for GetInfo: Extents takes the volume's length
// from it, so it has to follow each change of size.
uint32_t CDynVolumeItem::Init(CLdmVolume* volume) {
  if (!volume) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_volume = volume;
  return GetLdmVolumeInfo(volume, &m_info);
}

uint32_t CDynVolumeItem::BuildTree() {
  if (!m_volume) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CLdmVolume* volume = m_volume;
  return BuildChildren<CDynPlexItem, CLdmPlex>(this, [volume](CLdmPlex** p) {
    if (!*p ? GetFirstLdmPlex(volume, p) : GetNextLdmPlex(volume, p)) *p = nullptr;
  });
}

uint32_t CDynVolumeItem::GetInfo(FDISK_ITEM* info) {
  info->Type = FDISK_ITEM_LDM_VOLUME;
  std::memcpy(info->Raw, &m_info, sizeof m_info);
  return FDISK_OK;
}

// The block covers the whole volume, across its disks. Whoever asks for it has to end it with
// Destroy, as Extents and MapSectors do with theirs.
uint32_t CDynVolumeItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  return CreateLdmVolumeRWBlock(m_volume, block, readOnly);
}

// Serves both the check and the real change. A check must have room for its result, since the
// result is its whole purpose, and it leaves the item as it was. A real change may come without an
// output buffer, and the result is then discarded.
uint32_t CDynVolumeItem::Resize(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                bool test, uint32_t* returned) {
  if (!in || inSize < sizeof(FDISK_RESIZE_MOVE)) {
    DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  if (test && (!out || outSize < sizeof(FDISK_RESIZE_MOVE))) {
    DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  FDISK_RESIZE_MOVE request, result;
  // Working on local copies puts no alignment demand on the caller's buffers and lets input and
  // output be the same memory.
  std::memcpy(&request, in, sizeof request);
  std::memset(&result, 0, sizeof result);
  uint32_t status = ResizeAndMoveLdmVolume(m_volume, &request, test, &result);
  if (status) {
    DYN_FAIL(status);
    return status;
  }
  if (out && outSize >= sizeof result) std::memcpy(out, &result, sizeof result);
  if (test) {
    *returned = sizeof result;
    return FDISK_OK;
  }
  // Read again before the notification goes out, so that a listener asking for the item's info, or
  // for the extents, already gets the new size.
  status = GetLdmVolumeInfo(m_volume, &m_info);
  if (status) {
    DYN_FAIL(status);
    return status;
  }
  NotifyAll(FDISK_NOTIFY_CHANGED, nullptr);
  // Extents may have gone with the change: the plex and component items
  // are made again from what the volume is now.
  ReleaseAll(true, true);
  status = BuildTree();
  if (status) DYN_FAIL(status);
  return status;
}

// Lists where the whole volume lies on its disks. The pieces are translated in volume order into
// one list, written out, and freed on success and failure alike.
uint32_t CDynVolumeItem::Extents(void* out, uint32_t outSize, uint32_t* returned) {
  if (!out || outSize < sizeof(FDISK_ITEM_EXTENTS)) {
    DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  CVolumeRWBlock* block = nullptr;
  uint32_t status = CreateLdmVolumeRWBlock(m_volume, &block, true);
  if (status) {
    DYN_FAIL(status);
    return status;
  }
  // Fetched now because the block is destroyed before the extents are written.
  const uint32_t sectorSize = block->GetSectorSize();
  // The translation takes 32-bit counts: a large volume goes in pieces.
  LDM_VOLUME2DISK_MAP* list = nullptr;
  // Points at the link to fill next, so each part is appended behind the last one and the list
  // stays in volume order without a reversal.
  LDM_VOLUME2DISK_MAP** tail = &list;
  const uint64_t total = m_info.Size;
  // 2^40 bytes are 2^31 sectors of 512 bytes, which fits a 32-bit count.
  constexpr uint64_t kPiece = 1ull << 40;
  // A volume of 2.5 TiB takes three rounds, at 0, 1 and 2 TiB, the last one for 0.5 TiB. A size of
  // 0 takes none and yields an empty list.
  for (uint64_t at = 0; at < total && !status; at += kPiece) {
    const uint64_t bytes = total - at < kPiece ? total - at : kPiece;
    LDM_VOLUME2DISK_MAP* part = nullptr;
    // The status is tested by the loop condition, after the part has been linked, so anything
    // handed back along with an error is freed with the rest.
    status = TranslateLdmVolumeBytes(block, &at, &bytes, m_mm, &part);
    *tail = part;
    while (*tail) tail = &(*tail)->Next;
  }
  block->Destroy();
  if (!status) status = PutVolumeExtents(list, sectorSize, out, outSize, returned);
  FreeMapping(list, m_mm);
  // A list that did not all fit is an answer, not a failure: the count tells the caller how many
  // pieces there are, so it is returned without being recorded.
  if (status && status != FDISK_E_MORE_ENTRIES) DYN_FAIL(status);
  return status;
}

// Translates a run of volume sectors into disk pieces. If the buffer is too small for them the
// answer is still OK, unlike in Extents: the count covers every piece, and the returned length
// shows how many were written.
uint32_t CDynVolumeItem::MapSectors(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                    uint32_t* returned) {
  if (!in || inSize < sizeof(FDISK_MAP_SECTORS_REQUEST) || !out ||
      outSize < sizeof(FDISK_SECTOR_MAP)) {
    DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  FDISK_MAP_SECTORS_REQUEST request;
  std::memcpy(&request, in, sizeof request);
  const uint64_t first = request.FirstSector, count = request.Count;
  // With the count below 2^32 and a 32-bit sector size, the byte length computed further down
  // cannot overflow 64 bits.
  if (count >> 32) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CVolumeRWBlock* block = nullptr;
  uint32_t status = CreateLdmVolumeRWBlock(m_volume, &block, true);
  if (status) {
    DYN_FAIL(status);
    return status;
  }
  const uint64_t sectorSize = block->GetSectorSize();
  // The first product may wrap for a huge sector number; it is used only once the test below has
  // ruled that out.
  const uint64_t firstByte = first * sectorSize, bytes = count * sectorSize;
  LDM_VOLUME2DISK_MAP* list = nullptr;
  // The length must also stay below 2^32 units of 512 bytes. With 4096-byte sectors, a count of
  // 2^29 makes 2^41 bytes or 2^32 units and is refused, though the count itself fits 32 bits.
  if (first > UINT64_MAX / sectorSize || (bytes >> 9) >> 32)
    status = FDISK_E_INVALID_PARAMETER;
  else
    status = TranslateLdmVolumeBytes(block, &firstByte, &bytes, m_mm, &list);
  block->Destroy();
  if (status) {
    DYN_FAIL(status);
    return status;
  }
  status = PutVolumePieces(list, out, outSize, returned);
  FreeMapping(list, m_mm);
  return status;
}

uint32_t CDynVolumeItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                               uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kDynVolumeInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      return Rebuild(this, [](CItem* i) { return static_cast<CDynVolumeItem*>(i)->BuildTree(); });
    // These have one answer per disk, so they go down to the first component; see Forward.
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE:
    case FDISK_IOCTL_GET_START_SECTOR:
      return Forward(this, code, in, inSize, out, outSize, returned);
    case FDISK_IOCTL_GET_RESIZE_LIMITS: {
      if (!out || outSize < sizeof(FDISK_RESIZE_MOVE)) {
        DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
        return FDISK_E_INSUFFICIENT_BUFFER;
      }
      FDISK_RESIZE_MOVE result;
      std::memset(&result, 0, sizeof result);
      // A null request together with the test flag asks for the limits and changes nothing.
      const uint32_t status = ResizeAndMoveLdmVolume(m_volume, nullptr, true, &result);
      if (status) {
        DYN_FAIL(status);
        return status;
      }
      std::memcpy(out, &result, sizeof result);
      *returned = sizeof result;
      return FDISK_OK;
    }
    case FDISK_IOCTL_RESIZE_MOVE:
      return Resize(in, inSize, out, outSize, false, returned);
    case FDISK_IOCTL_CHECK_RESIZE_MOVE:
      return Resize(in, inSize, out, outSize, true, returned);
    case FDISK_IOCTL_CAN_DELETE:
      return PutU32(out, outSize, returned, 1);
    case FDISK_IOCTL_DELETE: {
      const uint32_t status = DeleteLdmVolume(m_volume);
      if (status) {
        DYN_FAIL(status);
        return status;
      }
      // The volume and its extents are gone: so is the item, with the
      // items below it, whoever holds it.
      Drop();
      // The item no longer exists here, so nothing after Drop may read a member.
      return FDISK_OK;
    }
    case FDISK_IOCTL_GET_DISK_EXTENTS:
      return Extents(out, outSize, returned);
    case FDISK_IOCTL_MAP_SECTORS:
      return MapSectors(in, inSize, out, outSize, returned);
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

// ---- plex --------------------------------------------------------------------------------

CDynPlexItem::CDynPlexItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager), m_plex(nullptr) {}

void CDynPlexItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// Unlike group and volume, a plex keeps no copy of its record; GetInfo asks for it each time.
uint32_t CDynPlexItem::Init(CLdmPlex* plex) {
  if (!plex) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_plex = plex;
  return FDISK_OK;
}

uint32_t CDynPlexItem::BuildTree() {
  if (!m_plex) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CLdmPlex* plex = m_plex;
  return BuildChildren<CDynPartItem, CLdmPartition>(this, [plex](CLdmPartition** p) {
    if (!*p ? GetFirstLdmPartition(plex, p) : GetNextLdmPartition(plex, p)) *p = nullptr;
  });
}

uint32_t CDynPlexItem::GetInfo(FDISK_ITEM* info) {
  LDM_PLEX_INFO record;
  // An unreadable record is reported through the type, not the status, so callers must look at
  // Type before using Raw.
  if (GetLdmPlexInfo(m_plex, &record)) {
    info->Type = FDISK_ITEM_NONE;
    return FDISK_OK;
  }
  info->Type = FDISK_ITEM_LDM_PLEX;
  std::memcpy(info->Raw, &record, sizeof record);
  return FDISK_OK;
}

uint32_t CDynPlexItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kDynPlexInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      return Rebuild(this, [](CItem* i) { return static_cast<CDynPlexItem*>(i)->BuildTree(); });
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE:
    case FDISK_IOCTL_GET_START_SECTOR:
      return Forward(this, code, in, inSize, out, outSize, returned);
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

// ---- component partition ------------------------------------------------------------------

CDynPartItem::CDynPartItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager), m_partition(nullptr) {}

void CDynPartItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

uint32_t CDynPartItem::Init(CLdmPartition* partition) {
  if (!partition) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_partition = partition;
  return FDISK_OK;
}

// Makes at most one child, the disk item. Two components on the same disk each get a disk item of
// their own.
uint32_t CDynPartItem::BuildTree() {
  if (!m_partition) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CLdmDisk* disk = nullptr;
  // A component whose disk cannot be found is kept without a child. Its own record can still be
  // read, while requests that need the disk fail with FDISK_E_INVALID_PARAMETER.
  if (GetLdmDisk(m_partition, &disk) || !disk) return FDISK_OK;
  auto* item = CItem::New<CDynDiskItem>(m_mm, this, m_manager);
  if (!item) {
    DYN_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  const uint32_t status = item->Init(disk);
  // The disk item is not dropped here; the returned status makes BuildChildren drop this component
  // instead.
  if (status) DYN_FAIL(status);
  return status;
}

uint32_t CDynPartItem::GetInfo(FDISK_ITEM* info) {
  LDM_PART_INFO record;
  if (GetLdmPartitionInfo(m_partition, &record)) {
    info->Type = FDISK_ITEM_NONE;
    return FDISK_OK;
  }
  info->Type = FDISK_ITEM_LDM_PARTITION;
  std::memcpy(info->Raw, &record, sizeof record);
  return FDISK_OK;
}

// Opens the component as a window on its disk. The output pointer is cleared first, so a caller
// sees null on the early failures.
uint32_t CDynPartItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  if (block) *block = nullptr;
  // The cast holds because BuildTree adds no other kind of child; adding one would break it.
  auto* disk = static_cast<CDynDiskItem*>(GetChild());
  if (!disk || !block) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint8_t bytes[4] = {};
  uint32_t returned = 0;
  // If the disk gives no usable sector size, 512 bytes are assumed.
  const uint32_t shift = disk->IoCtl(FDISK_IOCTL_GET_SECTOR_SIZE, nullptr, 0, bytes, 4, &returned)
                             ? 9
                             : ShiftOfBytes(le::u32(bytes));
  LDM_PART_INFO info;
  if (const uint32_t status = GetLdmPartitionInfo(m_partition, &info)) {
    DYN_FAIL(status);
    return status;
  }
  // A window past the data area would reach the database at the disk's
  // end: such a record is refused as the volume block refuses it.
  if (!m_partition->InsideDataArea()) {
    DYN_FAIL(LDM_E_BAD_RECORD);
    return LDM_E_BAD_RECORD;
  }
  // The data area starts at a sector number, while the component's start is a byte offset within
  // that area. With 512-byte sectors, a data area at sector 2048 and an offset of 1 MiB give
  // 1048576 + 1048576 = 2097152. Widening comes before the shift so that high sector numbers keep
  // their upper bits.
  const uint64_t start =
      (static_cast<uint64_t>(disk->Record().Ldm.LogicalDiskStart) << shift) + info.Start;
  return CreatePartRWBlock(disk->GetDiskRWBlock(), m_mm, start, info.Size, readOnly, block);
}

uint32_t CDynPartItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                             uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kDynPartInfoSize, out, outSize, returned);
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return Forward(this, code, in, inSize, out, outSize, returned);
    // Start requests forwarded by a volume or plex end here, because the answer needs both the
    // component's offset and the disk's geometry.
    case FDISK_IOCTL_GET_START_SECTOR: {
      if (!out || outSize < sizeof(FDISK_START_SECTOR)) {
        DYN_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
        return FDISK_E_INSUFFICIENT_BUFFER;
      }
      CItem* disk = GetChild();
      if (!disk) {
        DYN_FAIL(FDISK_E_INVALID_PARAMETER);
        return FDISK_E_INVALID_PARAMETER;
      }
      FDISK_ITEM info;
      uint32_t got = 0;
      uint32_t status =
          disk->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, &got);
      if (status) {
        DYN_FAIL(status);
        return status;
      }
      DYN_DISK_RECORD record;
      std::memcpy(&record, info.Raw, sizeof record);
      const uint32_t bytesPerSector = record.Disk.BytesPerSector;
      // A disk that is not connected has no sectors to count in.
      if (info.Type != FDISK_ITEM_LDM_DISK || !bytesPerSector) {
        DYN_FAIL(FDISK_E_INVALID_PARAMETER);
        return FDISK_E_INVALID_PARAMETER;
      }
      LDM_PART_INFO part;
      status = GetLdmPartitionInfo(m_partition, &part);
      if (status) {
        DYN_FAIL(status);
        return status;
      }
      FDISK_START_SECTOR answer;
      // The byte offset is turned into sectors before the data area's first sector is added: 1 MiB
      // at 512 bytes is 2048, and with a data area at sector 63 the answer is 2111.
      answer.StartSector = part.Start / bytesPerSector + record.Ldm.LogicalDiskStart;
      answer.DiskNumber = record.Disk.DiskNumber;
      std::memcpy(out, &answer, sizeof answer);
      *returned = sizeof answer;
      return FDISK_OK;
    }
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

// ---- disk ---------------------------------------------------------------------------------------

CDynDiskItem::CDynDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager)
    : CItem(mm, parent, manager),
      m_disk(nullptr),
      m_rw(nullptr),
      m_index(kLdmNotPresent),
      m_sectorShift(0) {
  std::memset(&m_record, 0, sizeof m_record);
}

void CDynDiskItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

uint32_t CDynDiskItem::Init(CLdmDisk* disk) {
  if (!disk) {
    DYN_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  m_disk = disk;
  // Having no block for the disk is not an error: the Disk part of the record stays zero, and a
  // sector size of 0 is how a component recognises a disk that is not connected. The LDM part is
  // read either way.
  if (!GetLdmDiskRWBlock(disk, &m_rw, &m_index) && m_rw) {
    uint32_t returned = 0;
    const uint32_t status = m_rw->IoCtl(DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &m_record.Disk,
                                        sizeof m_record, &returned);
    if (status) {
      DYN_FAIL(status);
      return status;
    }
    m_sectorShift = ShiftOfBytes(m_record.Disk.BytesPerSector);
  }
  return GetLdmDiskInfo(disk, &m_record.Ldm);
}

// True when the disk holds exactly one partition and that one is marked free. A disk with no
// partition, or a failed read, gives false.
bool CDynDiskItem::IsFree() {
  CLdmPartition* p = nullptr;
  if (GetFirstLdmDiskPartition(m_disk, &p) || !p) return false;
  LDM_PART_INFO info;
  if (GetLdmPartitionInfo(p, &info) || !info.Free) return false;
  if (GetNextLdmDiskPartition(m_disk, &p)) return false;
  // Null after a successful step means there was no second partition.
  return p == nullptr;
}

uint32_t CDynDiskItem::GetInfo(FDISK_ITEM* info) {
  info->Type = FDISK_ITEM_LDM_DISK;
  std::memcpy(info->Raw, &m_record, sizeof m_record);
  return FDISK_OK;
}

uint32_t CDynDiskItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  const uint64_t start = static_cast<uint64_t>(m_record.Ldm.LogicalDiskStart) << m_sectorShift;
  const uint64_t size = static_cast<uint64_t>(m_record.Ldm.LogicalDiskSize) << m_sectorShift;
  const uint32_t status = CreatePartRWBlock(m_rw, m_mm, start, size, readOnly, block);
  if (status) DYN_FAIL(status);
  return status;
}

uint32_t CDynDiskItem::IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                             uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kDynDiskInfoSize, out, outSize, returned);
    // Nothing hangs below a disk item, so there is nothing to remake; the record stays as Init
    // read it.
    case FDISK_IOCTL_REFRESH:
      return FDISK_OK;
    case FDISK_IOCTL_GET_DISK_NUMBER:
      return PutU32(out, outSize, returned, m_record.Disk.DiskNumber);
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return PutU32(out, outSize, returned, m_record.Disk.BytesPerSector);
    case FDISK_IOCTL_CAN_CONVERT_TO_MBR:
    case FDISK_IOCTL_CAN_CONVERT_TO_GPT:
    case FDISK_IOCTL_CAN_CONVERT_TO_BASIC:
      return PutU32(out, outSize, returned, IsFree() ? 0 : 1);
    case FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC:
      return PutU32(out, outSize, returned, 0);
    case FDISK_IOCTL_CONVERT_TO_MBR:
    case FDISK_IOCTL_CONVERT_TO_BASIC: {
      // Formatting writes to the disk, which takes a connected one.
      if (!m_rw) {
        DYN_FAIL(FDISK_E_INVALID_PARAMETER);
        return FDISK_E_INVALID_PARAMETER;
      }
      const uint32_t status = code == FDISK_IOCTL_CONVERT_TO_MBR
                                  ? FormatMbrBasicDiskInt(m_rw, m_mm, &m_record.Disk)
                                  : FormatBasicDiskInt(m_rw, m_mm, &m_record.Disk);
      if (status) {
        DYN_FAIL(status);
        return status;
      }
      ReleaseAll(true, false);  // may end this item
      // As the item may be gone by now, a constant is returned and no member is touched.
      return FDISK_OK;
    }
    default:
      return FDISK_E_INVALID_PARAMETER;
  }
}

}  // namespace FDISK
