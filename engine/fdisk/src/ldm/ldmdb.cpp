// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the dynamic-disk databases of a set of disks: the private header
// of each disk, its TOC and VMDB area, the object records, and the groups
// they form.
//
// Every position taken from the disk is checked against the disk and the
// area it must lie in before anything is allocated or read: a damaged or
// hostile database is refused, never followed.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/ldm/ldmobj.h"

namespace FDISK {

namespace {

// This is a macro so that __LINE__ names the line of the failing branch. It only builds a
// temporary error object and does not leave the function, so the caller still has to return the
// code itself.
#define LDM_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLdmObjUnit, __LINE__)

// Database areas are a megabyte on every disk Windows writes; anything
// beyond this is not a database and is not allocated.
constexpr uint64_t kMaxVmdbBytes = 64ull << 20;

// Answers 9 both for 512 and for a size that is not a power of two from 1024 to 32 MiB: 4096 gives
// 12, while 520 gives 9. The caller derives its sector size back from the shift, so the two agree.
uint32_t ShiftOfSectorSize(uint32_t size) {
  for (uint32_t shift = 10; shift <= 25; ++shift)
    if (size == (1u << shift)) return shift;
  return 9;
}

// Subtracts rather than adding start and length, because the sum of two values read from disk
// could wrap past 64 bits and look small. With limit 100, start 90 passes with length 10 and fails
// with length 11; start 100 passes only with length 0.
bool FitsIn(uint64_t start, uint64_t length, uint64_t limit) {
  return start <= limit && length <= limit - start;
}

}  // namespace

// ---- one physical disk ------------------------------------------------------

CDynDisk::CDynDisk(OMVL::CMemoryManager* mm)
    : CMemBased(mm),
      m_mm(mm),
      m_status(0),
      m_disk(nullptr),
      m_diskIndex(0),
      m_sectorShift(9),
      m_vmdbPosition(0),
      m_headerCount(0),
      m_retained(nullptr),
      m_ldmData(nullptr),
      m_ldmMeta(nullptr),
      m_ldmDisk(nullptr) {
  // The links are set up before anything can fail, because the destructor unlinks both of them
  // whether or not the disk ever joined a list.
  m_groupLink.Init(this);
  m_orphanLink.Init(this);
  std::memset(m_headerPositions, 0, sizeof m_headerPositions);
  std::memset(&m_privHead, 0, sizeof m_privHead);
  std::memset(&m_info, 0, sizeof m_info);
}

// Unlinking here is what lets the owners empty their lists with a "while First, delete" loop. The
// back pointer in the LDM disk record is cleared only if it still names this disk. The block
// device in m_disk is not freed: it belongs to the caller and must outlive this object.
CDynDisk::~CDynDisk() {
  m_groupLink.Unlink();
  m_orphanLink.Unlink();
  if (m_ldmDisk && m_ldmDisk->m_physical == this) m_ldmDisk->m_physical = nullptr;
  DlFree(m_mm, m_retained);
  DlFree(m_mm, m_ldmData);
  DlFree(m_mm, m_ldmMeta);
}

// Collects the private header copies that have the right signature and checksum, then takes the
// last one in candidate order that also parses and names areas on the disk. On success m_privHead
// is filled; with no usable copy the answer is LDM_E_BAD_PRIVHEAD.
uint32_t CDynDisk::Init(CDiskRWBlock* disk, const DRIVE_LAYOUT_INFORMATION_EX* layout,
                        const DISK_INFORMATION* info, uint32_t diskIndex) {
  m_disk = disk;
  m_diskIndex = diskIndex;
  if (info) std::memcpy(&m_info, info, sizeof m_info);
  uint32_t sectorSize = disk->GetSectorSize();
  if (sectorSize < 512) sectorSize = 512;
  m_sectorShift = ShiftOfSectorSize(sectorSize);
  // Recomputed from the shift so that a size the shift cannot express falls back to 512. The
  // buffers are therefore at least 512 bytes long, which the checksum and the comparison below
  // rely on.
  sectorSize = 1u << m_sectorShift;

  uint64_t candidates[3];
  uint32_t candidateCount = 0;
  const uint64_t n = disk->GetNumberOfBlocks();
  if (layout->PartitionStyle == PARTITION_STYLE_GPT) {
    // Success on a GPT disk means both partition copies exist, so m_ldmMeta can be dereferenced
    // right after the status test.
    const uint32_t status = LookupLdmPartitions(layout, m_mm, &m_ldmData, &m_ldmMeta);
    if (status) return status;
    const uint64_t first = m_ldmMeta->StartingOffset >> m_sectorShift;
    const uint64_t count = m_ldmMeta->PartitionLength >> m_sectorShift;
    // An empty metadata partition has no last sector, and first + count - 1 would name the sector
    // before it. Copies are tried from the back of the list, so the first sector, added next, is
    // preferred to the last one.
    if (count) candidates[candidateCount++] = first + count - 1;
    candidates[candidateCount++] = first;
  } else {
    candidates[candidateCount++] = 6;
    // The bounds keep the unsigned subtractions from wrapping on a tiny disk. Since the later
    // candidates are tried first, block n - 192 is preferred, then n - 1, then block 6.
    if (n >= 1) candidates[candidateCount++] = n - 1;
    if (n >= 192) candidates[candidateCount++] = n - 192;
  }
  disk->SetBlockSize(sectorSize);
  // Read again after SetBlockSize so that the count is in the same unit as the reads and the area
  // checks that follow.
  const uint64_t blocks = disk->GetNumberOfBlocks();

  uint8_t* copies[3] = {};
  m_headerCount = 0;
  for (uint32_t i = 0; i < candidateCount; ++i) {
    if (candidates[i] >= blocks) continue;
    auto* sector = static_cast<uint8_t*>(m_mm->Malloc(sectorSize));
    if (!sector) {
      _FDiskTrace("No memory for private header!\n");
      break;
    }
    // A failed read counts like a missing signature: it rules out this copy only, since another
    // one may still be good.
    if (disk->ReadBlocks(candidates[i], sector, 1) || std::memcmp(sector, "PRIVHEAD", 8) != 0) {
      m_mm->Free(sector);
      continue;
    }
    // The sum leaves out bytes 8 to 11, where the stored checksum itself lies, so the sector can
    // be checked as it was read.
    if (ReadBe(sector + 8, 4) != GetLdmCheckSum(sector, 512)) {
      _FDiskTrace("CheckSum of Private Headers failed at sector 0x%llx\n",
                  static_cast<unsigned long long>(candidates[i]));
      m_mm->Free(sector);
      continue;
    }
    copies[m_headerCount] = sector;
    m_headerPositions[m_headerCount++] = candidates[i];
  }
  // A difference between neighbouring copies is only traced. It does not refuse the disk, and the
  // choice below does not depend on it.
  for (uint32_t i = 1; i < m_headerCount; ++i)
    if (std::memcmp(copies[i], copies[i - 1], 512) != 0)
      _FDiskTrace("Private Headers differ at sector 0x%llx and at sector 0x%llx\n",
                  static_cast<unsigned long long>(m_headerPositions[i - 1]),
                  static_cast<unsigned long long>(m_headerPositions[i]));

  // Stays in force when the loop has no copy to try or rejects each one.
  uint32_t status = LDM_E_BAD_PRIVHEAD;
  while (m_headerCount) {
    const uint32_t i = m_headerCount - 1;
    VmDh head;
    uint32_t parsed = head.ParsePrivHead(copies[i], sectorSize, m_mm);
    // The areas the header names must lie on this disk.
    if (!parsed && (!FitsIn(head.LogicalDiskStart, head.LogicalDiskSize, blocks) ||
                    !FitsIn(head.ConfigStart, head.ConfigSize, blocks)))
      parsed = LDM_E_BAD_PRIVHEAD;
    if (!parsed) {
      m_privHead = head;
      status = 0;
      break;
    }
    // Dropping the rejected copy keeps m_headerPositions in step: after success, entry
    // m_headerCount - 1 is the position of the header in use.
    --m_headerCount;
  }
  for (uint8_t* copy : copies) DlFree(m_mm, copy);
  if (status) {
    LDM_FAIL(status);
    return status;
  }
  TracePrivHead(m_privHead, m_diskIndex, m_sectorShift);
  return 0;
}

// Finds the one data and the one metadata partition of a GPT disk and hands out copies that the
// caller must free. A disk of another style answers 0 with both pointers null, so success alone
// does not prove that there are partitions. On failure both pointers are null again.
uint32_t LookupLdmPartitions(const DRIVE_LAYOUT_INFORMATION_EX* layout, OMVL::CMemoryManager* mm,
                             PARTITION_INFORMATION_EX** data, PARTITION_INFORMATION_EX** meta) {
  *data = *meta = nullptr;
  if (layout->PartitionStyle != PARTITION_STYLE_GPT) return 0;
  uint32_t dataCount = 0, metaCount = 0;
  uint64_t dataEnd = 0;
  auto copy = [&](const PARTITION_INFORMATION_EX& e) {
    auto* p = static_cast<PARTITION_INFORMATION_EX*>(mm->Malloc(sizeof e));
    if (p) std::memcpy(p, &e, sizeof e);
    return p;
  };
  for (uint32_t i = 0; i < layout->PartitionCount; ++i) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(i);
    if (IsGuidEqual(e.Gpt.PartitionType, GptType::LdmData)) {
      // Data entries that follow each other without a gap are merged into the first copy. An entry
      // at 100 of length 50 and one at 150 of length 30 give a single partition at 100 of length
      // 80, with dataEnd 180. This relies on the entries coming in disk order; an entry that does
      // not start at dataEnd counts as a second partition and makes the lookup fail.
      if (dataCount == 1 && e.StartingOffset == dataEnd) {
        (*data)->PartitionLength = (*data)->PartitionLength + e.PartitionLength;
        dataEnd += e.PartitionLength;
        continue;
      }
      if (!dataCount && !(*data = copy(e))) goto nomemory;
      if (dataCount == 0) dataEnd = e.StartingOffset + e.PartitionLength;
      ++dataCount;
    } else if (IsGuidEqual(e.Gpt.PartitionType, GptType::LdmMetadata)) {
      // Only the first metadata entry is copied. Further ones are merely counted, which is enough
      // to refuse the layout after the loop.
      if (!metaCount && !(*meta = copy(e))) goto nomemory;
      ++metaCount;
    }
  }
  if (dataCount == 1 && metaCount == 1) return 0;
  if (dataCount > 1)
    _FDiskTrace("GPT: Found %u \"LDM Data Partition\". Must be ONE\n", dataCount);
  else if (!dataCount)
    _FDiskTrace("GPT: \"LDM Data Partition\" is not found\n");
  else if (metaCount > 1)
    _FDiskTrace("GPT: Found %u \"LDM MetaData Partition\". Must be ONE\n", metaCount);
  else
    _FDiskTrace("GPT: \"LDM MetaData Partition\" is not found\n");
  DlFree(mm, *data);
  DlFree(mm, *meta);
  *data = *meta = nullptr;
  return LDM_E_BAD_PRIVHEAD;
nomemory:
  LDM_FAIL(FDISK_E_NO_MEMORY);
  DlFree(mm, *data);
  DlFree(mm, *meta);
  *data = *meta = nullptr;
  return FDISK_E_NO_MEMORY;
}

