// SPDX-License-Identifier: GPL-2.0-or-later
// Crash invariant: at every write of a change, each name in a folder's
// index points to a record that is written whole, and each record names
// only clusters that are marked in use and hold the data it claims. So a
// cut leaves a file made whole or not made at all (at worst its clusters
// or its record marked in use without a name: space lost, no data), and a
// file's data whole up to the length its record gives. The order of one
// change:
//   1. a file's data goes straight to its new clusters as the library
//      writes it, and is flushed first: no record names those clusters
//      yet on the disk;
//   2. the allocation tables ($Bitmap, the $MFT bitmap): whatever the
//      records will name is marked in use before they name it;
//   3. the records (and $MFT's own record before its copy in $MFTMirr, in
//      the library's order), flushed;
//   4. the names, flushed step by step so that a folder's index never
//      points to a block the disk does not hold and never loses an entry
//      it held:
//      a. index blocks the disk does not hold yet (a block split off, the
//         first block of an index that leaves its folder's record): no
//         block or root on the disk points to them before this step;
//      b. the records of folders (the index root, with the bitmap of the
//         index's blocks when it sits there), which point to them;
//      c. index blocks the disk holds that point to others (inner nodes);
//      d. the other index blocks the disk holds (leaves).
//      A parent is written before a child it takes entries from: an entry
//      moved up (a split's middle entry, the entry that fills the place
//      of one removed from an inner node) is named twice until the child
//      is written, never lost. A removal run again removes such a second
//      entry with the first (NtfsVolume::DropStaleName).
// A removal runs the other way: the name goes first, then the record is
// marked free, then its clusters; a cut leaves the file whole under its
// name or a record and clusters that nobody names (space lost, which a
// check frees), never a name that points to a freed record.
// A rename is two changes: the new name given whole (the record, then
// the index), then the old one taken away as a removal; a cut between
// leaves the file under both names, which the rename run again or the
// removal of either name finishes. A disk that stores only part of one
// write may leave a record holding a name its folder's index lacks:
// the rename run again completes it (NtfsVolume::LinkName), a removal
// of the old name drops it (NtfsVolume::DropHalfGivenNames).
// Writes that overlap go out as one, so that no older byte lands over a
// newer one. The one gap no order closes is $MFT's record and its copy
// in $MFTMirr (two places on the disk): a cut between them leaves a
// mirror that differs, which the next mount rewrites from $MFT
// (NtfsVolume::RepairMirror), as $MFT is always written first.
#include "compat/omvl/src/ntfs/ntfs_writeorder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/ntfs/ntfs_device.h"
#include "compat/omvl/src/ntfs/ntfs_lib.h"

