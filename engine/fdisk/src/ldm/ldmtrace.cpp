// SPDX-License-Identifier: GPL-2.0-or-later
// The dynamic-disk reader's reports in the partition-library trace.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/base/globallogs.h"
#include "engine/fdisk/src/ldm/ldmapi.h"
#include "engine/fdisk/src/ldm/ldmobj.h"

namespace FDISK {

namespace {

using ull = unsigned long long;

// The value is formatted into a fixed buffer first, then label and value go out as one trace line.
// vsnprintf cuts a value longer than 255 characters and still ends it with a null. The separate
// declaration carries the format attribute, so the compiler checks callers' arguments against
// their format strings.
void Line(const char* label, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(const char* label, const char* format, ...) {
  char value[256];
  va_list args;
  va_start(args, format);
  vsnprintf(value, sizeof value, format, args);
  va_end(args);
  _FDiskTrace("%-24s: %s\n", label, value);
}

// String literals come back, so the caller has nothing to free; a type outside the listed ones
// reads "Unknown".
const char* PlexTypeName(uint32_t type) {
  switch (type) {
    case LDM_PLEX_INVALID:
      return "Invalid";
    case LDM_PLEX_SIMPLE:
      return "Simple";
    case LDM_PLEX_SPANNED:
      return "Spanned";
    case LDM_PLEX_STRIPED:
      return "Striped";
    case LDM_PLEX_RAID5:
      return "Raid";
    default:
      return "Unknown";
  }
}

}  // namespace

void TracePrivHead(const VmDh& h, uint32_t diskIndex, uint32_t sectorShift) {
  // Room for the 36 characters of a GUID and the closing null. The buffer is refilled for each id,
  // which works because Line() prints it before the next GuidToText().
  char text[37];
  _FDiskTrace("\nPRIVATE HEAD (disk %d):\n", static_cast<int>(diskIndex));
  Line("Version", "%u.%u", h.Major, h.Minor);
  GuidToText(h.DiskId, text);
  Line("Disk Id", "%s", text);
  GuidToText(h.HostId, text);
  Line("Host Id", "%s", text);
  GuidToText(h.GroupId, text);
  Line("Disk Group Id", "%s", text);
  Line("Disk Group Name", "%.31s", h.GroupName);
  Line("Logical Disk Start", "0x%llX", static_cast<ull>(h.LogicalDiskStart));
  // The size is in the disk's own sectors, so the shift to megabytes depends on the sector size:
  // with sectorShift 9 it is 11 and 0x200000 sectors give 1024 MB, with 12 it is 8. sectorShift
  // must not exceed 20.
  Line("Logical Disk Size", "0x%llX (%llu MB)", static_cast<ull>(h.LogicalDiskSize),
       static_cast<ull>(h.LogicalDiskSize >> (20 - sectorShift)));
  Line("Configuration start", "0x%llX", static_cast<ull>(h.ConfigStart));
  Line("Configuration size", "0x%llX (%llu MB)", static_cast<ull>(h.ConfigSize),
       static_cast<ull>(h.ConfigSize >> (20 - sectorShift)));
  Line("Number of TOCs", "0x%llX", static_cast<ull>(h.NumberOfTocs));
  Line("TOC size", "0x%llX", static_cast<ull>(h.TocSize));
  Line("Number of configs", "0x%X", h.NumberOfConfigs);
  Line("Config size", "0x%llX", static_cast<ull>(h.ConfigSize));
  Line("Number of Logs", "0x%X", h.NumberOfLogs);
  Line("Log size", "0x%llX", static_cast<ull>(h.LogSize));
}

// Prints two views of the same extents: first from volume to plex to partition, then disk by disk
// along each disk's own partition list. A database without a group prints nothing.
void CLdmDataBase::TraceObjects() {
  char name[33], other[33];
  if (!m_group) return;
  m_group->NameText(name, sizeof name);
  _FDiskTrace("DiskGroup  \"%s\"\n", name);
  for (CLdmVolume* v = m_group->m_volumes.First(); v; v = m_group->m_volumes.Next(v->m_groupLink)) {
    LDM_VOLUME_INFO info;
    GetLdmVolumeInfo(v, &info);
    v->NameText(name, sizeof name);
    _FDiskTrace("  Volume  \"%s\"%s ", name, v->m_plexes.Count() > 1 ? " - Mirrored" : "");
    if (info.DriveHint[0]) _FDiskTrace(" [%s] ", info.DriveHint);
    // Counted in 512-byte sectors, hence the fixed shifts: 0x400000 >> 11 is 2048 MB and >> 21 is
    // 2 GB.
    const ull size = v->Size();
    _FDiskTrace(" size 0x%llX (512 blocks), (%llu MB, %llu GB)\n  GUID: %s\n", size, size >> 11,
                size >> 21, info.Guid);
    for (CLdmPlex* p = v->m_plexes.First(); p; p = v->m_plexes.Next(p->m_volumeLink)) {
      p->NameText(name, sizeof name);
      _FDiskTrace("    Plex \"%s\" - %s\n", name, PlexTypeName(p->GetType()));
      for (CLdmPartition* part = p->m_partitions.First(); part;
           part = p->m_partitions.Next(part->m_plexLink)) {
        part->NameText(name, sizeof name);
        if (part->m_disk)
          part->m_disk->NameText(other, sizeof other);
        else
          std::strcpy(other, "!!No disk!!");
        _FDiskTrace(
            "      Partition  \"%s\", Index %u, Offset 0x%08llX  Start 0x%08llX Size 0x%08llX "
            "(%llu MB)%s\n        Disk \"%s\"",
            name, part->Column(), static_cast<ull>(part->Offset()), static_cast<ull>(part->Start()),
            static_cast<ull>(part->Size()), static_cast<ull>(part->Size() >> 11),
            part->m_retained ? " retained" : "", other);
        // The partition line above is still open. Zeroing the array lets a partition without a
        // disk end that line with no device, just like one whose device name is empty.
        char device[64] = {};
        if (part->m_disk) strncpy2(device, part->m_disk->m_rec.DeviceName, sizeof device);
        if (device[0])
          _FDiskTrace(" (%s)\n", device);
        else
          _FDiskTrace("\n");
      }
    }
  }
  for (auto* d = First<CLdmDisk>(m_ldmDisks); d; d = Next(m_ldmDisks, d)) {
    // A disk record with no physical disk behind it has no index to print and is passed over.
    if (!d->m_physical) continue;
    d->NameText(name, sizeof name);
    _FDiskTrace("Dynamic partitions of disk %u \"%s\" (in 512 byte blocks)\n",
                d->m_physical->m_diskIndex, name);
    _FDiskTrace("PartEntry#   StartingOffSet   PartitionLength   PartName   PlexName    VolName\n");
    _FDiskTrace("----------   --------------   ---------------   --------   --------    -------\n");
    uint32_t n = 0;
    // m_diskLink chains extents by disk, while m_plexLink above chains them by plex. Free space is
    // part of this walk, and n numbers it along with the used extents.
    for (CLdmPartition* part = d->m_partitions.First(); part;
         part = d->m_partitions.Next(part->m_diskLink), ++n) {
      // An extent with no plex, or a plex with no volume, keeps empty strings for the parts it
      // lacks.
      char plex[33] = "", vol[33] = "";
      if (part->IsFree())
        std::strcpy(name, "free");
      else
        part->NameText(name, sizeof name);
      if (part->m_plex) {
        part->m_plex->NameText(plex, sizeof plex);
        if (part->m_plex->m_volume) part->m_plex->m_volume->NameText(vol, sizeof vol);
      }
      _FDiskTrace("  %7u  %16llX  %16llX   %-.10s %-.10s  %-.10s  %-.10s\n", n,
                  static_cast<ull>(part->Start()), static_cast<ull>(part->Size()), name,
                  part->m_retained ? "retained" : "", plex, vol);
    }
  }
  _FDiskTrace("Group State: %s\n", m_state == LDM_GROUP_OK ? "OK" : "Not connected");
}

void CLdmDataBase::Trace() {
  _FDiskTrace(
      "\n============ LDM layout ==================================\n"
      "Parsed %u disk groups from %u\n",
      1u, m_disks.Count());
  // Each pair holds the number of objects in the model's list and, in parentheses, the count from
  // the VMDB header, so a mismatch between the two can be seen here.
  _FDiskTrace("Volumes %u (%u), Plexs %u (%u), Partitions %u (%u), Disks %u (%u)\n",
              m_volumes.Count(), m_vmdb.VolumeCount, m_plexes.Count(), m_vmdb.PlexCount,
              m_partitions.Count(), m_vmdb.PartitionCount, m_ldmDisks.Count(), m_vmdb.DiskCount);
  _FDiskTrace("\nTOC %d:\n", static_cast<int>(m_tocOffset));
  // At most eight bytes are read from the TOC buffer, which therefore needs no null; without a
  // buffer an empty string is printed.
  _FDiskTrace("%-24s: %.8s\n", "Signature",
              m_tocBuffer ? reinterpret_cast<char*>(m_tocBuffer) : "");
  _FDiskTrace("%-24s: 0x%llX\n", "Sequence", static_cast<ull>(m_toc.Sequence));
  _FDiskTrace("%-24s: 0x%llX 0x%llX\n", "VMDB start, size", static_cast<ull>(m_toc.VmdbStart),
              static_cast<ull>(m_toc.VmdbSize));
  _FDiskTrace("%-24s: 0x%llX 0x%llX\n", "Log start, size", static_cast<ull>(m_toc.LogStart),
              static_cast<ull>(m_toc.LogSize));
  char guid[37];
  GuidToText(m_vmdb.GroupId, guid);
  _FDiskTrace("VMDB DATABASE HEADER:\n");
  _FDiskTrace("%-24s: 0x%X\n%-24s: 0x%X\n%-24s: 0x%X\n%-24s: %u.%u\n%-24s: 0x%X\n", "Status",
              m_vmdb.Status, "VBLK size", m_vmdb.VblkSize, "VBLK offset", m_vmdb.VblkOffset,
              "Version", m_vmdb.Major, m_vmdb.Minor, "Number of VBLKs", m_vmdb.NumberOfVblks);
  _FDiskTrace("%-24s: %.31s\n%-24s: %s\n%-24s: 0x%llX\n%-24s: 0x%llX\n", "Group name",
              m_vmdb.GroupName, "Group id", guid, "Commited Sequence",
              static_cast<ull>(m_vmdb.CommittedSequence), "Pending  Sequence",
              static_cast<ull>(m_vmdb.PendingSequence));
  TraceObjects();
}

}  // namespace FDISK