// ---- the database of a group -----------------------------------------------

CLdmDataBase::CLdmDataBase(OMVL::CMemoryManager* mm)
    : CMemBased(mm),
      m_mm(mm),
      m_group(nullptr),
      m_state(0),
      m_tocOffset(0),
      m_tocBuffer(nullptr),
      m_vmdbBuffer(nullptr),
      m_vmdbSize(0),
      m_slotCount(0) {
  m_groupsLink.Init(this);
  m_disks.Init();
  m_free.Init();
  m_volumes.Init();
  m_plexes.Init();
  m_partitions.Init();
  m_ldmDisks.Init();
  m_groups.Init();
  std::memset(&m_toc, 0, sizeof m_toc);
  std::memset(&m_vmdb, 0, sizeof m_vmdb);
}

// Owns the disks in m_disks as well as the objects and buffers, so a disk that must survive its
// database may not be in that list when the database is deleted. The disk loop ends because the
// destructor of CDynDisk takes it off the list.
CLdmDataBase::~CLdmDataBase() {
  m_groupsLink.Unlink();
  DlFree(m_mm, m_tocBuffer);
  DlFree(m_mm, m_vmdbBuffer);
  DeleteObjects(true);
  while (CDynDisk* disk = m_disks.First()) delete disk;
}

