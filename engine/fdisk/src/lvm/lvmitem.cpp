// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/lvm/lvmitem.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/fdisk/src/items/partwindow.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/volumeextents.h"
#include "engine/fdisk/src/ldm/ldmformat.h"
#include "engine/fdisk/src/lvm/lvm.h"
#include "engine/fdisk/src/lvm/lvmrw.h"

namespace FDISK {

// A macro and not a function, so that __LINE__ is the line of the failure.
#define ITEM_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLvmItemUnit, __LINE__)

namespace {

// Shared by the info requests of all item classes here. The size is checked before GetInfo runs,
// because GetInfo writes straight into the caller's buffer and knows nothing of its length.
uint32_t PutInfo(CItem* item, uint32_t size, void* out, uint32_t outSize, uint32_t* returned) {
  if (!out || outSize < size) {
    ITEM_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  item->GetInfo(static_cast<FDISK_ITEM*>(out));
  *returned = size;
  return FDISK_OK;
}

// Cuts the text to the field and always ends it with a zero; an identifier that can't be formatted
// becomes an empty string. Id2String doesn't use its memory manager, so null will do.
void IdText(const LvmId& id, char* out, uint32_t size) {
  char text[kLvmIdTextSize];
  if (!Id2String(id, text, sizeof text, nullptr)) text[0] = 0;
  uint32_t n = 0;
  for (; text[n] && n + 1 < size; ++n) out[n] = text[n];
  out[n] = 0;
}

// The name has no terminator of its own, hence the explicit length. The size must not be 0, or
// size - 1 would wrap around. With a field of 32 bytes, a name of 40 is cut to 31 and the zero.
void NameText(const char* name, uint32_t length, char* out, uint32_t size) {
  const uint32_t n = length < size - 1 ? length : size - 1;  // cut to 31 bytes
  std::memcpy(out, name, n);
  out[n] = 0;
}

// Creates a child below parent and then runs its build step through the member pointer. Building
// is separate from construction because a constructor can't return a status. The extra arguments
// are passed on to the constructor after the three common ones.
template <class Child, class... Args>
uint32_t AddChild(CItem* parent, uint32_t (Child::*build)(), Args... args) {
  Child* child = CItem::New<Child>(parent->MemoryManager(), parent, parent->Manager(), args...);
  if (!child) {
    ITEM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  if (const uint32_t status = (child->*build)()) {
    ITEM_FAIL(status);
    child->Drop();
  }
  return FDISK_OK;
}

}  // namespace

// ---- group -------------------------------------------------------------------------

CLvmGroupItem::CLvmGroupItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                             CLvmVg* vg)
    : CItem(mm, parent, manager), m_vg(vg) {
  // The destructor calls remove unconditionally, so the link needs a defined state even if the
  // group is never put into a list.
  m_link.init();
}

CLvmGroupItem::~CLvmGroupItem() { m_link.remove(); }

void CLvmGroupItem::Drop() {
  // The children go first, while this item still exists; after Destroy it must not be touched.
  ReleaseAll(false, true);
  Destroy();
}

// Lists the visible volumes first, then the extent runs that no segment uses. Hidden volumes, such
// as the legs of a mirror, and runs in use are not added here; they appear below the segments that
// refer to them.
uint32_t CLvmGroupItem::BuildTree() {
  if (!m_vg) {
    ITEM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  for (CLvmLv* lv = m_vg->m_lvs.First(); lv; lv = m_vg->m_lvs.Next(lv->m_link))
    if (lv->IsVisible())
      if (const uint32_t status = AddChild<CLvmLvItem>(this, &CLvmLvItem::BuildTree, lv))
        return status;
  for (CLvmPv* pv = m_vg->m_pvs.First(); pv; pv = m_vg->m_pvs.Next(pv->m_link))
    for (CLvmPe* run = pv->m_runs.First(); run; run = pv->m_runs.Next(run->m_link))
      if (!run->m_segment)
        if (const uint32_t status = AddChild<CLvmPeItem>(this, &CLvmPeItem::Init, run))
          return status;
  return FDISK_OK;
}

uint32_t CLvmGroupItem::GetInfo(FDISK_ITEM* info) {
  LVM_GROUP_INFORMATION record;
  // The record is copied out as raw bytes, so padding and the unused tails of the text fields must
  // be zero.
  std::memset(&record, 0, sizeof record);
  record.Status = m_vg->m_status;
  NameText(m_vg->m_name, m_vg->m_nameLength, record.Name, sizeof record.Name);
  IdText(m_vg->m_id, record.Id, sizeof record.Id);
  info->Type = FDISK_ITEM_LVM_GROUP;
  std::memcpy(info->Raw, &record, sizeof record);
  return FDISK_OK;
}

uint32_t CLvmGroupItem::IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                              uint32_t* returned) {
  uint32_t local = 0;
  // Callers may pass null for returned. The local stands in for it, so the code below can write
  // the count without testing.
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kLvmGroupInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH: {
      // The old children must go before the rebuild, or every volume and free run would be listed
      // twice.
      ReleaseAll(true, true);
      const uint32_t status = BuildTree();
      if (status) ITEM_FAIL(status);
      return status;
    }
    default:
      return LVM_E_REFUSED;
  }
}

// ---- logical volume -------------------------------------------------------------------

CLvmLvItem::CLvmLvItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmLv* lv)
    : CItem(mm, parent, manager), m_lv(lv) {}

void CLvmLvItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// Recurses through AddChild: a volume builds its segments, and a segment may build further
// volumes. It ends at physical runs, so the volumes must not refer to each other in a circle.
uint32_t CLvmLvItem::BuildTree() {
  for (CLvmLe* seg = m_lv->m_segments.First(); seg; seg = m_lv->m_segments.Next(seg->m_link))
    if (const uint32_t status = AddChild<CLvmLeItem>(this, &CLvmLeItem::BuildTree, seg))
      return status;
  return FDISK_OK;
}

uint32_t CLvmLvItem::GetInfo(FDISK_ITEM* info) {
  LVM_VOLUME_INFORMATION record;
  std::memset(&record, 0, sizeof record);
  // m_size counts sectors of 512 bytes; the record holds bytes.
  record.Size = m_lv->m_size * 512;
  record.Status = m_lv->m_status;
  IdText(m_lv->m_id.lv, record.Id, sizeof record.Id);
  NameText(m_lv->m_name, m_lv->m_nameLength, record.Name, sizeof record.Name);
  info->Type = FDISK_ITEM_LVM_VOLUME;
  std::memcpy(info->Raw, &record, sizeof record);
  return FDISK_OK;
}

uint32_t CLvmLvItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  return CreateLvmVolumeRWBlock(m_lv, block, readOnly);
}

