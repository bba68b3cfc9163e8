// SPDX-License-Identifier: GPL-2.0-or-later
// The layout repair's plan: which entry of each disagreeing pair is given
// the other's bounds, found by asking the file-system library what volume
// starts at each entry's first sector and how far it reaches.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "compat/omvl/services/omvl_base.h"
#include "engine/fdisk/layout.h"
#include "engine/stub1/model/disk/disk.h"
#include "engine/stub1/model/disk/layoutplan.h"
#include "engine/stub1/model/part/part.h"
#include "engine/stub1/model/part/partbas.h"
#include "engine/stub1/model/part/partinfo.h"
#include "mirel/mirel.h"

namespace layoutplan {

namespace {

// Both ends are inclusive, so sectors 2048-4095 count as 2048, and an extent of one sector has
// first equal to last.
struct Extent {
  uint64_t first = 0, last = 0;
  uint64_t Sectors() const { return last - first + 1; }
};

// A volume found at a sector: its kind and the sectors it takes, its
// backup boot sector or alternate header included.
struct Volume {
  bool found = false;
  uint8_t fsType = 0;
  uint64_t sectors = 0;
};

// Every kind the library can measure.
constexpr uint64_t kEveryKind =
    1ull << FMT_BIT_FAT16 | 1ull << FMT_BIT_FAT32 | 1ull << FMT_BIT_NTFS | 1ull << FMT_BIT_EXT2 |
    1ull << FMT_BIT_LSWAP | 1ull << FMT_BIT_LSWAP2 | 1ull << FMT_BIT_EXT3 |
    1ull << FMT_BIT_HFSPLUS | 1ull << FMT_BIT_EXT4 | 1ull << FMT_BIT_EXFAT | 1ull << FMT_BIT_REFS |
    1ull << FMT_BIT_XFS;

// The largest sector count and start an MBR entry holds.
constexpr uint64_t kMbrLimit = 0xFFFFFFFFull;

// Asks the library, read-only, what volume starts at a sector of the disk.
class VolumeProbe {
 public:
  // The scanner is set up from a partition of the disk. With no partition, or when the setup
  // fails, ready_ stays false, At() finds nothing anywhere, and each entry ends in a refusal
  // instead of a fix.
  explicit VolumeProbe(CDisk* disk) : disk_(disk) {
    CPartition* any = disk->GetFirstPartition();
    ready_ = any && scan_.InitializeAnywhere(any) == JRV_OK;
  }
  Volume At(uint64_t sector) {
    Volume v;
    // Besides the scanner's state, this keeps the subtraction for Size below from wrapping when an
    // entry starts past the end of the disk.
    if (!ready_ || sector >= disk_->GetSize()) return v;
    _PARTITION_INFO r{};
    r.sectorSize = disk_->GetSectorSize();
    r.NewStart = sector;
    // Size goes in as the room up to the end of the disk, not up to the end of the entry, and is
    // read back as the volume's own length. A volume longer than its entry can thus be measured in
    // full, and Holds() can turn it down.
    r.Size = disk_->GetSize() - sector;
    r.formatTypes = kEveryKind;
    if (!scan_(&r)) return v;
    v.found = true;
    v.fsType = r.FSType;
    v.sectors = r.Size;
    return v;
  }