// Deletes all objects, or only those marked m_deleted. The lists are walked from children to
// parents: partitions go before plexes, plexes before volumes, and groups last.
void CLdmDataBase::DeleteObjects(bool all) {
  ObjList<CLdmObject>* lists[] = {&m_free,   &m_partitions, &m_ldmDisks,
                                  &m_plexes, &m_volumes,    &m_groups};
  for (ObjList<CLdmObject>* list : lists) {
    for (CLdmObject* o = list->First(); o;) {
      // Fetched before the delete, since the link lies inside the object about to go.
      CLdmObject* next = list->Next(o->m_kindLink);
      if (all || o->m_deleted) {
        // Keeps m_group from pointing at freed memory; IsEqual tests it for null.
        if (o == m_group) m_group = nullptr;
        delete o;
      }
      o = next;
    }
  }
}

// The steps build on each other: the TOC gives the place of the VMDB, the VMDB gives the slots,
// the slots give the objects, and only then can the objects be linked. The first failure stops the
// chain, and what was built so far is left to the destructor.
uint32_t CLdmDataBase::Init(CDynDisk* disk) {
  if (!disk || !disk->m_disk) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint32_t status = LoadTOC(disk, 0);
  if (!status) status = LoadVMDB(disk);
  if (!status) status = ParseVBLK();
  if (!status) status = LinkLdmObjects();
  return status;
}

