// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: building a disk from a disk item of the partition-table library,
// its parameters from the disk's block device, and the copy for a step.
//
// Everything read from the disk's item and block is bounded before the
// model uses it: the usable range always lies on the disk.
#include <cstring>
#include <vector>

#include "engine/api/fdisk/diskrwblock.h"
#include "engine/api/vdlocator.h"
#include "engine/base/errmap.h"
#include "engine/base/globallogs.h"
#include "engine/base/handles.h"
#include "engine/fdisk/items.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/platform/bios/bioheritage.h"
#include "engine/platform/disks/disktable.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "engine/stub1/model/comp.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/dynrecords.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

// The last usable sector of an MBR disk is held to this value, because its table stores 32-bit
// sector numbers.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// The flags are the last four bytes of the 44-byte record that InitDiskParams reads.
constexpr uint32_t kDiskParamsFlagsOffset = 40;
// The mask limits what that record may add: other bits in it are dropped, so it cannot turn on the
// flags InitDiskParams works out itself.
constexpr uint32_t kCopiedParamFlags =
    DISK_FLAG_HOTPLUG | DISK_FLAG_WD_ADV | DISK_FLAG_WD_ALIGN | DISK_FLAG_SSD | DISK_FLAG_SSD_WIPE;
// Fields of the dynamic-disk and LVM items (offsets from the record's start).
constexpr uint32_t kDynUsableLength = 160;
constexpr uint32_t kDynGuidText = 172;
constexpr uint32_t kDynStyle = 276;
constexpr uint32_t kDynRetained = 280;
constexpr uint32_t kLvmStyle = 172;
constexpr uint32_t kLvmUuidText = 176;

const uint8_t* Raw(const FDISK::FDISK_ITEM& info) {
  return reinterpret_cast<const uint8_t*>(&info);
}

// Copies up to the first zero byte or the smaller of the two sizes, so src needs no terminator.
// The rest of dst is zeroed; text that fills dst completely is left without a closing zero.
void CopyText(char* dst, size_t dstSize, const char* src, size_t srcSize) {
  std::memset(dst, 0, dstSize);
  size_t n = 0;
  while (n < srcSize && n < dstSize && src[n]) ++n;
  std::memcpy(dst, src, n);
}

}  // namespace

