// SPDX-License-Identifier: GPL-2.0-or-later
// Finding LVM2 physical volumes and reading their metadata areas.
//
// Labels, headers and metadata come from disks and are untrusted: every
// offset and size is checked against the physical volume (and so the
// disk) before anything is allocated or read, and the metadata text is
// used only after its checksum matched.
#include "engine/fdisk/src/lvm/lvm.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/items/partwindow.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/fdiskextents.h"
#include "engine/fdisk/src/layout/layoututils.h"

namespace FDISK {

// Reports an error with the code, the unit name and the line of the call, which is why it is a
// macro. It does not leave the function, so each use needs its own return where the caller has to
// see the failure. The names are fully qualified because it is also used outside namespace FDISK.
#define LVM_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLvmUnit, __LINE__)

namespace {

constexpr uint8_t kMdaMagic[16] = {0x20, 0x4C, 0x56, 0x4D, 0x32, 0x20, 0x78, 0x5B,
                                   0x35, 0x41, 0x25, 0x72, 0x30, 0x4E, 0x2A, 0x3E};

// Offsets inside the physical-volume header.
enum : uint32_t {
  // Byte offsets from the start of the header. Data areas and metadata areas are two lists of
  // offset and size pairs, each ended by a pair whose offset is 0. The second pair of each list,
  // at 56 and 88, is therefore read only to see whether the list ends there.
  PVH_UUID = 0,
  PVH_DEVICE_SIZE = 32,
  PVH_DATA_OFFSET = 40,
  PVH_DATA_SIZE = 48,
  PVH_DATA2_OFFSET = 56,
  PVH_MDA_OFFSET = 72,
  PVH_MDA_SIZE = 80,
  PVH_MDA2_OFFSET = 88,
  // End of the last field read, the 8 bytes at 88. With a 512-byte label, Init accepts header
  // offsets up to 416.
  PVH_BYTES = 96,
};

// Only powers of two from 1024 (shift 10) to 32 MiB (shift 25) are recognised. Everything else
// gives 9, including 512, 0 and odd sizes such as 520.
uint32_t ShiftOfSectorSize(uint32_t size) {
  for (uint32_t shift = 10; shift <= 25; ++shift)
    if (size == (1u << shift)) return shift;
  return 9;
}

bool FitsIn(uint64_t start, uint64_t length, uint64_t limit) {
  // Subtracting from the limit avoids computing start + length, which could wrap around for values
  // taken from disk. With limit 1000 and start 900, a length of 100 passes and 101 fails.
  return start <= limit && length <= limit - start;
}

}  // namespace

bool LookForLvmLabel(CDiskRWBlock* disk, uint64_t offset, OMVL::CMemoryManager* mm,
                     uint8_t* label) {
  const uint32_t sectorSize = disk->GetSectorSize();
  // Labels are looked for only in 512-byte steps, so a disk with 4096-byte sectors (shift 12)
  // never yields a physical volume.
  if (ShiftOfSectorSize(sectorSize) > 9) return false;
  disk->SetBlockSize(sectorSize);
  DlBuffer buffer(mm, 4 * 512, false);
  if (!buffer) return false;
  if (disk->ReadBlocks(offset / 512, buffer.get(), 4)) return false;
  for (uint32_t slot = 0; slot < 4; ++slot) {
    const uint8_t* s = buffer.get() + 512 * slot;
    if (std::memcmp(s, "LABELONE", 8) != 0) continue;
    // The label stores its own sector number, counted from the start of the physical volume. A
    // copy that ended up in another sector is passed over, and the search goes on with the next
    // slot.
    if (le::u64(s + 8) != slot) continue;
    // The checksum at byte 16 covers bytes 20 to 511, which include the header that Init reads
    // later from the copy.
    if (le::u32(s + 16) != LvmCrc(s + 20, 492)) continue;
    if (label) std::memcpy(label, s, 512);
    return true;
  }
  return false;
}

bool IsLvm(const DRIVE_LAYOUT_INFORMATION_EX* layout, CDiskRWBlock* disk,
           OMVL::CMemoryManager* mm) {
  if (!layout || !disk || !mm) return false;
  const uint32_t style = layout->PartitionStyle;
  bool anyEntry = false;
  for (uint32_t i = 0; i < layout->PartitionCount; ++i)
    if (!IsPartitionEmpty(&layout->Entry(i), mm)) anyEntry = true;
  // Without a used partition entry the disk itself may be the physical volume, so the label is
  // searched from sector 0. The choice of places to search matches InitLvm and has to stay in step
  // with it.
  if (!anyEntry) return LookForLvmLabel(disk, 0, mm, nullptr);
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    bool candidate = false;
    // The style decides which member of the entry is valid, so the type may be read only after
    // this test.
    if (style == PARTITION_STYLE_MBR)
      candidate = e.Mbr.PartitionType == 0x8E || e.Mbr.PartitionType == 0xFE;
    else if (style == PARTITION_STYLE_GPT)
      candidate = IsGuidEqual(e.Gpt.PartitionType, GptType::LinuxLvm);
    if (candidate && LookForLvmLabel(disk, e.StartingOffset, mm, nullptr)) return true;
  }
  return false;
}