namespace omvl {

namespace {

struct ByteRange {
  uint64_t from;
  uint64_t to;
};

// The bytes on the volume an attribute's runs cover.
void RunsOf(ntfs_volume* vol, ntfs_attr* na, std::vector<ByteRange>* out) {
  if (!na || !na->rl) return;
  for (const runlist_element* rl = na->rl; rl->length; ++rl) {
    if (rl->lcn < 0) continue;
    const uint64_t from = static_cast<uint64_t>(rl->lcn) << vol->cluster_size_bits;
    out->push_back({from, from + (static_cast<uint64_t>(rl->length) << vol->cluster_size_bits)});
  }
}

bool Touches(const std::vector<ByteRange>& ranges, uint64_t offset, uint64_t length) {
  for (const ByteRange& r : ranges)
    if (r.from < offset + length && offset < r.to) return true;
  return false;
}

// The volume's own tables, where a file's data never lies.
std::vector<ByteRange> TableRanges(ntfs_volume* vol) {
  std::vector<ByteRange> ranges;
  for (ntfs_attr* na : {vol->mft_na, vol->mftmirr_na, vol->mftbmp_na, vol->lcnbmp_na})
    RunsOf(vol, na, &ranges);
  return ranges;
}

std::vector<ByteRange> AllocationRanges(ntfs_volume* vol) {
  std::vector<ByteRange> ranges;
  RunsOf(vol, vol->mftbmp_na, &ranges);
  RunsOf(vol, vol->lcnbmp_na, &ranges);
  return ranges;
}

// Where a record of $MFT lies on the volume, or an empty range.
ByteRange RecordPlace(ntfs_volume* vol, uint64_t mftNo) {
  const uint64_t byte = mftNo << vol->mft_record_size_bits;
  const LCN lcn =
      ntfs_attr_vcn_to_lcn(vol->mft_na, static_cast<VCN>(byte >> vol->cluster_size_bits));
  if (lcn < 0) return {0, 0};
  const uint64_t at =
      (static_cast<uint64_t>(lcn) << vol->cluster_size_bits) + (byte & (vol->cluster_size - 1));
  return {at, at + vol->mft_record_size};
}

bool IsIndexBlock(const NtfsHeldWrite& w) {
  return w.bytes.size() >= 4 && std::memcmp(w.bytes.data(), "INDX", 4) == 0;
}

// An index block's header: its VCN and, in the index header after it,
// whether it points to blocks below it (not touched by the fixups, which
// change only the last two bytes of each sector).
constexpr size_t kIndexVcnAt = 16;
constexpr size_t kIndexFlagsAt = 36;
constexpr uint8_t kIndexHasChildren = 0x01;

uint64_t IndexVcn(const uint8_t* block) {
  uint64_t vcn = 0;
  for (size_t i = 0; i < 8; ++i) vcn |= static_cast<uint64_t>(block[kIndexVcnAt + i]) << (8 * i);
  return vcn;
}

// A stretch of the volume made of writes that overlap, the later bytes
// over the earlier; `first` keeps the place of its oldest write.
struct Stretch {
  uint64_t offset;
  std::vector<uint8_t> bytes;
  size_t first;
  bool names;
};

std::vector<Stretch> Stretches(const std::vector<NtfsHeldWrite>& held) {
  std::vector<Stretch> out;
  for (size_t i = 0; i < held.size(); ++i) {
    const NtfsHeldWrite& w = held[i];
    Stretch s{w.offset, w.bytes, i, IsIndexBlock(w)};
    for (auto it = out.begin(); it != out.end();) {
      const uint64_t end = it->offset + it->bytes.size();
      if (!(it->offset < s.offset + s.bytes.size() && s.offset < end)) {
        ++it;
        continue;
      }
      const uint64_t from = std::min(it->offset, s.offset);
      const uint64_t to = std::max(end, s.offset + s.bytes.size());
      std::vector<uint8_t> merged(to - from);
      std::memcpy(merged.data() + (it->offset - from), it->bytes.data(), it->bytes.size());
      std::memcpy(merged.data() + (s.offset - from), s.bytes.data(), s.bytes.size());
      s = Stretch{from, std::move(merged), std::min(it->first, s.first), it->names || s.names};
      it = out.erase(it);
    }
    out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end(),
            [](const Stretch& a, const Stretch& b) { return a.first < b.first; });
  return out;
}

}  // namespace

NtfsWriteOrder::NtfsWriteOrder(ntfs_volume* vol, NtfsChangeKind kind) : m_vol(vol), m_kind(kind) {
  if (!vol || !vol->dev || NVolReadOnly(vol) || NtfsDeviceHolding(vol->dev)) return;
  m_active = true;
  if (kind != NtfsChangeKind::FileData) {
    NtfsDeviceHold(vol->dev, [](uint64_t, size_t, const void*) { return true; });
    return;
  }
  // The tables may grow while the data is written ($MFT, its bitmap):
  // their runs are looked at again at each write.
  for (ntfs_attr* na : {vol->mft_na, vol->mftmirr_na, vol->mftbmp_na, vol->lcnbmp_na})
    if (na && NAttrNonResident(na)) ntfs_attr_map_whole_runlist(na);
  NtfsDeviceHold(vol->dev, [vol](uint64_t offset, size_t length, const void*) {
    return Touches(TableRanges(vol), offset, length);
  });
}

NtfsWriteOrder::~NtfsWriteOrder() {
  // The library's state in memory already counts on what it wrote: a
  // change left without Commit is written all the same, in order.
  if (m_active) Commit();
}

uint32_t NtfsWriteOrder::Commit() {
  if (!m_active) return 0;
  m_active = false;
  const std::vector<NtfsHeldWrite> held = NtfsDeviceRelease(m_vol->dev);
  struct ntfs_device* dev = m_vol->dev;
  auto sync = [&]() -> uint32_t { return dev->d_ops->sync(dev) ? OMVL::OMVL_E_WRITE : 0; };
  // 1. The data written straight through.
  if (uint32_t rc = sync()) return rc;
  if (held.empty()) return 0;
  std::vector<ByteRange> folders;
  for (uint64_t mftNo : m_folders) {
    const ByteRange r = RecordPlace(m_vol, mftNo);
    if (r.to > r.from) folders.push_back(r);
  }
  const std::vector<ByteRange> allocation = AllocationRanges(m_vol);
  std::vector<Stretch> stretches = Stretches(held);
  // The steps of the names (4a-4d above) are phases of their own.
  enum Phase { kAllocation, kRecords, kNewBlocks, kFolders, kInnerBlocks, kLeafBlocks };
  auto indexPhase = [&](const Stretch& s) {
    if (s.bytes.size() <= kIndexFlagsAt) return kLeafBlocks;
    uint8_t disk[kIndexFlagsAt + 1];
    const s64 got =
        dev->d_ops->pread(dev, disk, static_cast<s64>(sizeof disk), static_cast<s64>(s.offset));
    // What the disk holds there is no block of this index yet: unread
    // counts as new too, so that nothing points to it before it is there.
    if (got != static_cast<s64>(sizeof disk) || std::memcmp(disk, "INDX", 4) != 0 ||
        IndexVcn(disk) != IndexVcn(s.bytes.data()))
      return kNewBlocks;
    return (s.bytes[kIndexFlagsAt] & kIndexHasChildren) ? kInnerBlocks : kLeafBlocks;
  };
  auto phaseOf = [&](const Stretch& s) {
    if (s.names) return indexPhase(s);
    if (Touches(folders, s.offset, s.bytes.size())) return kFolders;
    if (Touches(allocation, s.offset, s.bytes.size())) return kAllocation;
    return kRecords;
  };
  std::vector<Phase> order;
  order.reserve(stretches.size());
  for (const Stretch& s : stretches) order.push_back(phaseOf(s));
  const std::vector<Phase> names = {kNewBlocks, kFolders, kInnerBlocks, kLeafBlocks};
  std::vector<Phase> phases;
  if (m_kind == NtfsChangeKind::Removal) {
    phases = names;
    phases.insert(phases.end(), {kRecords, kAllocation});
  } else {
    phases = {kAllocation, kRecords};
    phases.insert(phases.end(), names.begin(), names.end());
  }
  uint32_t rc = 0;
  for (Phase phase : phases) {
    bool wrote = false;
    for (size_t i = 0; i < stretches.size(); ++i) {
      if (order[i] != phase) continue;
      const Stretch& s = stretches[i];
      const s64 n = dev->d_ops->pwrite(dev, s.bytes.data(), static_cast<s64>(s.bytes.size()),
                                       static_cast<s64>(s.offset));
      if (n != static_cast<s64>(s.bytes.size()) && !rc) rc = OMVL::OMVL_E_WRITE;
      wrote = true;
    }
    // A disk may store unflushed writes in any order: each phase is on
    // the disk before the next starts.
    if (rc) return rc;
    if (!wrote) continue;
    if (uint32_t frc = sync()) return frc;
  }
  return 0;
}

}  // namespace omvl