 private:
  CDisk* disk_;
  CBasicVolume::CScanSector scan_;
  bool ready_ = false;
};

// Declared apart from its definition because the attribute, which has the compiler check arguments
// against the format, is not accepted on the definition itself.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Longer text is cut to 511 characters plus the terminator.
  char line[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  return line;
}

unsigned long long U(uint64_t v) { return static_cast<unsigned long long>(v); }

// The last sector comes from the last byte: with shift 9, offset 1048576 and length 1048576 give
// sectors 2048-4095. The length must be at least one sector, which the callers see to by skipping
// shorter entries beforehand; a zero length would put last before first.
Extent EntryExtent(const FDISK::PARTITION_INFORMATION& e, uint32_t shift) {
  const uint64_t offset = e.StartingOffset, length = e.PartitionLength;
  return {offset >> shift, (offset + length - 1) >> shift};
}

bool Overlap(const Extent& a, const Extent& b) { return a.first <= b.last && b.first <= a.last; }

// Another entry of the view mirrors p exactly (the protective entry from
// sector 1 stands for the first partition, lead).
bool MirroredElsewhere(const FDISK::DRIVE_LAYOUT_INFORMATION* view, uint32_t slot, CPartition* p,
                       const CPartition* lead, uint32_t shift) {
  const uint32_t entries = view->PartitionCount < 4 ? view->PartitionCount : 4;
  for (uint32_t j = 0; j < entries; ++j) {
    const FDISK::PARTITION_INFORMATION& e = view->Entry(j);
    // The entry under examination must not count as its own mirror, and empty or sub-sector
    // entries have no extent to compare.
    if (j == slot || e.PartitionType == 0 || (e.PartitionLength >> shift) == 0) continue;
    const Extent m = EntryExtent(e, shift);
    if ((m.first == p->GetStart() || (m.first == 1 && p == lead)) && m.last == p->GetEnd())
      return true;
  }
  return false;
}

// The partitions the entry of slot lies over that no other entry mirrors.
std::vector<CPartition*> PartitionsUnder(CDisk* disk, const FDISK::DRIVE_LAYOUT_INFORMATION* view,
                                         uint32_t slot, const Extent& entry, uint32_t shift) {
  // The count decides the case in PlanEntry: none means the GPT may lack a partition, one makes a
  // pair to settle, and more cannot be settled.
  std::vector<CPartition*> under;
  CPartition* lead = disk->GetFirstNotFreePartition();
  for (CPartition* p = lead; p; p = disk->GetNextNotFreePartition(p)) {
    if (!Overlap(entry, {p->GetStart(), p->GetEnd()})) continue;
    if (!MirroredElsewhere(view, slot, p, lead, shift)) under.push_back(p);
  }
  return under;
}

// Why a partition may not lie at extent (self aside): "" when it may.
std::string Fault(CDisk* disk, const Extent& extent, CPartition* self) {
  // The partitions below are taken at their present bounds. self is left out because a partition's
  // new extent may well overlap its old one; a null self leaves out none.
  if (extent.first < disk->GetFirstUsableSector() || extent.last > disk->GetLastUsableSector())
    return "lies outside the GPT's usable sectors";
  for (CPartition* q = disk->GetFirstNotFreePartition(); q; q = disk->GetNextNotFreePartition(q))
    if (q != self && Overlap(extent, {q->GetStart(), q->GetEnd()}))
      return Format("overlaps GPT partition %u", q->GetLinuxNumber());
  return "";
}

bool Holds(const Volume& v, const Extent& extent) {
  // A volume smaller than the extent is accepted, since a file system need not fill its partition.
  // One that is larger would be cut off, and a length of zero proves nothing.
  return v.found && v.sectors != 0 && v.sectors <= extent.Sectors();
}

// The volume ends where the extent does: its backup boot sector or
// alternate header lies in the extent's last sectors, where the file
// system and its checkers look for it.
bool EndsWith(const Volume& v, const Extent& extent) {
  return Holds(v, extent) && v.sectors == extent.Sectors();
}

const char* KindName(uint8_t fsType) {
  const char* name = getFTypeName(fsType);
  return name && *name ? name : "unknown";
}

// Ends each refusal, and holds for the whole disk: a single refusal keeps CheckHybridLayout from
// starting the repair, even if other entries have fixes.
constexpr char kLeft[] = ": the repair leaves the disk as it is";

// Why neither extent of a pair may win.
std::string PairRefusal(uint32_t slot, const Extent& mbr, CPartition* p, const Volume& atMbr,
                        const std::string& mbrFault, const Volume& atGpt,
                        const std::string& gptFault) {
  const Extent gpt{p->GetStart(), p->GetEnd()};
  const uint32_t number = p->GetLinuxNumber();
  std::string why;
  // Reached only when neither side qualified. A volume that fits but whose extent has a fault is
  // named first, as the closest to a fix; the next case is therefore left with volumes that do not
  // fit their extents.
  if (Holds(atGpt, gpt) && !gptFault.empty())
    why = Format("GPT partition %u holds the whole %s volume but %s", number,
                 KindName(atGpt.fsType), gptFault.c_str());
  else if (Holds(atMbr, mbr) && !mbrFault.empty())
    why = Format("MBR entry %u holds the whole %s volume but %s", slot + 1, KindName(atMbr.fsType),
                 mbrFault.c_str());
  else if (atGpt.found || atMbr.found) {
    const bool gptFirst = atGpt.found;
    const Volume& v = gptFirst ? atGpt : atMbr;
    why = Format("neither holds the whole %s volume at sector %llu (%llu sectors)",
                 KindName(v.fsType), U(gptFirst ? gpt.first : mbr.first), U(v.sectors));
  } else {
    why = "no volume this program knows starts at either";
  }
  return Format(
      "MBR entry %u (sectors %llu-%llu) and GPT partition %u (sectors %llu-%llu) "
      "disagree, and %s%s",
      slot + 1, U(mbr.first), U(mbr.last), number, U(gpt.first), U(gpt.last), why.c_str(), kLeft);
}

void PlanPair(CDisk* disk, uint32_t slot, const Extent& mbr, CPartition* p, VolumeProbe& probe,
              const Volume& atMbr, Plan* plan) {
  const Extent gpt{p->GetStart(), p->GetEnd()};
  // With a common first sector it is the same volume, so the disk is not scanned twice.
  const Volume atGpt = gpt.first == mbr.first ? atMbr : probe.At(gpt.first);
  std::string gptFault = Fault(disk, gpt, p);
  // If the GPT side wins, its start and length go into 32-bit MBR fields. A partition of
  // 4294967296 sectors is one too many and cannot win.
  if (gptFault.empty() && (gpt.first > kMbrLimit || gpt.Sectors() > kMbrLimit))
    gptFault = "lies beyond what an MBR entry can count";
  const std::string mbrFault = Fault(disk, mbr, p);
  const bool gptHolds = Holds(atGpt, gpt) && gptFault.empty();
  const bool mbrHolds = Holds(atMbr, mbr) && mbrFault.empty();
  // When both sides hold a volume, the one it fills exactly wins, and otherwise the GPT. Take MBR
  // 2048-206847 (204800 sectors) and GPT 2048-411647 (409600). A volume of 409600 sectors fits
  // only the GPT, so the MBR entry is changed; one of 204800 fills the MBR extent, so the GPT
  // partition is changed; one of 100000 fills neither, and the GPT's bounds stay.
  if (gptHolds && (!mbrHolds || EndsWith(atGpt, gpt) || !EndsWith(atMbr, mbr))) {
    plan->fixes.push_back(
        {Table::Mbr, slot, p, gpt.first, gpt.last, mbr.first, mbr.last, atGpt.fsType});
  } else if (mbrHolds) {
    plan->fixes.push_back(
        {Table::Gpt, slot, p, mbr.first, mbr.last, gpt.first, gpt.last, atMbr.fsType});
  } else {
    plan->refusals.push_back(PairRefusal(slot, mbr, p, atMbr, mbrFault, atGpt, gptFault));
  }
}

void PlanEntry(CDisk* disk, const FDISK::DRIVE_LAYOUT_INFORMATION* view, uint32_t slot,
               uint32_t shift, VolumeProbe& probe, Plan* plan) {
  const Extent mbr = EntryExtent(view->Entry(slot), shift);
  const std::vector<CPartition*> under = PartitionsUnder(disk, view, slot, mbr, shift);
  // No single partition can be named as the other half of the pair, so the entry is refused before
  // any volume is read.
  if (under.size() > 1) {
    std::string numbers;
    for (size_t i = 0; i < under.size(); ++i)
      numbers += (i == 0                  ? ""
                  : i + 1 == under.size() ? " and "
                                          : ", ") +
                 std::to_string(under[i]->GetLinuxNumber());
    plan->refusals.push_back(
        Format("MBR entry %u (sectors %llu-%llu) lies over GPT partitions %s and mirrors none "
               "of them%s",
               slot + 1, U(mbr.first), U(mbr.last), numbers.c_str(), kLeft));
    return;
  }
  const Volume atMbr = probe.At(mbr.first);
  if (!under.empty()) return PlanPair(disk, slot, mbr, under.front(), probe, atMbr, plan);
  // PartitionsUnder leaves out partitions that have another mirror, so the entry may still lie
  // over one. Passing no self lets Fault find it, and no new partition is planned on top of it.
  const std::string fault = Fault(disk, mbr, nullptr);
  if (Holds(atMbr, mbr) && fault.empty()) {
    // There is no partition yet, hence the null, and the old bounds simply repeat the new ones.
    plan->fixes.push_back(
        {Table::NewGpt, slot, nullptr, mbr.first, mbr.last, mbr.first, mbr.last, atMbr.fsType});
    return;
  }
  const std::string why =
      Holds(atMbr, mbr)
          ? Format("holds a whole %s volume but %s", KindName(atMbr.fsType), fault.c_str())
          : std::string("holds no whole volume this program knows");
  plan->refusals.push_back(
      Format("MBR entry %u (sectors %llu-%llu) mirrors no GPT partition and %s%s", slot + 1,
             U(mbr.first), U(mbr.last), why.c_str(), kLeft));
}

}  // namespace

Plan Make(CDisk* disk, const FDISK::DRIVE_LAYOUT_INFORMATION* view,
          const std::vector<uint32_t>& slots) {
  Plan plan;
  // Nothing to settle gives an empty plan without setting up the volume scanner.
  if (!disk || !view || slots.empty()) return plan;
  // Turns byte offsets into sectors by shifting: 9 for 512-byte sectors, 12 for 4096.
  const uint32_t shift = OMVL::Log2(disk->GetSectorSize());
  VolumeProbe probe(disk);
  // Fixes and refusals follow the order of slots, and one probe serves them all. The cover fields
  // are left to the caller.
  for (uint32_t slot : slots) PlanEntry(disk, view, slot, shift, probe, &plan);
  return plan;
}

// Slots count from 0 in a Fix and from 1 in the text, so slot 0 reads as MBR entry 1.
std::string Describe(const Fix& fix) {
  const char* kind = KindName(fix.fsType);
  switch (fix.table) {
    case Table::Mbr:
      return Format(
          "MBR entry %u is set from sectors %llu-%llu to %llu-%llu, the bounds of GPT partition "
          "%u, which holds the whole %s volume",
          fix.slot + 1, U(fix.wasFirst), U(fix.wasLast), U(fix.first), U(fix.last),
          fix.partition ? fix.partition->GetLinuxNumber() : 0u, kind);
    case Table::Gpt:
      return Format(
          "GPT partition %u is set from sectors %llu-%llu to %llu-%llu, the bounds of MBR entry "
          "%u, which holds the whole %s volume; its name, unique GUID and type stay",
          fix.partition ? fix.partition->GetLinuxNumber() : 0u, U(fix.wasFirst), U(fix.wasLast),
          U(fix.first), U(fix.last), fix.slot + 1, kind);
    case Table::NewGpt:
      return Format(
          "A GPT partition is added at sectors %llu-%llu, the bounds of MBR entry %u, which hold a "
          "whole %s volume",
          U(fix.first), U(fix.last), fix.slot + 1, kind);
  }
  return {};
}

}  // namespace layoutplan