// Takes style, number and usable range from the item, then finds the block device and reads its
// parameters, and finally cuts the range to the size found. The computer, the stub manager and the
// device path are set even if reading the item fails.
JRV_STATUS CDisk::Create(CComputer* computer, FDISK::IFDiskItem* item,
                         FDISK::IFDiskManager* manager) {
  if (!CBaseObj::Valid(computer) || !computer->IsCompObj()) return JRV_E_BAD_COMPUTER;
  if (!item) return JRV_E_BAD_PARAMETER;
  FDISK::FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  JRV_STATUS rc = MapOMVLError(
      item->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr));
  bool lvmLastUsable = false;
  if (rc == JRV_OK) {
    const FDISK::DISK_INFORMATION& di = info.MbrDisk.Disk;  // kinds 2, 13 and 15 carry it first
    // A sector size of 0 falls back to 512, since the GPT case divides by it.
    const uint32_t bps = di.BytesPerSector ? static_cast<uint32_t>(di.BytesPerSector) : 512;
    const uint64_t total = di.TotalSectors;
    switch (static_cast<uint32_t>(info.Type)) {
      case FDISK::FDISK_ITEM_MBR_DISK: {
        m_diskNumber = di.DiskNumber;
        m_style = DISK_STYLE_MBR;
        m_item = item;
        // The disk holds its own reference to the item. The LDM and LVM cases do not keep the item
        // and take none.
        item->AddRef();
        m_firstUsable = 1;
        // A disk that reports no sectors gets 0 here instead of wrapping around to the highest
        // number.
        m_lastUsable = total ? total - 1 : 0;
        if (m_lastUsable > kMax32) m_lastUsable = kMax32;
        // A boot-record chain that loops back: the tree shows what lies
        // before the loop, and nothing of this layout may be written.
        if (FDISK::IsMbrLayoutFaulty(item)) m_logicalError = 1;
        break;
      }
      case FDISK::FDISK_ITEM_GPT_DISK: {
        m_diskNumber = di.DiskNumber;
        m_style = DISK_STYLE_GPT;
        m_retained = static_cast<int32_t>(static_cast<uint32_t>(info.GptDisk.Retained)) > 0 ? 1 : 0;
        m_item = item;
        item->AddRef();
        // The item gives byte offsets: 17,408 bytes at 512 per sector is sector 34.
        const uint64_t first = static_cast<uint64_t>(info.GptDisk.Gpt.StartingUsableOffset) / bps;
        const uint64_t length = static_cast<uint64_t>(info.GptDisk.Gpt.UsableLength) / bps;
        m_firstUsable = first;
        m_lastUsable = length ? first + length - 1 : first;
        // Both ends are cut to the disk. With 1000 sectors, a first sector of 1500 and any length,
        // the last becomes 999 and then the first follows it to 999, so the range cannot run
        // backwards.
        if (total && m_lastUsable >= total) m_lastUsable = total - 1;
        if (m_firstUsable > m_lastUsable) m_firstUsable = m_lastUsable;
        SetDiskGUID(&info.GptDisk.Gpt.DiskId);
        if (m_retained) {
          const t_Layout* layout = EngineSettings::GetLayout();
          // A layout value of 1 to 4 is used; 0, a larger value or no layout gives 4. AddPartition
          // can raise a smaller count later when it meets an entry in a higher slot.
          const uint8_t slots = layout ? layout->retainedMbrPartitions : 0;
          m_mbrSlotCount = slots && slots <= 4 ? slots : 4;
        }
        break;
      }
      case FDISK::FDISK_ITEM_APT_DISK:
        m_diskNumber = di.DiskNumber;
        m_style = DISK_STYLE_APT;
        m_mbrAbsent = 1;
        m_item = item;
        item->AddRef();
        m_firstUsable = 1;
        m_lastUsable = total ? total - 1 : 0;
        break;
      case FDISK::FDISK_ITEM_LDM_DISK: {
        const uint8_t* raw = Raw(info);
        m_diskNumber = le::u32(raw + dynrec::kDynDiskNumber);
        m_style = le::u32(raw + kDynStyle);
        m_dynamic = 1;
        m_retained = le::u32(raw + kDynRetained) ? 1 : 0;
        // Cleared for LDM and LVM disks alike.
        m_gptConversionAllowed = 0;
        // The text in the record is 36 characters without a terminator; the 37th byte, already
        // zero, closes it. Text that does not parse leaves the GUID unset.
        char text[37] = {};
        std::memcpy(text, raw + kDynGuidText, 36);
        _GUID guid{};
        if (String2Guid(&guid, text)) SetDiskGUID(&guid);
        m_firstUsable = le::u64(raw + dynrec::kDynDiskDataStart);
        const uint64_t length = le::u64(raw + kDynUsableLength);
        m_lastUsable = length ? m_firstUsable + length - 1 : m_firstUsable;
        break;
      }
      case FDISK::FDISK_ITEM_LVM_DISK: {
        const uint8_t* raw = Raw(info);
        m_diskNumber = le::u32(raw + dynrec::kDynDiskNumber);
        m_style = le::u32(raw + kLvmStyle);
        m_dynamic = 1;
        m_lvm = 1;
        m_gptConversionAllowed = 0;
        char uuid[kLvmUuidSize] = {};
        CopyText(uuid, sizeof uuid, reinterpret_cast<const char*>(raw + kLvmUuidText),
                 kLvmUuidSize);
        SetDiskLvmUUID(uuid);
        m_firstUsable = 1;
        lvmLastUsable = true;  // known once the disk's size is read
        break;
      }
      default:
        rc = JRV_E_INTERNAL;
        break;
    }
  }
  m_computer = computer;
  SetStubMan(computer->GetStubMan());

  FDISK::IFDiskManager* itemManager = item->GetFDiskManager();
  if (itemManager) {
    // Tries the disk's own number as index first and then counts down, since gaps in the numbering
    // push a disk to a lower index. With disks 0, 1 and 3, the last sits at index 2 and is
    // recognised by the number it reports. The counter is signed so that it can pass 0 and end the
    // loop.
    for (int64_t n = m_diskNumber; n >= 0; --n) {
      m_diskRW = itemManager->GetDiskRW(static_cast<uint32_t>(n));
      if (!m_diskRW) continue;
      FDISK::DISK_INFORMATION di{};
      uint32_t got = 0;
      if (m_diskRW->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &di, sizeof di, &got) ==
              0 &&
          static_cast<uint32_t>(di.DiskNumber) == m_diskNumber)
        break;
    }
  }
  if (rc == JRV_OK) {
    m_manager = manager;
    // Has to be known before InitDiskParams, which marks the disk as virtual when it is set.
    m_internalRW = g_VDList && m_diskRW ? g_VDList->GetInternalRWBlock(m_diskRW) : nullptr;
    rc = InitDiskParams();
    // Comes after InitDiskParams because sector 0 is read with the disk's sector size. Both tests
    // are needed: no used entry among the items, yet used entries in the sector itself.
    if (rc == JRV_OK && IsMBR() && !HasUsedEntryItems(item) && HoldsUnreadableTable()) {
      // The library takes a table whose entries leave the disk for none at
      // all: the disk looks empty, but its sectors may hold partitions.
      // Nothing of this layout may be written.
      logprintf(
          "Disk %u: sector 0 holds partition entries that cannot be used; its layout is "
          "left as it is.\n",
          m_diskNumber);
      m_logicalError = 1;
    }
    // The range came from the item and the size from the block device; where they disagree, the
    // smaller wins.
    if (m_size && m_lastUsable >= m_size) m_lastUsable = m_size - 1;
    if (lvmLastUsable) {
      m_lastUsable = m_size ? m_size - 1 : 0;
      if (IsMBR() && m_lastUsable > kMax32) m_lastUsable = kMax32;
    }
  }
  // Must follow InitDiskParams, which zeroes m_info and would wipe the path.
  DriveName(m_diskNumber, m_info.devicePath, sizeof m_info.devicePath);
  return rc;
}