// ---- devices ------------------------------------------------------------------

CLvmDev::CLvmDev(OMVL::CMemoryManager* mm, CLvmVgs* set, uint32_t diskIndex)
    : CMemBased(mm),
      m_mm(mm),
      m_set(set),
      m_devSectors(0),
      m_labelSector(0),
      m_start(0),
      m_length(0),
      m_dataStart(0),
      m_dataSize(0),
      m_disk(nullptr),
      m_pvBlock(nullptr),
      m_dataBlock(nullptr),
      m_diskIndex(diskIndex),
      m_gpt(0) {
  m_setLink.Init(this);
  std::memset(&m_uuid, 0, sizeof m_uuid);
  std::memset(m_label, 0, sizeof m_label);
}

CLvmDev::~CLvmDev() {
  m_setLink.Unlink();
  DropPvBlock();
  if (m_dataBlock) m_dataBlock->Destroy();
}

void CLvmDev::DropPvBlock() {
  // The window can be the disk itself, which the device does not own and must not destroy.
  // Clearing the pointer makes a second call harmless, as when the destructor runs after Parse.
  if (m_pvBlock && m_pvBlock != m_disk) m_pvBlock->Destroy();
  m_pvBlock = nullptr;
}

uint32_t CLvmDev::HeaderOffset() const { return le::u32(m_label + 20); }

uint64_t CLvmDev::HeaderU64(uint32_t offset) const {
  // There is no range check here. The reads stay inside m_label only once Init has accepted the
  // header offset, and for field offsets up to 88.
  return le::u64(m_label + HeaderOffset() + offset);
}

