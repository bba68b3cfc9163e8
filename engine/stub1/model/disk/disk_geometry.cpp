// SPDX-License-Identifier: GPL-2.0-or-later
// CDisk: arithmetic over the physical and the working geometry, the start
// and end corrections, the sizes the disk reports, the working geometry's
// choice, and sector access with throughput accounting.
//
// The working geometry places partitions (cylinders, tracks, boundaries);
// the physical one gives the CHS forms and the smallest partition. A
// geometry without heads or sectors leaves sectors where they are.
#include "compat/omvl/services/omvl_rwblock.h"
#include "engine/api/fdisk/diskrwblock.h"
#include "engine/base/errmap.h"
#include "engine/base/progressrwstat.h"
#include "engine/base/timehelpers.h"
#include "engine/fdisk/mbrrecord.h"
#include "engine/platform/disks/absrw.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/table/extended.h"
#include "engine/stub1/services/enginesettings.h"

namespace {

constexpr uint64_t k2Pow32 = 1ull << 32;

// Engine codes pass; anything else from a transfer is a disk I/O error.
JRV_STATUS TransferStatus(uint32_t raw) {
  if (raw == 0) return JRV_OK;
  const uint32_t mapped = MapOMVLError(raw);
  if (!IsEngineCode(mapped)) return JRV_E_DISK_IO;
  return mapped;
}

}  // namespace

uint32_t CDisk::GetSectorSize() const {
  const uint32_t size = m_params.blockSize;
  return size ? size : 512;
}

// Only whole cylinders count, so the tail behind the last full one is dropped. With 255 heads and
// 63 sectors a cylinder has 16065 sectors, and a disk of 100000 sectors gives 6 * 16065 = 96390.
uint64_t CDisk::GetCHSSize(bool physical) const {
  const DiskGeometry& g = physical ? m_physical : m_working;
  const uint64_t cylinder = static_cast<uint64_t>(g.heads) * g.sectorsPerTrack;
  if (cylinder == 0) return m_size;
  return m_size / cylinder * cylinder;
}

uint64_t CDisk::GetEFISize() const {
  // The constant counts 512-byte units, 128 MiB in all. Sectors of 4096 bytes make units 8 and the
  // result 32768; the fallback to 1 keeps a sector size below 512 from dividing by zero.
  const uint32_t units = GetSectorSize() / 512;
  return 262144 / (units ? units : 1);
}

uint64_t CDisk::GetBootLoaderSize() {
  const uint32_t units = GetSectorSize() / 512;
  // Starts from 1 MiB and shrinks to the first partition's start when that lies lower, but never
  // returns less than one track of m_params.
  uint64_t size = 2048 / (units ? units : 1);
  if (CPartition* first = GetFirstNotFreePartition()) {
    const uint64_t start = first->GetStart();
    if (start < k2Pow32 && start <= size) size = start;
  }
  const uint64_t track = m_params.sectorsPerTrack;
  return size < track ? track : size;
}

uint64_t CDisk::GetMinimalPartitionSize() const {
  return static_cast<uint64_t>(m_physical.heads) * m_physical.sectorsPerTrack;
}

uint64_t CDisk::GetAbsoluteSector(uint64_t cylinder, uint32_t head, uint32_t sector) const {
  // Sectors count from 1 while cylinders and heads count from 0, hence the final - 1. With 2 heads
  // and 2048 sectors per track, (1, 1, 1) is 4096 + 2048 = 6144.
  return cylinder * GetCylinderSize() + static_cast<uint64_t>(head) * GetTrackSize() + sector - 1;
}

void CDisk::SetGeometry(uint32_t heads, uint32_t sectorsPerTrack) {
  m_working.heads = heads;
  m_working.sectorsPerTrack = sectorsPerTrack;
  // With a zero in either value the old cylinder count stays, since the division would fail.
  // AlignPartitionToGeometry relies on this method both to switch the geometry for a while and to
  // put it back.
  if (heads && sectorsPerTrack)
    m_working.cylinders = static_cast<uint64_t>(m_params.sectors) / heads / sectorsPerTrack;
  PassGeometryToFDiskItem();
}

uint64_t CDisk::GetCylinder(uint64_t sector) const {
  const uint64_t c = GetCylinderSize();
  return c ? sector / c : 0;
}

