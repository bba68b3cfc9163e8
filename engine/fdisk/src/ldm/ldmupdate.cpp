// SPDX-License-Identifier: GPL-2.0-or-later
// Changing a dynamic-disk group on disk: objects are encoded back into
// their VBLK slots and the VMDB area is written to every member disk;
// disks whose own partition table describes dynamic partitions too
// (retained partitions) get that table rewritten; volumes are resized,
// moved and deleted.
//
// Crash invariant: only the VMDB area (and a retained disk's partition
// table) is written, one disk after the other, each in one transfer; the
// private headers, the TOC and the log stay. Every record is encoded and
// checked against its slots before the first byte of the area changes, so
// a refused update leaves the disks and the area as they were.
#include <cstring>

#include "compat/omvl/services/omvl_services.h"
#include "engine/base/globallogs.h"
#include "engine/fdisk/drivelayout.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "engine/fdisk/src/layout/dlbuffer.h"
#include "engine/fdisk/src/layout/dlstatus.h"
#include "engine/fdisk/src/layout/dltrace.h"
#include "engine/fdisk/src/layout/layoututils.h"
#include "engine/fdisk/src/ldm/ldmapi.h"
#include "engine/fdisk/src/ldm/ldmobj.h"

namespace FDISK {

namespace {

// A macro so that __LINE__ is the line of the failing check. It only reports: the caller still has
// to return the code itself.
#define LDM_FAIL(code) ::FDiskError(::FDISK::TracedCode(code), ::FDISK::kLdmObjUnit, __LINE__)

// Used per column. Multiplied by the data columns it stays below 2^64 for up to 4096 columns, and
// the test pass then cuts it down to the space there is.
constexpr uint64_t kLargest = (1ull << 52) - 1;  // sectors asked for by a limit query

// The slots that hold an object's record: the main slot and, for a
// multi-record object, its continuation slots in record order.
struct RecordSlots {
  // Entries of slot[] at or beyond count are not initialised. The 64 here, the limit in
  // FindSlots() and the scratch buffer in Update() belong together and must change together.
  uint32_t count = 0;
  int32_t slot[64];
};

// Finds the main slot from the record's place in the VMDB area, then asks for each continuation by
// its record number. With a RecordCount of 3, slot[0] is the main slot and records 1 and 2 follow
// it. On false, *out may be partly filled and must not be used.
bool FindSlots(CLdmDataBase* db, CLdmObject* o, RecordSlots* out) {
  const int32_t main = db->GetVblkNum(db->m_vmdbBuffer + o->m_recordOffset);
  if (main < 0) return false;
  // A RecordCount of zero counts as one record, so count is at least 1 on success and Capacity()
  // can subtract one from it.
  const uint32_t records = o->m_header.RecordCount ? o->m_header.RecordCount : 1;
  // Checked before the loop, which would otherwise write past slot[].
  if (records > 64) return false;
  out->slot[0] = main;
  out->count = 1;
  for (uint16_t r = 1; r < records; ++r) {
    const int32_t child = db->GetChildVblk(static_cast<uint32_t>(main), r);
    if (child < 0) return false;
    out->slot[out->count++] = child;
  }
  return true;
}

// The main slot and the continuations hold different amounts, so three records give one main share
// and two child shares. records must be at least 1, or the unsigned subtraction wraps.
uint32_t Capacity(CLdmDataBase* db, uint32_t records) {
  return db->GetMainAttributeSize() + (records - 1) * db->GetChildAttributeSize();
}

// Encodes the object and keeps the bytes after its known fields; answers
// the length or 0 when it does not fit capacity.
uint32_t Encode(CLdmObject* o, uint8_t* out, uint32_t capacity) {
  uint8_t* end = o->Pack(out, out + capacity);
  if (!end) return 0;
  uint32_t length = static_cast<uint32_t>(end - out);
  // The stored record was longer than the fields Pack() knows. With m_recordSize 80 and
  // m_fieldsLength 72, the last 8 stored bytes are put behind the newly encoded fields, wherever
  // those now end.
  if (o->m_fieldsLength < o->m_recordSize) {
    const uint32_t tail = o->m_recordSize - o->m_fieldsLength;
    if (tail > capacity - length) return 0;
    std::memcpy(out + length, o->m_record + o->m_fieldsLength, tail);
    length += tail;
  }
  return length;
}

// The first 8 bytes of every slot stay as they are; all that follows is zeroed, in the main slot
// and the continuations alike.
void ClearSlots(CLdmDataBase* db, const RecordSlots& slots) {
  for (uint32_t i = 0; i < slots.count; ++i)
    std::memset(db->Slot(static_cast<uint32_t>(slots.slot[i])) + 8, 0, db->m_vmdb.VblkSize - 8);
}

// Spreads one encoded record over its slots in record order; the total length goes into the main
// slot only. If the main slot had room for 100 bytes and a continuation for 112, a record of 150
// would put 100 in the first, 50 in the second, and leave a third zeroed.
void WriteSlots(CLdmDataBase* db, const RecordSlots& slots, const uint8_t* data, uint32_t length) {
  uint8_t* main = db->Slot(static_cast<uint32_t>(slots.slot[0]));
  PutVblkDataLength(main, length);
  uint32_t at = 0;
  for (uint32_t i = 0; i < slots.count; ++i) {
    uint8_t* slot = db->Slot(static_cast<uint32_t>(slots.slot[i]));
    const uint32_t header = i ? kVblkShortHeader : kVblkMainHeader;
    const uint32_t room = db->m_vmdb.VblkSize - header;
    // Zeroed before the copy, so a record that became shorter leaves no old bytes behind its new
    // end.
    std::memset(slot + header, 0, room);
    const uint32_t n = length - at < room ? length - at : room;
    std::memcpy(slot + header, data + at, n);
    at += n;
  }
}

// Visits the objects that own a VBLK record; free-space partitions live in m_free and are not
// among them. A false from f ends the whole walk, not just the current list. f must not delete the
// object, because its link is read afterwards to find the next one.
template <class F>
void ForEachWritten(CLdmDataBase* db, F f) {
  ObjList<CLdmObject>* lists[] = {&db->m_volumes, &db->m_plexes, &db->m_partitions,
                                  &db->m_ldmDisks};
  for (ObjList<CLdmObject>* list : lists)
    for (CLdmObject* o = list->First(); o; o = list->Next(o->m_kindLink))
      if (!f(o)) return;
}

}  // namespace

uint32_t CLdmDataBase::Update() {
  const uint32_t vblk = m_vmdb.VblkSize;
  // Large enough for a record that fills all 64 slots FindSlots() allows. Both passes encode into
  // it, one object at a time.
  DlBuffer scratch(m_mm, static_cast<size_t>(vblk) * 64);
  if (!scratch) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  // First every record is encoded and checked against its slots.
  uint32_t status = 0;
  // The checking pass leaves the VMDB area untouched. Encoded bytes are thrown away here and
  // produced again by the second pass.
  ForEachWritten(this, [&](CLdmObject* o) {
    if (!o->m_changed && !o->m_deleted) return true;
    RecordSlots slots;
    if (!FindSlots(this, o, &slots)) {
      status = LDM_E_NO_CONTINUATION;
      return false;
    }
    // A deleted object needs its slots found but no encoding, since its slots are just cleared.
    if (o->m_changed && !o->m_deleted && !Encode(o, scratch.get(), Capacity(this, slots.count))) {
      _FDiskTrace("Record of \"%.32s\" does not fit its %u slots\n", o->Name(), slots.count);
      status = FDISK_E_INVALID_PARAMETER;
      return false;
    }
    return true;
  });
  if (status) {
    LDM_FAIL(status);
    return status;
  }
  bool deleted = false;
  // Now the area in memory changes. Deletion is only noted during the walk, as the objects must
  // stay linked until it is over.
  ForEachWritten(this, [&](CLdmObject* o) {
    RecordSlots slots;
    if ((!o->m_changed && !o->m_deleted) || !FindSlots(this, o, &slots)) return true;
    if (o->m_deleted) {
      ClearSlots(this, slots);
      deleted = true;
    } else {
      const uint32_t length = Encode(o, scratch.get(), Capacity(this, slots.count));
      WriteSlots(this, slots, scratch.get(), length);
      o->m_changed = false;
    }
    return true;
  });
  // DeleteObjects() has to run before the counts are taken from the lists, and the counts before
  // FormatVmdb() puts the header into the area. Callers must not use a deleted object after this;
  // DeleteVolume() goes on with the database alone.
  if (deleted) {
    DeleteObjects(false);
    m_vmdb.VolumeCount = m_vmdb.VolumeCount2 = m_volumes.Count();
    m_vmdb.PlexCount = m_vmdb.PlexCount2 = m_plexes.Count();
    m_vmdb.PartitionCount = m_vmdb.PartitionCount2 = m_partitions.Count();
  }
  m_vmdb.FormatVmdb(m_vmdbBuffer, m_mm);
  uint32_t result = 0;
  // A failed disk does not stop the loop, so the other members still get the new area. The
  // statuses are combined with OR: zero means all these writes succeeded, but after several
  // failures the value need not be one of their codes.
  for (CDynDisk* disk = m_disks.First(); disk; disk = m_disks.Next(disk->m_groupLink)) {
    if (disk->m_retained) disk->Retain();
    // Position and count below are in the disk's own sectors, so the block size must match. An
    // area of 1 MB is 2048 blocks with a sector shift of 9 and 256 with 12.
    disk->m_disk->SetBlockSize(disk->SectorSize());
    const uint32_t written = disk->m_disk->WriteBlocks(disk->m_vmdbPosition, m_vmdbBuffer,
                                                       m_vmdbSize >> disk->m_sectorShift);
    if (written) LDM_FAIL(written);
    result |= written;
  }
  return result;
}

// ---- retained partitions ------------------------------------------------------

uint32_t CDynDisk::ScanForRetainedEx(const DRIVE_LAYOUT_INFORMATION_EX* layout) {
  // Compares the partition table with the extents of the disk. A match marks the extent as
  // retained and notes its slot, number and boot flag or GUID; m_retained keeps the rest of the
  // table. Retain() later rebuilds the table from both, so a scan has to come before an Update()
  // that should rewrite it.
  if (!layout || !m_ldmDisk) return 0;
  const uint32_t style = layout->PartitionStyle;
  if (style != PARTITION_STYLE_MBR && style != PARTITION_STYLE_GPT) return 0;
  DRIVE_LAYOUT_INFORMATION* mbrView = nullptr;
  uint32_t mbrSize = 0;
  uint32_t entries = 4;
  if (style == PARTITION_STYLE_GPT) {
    // A GPT entry counts as retained only if the MBR view lists the same range too, so that view
    // is fetched before the entries are compared.
    if (const uint32_t status = GetDriveLayoutInt(m_disk, m_mm, &m_info, &mbrView, &mbrSize)) {
      LDM_FAIL(status);
      DlFree(m_mm, mbrView);
      return status;
    }
    entries = layout->PartitionCount;
  }
  // With a single used extent on the disk, the size test below is dropped and the start alone
  // decides.
  uint32_t used = 0;
  for (CLdmPartition* p = m_ldmDisk->m_partitions.First(); p;
       p = m_ldmDisk->m_partitions.Next(p->m_diskLink))
    if (!p->IsFree()) ++used;
  // The caller may pass m_retained itself; freeing it then would destroy the layout being read.
  if (layout != m_retained) {
    DlFree(m_mm, m_retained);
    m_retained =
        static_cast<DRIVE_LAYOUT_INFORMATION_EX*>(m_mm->Malloc(DriveLayoutExSize(entries)));
    if (!m_retained) {
      DlFree(m_mm, mbrView);
      LDM_FAIL(FDISK_E_NO_MEMORY);
      return FDISK_E_NO_MEMORY;
    }
    // Entries start out zeroed. Those lying before the LDM area are copied below; a retained
    // extent's entry gets no more than its style here, since Retain() builds it from the extent.
    std::memset(m_retained, 0, DriveLayoutExSize(entries));
    std::memcpy(m_retained, layout, 44);
    m_retained->PartitionCount = entries;
  }
  const uint64_t sectorSize = SectorSize();
  // In bytes, like the table's offsets. A LogicalDiskStart of 63 on a disk with 512-byte sectors
  // gives 32256.
  const uint64_t dataStart = m_privHead.LogicalDiskStart * sectorSize;
  uint32_t retained = 0;
  const uint32_t n = entries < layout->PartitionCount ? entries : layout->PartitionCount;
  for (uint32_t k = 0; k < n; ++k) {
    const PARTITION_INFORMATION_EX& e = layout->Entry(k);
    PARTITION_INFORMATION_EX& r = m_retained->Entry(k);
    r.PartitionStyle = style;
    if (IsPartitionEmpty(&e, m_mm)) continue;
    const uint64_t start = e.StartingOffset, length = e.PartitionLength;
    // An entry that ends at or before the data area is kept word for word. It counts as retained
    // on an MBR disk only, so a GPT disk with nothing but such entries ends up without m_retained.
    if (start + length <= dataStart) {
      std::memcpy(&r, &e, sizeof r);
      if (style == PARTITION_STYLE_MBR) {
        ++retained;
        _FDiskTrace("Mbr partition %u [%llx + %llx) is out of LDM. Treat as retained\n", k,
                    static_cast<unsigned long long>(start / sectorSize),
                    static_cast<unsigned long long>(length / sectorSize));
      }
      continue;
    }
    for (CLdmPartition* p = m_ldmDisk->m_partitions.First(); p;
         p = m_ldmDisk->m_partitions.Next(p->m_diskLink)) {
      if (p->IsFree() || p->m_retained) continue;
      // Extent starts are counted in LDM sectors from the start of the data area, table offsets in
      // bytes from the start of the disk.
      if (dataStart + p->Start() * kLdmSector != start) continue;
      if (used != 1 && p->Size() * kLdmSector != length) continue;
      // One table entry can describe only one continuous range, so the extent has to be the
      // beginning of a simple plex.
      if (p->Offset() != 0 || p->m_plex->GetType() != LDM_PLEX_SIMPLE) continue;
      if (style == PARTITION_STYLE_MBR) {
        p->m_retainedBoot = e.Mbr.BootIndicator;
      } else {
        bool inMbr = false;
        for (uint32_t j = 0; mbrView && j < 4 && j < mbrView->PartitionCount; ++j) {
          const PARTITION_INFORMATION& m = mbrView->Entry(j);
          if (m.PartitionType && m.StartingOffset == start && m.PartitionLength == length)
            inMbr = true;
        }
        if (!inMbr) {
          _FDiskTrace("Partition %u [%llx + %llx) is not retained 'cause no MBR slots found\n", k,
                      static_cast<unsigned long long>(start / sectorSize),
                      static_cast<unsigned long long>(length / sectorSize));
          // Goes on to the next extent, not the next table entry.
          continue;
        }
        p->m_retainedGuid = e.Gpt.PartitionId;
      }
      _FDiskTrace("Partition %u [%llx + %llx) looks like retained\n", k,
                  static_cast<unsigned long long>(start / sectorSize),
                  static_cast<unsigned long long>(length / sectorSize));
      // The mark also keeps a later table entry from claiming the same extent. Slot and number are
      // stored because Retain() puts the entry back in the same place under the same number.
      p->m_retained = true;
      p->m_retainedNumber = e.PartitionNumber;
      p->m_retainedSlot = static_cast<uint8_t>(k);
      ++retained;
      break;
    }
  }
  DlFree(m_mm, mbrView);
  // Without m_retained, Update() leaves the partition table of this disk alone.
  if (!retained) {
    DlFree(m_mm, m_retained);
    m_retained = nullptr;
  }
  _FDiskTrace("Retained %u partitions\n", retained);
  return 0;
}

// Works on a copy of m_retained in steps that depend on their order: tag entries with their slots,
// refill the retained ones from the model, sort, close up, cover gaps, return entries to their
// slots, write. m_retained itself stays unchanged as the base for the next update.
uint32_t CDynDisk::Retain() {
  if (!m_retained || !m_ldmDisk) return 0;
  // Both are byte counts that serve as gap thresholds below: 63 sectors of 512 bytes make a track
  // of 32256, and 255 such tracks a cylinder of 8225280.
  const uint64_t track = static_cast<uint64_t>(m_info.SectorsPerTrack) * m_info.BytesPerSector;
  const uint64_t cylinder = track * m_info.TracksPerCylinder;
  const bool mbr = m_retained->PartitionStyle == PARTITION_STYLE_MBR;
  const uint32_t count = mbr ? 4 : static_cast<uint32_t>(m_retained->PartitionCount);
  DlBuffer copy(m_mm, DriveLayoutExSize(count));
  if (!copy) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  auto* layout = copy.as<DRIVE_LAYOUT_INFORMATION_EX>();
  std::memcpy(layout, m_retained, DriveLayoutExSize(count));
  layout->PartitionCount = count;
  uint32_t nextNumber = 0;
  for (uint32_t j = 0; j < count; ++j) {
    PARTITION_INFORMATION_EX& e = layout->Entry(j);
    if (!IsPartitionEmpty(&e, m_mm)) {
      // Until the end of the function the upper 16 bits hold the home slot plus one, so zero there
      // means no home slot. Slot 2 with number 3 becomes 0x00030003. nextNumber stays above each
      // number in use.
      e.PartitionNumber = ((j + 1) << 16) | (e.PartitionNumber & 0xFFFF);
      if ((e.PartitionNumber & 0xFFFF) >= nextNumber) nextNumber = (e.PartitionNumber & 0xFFFF) + 1;
    }
  }
  const uint64_t sectorSize = SectorSize();
  const uint64_t dataStart = m_privHead.LogicalDiskStart * sectorSize;
  auto fillLdm = [&](PARTITION_INFORMATION_EX& e, uint64_t start, uint64_t length) {
    e.PartitionStyle = m_retained->PartitionStyle;
    e.StartingOffset = start;
    e.PartitionLength = length;
    if (mbr) {
      e.Mbr.PartitionType = 0x42;
      e.Mbr.HiddenSectors = static_cast<uint32_t>(start / 512);
    } else {
      e.Gpt.PartitionType = GptType::LdmData;
      std::memset(e.Gpt.Name, 0, sizeof e.Gpt.Name);
      // Stops at the null or after 36 units; a name that fills the field has no null behind it.
      for (uint32_t i = 0; EfiLdmDataName[i] && i < 36; ++i) e.Gpt.Name[i] = EfiLdmDataName[i];
    }
  };
  for (CLdmPartition* p = m_ldmDisk->m_partitions.First(); p;
       p = m_ldmDisk->m_partitions.Next(p->m_diskLink)) {
    if (p->IsFree() || !p->m_retained || p->m_retainedSlot >= count) continue;
    PARTITION_INFORMATION_EX& e = layout->Entry(p->m_retainedSlot);
    // Built anew from the extent's current start and size, which is how a resize or move reaches
    // the partition table.
    std::memset(&e, 0, sizeof e);
    fillLdm(e, dataStart + p->Start() * kLdmSector, p->Size() * kLdmSector);
    e.PartitionNumber = ((p->m_retainedSlot + 1u) << 16) | p->m_retainedNumber;
    if (mbr)
      e.Mbr.BootIndicator = p->m_retainedBoot;
    else
      e.Gpt.PartitionId = p->m_retainedGuid;
    if (p->m_retainedNumber >= nextNumber) nextNumber = p->m_retainedNumber + 1;
  }
  // The gap walk below compares each start with the end of the entry before it, so it needs the
  // entries in order of position.
  SortLayoutEx(layout, m_mm);
  // Empty entries move behind the used ones; the last entry is never
  // looked at, so one free entry fewer is counted than there are.
  uint32_t freeCount = 0;
  // j stands still after a move, because the entry that slid into its place has not been looked
  // at. With used, used, empty, empty the loop stops at j = 2 and adds 4 - 1 - 2 = 1.
  for (uint32_t j = 0; j + 1 < count;) {
    if (!IsPartitionEmpty(&layout->Entry(j), m_mm)) {
      ++j;
      continue;
    }
    bool anyUsedAfter = false;
    for (uint32_t k = j + 1; k < count; ++k)
      anyUsedAfter |= !IsPartitionEmpty(&layout->Entry(k), m_mm);
    if (!anyUsedAfter) {
      freeCount += count - 1 - j;
      break;
    }
    std::memmove(&layout->Entry(j), &layout->Entry(j + 1),
                 sizeof(PARTITION_INFORMATION_EX) * (count - 1 - j));
    std::memset(&layout->Entry(count - 1), 0, sizeof(PARTITION_INFORMATION_EX));
    ++freeCount;
  }
  // Gaps of the LDM area get covering entries.
  uint64_t end = track;
  uint32_t j = 0;
  // end is the first byte not yet covered. Before the first entry a gap larger than a track is
  // filled, later one must exceed a cylinder. With the geometry above, a first entry at 1048576
  // leaves 1016320 bytes after the first track, which get an entry; the same gap further on stays
  // open.
  for (; freeCount && j < count; ++j) {
    PARTITION_INFORMATION_EX& e = layout->Entry(j);
    if (IsPartitionEmpty(&e, m_mm)) break;
    const uint64_t gap = e.StartingOffset > end ? e.StartingOffset - end : 0;
    if ((end == track && gap > track) || (end > track && gap > cylinder)) {
      if (j + 1 >= count) break;
      std::memmove(&layout->Entry(j + 1), &layout->Entry(j),
                   sizeof(PARTITION_INFORMATION_EX) * (count - 1 - j));
      PARTITION_INFORMATION_EX& c = layout->Entry(j);
      std::memset(&c, 0, sizeof c);
      fillLdm(c, end, gap);
      // The upper half stays zero, so a covering entry has no home slot and may be swapped into
      // whichever place is left.
      c.PartitionNumber = nextNumber++;
      if (!mbr) {
        uint32_t returned = 0;
        m_disk->IoCtl(DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, &c.Gpt.PartitionId, 16, &returned);
      }
      --freeCount;
      end = c.StartingOffset + c.PartitionLength;
      // The loop's own step leads to the moved entry; end now equals its start, so its gap is zero
      // and it is not covered twice.
      continue;  // the entry that moved down is looked at next
    }
    end = e.StartingOffset + e.PartitionLength;
  }
  if (freeCount && j < count && IsPartitionEmpty(&layout->Entry(j), m_mm)) {
    // The area ends with the geometry's last cylinder on an MBR disk and with the logical disk on
    // a GPT disk. What remains behind the last entry gets a covering entry only if it exceeds a
    // cylinder.
    const uint64_t areaEnd =
        mbr ? cylinder * m_info.Cylinders
            : (m_privHead.LogicalDiskStart + m_privHead.LogicalDiskSize) * sectorSize;
    if (areaEnd > end && areaEnd - end > cylinder) {
      PARTITION_INFORMATION_EX& c = layout->Entry(j);
      fillLdm(c, end, areaEnd - end);
      c.PartitionNumber = nextNumber++;
      if (!mbr) {
        uint32_t returned = 0;
        m_disk->IoCtl(DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, &c.Gpt.PartitionId, 16, &returned);
      }
    }
  }
  // Every tagged entry goes back to the slot it came from.
  for (uint32_t k = 0; k < count;) {
    PARTITION_INFORMATION_EX& e = layout->Entry(k);
    e.RewritePartition = 1;
    const uint32_t tag = e.PartitionNumber >> 16;
    // Swaps the entry into its home slot and starts over with what was there. With tag 3 at k = 0,
    // the entry goes to index 2 and the old index 2 comes to 0. Clearing the tag on the placed
    // entry makes the loop end, as every swap uses up one tag.
    if (tag && tag - 1 != k && tag - 1 < count) {
      PARTITION_INFORMATION_EX moved;
      std::memcpy(&moved, &layout->Entry(tag - 1), sizeof moved);
      std::memcpy(&layout->Entry(tag - 1), &e, sizeof moved);
      layout->Entry(tag - 1).PartitionNumber = layout->Entry(tag - 1).PartitionNumber & 0xFFFF;
      std::memcpy(&layout->Entry(k), &moved, sizeof moved);
      k = 0;
      continue;
    }
    e.PartitionNumber = e.PartitionNumber & 0xFFFF;
    ++k;
  }
  TraceLayoutEx(layout, m_info.DiskNumber, m_info.BytesPerSector);
  const uint32_t status = SetDriveLayoutExInt(m_disk, m_mm, &m_info, layout);
  if (status) {
    _FDiskTrace("\nUnable to retain drive %d. SetDriveLayoutIn error 0x%x\n",
                static_cast<int>(m_info.DiskNumber), status);
    LDM_FAIL(status);
    return status;
  }
  _FDiskTrace("\nDisk %d has been retained successfully\n", static_cast<int>(m_info.DiskNumber));
  return 0;
}

// ---- resize, move, delete ---------------------------------------------------------

namespace {

// Data columns of a plex; 0 when the plex cannot carry a volume.
uint32_t DataColumns(CLdmPlex* plex) {
  // RAID-5 gives up one column's worth of space to parity, so four columns carry three columns of
  // data. Volume size divided by this count is the size of one column.
  const uint32_t columns = plex->m_rec.Columns;
  switch (plex->GetType()) {
    case LDM_PLEX_STRIPED:
      return columns >= 2 ? columns : 0;
    case LDM_PLEX_RAID5:
      return columns >= 3 ? columns - 1 : 0;
    default:
      return 1;
  }
}

// The smallest unit a column size is counted in: the stripe for striped
// and RAID-5 plexes, else a sector of the member disks.
uint64_t ColumnGranularity(CLdmVolume* volume) {
  // The largest unit found wins. Sizes are in 512-byte sectors, so a disk with 4096-byte sectors
  // (shift 12) asks for 1 << 3 = 8.
  uint64_t unit = 1;
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink)) {
    const uint32_t type = plex->GetType();
    if ((type == LDM_PLEX_STRIPED || type == LDM_PLEX_RAID5) && plex->m_rec.StripeSize > 0 &&
        static_cast<uint64_t>(plex->m_rec.StripeSize) > unit)
      unit = static_cast<uint64_t>(plex->m_rec.StripeSize);
    for (CLdmPartition* p = plex->m_partitions.First(); p;
         p = plex->m_partitions.Next(p->m_plexLink)) {
      CDynDisk* disk = p->Physical();
      if (disk && (1ull << (disk->m_sectorShift - 9)) > unit)
        unit = 1ull << (disk->m_sectorShift - 9);
    }
  }
  return unit;
}

