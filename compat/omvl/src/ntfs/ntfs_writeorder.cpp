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
//   4. the names: index blocks and the records of folders whose names sit
//      in the record itself, flushed.
// A removal runs the other way: the name goes first, then the record is
// marked free, then its clusters; a cut leaves the file whole under its
// name or a record and clusters that nobody names (space lost, which a
// check frees), never a name that points to a freed record.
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
  enum Phase { kAllocation, kRecords, kNames };
  auto phaseOf = [&](const Stretch& s) {
    if (s.names || Touches(folders, s.offset, s.bytes.size())) return kNames;
    if (Touches(allocation, s.offset, s.bytes.size())) return kAllocation;
    return kRecords;
  };
  const std::vector<Phase> phases = m_kind == NtfsChangeKind::Removal
                                        ? std::vector<Phase>{kNames, kRecords, kAllocation}
                                        : std::vector<Phase>{kAllocation, kRecords, kNames};
  uint32_t rc = 0;
  for (Phase phase : phases) {
    for (const Stretch& s : stretches) {
      if (phaseOf(s) != phase) continue;
      const s64 n = dev->d_ops->pwrite(dev, s.bytes.data(), static_cast<s64>(s.bytes.size()),
                                       static_cast<s64>(s.offset));
      if (n != static_cast<s64>(s.bytes.size()) && !rc) rc = OMVL::OMVL_E_WRITE;
    }
    // A disk may store unflushed writes in any order: each phase is on
    // the disk before the next starts.
    if (rc) return rc;
    if (uint32_t frc = sync()) return frc;
  }
  return 0;
}

}  // namespace omvl
