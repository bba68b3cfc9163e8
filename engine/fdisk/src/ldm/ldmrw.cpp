// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/ldm/ldmrw.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/maplist.h"
#include "engine/fdisk/src/ldm/ldmobj.h"

namespace FDISK {

// This has to be a macro: __LINE__ then gives the line of the failing statement, which a function
// could not do.
#define RW_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLdmRwUnit, __LINE__)

namespace {

// Only exact powers of two from 1024 to 32 MiB are recognised, so 4096 gives 12. Any other size,
// 512 included, gives 9, and the caller gets no error for an odd size such as 3000.
uint32_t ShiftOf(uint32_t size) {
  for (uint32_t shift = 10; shift <= 25; ++shift)
    if (size == (1u << shift)) return shift;
  return 9;
}

}  // namespace

// ---- plex readers ---------------------------------------------------------------

CPlexRW::CPlexRW(OMVL::CMemoryManager* mm)
    : CMemBased(mm), m_owner(nullptr), m_plex(nullptr), m_number(0) {
  m_link.Init(this);
}

// Unlinking here is what lets the volume block's destructor loop end: each delete takes the reader
// off the list, so First() moves on to the next one.
CPlexRW::~CPlexRW() { m_link.Unlink(); }

uint32_t CPlexRW::Init(CLdmVolumeRW* owner, CLdmPlex* plex, uint32_t number) {
  m_owner = owner;
  m_plex = plex;
  m_number = number;
  return 0;
}

// Simple and spanned plexes have no columns to compute, so the volume sector is passed on
// unchanged and their extents are looked up under column 0.
uint32_t CPlexRW::ReadWriteLdm(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t mode) {
  return ReadWritePartitionsByIndex(sector, count, buffer, mode, 0);
}

// Serves a request within one column, in 512-byte sectors, by one pass over the extents. It relies
// on the list being sorted by offset, because sector only moves forward. With extents 0..999 and
// 1000..1499, a request for 200 sectors at 900 takes 100 from the first and 100 from the second.
// The buffer is null for verify and map.
uint32_t CPlexRW::ReadWritePartitionsByIndex(uint64_t sector, uint32_t count, uint8_t* buffer,
                                             uint32_t mode, uint32_t column) {
  for (CLdmPartition* p = m_plex->m_partitions.First(); p && count;
       p = m_plex->m_partitions.Next(p->m_plexLink)) {
    // Offset is compared first so that the subtraction cannot wrap, and subtracting avoids an
    // Offset + Size sum that could overflow.
    if (p->Column() != column || p->Offset() > sector || sector - p->Offset() >= p->Size())
      continue;
    uint32_t done = 0;
    const uint32_t status = ReadWritePartition(p, sector, count, buffer, mode, &done);
    if (status) {
      // A missing disk is not logged here, since a mirror read may still succeed from another
      // plex.
      if (status != LDM_E_DISK_NOT_CONNECTED) RW_FAIL(status);
      return status;
    }
    if (done >= count) return 0;
    if (buffer) buffer += static_cast<uint64_t>(done) * 512;
    sector += done;
    count -= done;
  }
  // Running out of extents with sectors still to do means the column has a gap or ends early, and
  // the request fails even though earlier pieces were already transferred.
  if (!count) return 0;
  RW_FAIL(FDISK_E_INVALID_PARAMETER);
  return FDISK_E_INVALID_PARAMETER;
}

// Handles the part of the request that lies in one extent. The caller must have checked that
// sector is inside it, or the subtractions below would wrap. *done becomes nonzero only on
// success.
uint32_t CPlexRW::ReadWritePartition(CLdmPartition* part, uint64_t sector, uint32_t count,
                                     uint8_t* buffer, uint32_t mode, uint32_t* done) {
  *done = 0;
  CDynDisk* disk = part->Physical();
  if (!disk) return LDM_E_DISK_NOT_CONNECTED;
  // The request is cut at the end of the extent, and the caller carries on with the next extent
  // from *done.
  const uint64_t left = part->Offset() + part->Size() - sector;
  if (count > left) count = static_cast<uint32_t>(left);
  const uint64_t t = sector - part->Offset() + part->Start();
  // The extent was checked against the data area when the block was
  // opened; a request never leaves it.
  if (t + count > disk->DataAreaSectors()) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Records count in 512-byte sectors while the disk counts in its own. On a 4096-byte disk u is 3
  // and mask is 7, so t = 16 with count = 8 becomes disk sector 2 past LogicalDiskStart, one
  // sector long. A start or length that is not a multiple of 8 is refused, because shifting would
  // silently drop the remainder.
  const uint32_t u = disk->m_sectorShift - 9;
  const uint64_t mask = (1ull << u) - 1;
  if ((t & mask) || (count & mask)) {
    _FDiskTrace("Notaligned rw request %llx,%x\n", static_cast<unsigned long long>(sector), count);
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t diskSector = (t >> u) + disk->m_privHead.LogicalDiskStart;
  const uint32_t diskCount = count >> u;
  // Mapping returns before the disk's block is looked at, so it does no I/O. The entry is in the
  // disk's own sectors, while *done stays in 512-byte sectors.
  if (mode == LDM_RW_MAP) {
    const uint32_t status = m_owner->AddMapping(diskSector, disk->m_diskIndex, diskCount, m_number);
    if (status) {
      RW_FAIL(status);
      return status;
    }
    *done = count;
    return 0;
  }
  CDiskRWBlock* rw = disk->m_disk;
  if (!rw) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  uint32_t status = 0;
  {
    // diskSector and diskCount are in disk sectors, so the block must work in that size for this
    // one call.
    OMVL::CRWBlock::CBlockSize scope(rw, disk->SectorSize());
    if (mode == LDM_RW_WRITE)
      status = rw->WriteBlocks(diskSector, buffer, diskCount);
    else if (mode == LDM_RW_READ)
      status = rw->ReadBlocks(diskSector, buffer, diskCount);
    else
      status = rw->Verify(diskSector, diskCount);
  }
  if (status) {
    RW_FAIL(status);
    return status;
  }
  *done = count;
  return 0;
}

// Without parity a lost column cannot be rebuilt, so every column must have a partition on a
// present disk. The stripe size must fit 32 bits because ReadWriteLdm narrows it.
uint32_t CPlexStripeRW::Init(CLdmVolumeRW* owner, CLdmPlex* plex, uint32_t number) {
  CPlexRW::Init(owner, plex, number);
  const int64_t stripe = plex->m_rec.StripeSize;
  const uint32_t columns = plex->m_rec.Columns;
  if (stripe <= 0 || stripe > UINT32_MAX || columns < 2) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  int32_t firstShift = -1;
  for (uint32_t k = 0; k < columns; ++k) {
    CLdmPartition* part = plex->m_partitions.First();
    while (part && part->Column() != k) part = plex->m_partitions.Next(part->m_plexLink);
    char name[33] = "";
    if (part) part->NameText(name, sizeof name);
    if (!part) {
      _FDiskTrace("Disk %u in STRIPE is not connected\n", k);
      return LDM_E_NOT_CONNECTED;
    }
    if (!part->Physical()) {
      _FDiskTrace("Partition \"%s\", index %u of STRIPE is not connected\n", name, k);
      return LDM_E_NOT_CONNECTED;
    }
    // All columns must share the sector size of the first one.
    const int32_t shift = static_cast<int32_t>(part->Physical()->m_sectorShift);
    if (firstShift < 0) firstShift = shift;
    if (shift != firstShift) {
      _FDiskTrace(
          "Partition \"%s\", index %u of STRIPE has incompatible sector size %x (should be %x)\n",
          name, k, shift, firstShift);
      return LDM_E_SECTOR_SIZES;
    }
  }
  return 0;
}

// Splits the request at stripe unit borders. With a stripe of 128 and 3 columns, sector 1000 is in
// unit 7 at offset 104, which is row 2, column 1, column sector 2 x 128 + 104 = 360. At most 24
// sectors are done before the next unit, which lies in column 2.
uint32_t CPlexStripeRW::ReadWriteLdm(uint64_t sector, uint32_t count, uint8_t* buffer,
                                     uint32_t mode) {
  const uint32_t stripe = static_cast<uint32_t>(m_plex->m_rec.StripeSize);
  const uint32_t columns = m_plex->m_rec.Columns;
  while (count) {
    const uint64_t unit = sector / stripe;
    const uint32_t offset = static_cast<uint32_t>(sector % stripe);
    const uint64_t row = unit / columns;
    const uint32_t column = static_cast<uint32_t>(unit % columns);
    const uint32_t n = stripe - offset < count ? stripe - offset : count;
    const uint32_t status =
        ReadWritePartitionsByIndex(row * stripe + offset, n, buffer, mode, column);
    if (status) {
      RW_FAIL(status);
      // The exact status goes to the log only; the caller sees a general read or write error, and
      // verify and map count as reads.
      return mode == LDM_RW_WRITE ? OMVL::OMVL_E_WRITE_FILE : OMVL::OMVL_E_READ_DATA;
    }
    sector += n;
    count -= n;
    if (buffer) buffer += static_cast<uint64_t>(n) * 512;
  }
  return 0;
}

// ---- the volume block ---------------------------------------------------------------

CLdmVolumeRW::CLdmVolumeRW(OMVL::CMemoryManager* mm)
    : CMemBased(mm),
      m_mm(mm),
      m_volume(nullptr),
      m_blockShift(9),
      m_sectorShift(9),
      m_readOnly(true),
      m_mapping(nullptr),
      m_mappingMm(nullptr) {
  m_readers.Init();
}

CLdmVolumeRW::~CLdmVolumeRW() {
  while (CPlexRW* reader = m_readers.First()) delete reader;
}

void CLdmVolumeRW::Destroy() { delete this; }

void CLdmVolumeRW::SetBlockSize(uint32_t size) {
  if (size != GetBlockSize()) m_blockShift = ShiftOf(size);
}

// A tail smaller than one block is not counted: 1001 sectors in 4096-byte blocks give 125. Before
// Init the result is 0.
uint64_t CLdmVolumeRW::GetNumberOfBlocks() {
  return m_volume ? m_volume->Size() >> (m_blockShift - 9) : 0;
}

// Builds one reader per plex and checks all extents on present disks before any I/O. On failure
// the object is only fit to be destroyed.
uint32_t CLdmVolumeRW::Init(CLdmVolume* volume, bool readOnly) {
  m_volume = volume;
  m_readOnly = readOnly;
  if (!volume || volume->m_plexes.Empty()) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  int32_t shift = -1;
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink)) {
    CPlexRW* reader = nullptr;
    switch (plex->GetType()) {
      case LDM_PLEX_RAID5:
        reader = new (m_mm) CPlexStripeParityRW(m_mm);
        break;
      case LDM_PLEX_STRIPED:
        reader = new (m_mm) CPlexStripeRW(m_mm);
        break;
      // Plexes of any other type are treated as extents laid end to end.
      default:
        reader = new (m_mm) CPlexRW(m_mm);
        break;
    }
    if (!reader) {
      RW_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    // The reader joins the list before its Init, so the destructor frees it if Init fails. Pushing
    // to the front reverses the plex order, so Mirror starts with the volume's last plex.
    m_readers.PushFront(reader->m_link);
    const uint32_t status = reader->Init(this, plex, 0);
    if (status == LDM_E_NOT_CONNECTED) return status;
    if (status) {
      RW_FAIL(status);
      return status;
    }
    for (CLdmPartition* p = plex->m_partitions.First(); p;
         p = plex->m_partitions.Next(p->m_plexLink)) {
      CDynDisk* disk = p->Physical();
      // Absent disks are tolerated here. A spanned plex can open with an extent missing, and only
      // requests that reach that extent fail.
      if (!disk || !disk->m_disk) continue;
      // An extent that leaves its disk's data area would reach the
      // database or another disk area.
      if (!p->InsideDataArea()) {
        char name[33];
        p->NameText(name, sizeof name);
        _FDiskTrace("Partition \"%s\" lies outside the data area of its disk\n", name);
        RW_FAIL(LDM_E_BAD_RECORD);
        return LDM_E_BAD_RECORD;
      }
      if (shift < 0) shift = static_cast<int32_t>(disk->m_sectorShift);
      // The rule spans all plexes, not just one, because the volume has a single sector size.
      if (shift != static_cast<int32_t>(disk->m_sectorShift)) {
        FDiskError(19, kLdmRwUnit, __LINE__);
        return LDM_E_SECTOR_SIZES;
      }
    }
  }
  // No partition had a usable disk, so there is nothing to read from.
  if (shift < 0) return LDM_E_NOT_CONNECTED;
  m_sectorShift = m_blockShift = static_cast<uint32_t>(shift);
  return 0;
}

uint32_t CLdmVolumeRW::ReadBlocks(const uint64_t& block, void* buffer, uint32_t count) {
  return ReadWriteBlocks(block, static_cast<uint8_t*>(buffer), count, LDM_RW_READ);
}

uint32_t CLdmVolumeRW::WriteBlocks(const uint64_t& block, const void* buffer, uint32_t count) {
  if (m_readOnly) return 19;
  // Reads share this path and need a writable pointer, hence the cast. In write mode the plex
  // readers only copy from the buffer or pass it to WriteBlocks.
  return ReadWriteBlocks(block, static_cast<uint8_t*>(const_cast<void*>(buffer)), count,
                         LDM_RW_WRITE);
}

uint32_t CLdmVolumeRW::Verify(const uint64_t& block, uint32_t count) {
  const uint32_t status = ReadWriteBlocks(block, nullptr, count, LDM_RW_VERIFY);
  if (status) RW_FAIL(status);
  return status;
}

// Converts blocks to 512-byte sectors and keeps the request inside the volume. With 4096-byte
// blocks, block 10 and count 2 become sector 80 and 16 sectors.
uint32_t CLdmVolumeRW::ReadWriteBlocks(uint64_t block, uint8_t* buffer, uint32_t count,
                                       uint32_t mode) {
  const uint32_t s = m_blockShift - 9;
  const uint64_t sectors = static_cast<uint64_t>(count) << s;
  // The sector count must fit the 32-bit count used below, and the block number must survive the
  // shift without losing high bits.
  if (sectors > UINT32_MAX || block > (UINT64_MAX >> s)) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  const uint64_t first = block << s;
  const uint64_t size = m_volume ? m_volume->Size() : 0;
  // Testing first > size beforehand keeps size - first from wrapping. An empty request exactly at
  // the end passes.
  if (first > size || sectors > size - first) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  return Mirror(first, static_cast<uint32_t>(sectors), buffer, mode);
}

uint32_t CLdmVolumeRW::Mirror(uint64_t sector, uint32_t count, uint8_t* buffer, uint32_t mode) {
  // This status stands when every plex is stale or there are no readers.
  uint32_t status = FDISK_E_INVALID_PARAMETER;
  if (mode == LDM_RW_READ) {
    // The first plex that succeeds ends the read. It fills the whole buffer again, so whatever a
    // failed plex left there does not matter.
    for (CPlexRW* r = m_readers.First(); r; r = m_readers.Next(r->m_link)) {
      if (r->m_plex->m_stale) continue;
      status = r->ReadWriteLdm(sector, count, buffer, mode);
      if (!status) return 0;
    }
    return status;
  }
  if (mode != LDM_RW_WRITE) {
    // Verify and map visit every plex, stale ones too, and stop at the first failure.
    for (CPlexRW* r = m_readers.First(); r; r = m_readers.Next(r->m_link)) {
      status = r->ReadWriteLdm(sector, count, buffer, mode);
      if (status) return status;
    }
    return status;
  }
  // A write goes to every plex that is not out of date, and stops at the
  // first that fails. Copies it leaves behind must not be read again: the
  // failing plex (partly written) and, when an earlier plex took the data,
  // every plex after it.
  bool written = false;
  for (CPlexRW* r = m_readers.First(); r; r = m_readers.Next(r->m_link)) {
    if (r->m_plex->m_stale) continue;
    status = r->ReadWriteLdm(sector, count, buffer, mode);
    if (!status) {
      written = true;
      continue;
    }
    // True when a current copy remains besides the failing one. If there is none, the failing plex
    // is the last copy and must stay readable. If the first of three plexes fails, only it goes
    // stale, as the other two still agree on the old data. If the second fails, it and the third
    // go stale, and only the first is read.
    bool othersLeft = written;
    for (CPlexRW* o = m_readers.Next(r->m_link); o && !othersLeft; o = m_readers.Next(o->m_link))
      othersLeft = !o->m_plex->m_stale;
    if (othersLeft) {
      r->m_plex->m_stale = true;
      if (written)
        for (CPlexRW* o = m_readers.Next(r->m_link); o; o = m_readers.Next(o->m_link))
          o->m_plex->m_stale = true;
      _FDiskTrace("Mirror write failed (0x%x): plex copies out of date are no longer read\n",
                  status);
    }
    return status;
  }
  return status;
}

// Called back by the plex readers in map mode, and valid only while TranslateLdm2Lsn has set the
// memory manager. Entries are put in front, so the list builds up backwards.
uint32_t CLdmVolumeRW::AddMapping(uint64_t diskSector, uint32_t diskIndex, uint32_t sectors,
                                  uint32_t plex) {
  auto* entry = static_cast<LDM_VOLUME2DISK_MAP*>(m_mappingMm->Malloc(sizeof(LDM_VOLUME2DISK_MAP)));
  if (!entry) return FDISK_E_NO_MEMORY;
  std::memset(entry, 0, sizeof *entry);
  entry->DiskSector = diskSector;
  entry->DiskIndex = diskIndex;
  entry->Sectors = sectors;
  entry->Plex = plex;
  entry->Next = m_mapping;
  m_mapping = entry;
  return 0;
}

uint32_t CLdmVolumeRW::TranslateLdm2Lsn(uint64_t sector, uint32_t count, OMVL::CMemoryManager* mm,
                                        LDM_VOLUME2DISK_MAP** out) {
  m_mappingMm = mm;
  m_mapping = nullptr;
  const uint32_t saved = m_blockShift;
  // The arguments are 512-byte sectors whatever block size the user has set, so the shift is 9 for
  // this call and is put back before any return.
  m_blockShift = 9;
  const uint32_t status = ReadWriteBlocks(sector, nullptr, count, LDM_RW_MAP);
  m_blockShift = saved;
  LDM_VOLUME2DISK_MAP* list = m_mapping;
  m_mapping = nullptr;
  if (status) {
    // Entries collected before the failure are freed with the manager that allocated them, so the
    // caller never gets a partial list.
    FreeMapList(list, mm);
    *out = nullptr;
    return status;
  }
  *out = ReverseMapList(list);
  return 0;
}

}  // namespace FDISK