// Says whether the library produced at least one primary or extended entry with a type other than
// 0. A child whose info cannot be read is passed over.
bool CDisk::HasUsedEntryItems(FDISK::IFDiskItem* item) {
  for (FDISK::IFDiskItem* child = item->GetChild(); child; child = child->GetNext()) {
    FDISK::FDISK_ITEM info;
    std::memset(&info, 0, sizeof info);
    if (child->IoCtl(FDISK::FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, nullptr))
      continue;
    if ((info.Type == FDISK::FDISK_ITEM_MBR_PRIMARY ||
         info.Type == FDISK::FDISK_ITEM_MBR_EXTENDED) &&
        info.MbrPartition.Partition.PartitionType != 0)
      return true;
  }
  return false;
}

bool CDisk::HoldsUnreadableTable() {
  // At least 512 bytes, because the table and the boot signature lie within the first 512 whatever
  // the sector size says.
  std::vector<uint8_t> sector(GetSectorSize() < 512 ? 512 : GetSectorSize());
  // If the sector cannot be read, nothing is known about it and the disk is not marked.
  if (DiskRead(0, 1, sector.data(), nullptr) != JRV_OK) return false;
  if (!FDISK::HasBootSignature(sector.data())) return false;
  for (uint32_t slot = 0; slot < FDISK::kMbrEntryCount; ++slot) {
    // An entry counts only if both its type and its length are set; leftovers with one of them at
    // zero do not.
    const FDISK::MbrPartitionEntry* entry = FDISK::MbrSlot(sector.data(), slot);
    if (entry->Type != 0 && entry->SectorCount != 0) return true;
  }
  return false;
}