// Neighbours on the disk, not in the plex, and free space counts as one. Null stands for the edge
// of the disk's list.
bool Neighbour(CLdmPartition* p, bool before, CLdmPartition** out) {
  CLdmDisk* disk = p->m_disk;
  *out = before ? disk->m_partitions.Prev(p->m_diskLink) : disk->m_partitions.Next(p->m_diskLink);
  return *out != nullptr;
}

}  // namespace

// One pass over the volume's extents. The request is in LDM sectors and
// comes back as the pass could meet it; in apply mode the extents change.
// Within a column the extents keep their order and their volume offsets
// follow one another: only the first extent moves, only the last one takes
// what the new size leaves, extents behind the new end are deleted.
bool ResizeAndMoveLdmVolumeHlp(CLdmVolume* volume, int64_t* shift, uint64_t* size, bool test,
                               uint32_t columns) {
  // All sizes below are per column. With 3 data columns, a unit of 128 and a request of 3000100,
  // the column is 1000033, rounded down to 999936, and the volume comes back as 2999808.
  const uint64_t unit = ColumnGranularity(volume);
  uint64_t oldColumn = volume->Size() / columns;
  uint64_t newColumn = *size / columns;
  newColumn -= newColumn % unit;
  // A column that cannot hold the size lowers newColumn, and every plex is then checked again from
  // the beginning with the lower value. A size that has not settled after 64 rounds is refused.
  for (int round = 0; round < 64; ++round) {
    bool restart = false;
    for (CLdmPlex* plex = volume->m_plexes.First(); plex && !restart;
         plex = volume->m_plexes.Next(plex->m_volumeLink)) {
      uint32_t left = plex->m_partitions.Count();
      uint32_t column = UINT32_MAX;
      uint64_t oldSum = 0, newSum = 0;
      for (CLdmPartition* p = plex->m_partitions.First(); p;
           p = plex->m_partitions.Next(p->m_plexLink)) {
        // The sums belong to one column and restart with the next, which relies on a column's
        // extents standing together in the plex list.
        if (p->Column() != column) {
          column = p->Column();
          oldSum = newSum = 0;
        }
        oldSum += p->Size();
        // The extent that reaches the old column size is the one that grows.
        const bool last = oldSum >= oldColumn;
        const uint64_t dataEnd = p->Physical()->DataAreaSectors();
        CLdmPartition* prev = nullptr;
        CLdmPartition* next = nullptr;
        Neighbour(p, true, &prev);
        Neighbour(p, false, &next);
        // The extent may run through free space behind it, otherwise up to the next used extent. A
        // free neighbour at 5000 with size 1000 gives 6000; with no neighbour the data area's end
        // counts.
        uint64_t upper =
            next ? (next->IsFree() ? next->Start() + next->Size() : next->Start()) : dataEnd;
        if (upper > dataEnd) upper = dataEnd;
        uint64_t newStart = p->Start();
        if (newSum == 0 && *shift) {
          // The first extent of a column moves, between its neighbours.
          const uint64_t lower =
              prev ? (prev->IsFree() ? prev->Start() : prev->Start() + prev->Size()) : 0;
          // The start is clamped to the disk and to the neighbour before it, and the shift is
          // written back as it turned out. Start 2048 with a shift of -4096 and nothing in front
          // gives start 0 and shift -2048, which the columns after it then use.
          int64_t wanted = static_cast<int64_t>(p->Start()) + *shift;
          if (wanted < 0) wanted = 0;
          newStart = static_cast<uint64_t>(wanted) < lower ? lower : static_cast<uint64_t>(wanted);
          if (newStart > upper) newStart = upper;
          *shift = static_cast<int64_t>(newStart) - static_cast<int64_t>(p->Start());
        }
        const uint64_t span = upper - newStart;
        if (newSum >= newColumn) {
          // Behind the new end of its column.
          if (--left == 0) return false;
          // The plex record stores its partition count, so the plex has to be rewritten as well.
          // The count of extents left, checked above, keeps a plex from losing all of them.
          if (!test) {
            p->m_deleted = true;
            plex->m_rec.PartitionCount = plex->m_rec.PartitionCount - 1;
            plex->m_changed = true;
          }
          continue;
        }
        // Shrinking extents of 400, 300 and 200 to a column of 500 gives 400 and 100, and the
        // third is deleted. Growing them to 1000 leaves 400 and 300 and makes the last one 300.
        uint64_t newSize = p->Size() < newColumn - newSum ? p->Size() : newColumn - newSum;
        if (last) newSize = newColumn - newSum;
        if (newSize > span) {
          if (!last)
            newSize = span;
          else if (test) {
            // The column can be no larger than what precedes this extent plus its room. With
            // newSum 700, span 250 and unit 128, 950 is rounded down to 896 and the walk restarts.
            newColumn = newSum + span;
            newColumn -= newColumn % unit;
            restart = true;
            break;
          } else {
            // Apply mode never trims a size; the caller gives it the numbers a test pass has
            // settled.
            return false;
          }
        }
        // Extents that stay as they were are not marked, so Update() does not encode them again.
        if (!test && (newStart != p->Start() || newSize != p->Size() || newSum != p->Offset())) {
          p->m_rec.Start = newStart;
          p->m_rec.Size = newSize;
          p->m_rec.Offset = newSum;
          p->m_changed = true;
        }
        newSum += newSize;
      }
      if (!restart && newSum < newColumn) {
        // The column ran out of extents before the new size was reached.
        if (!test) return false;
        newColumn = newSum - newSum % unit;
        restart = true;
      }
    }
    if (!restart) {
      *size = newColumn * columns;
      return newColumn != 0;
    }
    if (newColumn == 0) return false;
  }
  return false;
}