// Looks for the TOC signature in up to three sectors, starting offset sectors into the
// configuration area. A sector without the signature moves the search on, but a read error ends it
// at once.
uint32_t CLdmDataBase::LoadTOC(CDynDisk* disk, uint32_t offset) {
  const uint32_t sectorSize = disk->SectorSize();
  disk->m_disk->SetBlockSize(sectorSize);
  m_tocOffset = offset;
  DlFree(m_mm, m_tocBuffer);
  m_tocBuffer = static_cast<uint8_t*>(m_mm->Malloc(sectorSize));
  if (!m_tocBuffer) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  const VmDh& head = disk->m_privHead;
  for (uint32_t i = 0; i < 3; ++i) {
    // Widened to 64 bits so that a large offset cannot wrap. Staying below ConfigSize also keeps
    // the read on the disk, because CDynDisk::Init has checked the whole configuration area.
    if (static_cast<uint64_t>(offset) + i >= head.ConfigSize) break;
    const uint64_t sector = head.ConfigStart + offset + i;
    if (const uint32_t status = disk->m_disk->ReadBlocks(sector, m_tocBuffer, 1)) {
      LDM_FAIL(status);
      return status;
    }
    if (std::memcmp(m_tocBuffer, "TOCBLOCK", 8) == 0) {
      ConvertToc(m_tocBuffer, &m_toc);
      return 0;
    }
  }
  LDM_FAIL(LDM_E_NO_TOC);
  return LDM_E_NO_TOC;
}

uint32_t CLdmDataBase::LoadVMDB(CDynDisk* disk) {
  const VmDh& head = disk->m_privHead;
  // The shift can lose high bits, so the value means nothing until the next test has looked at
  // them. With a shift of 9, VmdbSize must be below 2 to the power 55; 2048 sectors then give
  // 1048576 bytes.
  const uint64_t bytes = m_toc.VmdbSize << disk->m_sectorShift;
  // The VMDB area must lie inside the configuration area (which lies on the
  // disk) and be of a size a database can have.
  if ((m_toc.VmdbSize >> (64 - disk->m_sectorShift)) || bytes >= (1ull << 32) ||
      bytes > kMaxVmdbBytes || !FitsIn(m_toc.VmdbStart, m_toc.VmdbSize, head.ConfigSize)) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Slots may not start before offset kLdmSector, so a smaller area could not hold a database. A
  // size of zero from the TOC ends here too.
  if (bytes < kLdmSector) {
    LDM_FAIL(LDM_E_BAD_VMDB);
    return LDM_E_BAD_VMDB;
  }
  DlFree(m_mm, m_vmdbBuffer);
  // Zero while there is no buffer, so that a failed allocation does not leave the old size behind.
  m_vmdbSize = 0;
  m_vmdbBuffer = static_cast<uint8_t*>(m_mm->Malloc(bytes));
  if (!m_vmdbBuffer) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  m_vmdbSize = static_cast<uint32_t>(bytes);
  const uint64_t position = head.ConfigStart + m_toc.VmdbStart;
  disk->m_disk->SetBlockSize(disk->SectorSize());
  if (const uint32_t status =
          disk->m_disk->ReadBlocks(position, m_vmdbBuffer, static_cast<uint32_t>(m_toc.VmdbSize))) {
    LDM_FAIL(status);
    return status;
  }
  if (std::memcmp(m_vmdbBuffer, "VMDB", 4) != 0) {
    LDM_FAIL(LDM_E_BAD_VMDB);
    return LDM_E_BAD_VMDB;
  }
  if (const uint32_t status = m_vmdb.ParseVmdb(m_vmdbBuffer, m_mm)) {
    LDM_FAIL(status);
    return status;
  }
  // Slots lie after the header and hold at least a main header.
  if (m_vmdb.VblkOffset > m_vmdbSize || m_vmdb.VblkSize == 0 || m_vmdb.VblkOffset < kLdmSector) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // A slot no longer than the main header would leave no room for record data.
  if (m_vmdb.VblkSize <= kVblkMainHeader) {
    LDM_FAIL(LDM_E_BAD_RECORD);
    return LDM_E_BAD_RECORD;
  }
  // The division drops an incomplete slot at the end. An area of 1048576 bytes with VblkOffset 512
  // and VblkSize 128 has 8188 slots.
  m_slotCount = (m_vmdbSize - m_vmdb.VblkOffset) / m_vmdb.VblkSize;
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    const uint8_t* slot = Slot(i);
    // Four zero bytes in place of the signature mark the end of the used slots. Cutting
    // m_slotCount here keeps later searches out of the tail, whose slots are not checked; any
    // other wrong signature refuses the database.
    if (!slot[0] && !slot[1] && !slot[2] && !slot[3]) {
      m_slotCount = i;
      break;
    }
    if (std::memcmp(slot, "VBLK", 4) != 0) {
      LDM_FAIL(LDM_E_BAD_RECORD);
      return LDM_E_BAD_RECORD;
    }
  }
  disk->m_vmdbPosition = position;
  return 0;
}

// Turns a slot address back into its index, or -1 if it lies before the first slot, off a slot
// boundary or past the last one. With slots of 128 bytes, an address 384 bytes after slot 0 is
// slot 3 and one 400 bytes after it is none.
int32_t CLdmDataBase::GetVblkNum(const uint8_t* slot) const {
  if (slot < Slot(0)) return -1;
  const uint64_t offset = static_cast<uint64_t>(slot - Slot(0));
  if (offset % m_vmdb.VblkSize) return -1;
  const uint64_t index = offset / m_vmdb.VblkSize;
  return index < m_slotCount ? static_cast<int32_t>(index) : -1;
}