// Fills m_params, m_info, the size and both geometries from the block device. It needs
// m_diskNumber, m_diskRW and m_internalRW to be set already.
JRV_STATUS CDisk::InitDiskParams() {
  std::memset(&m_params, 0, sizeof m_params);
  std::memset(&m_info, 0, sizeof m_info);
  // Stands in for the drive until GetOSDrv is asked, so it is also what remains if the function
  // returns early.
  m_info.osDrive = 255;
  if (!m_diskRW) return JRV_E_INTERNAL;
  FDISK::DISK_INFORMATION di{};
  uint32_t got = 0;
  const uint32_t status =
      m_diskRW->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &di, sizeof di, &got);
  if (status != 0) return MapOMVLError(status);

  uint32_t flags = 0;
  const bool removable = di.MediaType == FDISK::DISK_MEDIA_REMOVABLE;
  if (removable) flags |= DPRM_FLAG_REMOVABLE;
  if (reinterpret_cast<const uint8_t*>(&di)[37] & 1) flags |= DISK_FLAG_OFFLINE;
  if (m_diskRW->IsReadOnly()) flags |= DPRM_FLAG_READ_ONLY;

  const uint64_t cylinders = di.Cylinders;
  const uint32_t heads = di.TracksPerCylinder;
  const uint32_t spt = di.SectorsPerTrack;
  const uint32_t bps = di.BytesPerSector;
  // On a fixed disk whole cylinders count. With 1044 cylinders, 255 heads and 63 sectors the size
  // is 16,771,860 even if the device has 16,777,216; the 5,356 sectors behind the last cylinder
  // are left out. Removable media use the reported total.
  uint64_t total = removable ? static_cast<uint64_t>(di.TotalSectors) : cylinders * heads * spt;
  // A geometry that covers more than the device holds is no layout: a VHD
  // whose size has no exact geometry says so with 65535/16/255 in its
  // footer, which would make a 64 MiB container a 127 GiB disk. The disk
  // ends where the device does.
  if (di.TotalSectors != 0 && total > uint64_t{di.TotalSectors}) total = di.TotalSectors;
  m_params.cylinders = cylinders;
  m_params.heads = heads;
  m_params.sectorsPerTrack = spt;
  m_params.blockSize = bps;
  // Disk 0 becomes 0x80, the BIOS number of the first hard disk.
  m_params.driveCode = static_cast<uint8_t>(m_diskNumber + 0x80);
  m_params.driveOptions = DPRM_OPT_EXT_BIOS;

  m_info.handle = HandleOf(this);
  m_info.diskNumber = m_diskNumber;
  m_info.biosNumber = m_diskNumber + 128;
  m_info.cylinders = cylinders;
  m_info.heads = heads;
  m_info.sectorsPerTrack = spt;
  m_info.bytesPerSector = bps;
  m_info.cylinderSize = heads * spt;
  uint64_t device = di.TotalSectors;
  // Takes effect only when the device reports no total, because otherwise total has already been
  // cut to it.
  if (device < total) device = total;
  CopyText(m_info.serialNumber, sizeof m_info.serialNumber, di.SerialNumber,
           sizeof di.SerialNumber);
  CopyText(m_info.model, sizeof m_info.model, di.Model, sizeof m_info.model);
  CopyText(m_info.firmware, sizeof m_info.firmware, di.FirmwareRev, sizeof di.FirmwareRev);
  m_info.osDrive = static_cast<uint16_t>(GetOSDrv() & 0xFFFF);

  const t_Layout* layout = EngineSettings::GetLayout();
  // With this switch the disk extends to the end of the device, including the sectors behind the
  // last whole cylinder.
  if (layout && layout->flag(LF_OPERATE_OVER_CHS)) total = device;
  m_params.sectors = total;
  m_size = total;
  m_info.size = total;
  m_info.deviceSectors = device;

  // Optional: a block that does not answer this request simply adds no flags, and the disk is
  // still built.
  uint8_t record[44] = {};
  if (m_diskRW->IoCtl(FDISK::DISKRW_IOCTL_DISK_PARAMETERS, nullptr, 0, record, sizeof record,
                      &got) == 0)
    flags |= le::u32(record + kDiskParamsFlagsOffset) & kCopiedParamFlags;

  DiskGeometry g;
  g.cylinders = cylinders;
  g.heads = heads;
  g.sectorsPerTrack = spt;
  g.bytesPerSector = bps;
  // The geometry carries the device's full sector count, which can be larger than m_size.
  g.totalSectors = device;
  m_physical = g;
  m_working = g;

  // An image drive's own block: the disk is a virtual drive. A disk the
  // remote agent serves is a real disk of the agent's machine, which the
  // agent locks volume by volume.
  if (m_internalRW) {
    flags |= DPRM_FLAG_VIRTUAL;
    if (m_internalRW->GetType() == VDL_REMOTE_AGENT) flags |= DISK_FLAG_VHD_PHYSICAL;
  }
  // Flags are collected in the local variable and stored once, so a new source of flags belongs
  // above this line.
  m_params.flags = flags;
  // Disks the model finishes without a refresh of their record (an Apple
  // partition map, a dynamic disk) must name their container all the same.
  TakeDriveDescription();
  return JRV_OK;
}