// Translates the whole volume into disk pieces and hands the joined list to PutVolumeExtents. The
// block is needed only for the translation, so it is opened read-only and destroyed before the
// result is written.
uint32_t CLvmLvItem::Extents(void* out, uint32_t outSize, uint32_t* returned) {
  if (!out || outSize < sizeof(FDISK_ITEM_EXTENTS)) {
    ITEM_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  CVolumeRWBlock* block = nullptr;
  uint32_t status = CreateLvmVolumeRWBlock(m_lv, &block, true);
  if (status) {
    ITEM_FAIL(status);
    return status;
  }
  LVM_VOLUME2DISK_MAP* list = nullptr;
  LVM_VOLUME2DISK_MAP** tail = &list;
  // The translation takes a 32-bit sector count, so larger volumes go in steps of 2^31 sectors. A
  // volume of 5 * 2^30 sectors needs three calls: two full steps and a last one of 2^30.
  constexpr uint64_t kPiece = 1ull << 31;
  for (uint64_t at = 0; at < m_lv->m_size && !status; at += kPiece) {
    const uint64_t n = m_lv->m_size - at < kPiece ? m_lv->m_size - at : kPiece;
    LVM_VOLUME2DISK_MAP* part = nullptr;
    // The result is linked in whatever the status, and tail then moves to its last entry. That way
    // the single FreeMapping call below covers the pieces of all rounds, including those before a
    // failure.
    status = TranslateLvmVolumeSectors(block, &at, static_cast<uint32_t>(n), m_mm, &part);
    *tail = part;
    while (*tail) tail = &(*tail)->Next;
  }
  block->Destroy();
  if (!status) status = PutVolumeExtents(list, 512, out, outSize, returned);
  FreeMapping(list, m_mm);
  // FDISK_E_MORE_ENTRIES goes back to the caller without a trace, unlike the other codes.
  if (status && status != FDISK_E_MORE_ENTRIES) ITEM_FAIL(status);
  return status;
}

uint32_t CLvmLvItem::MapSectors(const void* in, uint32_t inSize, void* out, uint32_t outSize,
                                uint32_t* returned) {
  if (!in || inSize < sizeof(FDISK_MAP_SECTORS_REQUEST) || !out ||
      outSize < sizeof(FDISK_SECTOR_MAP)) {
    ITEM_FAIL(FDISK_E_INSUFFICIENT_BUFFER);
    return FDISK_E_INSUFFICIENT_BUFFER;
  }
  FDISK_MAP_SECTORS_REQUEST request;
  // Copied out because the input is an untyped buffer that need not be aligned for the structure.
  std::memcpy(&request, in, sizeof request);
  const uint64_t first = request.FirstSector, count = request.Count;
  // The count is cut to 32 bits for the translation below. Without this test a request for 2^32 +
  // 8 sectors would be answered as one for 8.
  if (count >> 32) {
    ITEM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  CVolumeRWBlock* block = nullptr;
  uint32_t status = CreateLvmVolumeRWBlock(m_lv, &block, true);
  if (status) {
    ITEM_FAIL(status);
    return status;
  }
  LVM_VOLUME2DISK_MAP* list = nullptr;
  status = TranslateLvmVolumeSectors(block, &first, static_cast<uint32_t>(count), m_mm, &list);
  // Destroyed before the status is looked at, so both outcomes release it.
  block->Destroy();
  if (status) {
    ITEM_FAIL(status);
    return status;
  }
  status = PutVolumePieces(list, out, outSize, returned);
  FreeMapping(list, m_mm);
  return status;
}

uint32_t CLvmLvItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kLvmVolumeInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH: {
      ReleaseAll(true, true);
      const uint32_t status = BuildTree();
      if (status) ITEM_FAIL(status);
      return status;
    }
    case FDISK_IOCTL_GET_DISK_EXTENTS:
      return Extents(out, outSize, returned);
    case FDISK_IOCTL_MAP_SECTORS:
      return MapSectors(in, inSize, out, outSize, returned);
    default:
      return LVM_E_REFUSED;
  }
}

// ---- segment ----------------------------------------------------------------------------

CLvmLeItem::CLvmLeItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                       CLvmLe* segment)
    : CItem(mm, parent, manager), m_segment(segment) {}

void CLvmLeItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// Puts one child per area below the segment. Stripes may lie on physical runs or on other volumes,
// while the legs of a mirror must be volumes. Any other area kind is refused.
uint32_t CLvmLeItem::BuildTree() {
  CLvmLe* seg = m_segment;
  if (seg->m_type == SEG_STRIPED) {
    if (!seg->m_stripeSize) {
      ITEM_FAIL(LVM_E_REFUSED);
      return LVM_E_REFUSED;
    }
    for (uint32_t i = 0; i < seg->m_areaCount; ++i) {
      const LvmArea& a = seg->m_areas[i];
      uint32_t status;
      if (a.kind == LvmArea::PHYSICAL)
        status = AddChild<CLvmPeItem>(this, &CLvmPeItem::Init, a.run);
      else if (a.kind == LvmArea::LOGICAL)
        status = AddChild<CLvmLvItem>(this, &CLvmLvItem::BuildTree, a.lv);
      else
        status = LVM_E_REFUSED;
      if (status) {
        ITEM_FAIL(status);
        return status;
      }
    }
    return FDISK_OK;
  }
  if (seg->m_type == SEG_MIRROR) {
    for (uint32_t i = 0; i < seg->m_areaCount; ++i) {
      if (seg->m_areas[i].kind != LvmArea::LOGICAL) {
        ITEM_FAIL(LVM_E_REFUSED);
        return LVM_E_REFUSED;
      }
      if (const uint32_t status =
              AddChild<CLvmLvItem>(this, &CLvmLvItem::BuildTree, seg->m_areas[i].lv))
        return status;
    }
    return FDISK_OK;
  }
  // Linear, snapshot, error and zero segments end here. The code isn't traced at this point;
  // AddChild does that for its caller.
  return OMVL::OMVL_E_NOT_SUPPORTED;
}