// Searches outwards from the main slot for a record with the same group number and the wanted
// record number, so the nearest match wins and the higher slot is looked at first. From slot 5 of
// 8 the order is 6, 4, 7, 3, 2, 1, 0, and then -1.
int32_t CLdmDataBase::GetChildVblk(uint32_t mainSlot, uint16_t recordNumber) {
  VblkHeader main;
  ConvertVblk(Slot(mainSlot), &main);
  for (uint32_t d = 1;; ++d) {
    const bool up = mainSlot + static_cast<uint64_t>(d) < m_slotCount;
    const bool down = d <= mainSlot;
    if (!up && !down) return -1;
    // The subtraction wraps when d is larger than mainSlot, and the sum may lie past the last
    // slot. The valid flags keep such an index from being used.
    const uint32_t candidates[2] = {mainSlot + d, mainSlot - d};
    const bool valid[2] = {up, down};
    for (int i = 0; i < 2; ++i) {
      if (!valid[i]) continue;
      VblkHeader h;
      ConvertVblk(Slot(candidates[i]), &h);
      if (h.GroupNumber == main.GroupNumber && h.RecordNumber == recordNumber)
        return static_cast<int32_t>(candidates[i]);
    }
  }
}

// Joins the data of a main record and its continuation records, in record order wherever their
// slots lie. On success the caller owns the buffer; on failure data stays null and nothing is left
// to free.
uint32_t CLdmDataBase::ReadAttributes(uint32_t mainSlot, uint8_t** data, uint32_t* size) {
  *data = nullptr;
  *size = 0;
  VblkHeader main;
  ConvertVblk(Slot(mainSlot), &main);
  if (main.RecordCount == 0) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // More records than slots cannot all be there.
  if (main.RecordCount > m_slotCount) {
    LDM_FAIL(LDM_E_NO_CONTINUATION);
    return LDM_E_NO_CONTINUATION;
  }
  const uint64_t joined = GetMainAttributeSize() +
                          static_cast<uint64_t>(main.RecordCount - 1) * GetChildAttributeSize();
  auto* buffer = static_cast<uint8_t*>(m_mm->Malloc(joined));
  if (!buffer) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  std::memcpy(buffer, Slot(mainSlot) + kVblkMainHeader, GetMainAttributeSize());
  uint64_t at = GetMainAttributeSize();
  for (uint16_t r = 1; r < main.RecordCount; ++r) {
    const int32_t child = GetChildVblk(mainSlot, r);
    if (child < 0) {
      m_mm->Free(buffer);
      LDM_FAIL(LDM_E_NO_CONTINUATION);
      return LDM_E_NO_CONTINUATION;
    }
    std::memcpy(buffer + at, Slot(static_cast<uint32_t>(child)) + kVblkShortHeader,
                GetChildAttributeSize());
    at += GetChildAttributeSize();
  }
  *data = buffer;
  *size = static_cast<uint32_t>(joined);
  return 0;
}

// The object goes onto its list before it is parsed, so the database already owns it if parsing
// fails. Null means an unknown type or no memory; ParseVBLK sorts out unknown types beforehand and
// can take null as lack of memory.
CLdmObject* CLdmDataBase::MakeObject(uint8_t type) {
  switch (type) {
    case VBLK_VOLUME: {
      auto* o = new (m_mm) CLdmVolume(m_mm, this);
      if (o) m_volumes.PushBack(o->m_kindLink);
      return o;
    }
    case VBLK_PLEX: {
      auto* o = new (m_mm) CLdmPlex(m_mm, this);
      if (o) m_plexes.PushBack(o->m_kindLink);
      return o;
    }
    case VBLK_PARTITION: {
      auto* o = new (m_mm) CLdmPartition(m_mm, this);
      if (o) m_partitions.PushBack(o->m_kindLink);
      return o;
    }
    case VBLK_DISK_V3:
    case VBLK_DISK_V4: {
      auto* o = new (m_mm) CLdmDisk(m_mm, this);
      if (o) m_ldmDisks.PushBack(o->m_kindLink);
      return o;
    }
    case VBLK_GROUP_V3:
    case VBLK_GROUP_V4: {
      auto* o = new (m_mm) CLdmGroup(m_mm, this);
      if (o) m_groups.PushBack(o->m_kindLink);
      return o;
    }
    default:
      return nullptr;
  }
}