uint32_t CLvmDev::Init(CDiskRWBlock* disk, const uint64_t& start, const uint64_t& length,
                       const uint8_t* label, uint32_t gpt) {
  m_disk = disk;
  std::memcpy(m_label, label, sizeof m_label);
  // The header must lie in the label sector.
  if (HeaderOffset() > sizeof m_label - PVH_BYTES) {
    LVM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  m_labelSector = le::u64(m_label + 8);
  m_devSectors = HeaderU64(PVH_DEVICE_SIZE) / 512;
  m_gpt = gpt;
  std::memcpy(m_uuid.uuid, m_label + HeaderOffset() + PVH_UUID, sizeof m_uuid.uuid);
  m_start = start;
  m_length = length;
  // A volume at the start of a disk with 512-byte sectors needs no translation and uses the disk
  // directly. Otherwise a window is created that this device owns.
  if (start != 0 || disk->GetSectorSize() != 512) {
    const uint32_t status = CreatePartRWBlock(disk, m_mm, start, length, false, &m_pvBlock);
    if (status) {
      LVM_FAIL(status);
      return status;
    }
  } else {
    m_pvBlock = disk;
  }
  m_pvBlock->SetBlockSize(512);
  char text[kLvmIdTextSize] = "";
  Id2String(m_uuid, text, sizeof text, m_mm);
  _FDiskTrace("LvmDevice: %s, disk %u, off 0x%llx (0x%llx), size 0x%llx (0x%llx)\n", text,
              m_diskIndex, static_cast<unsigned long long>(start),
              static_cast<unsigned long long>(start / 512),
              static_cast<unsigned long long>(HeaderU64(PVH_DEVICE_SIZE)),
              static_cast<unsigned long long>(m_devSectors));
  return 0;
}

uint32_t CLvmDev::Parse(CLvmVgs* set) {
  // Exactly one data area and one metadata area are supported. Any other combination is an error,
  // which makes InitLvm give up the whole set.
  if (HeaderU64(PVH_DATA2_OFFSET) != 0 || HeaderU64(PVH_MDA_OFFSET) == 0 ||
      HeaderU64(PVH_MDA2_OFFSET) != 0) {
    LVM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  // The physical volume ends where its header says, or where its partition
  // (or disk) ends when that comes first.
  uint64_t pvBytes = HeaderU64(PVH_DEVICE_SIZE);
  if (!pvBytes || pvBytes > m_length) pvBytes = m_length;
  const uint64_t dataOffset = HeaderU64(PVH_DATA_OFFSET);
  uint64_t dataSize = HeaderU64(PVH_DATA_SIZE);
  // A data area of size 0 runs to the end of the physical volume.
  if (dataSize == 0 && dataOffset < pvBytes) dataSize = pvBytes - dataOffset;
  const uint64_t mdaOffset = HeaderU64(PVH_MDA_OFFSET);
  const uint64_t mdaSize = HeaderU64(PVH_MDA_SIZE);
  // The metadata area needs at least 1024 bytes, one sector for its header and one for text.
  // Offsets must be multiples of 512 because the reads below work in whole sectors.
  if (!FitsIn(dataOffset, dataSize, pvBytes) || !FitsIn(mdaOffset, mdaSize, pvBytes) ||
      mdaSize < 1024 || (dataOffset % 512) || (mdaOffset % 512) || (m_start % 512)) {
    LVM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  m_dataStart = m_start + dataOffset;
  m_dataSize = dataSize;
  if (const uint32_t status =
          CreatePartRWBlock(m_disk, m_mm, m_dataStart, m_dataSize, false, &m_dataBlock)) {
    LVM_FAIL(status);
    return status;
  }
  m_dataBlock->SetBlockSize(512);

  uint8_t mda[512];
  m_disk->SetBlockSize(512);
  // Header offsets count from the physical volume, but this read goes through the disk. With
  // m_start 1048576 and mdaOffset 4096 it reads sector 2056.
  if (const uint32_t status = m_disk->ReadBlocks((m_start + mdaOffset) / 512, mda, 1)) {
    LVM_FAIL(status);
    return status;
  }
  // The checksum in the first 4 bytes covers the other 508. The header also records its own
  // position, which must equal the offset that led here.
  if (le::u32(mda) != LvmCrc(mda + 4, 508) || std::memcmp(mda + 4, kMdaMagic, 16) != 0 ||
      le::u32(mda + 20) != 1 || le::u64(mda + 24) != mdaOffset) {
    _FDiskTrace("Metadata area header of the physical volume is not valid\n");
    DropPvBlock();
    // A bad metadata header is not an error: the device stays in the set with its data window but
    // contributes no group, and other disks are still read.
    return 0;
  }
  auto* vg = new (m_mm) CLvmVg(m_mm, set);
  if (!vg) {
    LVM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  // The group must be in the list before Init, as InitFromText requires. The set also owns it from
  // here on, so a failure below needs no delete.
  set->m_groups.PushBack(vg->m_setLink);
  // Init may destroy the group and answer 0 when the set already holds it, as when two physical
  // volumes carry the same group. Do not touch vg after this call.
  const uint32_t status = vg->Init(this, m_pvBlock, mda);
  DropPvBlock();
  if (status) LVM_FAIL(status);
  return status;
}

uint32_t CLvmDev::GetFdiskExtents(FDISK_EXTENTS* extents, uint32_t capacity) {
  // A volume at offset 0 has no partition table before it, so the first sector is reported.
  // Otherwise the extents of the partition table are collected from a freshly read layout.
  if (m_start == 0) {
    AddFdiskExtent(extents, capacity, 0, m_disk->GetSectorSize());
  } else {
    DRIVE_LAYOUT_INFORMATION_EX* layout = nullptr;
    uint32_t size = 0;
    uint32_t status = GetDriveLayoutExInt(m_disk, m_mm, nullptr, &layout, &size);
    if (!status)
      status = DlGetFdiskExtents(nullptr, layout, SectorShift(m_disk->GetSectorSize()), m_disk,
                                 m_mm, extents, capacity);
    DlFree(m_mm, layout);
    if (status) {
      LVM_FAIL(status);
      return status;
    }
  }
  // These 2048 bytes are the four sectors that LookForLvmLabel searches.
  AddFdiskExtent(extents, capacity, m_start, 2048);
  const uint64_t mdaSize = HeaderU64(PVH_MDA_SIZE);
  // An extent length has 32 bits; a size of exactly 4 GiB would be cut to 0 by the cast below.
  if (mdaSize >= (1ull << 32)) {
    LVM_FAIL(OMVL::OMVL_E_BAD_PARAMETER);
    return OMVL::OMVL_E_BAD_PARAMETER;
  }
  AddFdiskExtent(extents, capacity, m_start + HeaderU64(PVH_MDA_OFFSET),
                 static_cast<uint32_t>(mdaSize));
  return 0;
}

// ---- the set ----------------------------------------------------------------------

CLvmVgs::CLvmVgs(OMVL::CMemoryManager* mm) : CMemBased(mm), m_mm(mm) {
  m_devices.Init();
  m_groups.Init();
}

// The loops end only because deleting an object also unlinks it. Devices go first, so the
// destruction of groups cannot rely on CLvmPv::m_dev.
CLvmVgs::~CLvmVgs() {
  while (CLvmDev* dev = m_devices.First()) delete dev;
  while (CLvmVg* vg = m_groups.First()) delete vg;
}

CLvmDev* CLvmVgs::FindDev(const LvmId& id) {
  for (CLvmDev* dev = m_devices.First(); dev; dev = m_devices.Next(dev->m_setLink))
    if (std::memcmp(dev->m_uuid.uuid, id.uuid, sizeof id.uuid) == 0) return dev;
  return nullptr;
}

uint32_t CLvmVgs::GetFdiskExtents(uint32_t diskIndex, FDISK_EXTENTS* extents, uint32_t capacity) {
  for (CLvmDev* dev = m_devices.First(); dev; dev = m_devices.Next(dev->m_setLink)) {
    if (dev->m_diskIndex != diskIndex) continue;
    if (const uint32_t status = dev->GetFdiskExtents(extents, capacity)) {
      LVM_FAIL(status);
      return status;
    }
  }
  return 0;
}

}  // namespace FDISK

using namespace FDISK;

namespace {

uint32_t AddDevice(CLvmVgs* set, uint32_t index, CDiskRWBlock* disk, uint64_t start,
                   uint64_t length, const uint8_t* label, uint32_t gpt) {
  auto* dev = new (set->m_mm) CLvmDev(set->m_mm, set, index);
  if (!dev) {
    LVM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  // Linked before Init so that the set frees the device even when Init fails.
  set->m_devices.PushBack(dev->m_setLink);
  return dev->Init(disk, start, length, label, gpt);
}

}  // namespace

extern "C" uint32_t InitLvm(CDiskRWBlock* const* disks, DRIVE_LAYOUT_INFORMATION_EX* const* layouts,
                            const DISK_INFORMATION*, uint32_t count, OMVL::CMemoryManager* mm,
                            CLvmVgs** out) {
  if (!disks || !layouts || !mm || !out) {
    LVM_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  auto* set = new (mm) CLvmVgs(mm);
  if (!set) {
    LVM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  uint8_t label[512];
  uint32_t status = 0;
  for (uint32_t i = 0; i < count && !status; ++i) {
    CDiskRWBlock* disk = disks[i];
    const DRIVE_LAYOUT_INFORMATION_EX* layout = layouts[i];
    // Skipped entries keep their place in the numbering: i is stored as m_diskIndex and is what
    // GetFdiskExtents later compares.
    if (!disk || !layout) continue;
    disk->SetBlockSize(512);
    bool anyEntry = false;
    for (uint32_t k = 0; k < layout->PartitionCount; ++k)
      if (!IsPartitionEmpty(&layout->Entry(k), mm)) anyEntry = true;
    if (!anyEntry) {
      if (LookForLvmLabel(disk, 0, mm, label))
        status = AddDevice(set, i, disk, 0, disk->GetNumberOfBlocks() * 512, label, 0);
      continue;
    }
    const uint32_t style = layout->PartitionStyle;
    for (uint32_t k = 0; k < layout->PartitionCount && !status; ++k) {
      const PARTITION_INFORMATION_EX& e = layout->Entry(k);
      bool candidate = false;
      if (style == PARTITION_STYLE_MBR)
        candidate = e.Mbr.PartitionType == 0x8E || e.Mbr.PartitionType == 0xFE;
      else if (style == PARTITION_STYLE_GPT)
        candidate = IsGuidEqual(e.Gpt.PartitionType, GptType::LinuxLvm);
      if (candidate && LookForLvmLabel(disk, e.StartingOffset, mm, label))
        status = AddDevice(set, i, disk, e.StartingOffset, e.PartitionLength, label,
                           style == PARTITION_STYLE_GPT ? 1 : 0);
    }
  }
  // Finding nothing is a success with *out untouched, so a caller must clear it beforehand to tell
  // this case from a filled set.
  if (!status && set->m_devices.Empty()) {
    delete set;
    return 0;
  }
  // Parsing starts only after every disk was searched, so that FindDev can find all members of a
  // group that spans disks, whatever their order.
  for (CLvmDev* dev = set->m_devices.First(); dev && !status;
       dev = set->m_devices.Next(dev->m_setLink))
    status = dev->Parse(set);
  if (status) {
    delete set;
    return status;
  }
  for (CLvmVg* vg = set->m_groups.First(); vg; vg = set->m_groups.Next(vg->m_setLink)) vg->Trace();
  *out = set;
  return 0;
}