uint32_t CLvmLeItem::GetInfo(FDISK_ITEM* info) {
  LVM_LV_SEGMENT_INFORMATION record;
  record.Type = m_segment->m_type;
  record.StartExtent = m_segment->m_start;
  record.ExtentCount = m_segment->m_count;
  record.StripeSize = m_segment->m_stripeSize;
  info->Type = FDISK_ITEM_LVM_LE;
  std::memcpy(info->Raw, &record, sizeof record);
  return FDISK_OK;
}

uint32_t CLvmLeItem::IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                           uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  if (code == FDISK_IOCTL_GET_ITEM_INFO)
    return PutInfo(this, kLvmSegmentInfoSize, out, outSize, returned);
  return LVM_E_REFUSED;
}

// ---- run of extents -------------------------------------------------------------------------

CLvmPeItem::CLvmPeItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager, CLvmPe* run)
    : CItem(mm, parent, manager), m_run(run) {}

void CLvmPeItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// A run has a single child, the disk that holds it, and IoCtl relies on that child for disk number
// and sector size. If the physical volume has no device, the run can't be built.
uint32_t CLvmPeItem::Init() {
  CLvmDev* dev = m_run->m_pv->m_dev;
  if (!dev) return LDM_E_NOT_CONNECTED;
  auto* disk = CItem::New<CLvmDiskItem>(m_mm, this, m_manager, dev);
  if (!disk) {
    ITEM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  const uint32_t status = disk->Init();
  if (status) ITEM_FAIL(status);
  return status;
}

uint32_t CLvmPeItem::GetInfo(FDISK_ITEM* info) {
  LVM_PE_SEGMENT_INFORMATION record;
  std::memset(&record, 0, sizeof record);
  const CLvmPv* pv = m_run->m_pv;
  // Extents become 512-byte sectors by a shift, and the data area's byte offset is added. With a
  // shift of 13, first extent 10, 5 extents and data at 1048576 bytes, FirstSector is 81920 + 2048
  // = 83968 and Sectors is 40960. The widening casts come before the shifts so that high bits
  // aren't lost.
  const uint32_t shift = pv->m_vg->m_extentShift;
  const uint64_t base = pv->m_dev ? pv->m_dev->m_dataStart / 512 : 0;
  record.FirstSector = (static_cast<uint64_t>(m_run->m_first) << shift) + base;
  record.Sectors = static_cast<uint64_t>(m_run->m_count) << shift;
  // Without a device the index is 0xFFFFFFFF and the base above is 0, so FirstSector then counts
  // from the start of the data area.
  record.DiskIndex = pv->m_dev ? pv->m_dev->m_diskIndex : 0xFFFFFFFF;
  record.FirstExtent = m_run->m_first;
  record.ExtentCount = m_run->m_count;
  IdText(pv->m_id, record.PvId, sizeof record.PvId);
  NameText(pv->m_name, pv->m_nameLength, record.PvName, sizeof record.PvName);
  info->Type = FDISK_ITEM_LVM_PE;
  std::memcpy(info->Raw, &record, sizeof record);
  return FDISK_OK;
}

uint32_t CLvmPeItem::IoCtl(uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kLvmRunInfoSize, out, outSize, returned);
    case FDISK_IOCTL_GET_DISK_NUMBER:
    case FDISK_IOCTL_GET_SECTOR_SIZE: {
      // The run knows no disk properties itself, so both requests go unchanged to the disk item
      // made in Init.
      CItem* disk = GetChild();
      if (!disk) {
        ITEM_FAIL(LVM_E_REFUSED);
        return LVM_E_REFUSED;
      }
      const uint32_t status = disk->IoCtl(code, in, inSize, out, outSize, returned);
      if (status) ITEM_FAIL(status);
      return status;
    }
    default:
      return LVM_E_REFUSED;
  }
}