uint64_t CDisk::GetPhysicalCylinder(uint64_t sector) const {
  const FDISK::ChsGeometry geometry{m_physical.heads, m_physical.sectorsPerTrack};
  if (geometry.CylinderSize()) return FDISK::ChsOf(sector, geometry).cylinder;
  // An empty physical geometry: the working cylinder size stands in.
  const uint64_t c = GetCylinderSize();
  return c ? sector / c : 0;
}

uint8_t CDisk::GetSide(uint64_t sector) const {
  return FDISK::ChsOf(sector, {m_physical.heads, m_physical.sectorsPerTrack}).head;
}

uint8_t CDisk::GetSector(uint64_t sector) const {
  // Without heads the track alone still places the sector.
  const uint32_t s = m_physical.sectorsPerTrack;
  return FDISK::ChsOf(sector, {m_physical.heads ? m_physical.heads : 1, s}).sector;
}

bool CDisk::GetCHS(uint64_t sector, uint16_t* cylinder, uint8_t* head,
                   uint8_t* sectorInTrack) const {
  const FDISK::ChsGeometry geometry{m_physical.heads, m_physical.sectorsPerTrack};
  if (geometry.CylinderSize() == 0 || !cylinder || !head || !sectorInTrack) return false;
  const FDISK::ChsAddress at = FDISK::ChsOf(sector, geometry);
  *cylinder = static_cast<uint16_t>(at.cylinder);
  *head = at.head;
  *sectorInTrack = at.sector;
  return true;
}

uint64_t CDisk::GetCylinderStart(uint64_t sector) const {
  const uint64_t c = GetCylinderSize();
  return c ? sector / c * c : sector;
}

uint64_t CDisk::GetNextCylinderStart(uint64_t sector) const {
  const uint64_t c = GetCylinderSize();
  // A sector already on a boundary still moves on: with cylinders of 4096 sectors, 4096 gives
  // 8192.
  return c ? (sector / c + 1) * c : sector;
}

uint64_t CDisk::GetCylinderEnd(uint64_t sector) const {
  const uint64_t c = GetCylinderSize();
  return c ? sector / c * c + c - 1 : sector;
}

uint64_t CDisk::GetPrevCylinderEnd(uint64_t sector) const {
  const uint64_t c = GetCylinderSize();
  if (!c) return sector;
  const uint64_t cylinder = sector / c;
  // Cylinder 0 has no predecessor, so its own end is returned, which can lie behind the sector
  // asked about. With cylinders of 4096, sector 9000 gives 8191, but sector 10 gives 4095.
  return (cylinder ? cylinder - 1 : 0) * c + c - 1;
}

uint64_t CDisk::CorrectExtendedStart(uint64_t sector) const {
  const uint64_t start = GetCylinderStart(sector);
  // An extended partition is kept out of cylinder 0: anything that rounds down to 0 is moved up to
  // the start of cylinder 1.
  const uint64_t cylinder1 = GetCylinderSize() ? GetAbsoluteSector(1, 0, 1) : 0;
  return start < cylinder1 ? cylinder1 : start;
}

uint64_t CDisk::CorrectPrimaryStart(uint64_t sector) const {
  if (m_boundaryCorrection && (IsMBR() || IsGPT()) && GetCylinderSize()) {
    const uint64_t start = GetCylinderStart(sector);
    // Rounding down inside cylinder 0 would give sector 0, where the table stands, so the second
    // track is the lowest start. With 2 heads and 2048 sectors, 3000 becomes 2048 and 5000 becomes
    // 4096.
    const uint64_t track2 = GetAbsoluteSector(0, 1, 1);
    return start < track2 ? track2 : start;
  }
  return sector < m_firstUsable ? m_firstUsable : sector;
}

uint64_t CDisk::CorrectLogicalStart(uint64_t sector) {
  if (!m_boundaryCorrection || !GetCylinderSize()) return sector;
  const uint64_t t = GetTrackSize();
  const uint64_t c = GetCylinderSize();
  // The lowest place for a logical partition is one track into cylinder 1.
  const uint64_t m = GetAbsoluteSector(1, 1, 1);
  uint64_t r = sector > m ? sector : m;
  // With one head a track is a whole cylinder, so each boundary is a valid start and only a sector
  // off a boundary is moved up to the next.
  if (t == c) {
    if ((r - t) % c != 0) r = GetAbsoluteSector(GetCylinder(r), 1, 1);
  } else {
    // The start goes one track into its cylinder, leaving that track for the boot record in front.
    // This can move it down: with 2 heads and 2048 sectors, 12000 gives 8192 + 2048 = 10240.
    // LowestStart therefore compares the result and tries a cylinder further.
    r = GetAbsoluteSector(GetCylinder(r), 1, 1);
    if (r < m) r = m;
  }
  if (CExtendedPartition* ext = GetExtended()) {
    const uint64_t e = ext->GetStart();
    // Rounding must not put a logical partition on or before the start of the extended one that
    // holds it. If both that start and the sector are 10240 in the geometry above, r is 10240 too,
    // and the next cylinder gives 12288 + 2048 = 14336.
    if (r <= e && e <= sector)
      r = GetAbsoluteSector(GetCylinder(GetNextCylinderStart(sector)), 1, 1);
  }
  return r;
}

