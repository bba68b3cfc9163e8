// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/fdisk/src/lvm/lvmrw.h"

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/maplist.h"
#include "engine/fdisk/src/ldm/ldmformat.h"
#include "engine/fdisk/src/lvm/lvm.h"

namespace FDISK {

// Serves block requests on a logical volume by walking its segments down to physical runs, or
// collects the disk extents on the same walk. CLvmVolumeRW::ReadWriteBlocks turns blocks into
// 512-byte sectors and calls CLvmLv::ReadWriteBlocks, which picks the segments and hands striped
// ones to Striped; a logical area leads back into CLvmLv::ReadWriteBlocks one level deeper.
// Running off the mapped range gives status 0 with a short count, which the block turns into an
// error. In map mode the walk calls back AddMapping, so m_mapping and m_mappingMm belong to one
// TranslateSectors call at a time.
#define RW_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLvmRwUnit, __LINE__)

namespace {

// Volumes inside volumes (mirror legs) are one level deep in practice; the
// group reader refuses loops, this bounds the walk all the same.
constexpr uint32_t kMaxWriteDepth = 8;

// Gives the shift of a power of two from 1 KiB to 32 MiB: 4096 gives 12. Any other size, 512 and
// 1000 alike, gives 9, so an unsupported size ends up as 512-byte blocks.
uint32_t ShiftOf(uint32_t size) {
  for (uint32_t shift = 10; shift <= 25; ++shift)
    if (size == (1u << shift)) return shift;
  return 9;
}

}  // namespace

// A request in one striped segment. position, remaining, buffer and done
// follow the pieces served; *finished when nothing is left.
uint32_t CLvmLv::Striped(CLvmLe* seg, uint64_t position, uint32_t remaining, uint8_t* buffer,
                         uint32_t mode, CLvmVolumeRW* block, uint32_t* served, uint32_t depth) {
  *served = 0;
  const uint32_t shift = m_vg->m_extentShift;
  const uint64_t s = seg->m_stripeSize;
  if (!s) {
    RW_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  const uint64_t k = seg->m_areaCount;
  const uint64_t offset = position - (static_cast<uint64_t>(seg->m_start) << shift);
  // All values are in sectors; m_extentShift turns extents into sectors. With s = 128, k = 2 and
  // offset 300, chunk is 2, area 0 and within 44, so row becomes 128 + 44 = 172.
  uint64_t chunk = offset / s;
  uint64_t area = chunk % k;
  // The mask equals offset % s only when the stripe size is a power of two.
  uint64_t within = offset & (s - 1);
  while (remaining) {
    const uint64_t row = (chunk / k) * s + within;
    uint32_t n =
        k == 1 ? remaining : static_cast<uint32_t>(s - within < remaining ? s - within : remaining);
    bool last = k == 1;
    const LvmArea& a = seg->m_areas[area];
    if (a.kind == LvmArea::PHYSICAL) {
      CLvmDev* dev = a.run->m_pv->m_dev;
      if (!dev || !dev->m_dataBlock) return LDM_E_NOT_CONNECTED;
      const uint64_t length = static_cast<uint64_t>(a.run->m_count) << shift;
      // Past the end of the run is not an error: the pieces served so far stand, and the caller
      // goes on with the next segment or reports a short count.
      if (row >= length) return 0;
      // A piece that crosses the end of the run is cut to fit and becomes the last one: at row
      // 8190 of 8192, n = 10 shrinks to 2.
      if (row + n > length) {
        n = static_cast<uint32_t>(length - row);
        last = true;
      }
      const uint64_t sector = row + (static_cast<uint64_t>(a.run->m_first) << shift);
      uint32_t status = 0;
      switch (mode) {
        case LVM_RW_READ:
          status = dev->m_dataBlock->ReadBlocks(sector, buffer, n);
          break;
        case LVM_RW_WRITE:
          status = dev->m_dataBlock->WriteBlocks(sector, buffer, n);
          break;
        case LVM_RW_VERIFY:
          status = dev->m_dataBlock->Verify(sector, n);
          break;
        default:
          // Reads and writes address the data block from its own start, but a mapping needs
          // sectors from the start of the disk, hence the data area's byte offset divided by 512.
          status = block->AddMapping(dev->m_dataStart / 512 + sector, dev->m_diskIndex, n);
      }
      if (status) {
        RW_FAIL(status);
        return status;
      }
    } else if (a.kind == LvmArea::LOGICAL) {
      uint32_t done = 0;
      const uint64_t at = row + (static_cast<uint64_t>(a.startExtent) << shift);
      const uint32_t status = a.lv->ReadWriteBlocks(at, n, buffer, mode, block, &done, depth + 1);
      if (status) {
        RW_FAIL(status);
        return status;
      }
      // The inner volume may hold less than was asked; going on to the next area would leave a
      // hole in the buffer.
      if (done < n) last = true;
      n = done;
    } else {
      RW_FAIL(LVM_E_REFUSED);
      return LVM_E_REFUSED;
    }
    *served += n;
    if (n >= remaining || last) return 0;
    remaining -= n;
    if (buffer) buffer += static_cast<uint64_t>(n) * 512;
    within = 0;
    ++chunk;
    area = (area + 1) % k;
  }
  return 0;
}

uint32_t CLvmLv::ReadWriteBlocks(uint64_t position, uint32_t remaining, uint8_t* buffer,
                                 uint32_t mode, CLvmVolumeRW* block, uint32_t* done,
                                 uint32_t depth) {
  *done = 0;
  // depth grows by one with each logical area entered, so areas that refer back to each other end
  // here instead of exhausting the stack.
  if (depth > kMaxWriteDepth) {
    RW_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  // Both the group and the volume must grant the access. Verify and map requests have no such
  // test.
  if (mode == LVM_RW_READ && (!(m_vg->m_status & LVM_READ) || !(m_status & LVM_READ))) {
    FDiskError(60, kLvmRwUnit, __LINE__);
    return OMVL::OMVL_E_READ_DATA;
  }
  if (mode == LVM_RW_WRITE && (!(m_vg->m_status & LVM_WRITE) || !(m_status & LVM_WRITE))) {
    FDiskError(61, kLvmRwUnit, __LINE__);
    return OMVL::OMVL_E_WRITE_FILE;
  }
  const uint32_t shift = m_vg->m_extentShift;
  if ((position >> shift) > UINT32_MAX) return 0;
  uint32_t extent = static_cast<uint32_t>(position >> shift);
  // One forward pass serves the request, so segments have to be linked in ascending extent order
  // for a request to cross from one into the next.
  for (CLvmLe* seg = m_segments.First(); seg && remaining; seg = m_segments.Next(seg->m_link)) {
    if (extent < seg->m_start || extent - seg->m_start >= seg->m_count) continue;
    uint32_t served = 0;
    if (seg->m_type == SEG_STRIPED) {
      const uint32_t status =
          Striped(seg, position, remaining, buffer, mode, block, &served, depth);
      if (status) return status;
    } else if (seg->m_type == SEG_MIRROR) {
      if (mode == LVM_RW_WRITE) {
        _FDiskTrace("Mirrored volume %s is not written\n", m_name);
        RW_FAIL(OMVL::OMVL_E_WRITE_FILE);
        return OMVL::OMVL_E_WRITE_FILE;
      }
      // Legs hold the segment's range from their own start extent.
      const uint64_t inSegment = position - (static_cast<uint64_t>(seg->m_start) << shift);
      const uint64_t segEnd = static_cast<uint64_t>(seg->m_count) << shift;
      uint32_t want =
          static_cast<uint32_t>(segEnd - inSegment < remaining ? segEnd - inSegment : remaining);
      // The next leg is asked only for what the earlier ones left: with want = 100 and 60 served
      // by the first, the second gets 40 sectors from 60 further on. An error status from a leg
      // ends the request at once.
      for (uint32_t i = 0; i < seg->m_areaCount && want; ++i) {
        const LvmArea& a = seg->m_areas[i];
        if (a.kind != LvmArea::LOGICAL) {
          RW_FAIL(LVM_E_REFUSED);
          return LVM_E_REFUSED;
        }
        uint32_t legDone = 0;
        const uint64_t at = inSegment + served + (static_cast<uint64_t>(a.startExtent) << shift);
        const uint32_t status = a.lv->ReadWriteBlocks(
            at, want, buffer ? buffer + static_cast<uint64_t>(served) * 512 : nullptr, mode, block,
            &legDone, depth + 1);
        if (status) {
          RW_FAIL(status);
          return status;
        }
        served += legDone;
        want -= legDone;
      }
    } else {
      RW_FAIL(LVM_E_REFUSED);
      return LVM_E_REFUSED;
    }
    *done += served;
    if (served >= remaining) return 0;
    remaining -= served;
    position += served;
    if (buffer) buffer += static_cast<uint64_t>(served) * 512;
    // The next segment can match only from here on. With shift 13, a segment of extents 0 to 3
    // ends at sector 32768; a request that stopped at 30000 is in extent 3, not 4, and goes no
    // further.
    extent = seg->m_start + seg->m_count;
    // A piece that stopped inside the segment ends the request there.
    if ((position >> shift) != extent) return 0;
  }
  return 0;
}

// ---- the block -------------------------------------------------------------------------

CLvmVolumeRW::CLvmVolumeRW(OMVL::CMemoryManager* mm, CLvmLv* volume, bool readOnly)
    : CMemBased(mm),
      m_mm(mm),
      m_volume(volume),
      m_blockShift(9),
      m_sectorShift(9),
      m_readOnly(readOnly),
      m_mapping(nullptr),
      m_mappingMm(nullptr) {}

uint32_t CLvmVolumeRW::Init() { return m_volume ? 0 : OMVL::OMVL_E_BAD_PARAMETER; }

void CLvmVolumeRW::Destroy() { delete this; }

void CLvmVolumeRW::SetBlockSize(uint32_t size) {
  if (size != GetBlockSize()) m_blockShift = ShiftOf(size);
}

// m_size is in sectors; with 4096-byte blocks it is shifted by 3, and a tail shorter than a block
// is not counted.
uint64_t CLvmVolumeRW::GetNumberOfBlocks() {
  return m_volume ? m_volume->m_size >> (m_blockShift - m_sectorShift) : 0;
}

uint32_t CLvmVolumeRW::ReadBlocks(const uint64_t& block, void* buffer, uint32_t count) {
  return ReadWriteBlocks(block, static_cast<uint8_t*>(buffer), count, LVM_RW_READ);
}

uint32_t CLvmVolumeRW::WriteBlocks(const uint64_t& block, const void* buffer, uint32_t count) {
  if (m_readOnly) return 0x13;
  return ReadWriteBlocks(block, static_cast<uint8_t*>(const_cast<void*>(buffer)), count,
                         LVM_RW_WRITE);
}

uint32_t CLvmVolumeRW::Verify(const uint64_t& block, uint32_t count) {
  const uint32_t status = ReadWriteBlocks(block, nullptr, count, LVM_RW_VERIFY);
  if (status) RW_FAIL(status);
  return status;
}

uint32_t CLvmVolumeRW::ReadWriteBlocks(uint64_t block, uint8_t* buffer, uint32_t count,
                                       uint32_t mode) {
  if (!m_volume) return OMVL::OMVL_E_BAD_PARAMETER;
  const uint32_t s = m_blockShift - 9;
  // Both shifts are checked before they are made, since a wrapped sector number or count would
  // address the wrong place. With 4096-byte blocks s is 3, and count may be at most 536870911.
  if (block > (UINT64_MAX >> s) || (static_cast<uint64_t>(count) << s) > UINT32_MAX) {
    RW_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  const uint64_t sector = block << s;
  const uint32_t sectors = count << s;
  uint32_t done = 0;
  const uint32_t status = m_volume->ReadWriteBlocks(sector, sectors, buffer, mode, this, &done);
  if (status) {
    RW_FAIL(status);
    return status;
  }
  if (done < sectors) {
    return mode == LVM_RW_READ    ? OMVL::OMVL_E_READ_DATA
           : mode == LVM_RW_WRITE ? OMVL::OMVL_E_WRITE_FILE
                                  : OMVL::OMVL_E_BAD_PARAMETER;
  }
  return 0;
}

// Pushes at the head, which leaves the list in reverse order until TranslateSectors turns it. It
// needs the m_mappingMm that TranslateSectors sets.
uint32_t CLvmVolumeRW::AddMapping(uint64_t diskSector, uint32_t diskIndex, uint32_t sectors) {
  auto* entry = static_cast<LVM_VOLUME2DISK_MAP*>(m_mappingMm->Malloc(sizeof(LVM_VOLUME2DISK_MAP)));
  if (!entry) return FDISK_E_NO_MEMORY;
  std::memset(entry, 0, sizeof *entry);
  entry->DiskSector = diskSector;
  entry->DiskIndex = diskIndex;
  entry->Sectors = sectors;
  entry->Next = m_mapping;
  m_mapping = entry;
  return 0;
}

uint32_t CLvmVolumeRW::TranslateSectors(const uint64_t& sector, uint32_t count,
                                        OMVL::CMemoryManager* mm, LVM_VOLUME2DISK_MAP** out) {
  m_mappingMm = mm;
  m_mapping = nullptr;
  // sector and count are in 512-byte units whatever block size is set, so the shift is forced to 9
  // for the walk and restored before the status is looked at. Other requests on this block must
  // not run meanwhile.
  const uint32_t saved = m_blockShift;
  m_blockShift = 9;
  const uint32_t status = ReadWriteBlocks(sector, nullptr, count, LVM_RW_MAP);
  m_blockShift = saved;
  LVM_VOLUME2DISK_MAP* list = m_mapping;
  m_mapping = nullptr;
  if (status) {
    // Extents collected before the failure are given back through the caller's manager; the caller
    // gets no partial list.
    FreeMapList(list, mm);
    *out = nullptr;
    return status;
  }
  *out = ReverseMapList(list);
  return 0;
}

}  // namespace FDISK

using namespace FDISK;

// The new block takes its memory from the volume's manager and keeps a plain pointer to the
// volume, which must outlive it.
extern "C" uint32_t CreateLvmVolumeRWBlock(CLvmLv* volume, CVolumeRWBlock** block, bool readOnly) {
  if (!volume || !block) {
    RW_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  *block = nullptr;
  OMVL::CMemoryManager* mm = volume->GetMemoryManager();
  auto* rw = new (mm) CLvmVolumeRW(mm, volume, readOnly);
  if (!rw) {
    RW_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  if (const uint32_t status = rw->Init()) {
    rw->Destroy();
    return status;
  }
  *block = rw;
  return 0;
}

extern "C" uint32_t TranslateLvmVolumeSectors(CVolumeRWBlock* block, const uint64_t* sector,
                                              uint32_t count, OMVL::CMemoryManager* mm,
                                              LVM_VOLUME2DISK_MAP** out) {
  if (!block || !sector || !mm || !out) {
    RW_FAIL(LVM_E_REFUSED);
    return LVM_E_REFUSED;
  }
  // The cast is unchecked: block must be one that CreateLvmVolumeRWBlock made.
  return static_cast<CLvmVolumeRW*>(block)->TranslateSectors(*sector, count, mm, out);
}