// ---- disk-side physical volume -----------------------------------------------------------------

CLvmDiskItem::CLvmDiskItem(OMVL::CMemoryManager* mm, CItem* parent, CFDiskManager* manager,
                           CLvmDev* dev)
    : CItem(mm, parent, manager), m_rw(nullptr), m_dev(dev), m_sectorShift(9) {
  std::memset(&m_record, 0, sizeof m_record);
}

void CLvmDiskItem::Drop() {
  ReleaseAll(false, true);
  Destroy();
}

// Must succeed before CreateRWBlock or the info requests give useful results, since it fills m_rw,
// m_sectorShift and m_record. m_rw is taken over from the device, and Init opens nothing of its
// own.
uint32_t CLvmDiskItem::Init() {
  m_rw = m_dev->m_disk;
  if (!m_rw) {
    ITEM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  uint32_t returned = 0;
  const uint32_t status = m_rw->IoCtl(DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &m_record.Disk,
                                      sizeof m_record.Disk, &returned);
  if (status) {
    ITEM_FAIL(status);
    return status;
  }
  const uint32_t bytes = m_record.Disk.BytesPerSector;
  // Finds the power of two for the disk's sector size: 512 gives 9 and 4096 gives 12. The limit of
  // 25 ends the loop for absurd sizes and keeps the shifted value within 32 bits.
  m_sectorShift = 9;
  while (m_sectorShift < 25 && (512u << (m_sectorShift - 9)) < bytes) ++m_sectorShift;
  // The two sources have different units: m_start is in bytes, m_devSectors in 512-byte sectors.
  // With 4096-byte sectors, a start of 1048576 becomes 256 and 2097152 sectors become 262144.
  // Remainders below one disk sector are dropped.
  m_record.PvStart = m_dev->m_start >> m_sectorShift;
  m_record.PvSize = m_dev->m_devSectors >> (m_sectorShift - 9);
  m_record.DiskIndex = m_dev->m_diskIndex;
  m_record.Gpt = m_dev->m_gpt;
  IdText(m_dev->m_uuid, m_record.PvId, sizeof m_record.PvId);
  return FDISK_OK;
}

uint32_t CLvmDiskItem::GetInfo(FDISK_ITEM* info) {
  info->Type = FDISK_ITEM_LVM_DISK;
  std::memcpy(info->Raw, &m_record, sizeof m_record);
  return FDISK_OK;
}

uint32_t CLvmDiskItem::CreateRWBlock(CVolumeRWBlock** block, bool readOnly) {
  // Turns the record's disk sectors back into bytes, so the block covers whole disk sectors only.
  // The casts let the products exceed 32 bits.
  const uint64_t start = static_cast<uint64_t>(m_record.PvStart) << m_sectorShift;
  const uint64_t size = static_cast<uint64_t>(m_record.PvSize) << m_sectorShift;
  return CreatePartRWBlock(m_rw, m_mm, start, size, readOnly, block);
}

uint32_t CLvmDiskItem::IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                             uint32_t* returned) {
  uint32_t local = 0;
  if (!returned) returned = &local;
  *returned = 0;
  switch (code) {
    case FDISK_IOCTL_GET_ITEM_INFO:
      return PutInfo(this, kLvmDiskInfoSize, out, outSize, returned);
    case FDISK_IOCTL_REFRESH:
      // Nothing is rebuilt, because Init creates no children; the record keeps the values read
      // there.
      ReleaseAll(true, true);
      return FDISK_OK;
    case FDISK_IOCTL_GET_DISK_NUMBER:
      return PutU32(out, outSize, returned, m_record.Disk.DiskNumber);
    case FDISK_IOCTL_GET_SECTOR_SIZE:
      return PutU32(out, outSize, returned, m_record.Disk.BytesPerSector);
    default:
      return LVM_E_REFUSED;
  }
}

}  // namespace FDISK