namespace {

// Drops every free-space partition of the group and works them out again
// from the extents as they are now.
uint32_t RebuildFreeSpace(CLdmDataBase* db) {
  // The link to the next object lies inside the one being deleted, so it is read first. The list
  // has to be current because the resize walk takes its room from free neighbours.
  for (CLdmObject* o = db->m_free.First(); o;) {
    CLdmObject* next = db->m_free.Next(o->m_kindLink);
    delete o;
    o = next;
  }
  return db->InsertFreePartitions();
}

}  // namespace

// Settles the request with a test pass, compares the group with its copy on disk, then applies the
// settled numbers and writes them. Without a request it works out the largest size in place;
// testOnly stops before anything is changed.
uint32_t ResizeAndMoveVolume(CLdmVolume* volume, const FDISK_RESIZE_MOVE* request, bool testOnly,
                             FDISK_RESIZE_MOVE* result) {
  if (!volume || !volume->m_group) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CLdmDataBase* db = volume->m_db;
  if (db->m_state != LDM_GROUP_OK) {
    _FDiskTrace("Group state (%u) does not allow to modify it\n", db->m_state);
    LDM_FAIL(LDM_E_NOT_CONNECTED);
    return LDM_E_NOT_CONNECTED;
  }
  uint32_t columns = 0;
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink)) {
    const uint32_t c = DataColumns(plex);
    // One column size is applied to all plexes, so they must agree on the number of data columns.
    // Zero in columns means that no plex has been seen yet.
    if (!c || (columns && c != columns)) {
      LDM_FAIL(FDISK_E_INVALID_PARAMETER);
      return FDISK_E_INVALID_PARAMETER;
    }
    columns = c;
    for (CLdmPartition* p = plex->m_partitions.First(); p;
         p = plex->m_partitions.Next(p->m_plexLink)) {
      // The helper uses the physical disk of every extent without asking whether there is one.
      if (!p->Physical() || !p->Physical()->m_disk) {
        char vname[33], pname[33];
        volume->NameText(vname, sizeof vname);
        p->NameText(pname, sizeof pname);
        _FDiskTrace("Volume \"%s\" contains not connected disks \"%s\"\n", vname, pname);
        LDM_FAIL(FDISK_E_INVALID_PARAMETER);
        return FDISK_E_INVALID_PARAMETER;
      }
    }
  }
  if (!columns) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  int64_t shift = 0;
  uint64_t size = columns * kLargest;
  if (request) {
    // Bytes to 512-byte sectors. The offset is signed: -1048576 becomes -2048, a move towards the
    // start of the disk.
    shift = static_cast<int64_t>(request->Offset) >> 9;
    size = static_cast<uint64_t>(request->Size) >> 9;
  }
  if (!ResizeAndMoveLdmVolumeHlp(volume, &shift, &size, true, columns)) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Filled in before the early returns, so a test and a request that changes nothing also report
  // the settled values. The offset is multiplied rather than shifted because it may be negative.
  if (result) {
    result->Offset = shift * 512;
    result->Size = size << 9;
  }
  if (shift == 0 && size == volume->Size()) return 0;
  char name[33];
  volume->NameText(name, sizeof name);
  if (testOnly) return 0;
  _FDiskTrace("ResizeAndMove ldm volume \"%s\": 0x%llx => %llx 0x%llx (512 byte blocks)\n", name,
              static_cast<unsigned long long>(volume->Size()), static_cast<long long>(shift),
              static_cast<unsigned long long>(size));
  // The database on disk must still be the one this change was worked out
  // on.
  CDynDisk* first = volume->m_plexes.First()->m_partitions.First()->Physical();
  auto* fresh = new (db->m_mm) CLdmDataBase(db->m_mm);
  if (!fresh) {
    LDM_FAIL(FDISK_E_NO_MEMORY);
    return FDISK_E_NO_MEMORY;
  }
  if (const uint32_t status = fresh->Init(first)) {
    delete fresh;
    LDM_FAIL(status);
    return status;
  }
  // The fresh copy's disk records are linked to nothing; compare by GUID.
  bool equal =
      db->m_vmdb.IsEqual(fresh->m_vmdb) && fresh->m_group && db->m_group->IsEqual(fresh->m_group);
  // The header, the group and this volume must all match the fresh copy. The comparison comes
  // before the apply pass, so a refusal leaves the model as it was.
  bool found = false;
  if (equal && fresh->m_group)
    for (CLdmVolume* v = fresh->m_group->m_volumes.First(); v;
         v = fresh->m_group->m_volumes.Next(v->m_groupLink))
      if (v->IsEqual(volume)) found = true;
  // Only the two flags are needed from here on, so the copy is released before either of them
  // leads to a return.
  delete fresh;
  if (!equal) {
    _FDiskTrace("Ldm changed suddenly\n");
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (!found) {
    _FDiskTrace("Can't find volume to update\n");
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  if (!ResizeAndMoveLdmVolumeHlp(volume, &shift, &size, false, columns)) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  // Set after the apply pass on purpose: the helper takes the old column size from volume->Size()
  // to tell which extent is the last one.
  if (size != volume->Size()) {
    volume->m_rec.Size = static_cast<int64_t>(size);
    volume->m_changed = true;
  }
  _FDiskTrace("\nSet new drivelayout...\n");
  uint32_t status = db->Update();
  // Extents came and went: plex types and the state are worked out anew.
  volume->m_state = 0;
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink)) {
    plex->m_type = 0;
    plex->GetType();
  }
  // The extents have their final places and the deleted ones are gone once Update() has succeeded,
  // so free space is worked out only then.
  if (!status) status = RebuildFreeSpace(db);
  if (status) {
    LDM_FAIL(status);
    return status;
  }
  db->TraceObjects();
  return 0;
}