uint32_t CLdmDataBase::ParseVBLK() {
  for (uint32_t i = 0; i < m_slotCount; ++i) {
    uint8_t* slot = Slot(i);
    VblkHeader h;
    ConvertVblk(slot, &h);
    // Continuation records are skipped here because ReadAttributes fetches them through their main
    // record.
    if (!h.IsMain()) continue;
    switch (h.Type) {
      case VBLK_VOLUME:
      case VBLK_PLEX:
      case VBLK_PARTITION:
      case VBLK_DISK_V3:
      case VBLK_DISK_V4:
      case VBLK_GROUP_V3:
      case VBLK_GROUP_V4:
        break;
      default:
        _FDiskTrace("Unknown type 0x%X\n", h.Type);
        // Continues the slot loop, not the switch: a record of an unknown type is passed over and
        // the rest of the database is still read.
        continue;
    }
    // The record data must lie in this slot, or in this slot and its
    // continuation records.
    const uint8_t* data = slot + kVblkMainHeader;
    uint8_t* joined = nullptr;
    uint32_t available = GetMainAttributeSize();
    if (h.DataLength > available) {
      // A lone record has no continuation that could hold the excess. A record count of zero is
      // not caught here but is refused by ReadAttributes.
      if (h.RecordCount == 1) {
        LDM_FAIL(LDM_E_BAD_RECORD);
        return LDM_E_BAD_RECORD;
      }
      if (const uint32_t status = ReadAttributes(i, &joined, &available)) return status;
      data = joined;
      if (h.DataLength > available) {
        m_mm->Free(joined);
        LDM_FAIL(LDM_E_BAD_RECORD);
        return LDM_E_BAD_RECORD;
      }
    }
    CLdmObject* object = MakeObject(h.Type);
    if (!object) {
      DlFree(m_mm, joined);
      LDM_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    object->m_recordOffset = static_cast<uint32_t>(slot - m_vmdbBuffer);
    const uint8_t* end = nullptr;
    const uint32_t status = object->Init(data, h.DataLength, h, &end);
    // Can be freed before the status test because the object does not go on using this buffer: the
    // end position taken below is measured against the object's own m_record.
    DlFree(m_mm, joined);
    if (status) {
      LDM_FAIL(status);
      return status;
    }
    object->m_fieldsLength = static_cast<uint32_t>(end - object->m_record);
  }
  return 0;
}

// Turns the ids in the records into pointers and lists. Exactly one group record is accepted, and
// a child that finds two parents with its id refuses the database. A child whose parent is absent
// is no error and just stays unlinked.
uint32_t CLdmDataBase::LinkLdmObjects() {
  const uint32_t groups = m_groups.Count();
  if (groups != 1) {
    const uint32_t status = groups ? LDM_E_MANY_GROUPS : LDM_E_NO_GROUP;
    LDM_FAIL(status);
    return status;
  }
  m_group = First<CLdmGroup>(m_groups);
  for (auto* v = First<CLdmVolume>(m_volumes); v; v = Next(m_volumes, v)) {
    v->m_group = m_group;
    m_group->m_volumes.PushBack(v->m_groupLink);
    for (auto* p = First<CLdmPlex>(m_plexes); p; p = Next(m_plexes, p)) {
      if (p->m_rec.ParentId != v->Id()) continue;
      if (p->m_volumeLink.Linked()) {
        LDM_FAIL(LDM_E_LINKED_TWICE);
        return LDM_E_LINKED_TWICE;
      }
      // Pushing to the front means that a volume lists its plexes in the reverse of their order in
      // the database.
      v->m_plexes.PushFront(p->m_volumeLink);
      p->m_volume = v;
    }
  }
  for (auto* p = First<CLdmPlex>(m_plexes); p; p = Next(m_plexes, p)) {
    for (auto* part = First<CLdmPartition>(m_partitions); part; part = Next(m_partitions, part)) {
      if (part->m_rec.ParentId != p->Id()) continue;
      if (part->m_plexLink.Linked()) {
        LDM_FAIL(LDM_E_LINKED_TWICE);
        return LDM_E_LINKED_TWICE;
      }
      part->m_plex = p;
      // Finds the first partition that must come after this one, ordered by column and then by
      // offset. With (0, 0) and (1, 0) in the list, a partition at (0, 100) goes between them.
      CLdmPartition* at = p->m_partitions.First();
      for (; at; at = p->m_partitions.Next(at->m_plexLink))
        if (at->Column() > part->Column() ||
            (at->Column() == part->Column() && at->Offset() >= part->Offset()))
          break;
      if (at)
        ObjList<CLdmPartition>::InsertBefore(part->m_plexLink, at->m_plexLink);
      else
        p->m_partitions.PushBack(part->m_plexLink);
    }
  }
  for (auto* part = First<CLdmPartition>(m_partitions); part; part = Next(m_partitions, part)) {
    for (auto* d = First<CLdmDisk>(m_ldmDisks); d; d = Next(m_ldmDisks, d)) {
      if (part->m_rec.DiskId != d->Id()) continue;
      if (part->m_disk) {
        LDM_FAIL(LDM_E_LINKED_TWICE);
        return LDM_E_LINKED_TWICE;
      }
      part->m_disk = d;
    }
  }
  for (auto* v = First<CLdmVolume>(m_volumes); v; v = Next(m_volumes, v))
    for (CLdmPlex* p = v->m_plexes.First(); p; p = v->m_plexes.Next(p->m_volumeLink)) p->GetType();
  return 0;
}

// Two disks belong to one group when both the VMDB headers and the group objects match. A database
// without a group object equals none.
bool CLdmDataBase::IsEqual(CLdmDataBase* other) {
  if (!m_vmdb.IsEqual(other->m_vmdb)) return false;
  if (!m_group || !other->m_group) return false;
  return m_group->IsEqual(other->m_group);
}

// Keeps the smaller of two equal databases' buffers here. Buffer, size and slot count describe one
// piece of memory and must move together; swapping leaves the larger buffer with the other
// database, which frees it when deleted.
void CLdmDataBase::Sync(CLdmDataBase* other) {
  if (other->m_vmdbSize >= m_vmdbSize) return;
  uint8_t* buffer = m_vmdbBuffer;
  m_vmdbBuffer = other->m_vmdbBuffer;
  other->m_vmdbBuffer = buffer;
  uint32_t size = m_vmdbSize;
  m_vmdbSize = other->m_vmdbSize;
  other->m_vmdbSize = size;
  uint32_t slots = m_slotCount;
  m_slotCount = other->m_slotCount;
  other->m_slotCount = slots;
}

// Pairs disk records with physical disks by GUID. The result is either the number of records
// without a disk or LDM_E_LINKED_TWICE, so the caller must test for that code before taking it as
// a count.
uint32_t CLdmDataBase::LinkToPhysicalDisk() {
  uint32_t missing = 0;
  for (auto* d = First<CLdmDisk>(m_ldmDisks); d; d = Next(m_ldmDisks, d)) {
    for (CDynDisk* disk = m_disks.First(); disk; disk = m_disks.Next(disk->m_groupLink)) {
      if (std::memcmp(&disk->m_privHead.DiskId, &d->m_rec.Guid, sizeof(GUID)) != 0) continue;
      // Catches two physical disks with the same id as well as two records with the same GUID.
      if (disk->m_ldmDisk || d->m_physical) {
        LDM_FAIL(LDM_E_LINKED_TWICE);
        return LDM_E_LINKED_TWICE;
      }
      disk->m_ldmDisk = d;
      d->m_physical = disk;
    }
    if (!d->m_physical) ++missing;
  }
  return missing;
}

// Keeps the list of a disk in ascending order of start, which the search for gaps in
// InsertFreePartitions needs.
void CLdmDataBase::InsertByStart(CLdmDisk* disk, CLdmPartition* part) {
  CLdmPartition* at = disk->m_partitions.First();
  for (; at; at = disk->m_partitions.Next(at->m_diskLink))
    if (at->Start() >= part->Start()) break;
  if (at)
    ObjList<CLdmPartition>::InsertBefore(part->m_diskLink, at->m_diskLink);
  else
    disk->m_partitions.PushBack(part->m_diskLink);
}

// Puts the partitions of each disk in order and fills the larger gaps with free partitions.
// LinkToPhysicalDisk has to run first, since the space after the last partition can only be
// measured on a linked physical disk.
uint32_t CLdmDataBase::InsertFreePartitions() {
  for (auto* d = First<CLdmDisk>(m_ldmDisks); d; d = Next(m_ldmDisks, d)) {
    for (auto* part = First<CLdmPartition>(m_partitions); part; part = Next(m_partitions, part))
      if (part->m_disk == d && !part->m_diskLink.Linked()) InsertByStart(d, part);
    // The free partition goes onto m_free at once, so the database owns it, and it stays out of
    // m_partitions.
    auto makeFree = [&](uint64_t start, uint64_t size) -> CLdmPartition* {
      auto* f = new (m_mm) CLdmPartition(m_mm, this);
      if (!f) return nullptr;
      f->m_rec.Start = start;
      f->m_rec.Size = size;
      m_free.PushBack(f->m_kindLink);
      return f;
    };
    uint64_t end = 0;
    for (CLdmPartition* part = d->m_partitions.First(); part;
         part = d->m_partitions.Next(part->m_diskLink)) {
      // The first comparison guards the unsigned subtraction when partitions overlap. If one ends
      // at 1000 and the next starts at 5000, the free one gets start 1000 and size 4000, provided
      // that 4000 exceeds kLdmFreeGap.
      if (part->Start() > end && part->Start() - end > kLdmFreeGap) {
        CLdmPartition* f = makeFree(end, part->Start() - end);
        if (!f) {
          LDM_FAIL(FDISK_E_NO_MEMORY);
          return FDISK_E_NO_MEMORY;
        }
        ObjList<CLdmPartition>::InsertBefore(f->m_diskLink, part->m_diskLink);
      }
      end = part->Start() + part->Size();
    }
    if (d->m_physical) {
      const uint64_t last = d->m_physical->DataAreaSectors();
      if (last >= end && last - end >= kLdmFreeGap) {
        CLdmPartition* f = makeFree(end, last - end);
        if (!f) {
          LDM_FAIL(FDISK_E_NO_MEMORY);
          return FDISK_E_NO_MEMORY;
        }
        d->m_partitions.PushBack(f->m_diskLink);
      }
    }
  }
  return 0;
}

// ---- the groups of a scan ---------------------------------------------------

CDynGroups::CDynGroups(OMVL::CMemoryManager* mm) : CMemBased(mm), m_mm(mm) {
  m_databases.Init();
  m_orphans.Init();
}

// Deleting a database also deletes its member disks, so only the orphans, which belong to no
// database, are left to delete here.
CDynGroups::~CDynGroups() {
  while (CLdmDataBase* db = m_databases.First()) delete db;
  while (CDynDisk* disk = m_orphans.First()) delete disk;
}

CLdmDataBase* CDynGroups::FindDynGroup(const GUID& groupId) {
  for (CLdmDataBase* db = m_databases.First(); db; db = m_databases.Next(db->m_groupsLink))
    if (std::memcmp(&db->m_vmdb.GroupId, &groupId, sizeof groupId) == 0) return db;
  return nullptr;
}

// Reads the disks one by one, gathers those with equal databases into one group, and then links
// each group to its disks. The caller owns the result. A count of zero succeeds with a null
// result, so success does not prove that there is one.
uint32_t InitLdmEx(CDiskRWBlock* const* disks, DRIVE_LAYOUT_INFORMATION_EX* const* layouts,
                   const DISK_INFORMATION* infos, uint32_t count, OMVL::CMemoryManager* mm,
                   CDynGroups** out) {
  if (!disks || !layouts || !mm || !out) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  *out = nullptr;
  if (!count) return 0;
  auto* groups = new (mm) CDynGroups(mm);
  if (!groups) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!disks[i] || !layouts[i]) continue;
    auto* disk = new (mm) CDynDisk(mm);
    if (!disk) {
      _FDiskTrace("No memory for internal Ldm structures\n");
      // Lack of memory ends the scan, but the disks read so far are still used.
      break;
    }
    disk->m_status = disk->Init(disks[i], layouts[i], infos ? &infos[i] : nullptr, i);
    // Without a usable private header the disk is not a dynamic disk for this scan, and it is
    // dropped without failing the call.
    if (disk->m_status) {
      delete disk;
      continue;
    }
    auto* db = new (mm) CLdmDataBase(mm);
    if (!db) {
      _FDiskTrace("No memory for internal Ldm structures\n");
      delete disk;
      continue;
    }
    disk->m_status = db->Init(disk);
    if (disk->m_status) {
      // The disk has not joined m_disks yet, so it survives this delete. It is kept as an orphan,
      // with the reason in m_status.
      delete db;
      groups->m_orphans.PushBack(disk->m_orphanLink);
      continue;
    }
    CLdmDataBase* same = groups->m_databases.First();
    for (; same; same = groups->m_databases.Next(same->m_groupsLink))
      if (same->IsEqual(db)) break;
    if (same) {
      same->Sync(db);
      delete db;
      same->m_disks.PushFront(disk->m_groupLink);
    } else {
      groups->m_databases.PushFront(db->m_groupsLink);
      db->m_disks.PushFront(disk->m_groupLink);
    }
  }
  // Orphans alone do not make a result: they are deleted along with the groups object.
  if (groups->m_databases.Empty()) {
    delete groups;
    return LDM_E_NO_DATABASE;
  }
  uint32_t lastError = 0;
  for (CLdmDataBase* db = groups->m_databases.First(); db;) {
    CLdmDataBase* next = groups->m_databases.Next(db->m_groupsLink);
    const uint32_t linked = db->LinkToPhysicalDisk();
    // Only this group is given up, together with its disks. The error reaches the caller only if
    // no other group remains.
    if (linked == LDM_E_LINKED_TWICE) {
      lastError = linked;
      delete db;
      db = next;
      continue;
    }
    db->m_state = linked ? LDM_GROUP_INCOMPLETE : LDM_GROUP_OK;
    // Unlike a double link, a failure here discards the whole scan.
    if (const uint32_t status = db->InsertFreePartitions()) {
      delete groups;
      return status;
    }
    // m_diskIndex is the disk's place in the input arrays and so finds its layout, which is not
    // null because such entries were skipped above. Disks without a matching record are not
    // scanned.
    for (CDynDisk* disk = db->m_disks.First(); disk; disk = db->m_disks.Next(disk->m_groupLink))
      if (disk->m_ldmDisk) disk->ScanForRetainedEx(layouts[disk->m_diskIndex]);
    db->Trace();
    db = next;
  }
  if (groups->m_databases.Empty()) {
    delete groups;
    return lastError;
  }
  *out = groups;
  return 0;
}

}  // namespace FDISK