uint64_t CDisk::CorrectPartitionEnd(uint64_t sector) const {
  uint64_t end = sector > m_lastUsable ? m_lastUsable : sector;
  if (m_boundaryCorrection && (IsMBR() || IsGPT()) && GetCylinderSize()) {
    const uint64_t chs = GetCHSSize(false);
    uint64_t limit = chs ? chs - 1 : 0;
    if (limit > m_lastUsable) limit = m_lastUsable;
    const uint64_t cylEnd = GetCylinderEnd(end);
    // The end grows to its cylinder's end if that fits both the whole cylinders and the usable
    // area, else it falls back a cylinder. With cylinders of 4096 on a disk of 10001 sectors the
    // limit is 8191: 5000 grows to 8191, and 9000 shrinks to it.
    end = cylEnd <= limit ? cylEnd : GetPrevCylinderEnd(end);
  }
  return end;
}

uint64_t CDisk::GetMinSize() {
  // p is the first sector behind what has been packed so far. Each block is placed as low as its
  // kind's start correction allows, then p moves to the next cylinder boundary.
  uint64_t p = 0;
  for (CPartition* e = GetFirstPartition(); e; e = NextTop(e)) {
    uint64_t start;
    if (e->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION)
      start = CorrectExtendedStart(p);
    else if (e->IsPrimary())
      start = CorrectPrimaryStart(p);
    else
      start = CorrectLogicalStart(p);
    const uint64_t size = e->IsFreeSpace() ? GetMinimalPartitionSize() : e->GetMinSize(this, 1);
    // A size of 0 counts as one sector, so that the subtraction can't put the end in front of the
    // start.
    p = GetCylinderEnd(start + (size ? size : 1) - 1) + 1;
  }
  // The sectors behind the last usable one are needed at any disk size, so they are added on top.
  uint64_t result = p + (GetEnd() >= m_lastUsable ? GetEnd() - m_lastUsable : 0);
  if (result > GetSize()) result = GetSize();
  m_info.minSize = result;
  return result;
}

JRV_STATUS CDisk::SetupLogicalGeometry() {
  const t_Layout* layout = EngineSettings::GetLayout();
  // Mode 0 takes the physical geometry, 1 the 1 MiB one, and 2 decides from the partitions
  // present; without a layout 1 applies. Any other value leaves an empty geometry.
  uint32_t mode = layout ? layout->flagBits(LF_ALIGNMENT_MODE, 3) : 1;
  if (mode == 2) {
    const uint64_t c = GetMinimalPartitionSize();
    const uint64_t spt = m_physical.sectorsPerTrack;
    uint32_t counted = 0, legacy = 0;
    for (CPartition* p = GetFirstNotFreePartition(); p; p = GetNextNotFreePartition(p)) {
      ++counted;
      const uint64_t s = p->GetStart();
      const bool extended = p->GetObjType() == OBJ_TYPE_EXTENDED_PARTITION;
      // A partition follows the physical cylinders if it starts on a boundary or, unless extended,
      // on the second track of the disk. With 255 heads and 63 sectors, 63 and 16065 pass and 2048
      // doesn't.
      if ((c && s % c == 0) || (!extended && s < c && s == spt)) ++legacy;
    }
    if (CExtendedPartition* ext = GetExtended()) {
      for (CPartition* p = ext->GetFirstNotFreePartition(); p;
           p = ext->GetNextNotFreePartition(p)) {
        ++counted;
        const uint64_t s = p->GetStart();
        // Logical partitions start one track behind a boundary, for example at 16065 + 63 = 16128.
        if (c && s >= spt && (s - spt) % c == 0) ++legacy;
      }
    }
    // One partition off the cylinders is enough for 1 MiB boundaries, and a disk without
    // partitions gets them too.
    mode = counted && counted == legacy ? 0 : 1;
  }
  if (mode == 0) {
    m_working = m_physical;
  } else if (mode == 1) {
    const uint32_t units = GetSectorSize() / 512;
    DiskGeometry g;
    g.heads = 2;
    // A track is 1 MiB whatever the sector size, 2048 sectors of 512 bytes or 256 of 4096. Two
    // heads make the second track, the lowest primary start, fall at 1 MiB.
    g.sectorsPerTrack = 2048 / (units ? units : 1);
    g.bytesPerSector = m_physical.bytesPerSector;
    g.totalSectors = m_physical.totalSectors;
    g.cylinders = g.totalSectors / (static_cast<uint64_t>(g.heads) * g.sectorsPerTrack);
    m_working = g;
  } else {
    m_working = DiskGeometry{};
  }
  PassGeometryToFDiskItem();
  return JRV_OK;
}

