// SPDX-License-Identifier: GPL-2.0-or-later
// The LVM2 reader's report of each volume group in the partition-library
// trace.
#include "engine/base/globallogs.h"
#include "engine/fdisk/src/lvm/lvm.h"

namespace FDISK {

namespace {

using ull = unsigned long long;

// Writes a volume group to the trace as a tree: the group's own figures, then its physical volumes
// with their runs, then its logical volumes with their segments. CLvmVg::Trace starts it and walks
// both lists; a logical volume hands its segments an indent one deeper, and a segment whose area
// is another logical volume traces that volume in turn. Group and logical volume sizes are
// hexadecimal sector counts, while a physical volume's size is in bytes with sectors in brackets.
constexpr char s_BlankLine[] = "                          ";  // 26 spaces

// %.*s prints the first n characters of s_BlankLine, so the cap must match its length: indent 3
// gives three spaces, 40 gives 26. Clamping before the cast also keeps the precision from turning
// negative.
int Indent(uint32_t indent) { return static_cast<int>(indent < 26 ? indent : 26); }

}  // namespace

void CLvmVg::Trace() {
  char id[kLvmIdTextSize] = "";
  Id2String(m_id, id, sizeof id, nullptr);
  // Of the four access strings below exactly one is not empty, as they test these two bits for
  // different combinations.
  const uint32_t access = m_status & (LVM_READ | LVM_WRITE);
  _FDiskTrace("\n--- Volume group ---\nVG Name               %s\nSystem ID             %.*s\n",
              m_name, static_cast<int>(m_systemIdLength), m_systemId);
  _FDiskTrace("VG Access             %s%s%s%s\nVG Status             %s%sresizable\n",
              access == (LVM_READ | LVM_WRITE) ? "read/write" : "",
              access == LVM_READ ? "read" : "", access == LVM_WRITE ? "write" : "",
              access == 0 ? "error" : "", (m_status & VG_EXPORTED) ? "exported/" : "",
              (m_status & VG_RESIZEABLE) ? "" : "NOT ");
  if (m_status & VG_CLUSTERED)
    _FDiskTrace("Clustered             yes\nShared                %s\n",
                (m_status & VG_SHARED) ? "yes" : "no");
  // Held in 64 bits because it is shifted to sectors below: 10 extents with shift 13 make 0x14000
  // sectors, and a large group would overflow 32 bits.
  const ull used = m_totalExtents - m_freeExtents;
  _FDiskTrace(
      "MAX LV                %u\nCur LV                %u\nOpen LV               0\n"
      "Max PV                %u\nCur PV                %u\nAct PV                %u\n",
      m_maxLv, m_lvCount, m_maxPv, m_pvCount, m_pvCount);
  _FDiskTrace(
      "VG Size               %llx\nPE Size               %x\nTotal PE              %x\n"
      "Alloc PE / Size       %llx / %llx\nFree  PE / Size       %x / %llx\n"
      "VG UUID               %s\n\n",
      static_cast<ull>(m_totalExtents) << m_extentShift, m_extentSize, m_totalExtents, used,
      used << m_extentShift, m_freeExtents, static_cast<ull>(m_freeExtents) << m_extentShift, id);
  for (CLvmPv* pv = m_pvs.First(); pv; pv = m_pvs.Next(pv->m_link)) pv->Trace();
  for (CLvmLv* lv = m_lvs.First(); lv; lv = m_lvs.Next(lv->m_link)) lv->Trace(0);
}

void CLvmPv::Trace() {
  char id[kLvmIdTextSize] = "";
  Id2String(m_id, id, sizeof id, nullptr);
  // In sectors, while m_devSize is in bytes. With 255 extents of 8192 sectors on a 1 GiB device,
  // usable is 2088960 and the unusable part prints as 400000 (2000) in hex. The comparisons below
  // print 0 where the unsigned subtraction would wrap.
  const ull usable = static_cast<ull>(m_peCount) * m_extentSize;
  _FDiskTrace("--- %sPhysical volume%s ---\nPV Name               %s\n", m_extentSize ? "" : "NEW ",
              m_dev ? "" : " (not connected)", m_name);
  _FDiskTrace("PV Size               %llx (%llx) / not usable %llx (%llx)\n",
              static_cast<ull>(m_devSize), static_cast<ull>(m_devSize) / 512,
              m_devSize > usable * 512 ? static_cast<ull>(m_devSize) - usable * 512 : 0ull,
              m_devSize / 512 > usable ? static_cast<ull>(m_devSize) / 512 - usable : 0ull);
  if (m_status & PV_ALLOCATABLE)
    _FDiskTrace("Allocatable           yes %s\n", m_allocated == m_peCount ? "(but full)" : "");
  else
    _FDiskTrace("Allocatable           NO\n");
  _FDiskTrace(
      "PE Size (KByte)       %x\nTotal PE              %x\nFree PE               %x\n"
      "Allocated PE          %x\nPV UUID               %s\nLayout of this pv:\n",
      m_extentSize / 2, m_peCount, m_peCount - m_allocated, m_allocated, id);
  for (CLvmPe* run = m_runs.First(); run; run = m_runs.Next(run->m_link)) {
    // A run without a segment is free. For a run in use, the name of the segment's mirror log goes
    // before that of its volume.
    const char* user = "free";
    if (run->m_segment)
      user = run->m_segment->m_mirrorLog ? run->m_segment->m_mirrorLog->m_name
                                         : run->m_segment->m_lv->m_name;
    // The range is half-open: first 0x10 and count 4 print as [10 14).
    _FDiskTrace("%.*s Pe: %s%s [%x %x) %s\n", 1, s_BlankLine, m_name,
                m_dev ? "" : " (not conencted)", run->m_first, run->m_first + run->m_count, user);
  }
  _FDiskTrace("\n");
}

void CLvmLv::Trace(uint32_t indent) {
  const int n = Indent(indent);
  char id[kLvmIdTextSize] = "";
  Id2String(m_id.lv, id, sizeof id, nullptr);
  _FDiskTrace("%.*s --- Logical volume ---\n", n, s_BlankLine);
  _FDiskTrace("%.*s LV Name                %s\n", n, s_BlankLine, m_name);
  _FDiskTrace("%.*s LV UUID                %s\n", n, s_BlankLine, id);
  _FDiskTrace("%.*s LV Write Access        %s\n", n, s_BlankLine,
              (m_status & LVM_WRITE) ? "read/write" : "read only");
  _FDiskTrace("%.*s LV Size                %llx\n", n, s_BlankLine, static_cast<ull>(m_size));
  _FDiskTrace("%.*s Current LE             %x\n", n, s_BlankLine, m_extents);
  _FDiskTrace("%.*s Segments               %x\n", n, s_BlankLine, m_segments.Count());
  if (m_status & LV_FIXED_MINOR) {
    _FDiskTrace("%.*s Persistent major       %x", n, s_BlankLine, m_major);
    _FDiskTrace("%.*s Persistent minor       %x", n, s_BlankLine, m_minor);
  }
  for (CLvmLe* seg = m_segments.First(); seg; seg = m_segments.Next(seg->m_link))
    seg->Trace(indent + 1);
  _FDiskTrace("\n");
}

void CLvmLe::Trace(uint32_t indent) {
  const int n = Indent(indent);
  _FDiskTrace("%.*s Le: %s(%x) [%x %x)\n", n, s_BlankLine, SegTypeName(m_type), m_stripeSize,
              m_start, m_start + m_count);
  // m_areas may be null, which leaves the segment's line without area lines.
  for (uint32_t i = 0; m_areas && i < m_areaCount; ++i) {
    const LvmArea& a = m_areas[i];
    // The a.lv != m_lv test below stops a segment that names its own volume from tracing it
    // without end.
    if (a.kind == LvmArea::PHYSICAL && m_type == SEG_STRIPED && m_stripeSize)
      _FDiskTrace("%.*s Pe: %s [%x %x)\n", Indent(indent + 1), s_BlankLine, a.run->m_pv->m_name,
                  a.run->m_first, a.run->m_first + a.run->m_count);
    else if (a.kind == LvmArea::LOGICAL && a.lv != m_lv)
      a.lv->Trace(indent + 1);
  }
}

}  // namespace FDISK