// Makes a copy that works on the same device: the block, the manager and the internal block are
// shared, while partitions and comments are copied.
JRV_STATUS CDisk::CreateCopy(CComputer* computer, CDisk* source) {
  if (!CBaseObj::Valid(computer) || !computer->IsCompObj()) return JRV_E_BAD_COMPUTER;
  if (!Valid(source)) return JRV_E_BAD_PARAMETER;
  m_computer = computer;
  SetStubMan(computer->GetStubMan());
  m_diskNumber = source->m_diskNumber;
  source->GetDiskParams(&m_params, &m_info);
  // GetDiskParams has just brought in the source's info, so the handle must be set again to name
  // the copy.
  m_info.handle = HandleOf(this);
  m_size = source->m_size;
  m_firstUsable = source->m_firstUsable;
  m_lastUsable = source->m_lastUsable;
  m_diskRW = source->m_diskRW;
  m_manager = source->m_manager;
  m_internalRW = source->m_internalRW;
  m_perfValid = source->m_perfValid;
  std::memcpy(m_perfInfo, source->m_perfInfo, sizeof m_perfInfo);
  m_physical = source->m_physical;
  m_working = source->m_working;
  m_mbrSlotCount = source->m_mbrSlotCount;
  m_noEprAlignment = source->m_noEprAlignment;
  m_eprToCylinderStart = source->m_eprToCylinderStart;
  m_eprOffset = source->m_eprOffset;
  // Follows the size and range, because the partition copies are created against this disk. It
  // also brings over style and state through CopyParams.
  CopyPrimaryList(source);
  CopyComments(source);
  // The copy shares the source's manager and takes a reference of its own.
  if (m_manager) m_manager->AddRef();
  return JRV_OK;
}

// Carries over what describes the kind of layout: style, dynamic and LVM state, conversion
// permissions and identifiers. Size, usable range, device and geometry are left alone, so
// CopyLayout can use it between two different disks.
JRV_STATUS CDisk::CopyParams(CDisk* source) {
  if (!source) return JRV_E_BAD_PARAMETER;
  m_lvm = source->m_lvm;
  m_retained = source->m_retained;
  m_dynamic = source->m_dynamic;
  m_dynamicNative = source->m_dynamicNative;
  m_boundaryCorrection = source->m_boundaryCorrection;
  m_mbrAbsent = source->m_mbrAbsent;
  m_mbrConversionAllowed = source->m_mbrConversionAllowed;
  m_gptConversionAllowed = source->m_gptConversionAllowed;
  m_activeMbrEntry[0] = source->m_activeMbrEntry[0];
  m_activeMbrEntry[1] = source->m_activeMbrEntry[1];
  // A layout that must not be written keeps that mark in the copy.
  m_logicalError = source->m_logicalError;
  m_coreStorage = source->m_coreStorage;
  m_style = source->m_style;
  SetDiskGUID(&source->m_diskGuid);
  SetDiskLvmUUID(source->m_lvmUuid);
  return JRV_OK;
}

// Replaces this disk's partitions and style with the source's but leaves its own size, device and
// geometry. The list is then corrected against this disk, and the info is refreshed only if both
// steps succeeded.
JRV_STATUS CDisk::CopyLayout(CDisk* source) {
  if (!source) return JRV_E_BAD_PARAMETER;
  if (CopyPrimaryList(source) == JRV_OK && CorrectPartitionsList() == JRV_OK) GetInfo(nullptr);
  return JRV_OK;
}