JRV_STATUS CDisk::DirectRead(uint64_t first, uint32_t count, void* buffer) {
  if (!m_diskRW) {
    if (IsVHD()) return JRV_E_DISK_IO;
    return TransferStatus(AbsRw(0, &m_params, first, count, buffer));
  }
  const uint32_t saved = m_diskRW->GetBlockSize();
  // The request counts in sectors, so a virtual disk's drive set to another block size is switched
  // for this one transfer.
  const bool adjust = IsVHD() && saved != GetSectorSize();
  if (adjust) m_diskRW->SetBlockSize(m_diskRW->GetSectorSize());
  const uint32_t raw = m_diskRW->ReadBlocks(first, buffer, count);
  // The block size is put back before the status is looked at, so a failed read doesn't leave the
  // drive switched.
  if (adjust) m_diskRW->SetBlockSize(saved);
  return TransferStatus(raw);
}

JRV_STATUS CDisk::DirectWrite(uint64_t first, uint32_t count, const void* buffer) {
  if (!m_diskRW) {
    if (IsVHD()) return JRV_E_DISK_IO;
    if (IsReadOnly()) return JRV_E_PROTECTED;
    // AbsRw takes one non-const buffer for both directions, which is why the const is cast away;
    // ABSRW_WRITE selects the direction.
    return TransferStatus(AbsRw(ABSRW_WRITE, &m_params, first, count, const_cast<void*>(buffer)));
  }
  const uint32_t saved = m_diskRW->GetBlockSize();
  const bool adjust = IsVHD() && saved != GetSectorSize();
  if (adjust) m_diskRW->SetBlockSize(m_diskRW->GetSectorSize());
  const uint32_t raw = m_diskRW->WriteBlocks(first, buffer, count);
  if (adjust) m_diskRW->SetBlockSize(saved);
  return TransferStatus(raw);
}

JRV_STATUS CDisk::DiskRead(uint64_t first, uint32_t count, void* buffer,
                           _PROGRESS_RW_STATISTIC* stat) {
  if (!stat) return DirectRead(first, count, buffer);
  const int64_t start = GetTime();
  const JRV_STATUS st = DirectRead(first, count, buffer);
  uint64_t time = stat->readTime + static_cast<uint64_t>(GetTime() - start);
  // Transfers shorter than the clock's step can add up to 0, which would break the division for
  // the rate.
  if (time == 0) time = 1;
  stat->readTime = time;
  stat->bytesRead = stat->bytesRead + static_cast<uint64_t>(count) * GetSectorSize();
  // The rate is an average over all reads counted in this record, not the speed of the last one.
  stat->readRate = stat->bytesRead / time;
  return st;
}

JRV_STATUS CDisk::DiskWrite(uint64_t first, uint32_t count, const void* buffer,
                            _PROGRESS_RW_STATISTIC* stat) {
  // A step's simulation must never reach the real disk.
  if (!IsWriteEnable()) return JRV_OK;
  // A simulated write has already returned by now, so it leaves the statistics untouched.
  if (!stat) return DirectWrite(first, count, buffer);
  const int64_t start = GetTime();
  const JRV_STATUS st = DirectWrite(first, count, buffer);
  uint64_t time = stat->writeTime + static_cast<uint64_t>(GetTime() - start);
  if (time == 0) time = 1;
  stat->writeTime = time;
  stat->bytesWritten = stat->bytesWritten + static_cast<uint64_t>(count) * GetSectorSize();
  stat->writeRate = stat->bytesWritten / time;
  return st;
}