using namespace FDISK;

// On success the caller owns the block and ends it with Destroy. It points into the volume's
// objects, so it must be gone before they are freed.
extern "C" uint32_t CreateLdmVolumeRWBlock(CLdmVolume* volume, CVolumeRWBlock** block,
                                           bool readOnly) {
  if (!volume || !block) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  *block = nullptr;
  OMVL::CMemoryManager* mm = volume->GetMemoryManager();
  auto* rw = new (mm) CLdmVolumeRW(mm);
  if (!rw) {
    RW_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  const uint32_t status = rw->Init(volume, readOnly);
  if (status) {
    // Destroy also releases the readers that Init had already made.
    rw->Destroy();
    return status;
  }
  *block = rw;
  return 0;
}

extern "C" uint32_t TranslateLdmVolumeBytes(CVolumeRWBlock* block, const uint64_t* firstByte,
                                            const uint64_t* bytes, OMVL::CMemoryManager* mm,
                                            LDM_VOLUME2DISK_MAP** out) {
  if (!block || !firstByte || !bytes || !mm || !out) {
    RW_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // The cast is unchecked, so the block must be one made by CreateLdmVolumeRWBlock. Offsets are
  // turned into sectors: byte 1536 with length 1024 is sector 3, count 2.
  auto* rw = static_cast<CLdmVolumeRW*>(block);
  const uint32_t status =
      rw->TranslateLdm2Lsn(*firstByte >> 9, static_cast<uint32_t>(*bytes >> 9), mm, out);
  if (status) RW_FAIL(status);
  return status;
}