// Extents, plexes and the volume each have a record of their own, so each is marked; one left
// unmarked would keep its slots in the area. Update() then clears the slots, drops the objects and
// writes the disks.
uint32_t DeleteVolume(CLdmVolume* volume) {
  if (!volume) {
    LDM_FAIL(FDISK_E_INVALID_PARAMETER);
    return FDISK_E_INVALID_PARAMETER;
  }
  CLdmDataBase* db = volume->m_db;
  char name[33];
  for (CLdmPlex* plex = volume->m_plexes.First(); plex;
       plex = volume->m_plexes.Next(plex->m_volumeLink)) {
    for (CLdmPartition* p = plex->m_partitions.First(); p;
         p = plex->m_partitions.Next(p->m_plexLink)) {
      p->m_deleted = true;
      p->NameText(name, sizeof name);
      _FDiskTrace("Delete partition \"%s\"\n", name);
    }
    plex->m_deleted = true;
    plex->NameText(name, sizeof name);
    _FDiskTrace("Delete plex \"%s\"\n", name);
  }
  volume->m_deleted = true;
  // Names are traced before Update(), which removes the objects they come from.
  volume->NameText(name, sizeof name);
  _FDiskTrace("Delete volume \"%s\"\n", name);
  uint32_t status = db->Update();
  if (!status) status = RebuildFreeSpace(db);
  if (status) LDM_FAIL(status);
  return status;
}

}  // namespace FDISK
