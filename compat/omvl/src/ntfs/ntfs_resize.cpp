// SPDX-License-Identifier: GPL-2.0-or-later
// Growing and shrinking an NTFS volume in place, and its smallest size.
//
// A shrink first moves every cluster that lies in the part to be cut off
// into free space below the new end, attribute by attribute, then cuts.
// Each move allocates its new clusters, copies the data and flushes, and
// only then rewrites the runlist; the old clusters are freed last. Up to
// the rewrite of the boot sector the volume is a valid volume of the old
// size at every step (at worst with allocated clusters that nobody owns
// after a crash, which Check mends). Where one fact lies in two places
// ($MFT's first records and their copies in $MFTMirr, the boot sector's
// pointer to a moved $MFT or mirror, the boot sector and its copy), the
// second write follows the first at once, so a cut leaves them apart for
// one write only, and the next mount mends it (RecordMover). Every
// move changes two places, its record and the bitmap, so no order of
// writes spares a cut such clusters; a shrink that a failed write stops
// gives back what no file owns before it answers. The boot sector's copy
// at the new end is written before the boot sector itself, and what
// follows (trimming $Bitmap and $BadClus) is redone by a later call with
// the same size, so an interrupted shrink is finished by repeating it.
// libntfs-3g has no relocation of its own: the runlists are edited here
// with its runlist and attribute functions.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/tailcut.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_device.h"
#include "compat/omvl/src/ntfs/ntfs_handles.h"
#include "compat/omvl/src/ntfs/ntfs_relocate.h"
#include "compat/omvl/src/ntfs/ntfs_tailcut.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"

namespace omvl {

using namespace OMVL;

namespace {

// Bytes of $Bitmap for a number of clusters: whole 8-byte words.
s64 BitmapBytes(uint64_t clusters) { return static_cast<s64>(((clusters + 7) / 8 + 7) & ~7ull); }

// Clusters a shrink needs beyond those in use: room for runlists that
// split into more runs (attribute lists, extent records) and for the MFT
// to grow by a few records while that happens.
uint64_t Slack(uint64_t inUse, uint32_t clusterSize) {
  return std::max<uint64_t>(16, (64u << 10) / clusterSize) + inUse / 1000;
}

void Say(Progress* progress, const char* text) {
  if (progress && progress->msg) progress->msg->PutMessage(MSG_TEXT, "%s", text);
}

// Which clusters beyond the new end a shrink moves: all of them, or (the
// move that cuts the tail off) only those its plan cannot place; and
// clusters its allocator leaves alone (the places that plan means to use).
struct ShrinkScope {
  const std::vector<ClusterRun>* only = nullptr;  // sorted runs; null: everything
  std::vector<ClusterRun> reserved;               // sorted runs
};

// The parts of [a, b) that the scope moves, in order.
std::vector<ClusterRun> ScopedParts(uint64_t a, uint64_t b, const ShrinkScope* scope) {
  if (a >= b) return {};
  if (!scope || !scope->only) return {{a, b - a}};
  std::vector<ClusterRun> parts;
  const std::vector<ClusterRun>& only = *scope->only;
  auto it = std::upper_bound(only.begin(), only.end(), a,
                             [](uint64_t v, const ClusterRun& r) { return v < r.first + r.count; });
  for (; it != only.end() && it->first < b; ++it) {
    const uint64_t lo = std::max(a, it->first), hi = std::min(b, it->first + it->count);
    if (lo < hi) parts.push_back({lo, hi - lo});
  }
  return parts;
}

}  // namespace

namespace {

// The relocation of one volume, with the allocator bounded to the part
// that stays.
class NtfsShrinker final : public NtfsRelocator {
 public:
  NtfsShrinker(NtfsVolume& volume, uint64_t newClusters, Progress* progress,
               const ShrinkScope* scope = nullptr)
      : m_volume(volume), m_newClusters(newClusters), m_progress(progress), m_scope(scope) {}

  // libntfs-3g allocates wherever its bitmap shows free clusters: while
  // the shrink runs it sees a volume that ends at the new end. The bitmap
  // attribute is shown cut to whole bytes below the new end, so that not
  // even the last partly read byte of it offers a cluster beyond.
  void Bound() {
    ntfs_volume* vol = m_volume.vol();
    m_saved = {vol->nr_clusters, vol->lcnbmp_na->data_size, vol->lcnbmp_na->initialized_size};
    const s64 n = static_cast<s64>(m_newClusters);
    vol->nr_clusters = n;
    if (vol->mft_zone_end > n) vol->mft_zone_end = n;
    if (vol->mft_zone_start >= vol->mft_zone_end) vol->mft_zone_start = 0;
    if (vol->mft_zone_pos < vol->mft_zone_start || vol->mft_zone_pos >= vol->mft_zone_end)
      vol->mft_zone_pos = vol->mft_zone_start;
    if (vol->data1_zone_pos < vol->mft_zone_end || vol->data1_zone_pos >= n)
      vol->data1_zone_pos = vol->mft_zone_end;
    if (vol->data2_zone_pos >= vol->mft_zone_start) vol->data2_zone_pos = 0;
    const s64 bytes = n / 8;
    vol->lcnbmp_na->data_size = std::min(vol->lcnbmp_na->data_size, bytes);
    vol->lcnbmp_na->initialized_size = std::min(vol->lcnbmp_na->initialized_size, bytes);
    m_bounded = true;
  }
  void Unbound() {
    if (!m_bounded || !m_volume.vol()) return;
    ntfs_volume* vol = m_volume.vol();
    vol->nr_clusters = m_saved.clusters;
    vol->lcnbmp_na->data_size = m_saved.dataSize;
    vol->lcnbmp_na->initialized_size = m_saved.initSize;
    m_bounded = false;
  }

  // Frees clusters beyond the new end, through the bitmap's real size.
  uint32_t FreeOld(const std::vector<NtfsMove>& moves) override {
    const bool was = m_bounded;
    Unbound();
    uint32_t rc = 0;
    for (const NtfsMove& m : moves)
      if (ntfs_bitmap_clear_run(m_volume.vol()->lcnbmp_na, m.from, m.length)) {
        rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
        break;
      }
    if (was) Bound();
    return rc;
  }

  // New places for the runs of `runs` that reach beyond the new end.
  // `contiguous`: each moved run must stay one run (the $MFT's).
  uint32_t Plan(const std::vector<runlist_element>& runs, bool contiguous,
                std::vector<NtfsMove>* moves) override {
    moves->clear();
    if (uint32_t rc = Sync()) return rc;
    const LCN end = static_cast<LCN>(m_newClusters);
    for (const runlist_element& r : runs) {
      if (r.lcn < 0 || r.lcn + r.length <= end) continue;
      for (const ClusterRun& part : ScopedParts(static_cast<uint64_t>(std::max(r.lcn, end)),
                                                static_cast<uint64_t>(r.lcn + r.length), m_scope)) {
        const LCN from = static_cast<LCN>(part.first);
        const VCN first = r.vcn + (from - r.lcn);
        VCN vcn = first;
        std::vector<std::pair<uint64_t, uint64_t>> got;
        if (!Allocate(part.count, contiguous, &got)) {
          Trace("ntfs: no room below the new end for %llu clusters\n",
                static_cast<unsigned long long>(part.count));
          Abandon(*moves);
          moves->clear();
          return OMVL_E_NO_SPACE;
        }
        for (auto [lcn, len] : got) {
          moves->push_back(
              {vcn, from + (vcn - first), static_cast<LCN>(lcn), static_cast<s64>(len)});
          vcn += static_cast<s64>(len);
        }
      }
    }
    // The bitmap on the volume learns of the new owners before any data
    // or runlist refers to them.
    for (const NtfsMove& m : *moves)
      if (ntfs_bitmap_set_run(m_volume.vol()->lcnbmp_na, m.to, m.length)) {
        const uint32_t rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
        Abandon(*moves);
        moves->clear();
        return rc;
      }
    m_expectedFree -= Count(*moves);
    m_volume.vol()->free_clusters = m_expectedFree;
    return 0;
  }

  uint32_t Copy(const std::vector<NtfsMove>& moves) override {
    const uint32_t cs = m_volume.vol()->cluster_size;
    if (uint32_t rc = NtfsCopyClusters(m_volume.dev(), cs, moves)) return rc;
    for (const NtfsMove& m : moves) m_moved += static_cast<uint64_t>(m.length);
    if (m_progress && m_progress->msg) m_progress->msg->SetPos(m_moved);
    return 0;
  }

  // Undoes the allocations of a plan that will not be used.
  void Abandon(const std::vector<NtfsMove>& moves) override {
    for (const NtfsMove& m : moves) {
      ntfs_bitmap_clear_run(m_volume.vol()->lcnbmp_na, m.to, m.length);
      for (s64 i = 0; i < m.length; ++i) Clear(static_cast<uint64_t>(m.to + i));
    }
    // Recounted from the volume at the next plan.
    m_loaded = false;
  }

  uint64_t moved() const { return m_moved; }
  bool broken() const { return m_progress && m_progress->broken(); }

 private:
  static s64 Count(const std::vector<NtfsMove>& moves) {
    s64 n = 0;
    for (const NtfsMove& m : moves) n += m.length;
    return n;
  }
  bool Used(uint64_t c) const { return m_bits[c / 8] & (1u << (c % 8)); }
  void Set(uint64_t c) { m_bits[c / 8] = static_cast<uint8_t>(m_bits[c / 8] | (1u << (c % 8))); }
  void Clear(uint64_t c) { m_bits[c / 8] = static_cast<uint8_t>(m_bits[c / 8] & ~(1u << (c % 8))); }

  // The allocator's picture of the bitmap below the new end. The library
  // itself allocates too (new extent records, a longer attribute list,
  // a growing $MFT); the free count it keeps tells when that happened,
  // and the picture is read again.
  uint32_t Sync() {
    if (m_loaded && m_volume.vol()->free_clusters == m_expectedFree) return 0;
    ntfs_attr* na = m_volume.vol()->lcnbmp_na;
    const uint64_t bytes = (m_newClusters + 7) / 8;
    m_bits.assign(bytes, 0xFF);
    const s64 readable = std::min<s64>(static_cast<s64>(bytes), na->data_size);
    if (ntfs_attr_pread(na, 0, readable, m_bits.data()) != readable) return OMVL_E_READ_DATA;
    // Bits at and past the new end count as used, and so do the clusters
    // the scope keeps for its own placements.
    for (uint64_t c = m_newClusters; c < bytes * 8; ++c) Set(c);
    if (m_scope)
      for (const ClusterRun& r : m_scope->reserved)
        for (uint64_t c = r.first; c < r.first + r.count && c < m_newClusters; ++c) Set(c);
    s64 free = 0;
    for (uint64_t i = 0; i < bytes; ++i) free += 8 - __builtin_popcount(m_bits[i]);
    m_expectedFree = free;
    m_volume.vol()->free_clusters = free;
    m_loaded = true;
    m_maxRun = UINT64_MAX;
    return 0;
  }

  // The free run at or after `from` (below the new end): its start and
  // length, or length 0.
  std::pair<uint64_t, uint64_t> NextFree(uint64_t from) const {
    uint64_t c = from;
    while (c < m_newClusters) {
      if (c % 8 == 0 && m_bits[c / 8] == 0xFF) {
        c += 8;
        continue;
      }
      if (!Used(c)) break;
      ++c;
    }
    if (c >= m_newClusters) return {0, 0};
    uint64_t e = c;
    while (e < m_newClusters) {
      if (e % 8 == 0 && e + 8 <= m_newClusters && m_bits[e / 8] == 0) {
        e += 8;
        continue;
      }
      if (Used(e)) break;
      ++e;
    }
    return {c, e - c};
  }

  // Next fit: one run that holds all when there is one, else the free runs
  // in order (unless `contiguous`). Marks them used in the picture.
  bool Allocate(uint64_t count, bool contiguous, std::vector<std::pair<uint64_t, uint64_t>>* got) {
    got->clear();
    if (count <= m_maxRun) {
      uint64_t largest = 0;
      for (int pass = 0; pass < 2; ++pass) {
        uint64_t c = pass == 0 ? m_cursor : 0;
        const uint64_t stop = pass == 0 ? m_newClusters : m_cursor;
        while (c < stop) {
          auto [start, len] = NextFree(c);
          if (!len || start >= stop) break;
          if (len >= count) {
            got->push_back({start, count});
            for (uint64_t i = 0; i < count; ++i) Set(start + i);
            m_cursor = start + count;
            return true;
          }
          largest = std::max(largest, len);
          c = start + len;
        }
      }
      m_maxRun = largest;  // no single run holds more until something is freed
    }
    if (contiguous) return false;
    // In pieces, from where the last allocation ended, round once.
    uint64_t left = count;
    std::vector<std::pair<uint64_t, uint64_t>> pieces;
    for (int pass = 0; pass < 2 && left; ++pass) {
      uint64_t c = pass == 0 ? m_cursor : 0;
      const uint64_t stop = pass == 0 ? m_newClusters : m_cursor;
      while (left && c < stop) {
        auto [start, len] = NextFree(c);
        if (!len || start >= stop) break;
        const uint64_t take = std::min({len, left, stop - start});
        pieces.push_back({start, take});
        left -= take;
        c = start + take;
      }
    }
    if (left) return false;
    for (auto [start, len] : pieces)
      for (uint64_t i = 0; i < len; ++i) Set(start + i);
    m_cursor = pieces.back().first + pieces.back().second;
    *got = std::move(pieces);
    return true;
  }

  std::vector<uint8_t> m_bits;
  bool m_loaded = false;
  s64 m_expectedFree = 0;
  uint64_t m_cursor = 0;
  uint64_t m_maxRun = UINT64_MAX;

  struct Saved {
    s64 clusters, dataSize, initSize;
  };
  NtfsVolume& m_volume;
  uint64_t m_newClusters;
  Progress* m_progress;
  const ShrinkScope* m_scope;
  Saved m_saved{};
  bool m_bounded = false;
  uint64_t m_moved = 0;
};

// What reaches beyond `end` clusters: attributes by base record, and the
// clusters to move.
struct Survey {
  std::vector<NtfsAttrKey> attrs;        // sorted, unique
  std::map<uint64_t, uint64_t> perBase;  // clusters to move, by base record
  uint64_t clusters = 0;
  bool badClustersBeyond = false;
};

uint32_t SurveyBeyond(ntfs_volume* vol, uint64_t end, Survey* survey,
                      const ShrinkScope* scope = nullptr) {
  *survey = Survey{};
  std::vector<NtfsWalkIssue> issues;
  uint32_t rc = NtfsWalkAttributes(
      vol,
      [&](uint64_t mftNo, MFT_RECORD* m, ATTR_RECORD* a) {
        if (!a->non_resident) return true;
        const uint64_t base = m->base_mft_record ? MREF_LE(m->base_mft_record) : mftNo;
        runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
        if (!rl) return true;  // counted as damage by the check before
        uint64_t beyond = 0;
        for (runlist_element* r = rl; r->length; ++r)
          if (r->lcn >= 0 && static_cast<uint64_t>(r->lcn + r->length) > end)
            for (const ClusterRun& part :
                 ScopedParts(std::max<uint64_t>(end, static_cast<uint64_t>(r->lcn)),
                             static_cast<uint64_t>(r->lcn + r->length), scope))
              beyond += part.count;
        free(rl);
        if (!beyond) return true;
        if (NtfsIsBadClusterList(base, a)) {
          survey->badClustersBeyond = true;
          return true;
        }
        survey->clusters += beyond;
        survey->perBase[base] += beyond;
        survey->attrs.push_back({base, a->type, NtfsAttrName(a)});
        return true;
      },
      &issues, nullptr);
  if (rc) return rc;
  std::sort(survey->attrs.begin(), survey->attrs.end());
  survey->attrs.erase(std::unique(survey->attrs.begin(), survey->attrs.end()), survey->attrs.end());
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Minimum size

namespace {

// The smallest size in bytes, from the clusters the files own.
uint64_t MinBytes(ntfs_volume* vol, const NtfsClusterMap& map) {
  const uint64_t clusters = static_cast<uint64_t>(vol->nr_clusters);
  const uint64_t need = std::min(clusters, map.inUse + Slack(map.inUse, vol->cluster_size));
  const uint64_t spc = vol->cluster_size / vol->sector_size;
  // Whole clusters and the sector that keeps the boot sector's copy.
  return (need * spc + 1) * vol->sector_size;
}

bool Trustworthy(const NtfsClusterMap& map) {
  return map.issues.empty() && !map.crossLinkCount && !map.outside;
}

// Clusters marked in use that no file owns (what a shrink interrupted
// between its allocation and its runlist update leaves) are freed; with a
// map that shows no damage, that loses nothing.
uint32_t FreeUnowned(ntfs_volume* vol, const NtfsClusterMap& map) {
  std::vector<uint8_t> bits;
  if (uint32_t rc = NtfsReadBitmap(vol, &bits)) return rc;
  for (uint64_t c = 0; c < map.clusters;) {
    if (c % 8 == 0 && c + 8 <= map.clusters && (bits[c / 8] & ~map.used[c / 8]) == 0) {
      c += 8;
      continue;
    }
    if (!(bits[c / 8] & (1u << (c % 8))) || map.test(c)) {
      ++c;
      continue;
    }
    uint64_t e = c + 1;
    while (e < map.clusters && (bits[e / 8] & (1u << (e % 8))) && !map.test(e)) ++e;
    if (ntfs_bitmap_clear_run(vol->lcnbmp_na, static_cast<s64>(c), static_cast<s64>(e - c)))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    c = e;
  }
  return 0;
}

}  // namespace

uint32_t NtfsVolume::GetMinSize(uint64_t* bytes) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  NtfsClusterMap map;
  if (uint32_t rc = NtfsBuildClusterMap(m_vol, &map, nullptr)) return rc;
  if (!Trustworthy(map)) return OMVL_E_BAD_STATE;
  *bytes = MinBytes(m_vol, map);
  return 0;
}

// ---------------------------------------------------------------------------
// Resize

uint32_t NtfsVolume::RefuseUnsafeState(Progress* progress) {
  if (m_writeRefusal == OMVL_E_JOURNAL_NOT_EMPTY) {
    Say(progress,
        "The NTFS journal holds changes that were not replayed: start and shut down "
        "Windows first.");
    return m_writeRefusal;
  }
  if (m_writeRefusal) {
    if (NtfsHibernated(m_vol))
      Say(progress,
          "Windows is hibernated on this volume (or was shut down with fast start-up): "
          "resume and shut Windows down fully first.");
    return m_writeRefusal;
  }
  if (m_vol->flags & VOLUME_IS_DIRTY) {
    Say(progress, "The NTFS volume is marked dirty: let Windows check it (chkdsk) first.");
    return OMVL_E_BAD_STATE;
  }
  if (NtfsHibernated(m_vol)) {
    Say(progress, "Windows is hibernated on this volume: resume and shut it down fully first.");
    return OMVL_E_ACCESS_DENIED;
  }
  if (!NtfsLogFileClean(m_vol)) {
    Say(progress, "The NTFS journal holds changes that were not replayed.");
    return OMVL_E_JOURNAL_NOT_EMPTY;
  }
  return 0;
}

// The restart saver is not used: the order of the writes keeps the volume
// whole at every step, and repeating the call finishes what a crash cut
// short, so there is nothing for a record to add (the engine's resize
// record already names the size to repeat).
uint32_t NtfsVolume::Resize(uint64_t newSize, Progress* progress, IRestartSaver* /*saver*/) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (!m_files.empty() || !m_inodes.empty()) return OMVL_E_FILE_ACCESS;
  if (uint32_t rc = RefuseUnsafeState(progress)) return rc;
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  const uint64_t ss = boot.sectorSize;
  if (newSize > m_dev.size() || newSize / ss < 2) return OMVL_E_BAD_PARAMETER;
  const uint64_t newSectors = newSize / ss - 1;
  const uint64_t spc = boot.clusterSize / ss;
  if (newSectors / spc > 0xFFFFFFFFull) return OMVL_E_BAD_PARAMETER;
  if (newSectors == boot.sectors) return FinishResize(newSectors);
  uint32_t rc =
      newSectors > boot.sectors ? Grow(newSectors, progress) : Shrink(newSectors, progress);
  if (rc)
    Trace("ntfs: resize to %llu bytes failed: 0x%08x %s\n",
          static_cast<unsigned long long>(newSize), rc, NtfsLastLibraryError());
  return rc;
}

// The parts of a resize that follow the boot sector: $Bitmap and
// $BadClus take the size of the volume, and the boot sector's copy sits in
// the last sector. Each is done only when it is not yet so.
uint32_t NtfsVolume::FinishResize(uint64_t sectors) {
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  if (boot.sectors != sectors) return OMVL_E_BAD_STATE;
  const uint64_t clusters = static_cast<uint64_t>(m_vol->nr_clusters);
  bool changed = false;

  ntfs_attr* bmp = m_vol->lcnbmp_na;
  const s64 want = BitmapBytes(clusters);
  if (bmp->data_size != want) {
    if (ntfs_attr_truncate_solid(bmp, want)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    changed = true;
  }
  // Bits past the last cluster are set, as Windows keeps them.
  if (static_cast<uint64_t>(want) * 8 > clusters) {
    std::vector<uint8_t> tail(static_cast<size_t>(want - static_cast<s64>(clusters / 8)));
    const s64 at = static_cast<s64>(clusters / 8);
    if (ntfs_attr_pread(bmp, at, static_cast<s64>(tail.size()), tail.data()) !=
        static_cast<s64>(tail.size()))
      return OMVL_E_READ_DATA;
    std::vector<uint8_t> fixed = tail;
    for (uint64_t bit = clusters % 8; bit < tail.size() * 8; ++bit)
      fixed[bit / 8] = static_cast<uint8_t>(fixed[bit / 8] | (1u << (bit % 8)));
    if (fixed != tail) {
      if (ntfs_attr_pwrite(bmp, at, static_cast<s64>(fixed.size()), fixed.data()) !=
          static_cast<s64>(fixed.size()))
        return OMVL_E_WRITE;
      changed = true;
    }
  }

  NtfsInodeHandle bad(ntfs_inode_open(m_vol, FILE_BadClus));
  if (!bad) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  static ntfschar kBad[] = {cpu_to_le16('$'), cpu_to_le16('B'), cpu_to_le16('a'), cpu_to_le16('d')};
  uint32_t rc = 0;
  if (NtfsAttrHandle na{ntfs_attr_open(bad.get(), AT_DATA, kBad, 4)}) {
    const s64 size = static_cast<s64>(clusters) * m_vol->cluster_size;
    if (na->data_size != size) {
      if (ntfs_attr_truncate(na.get(), size)) rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
      changed = true;
    }
  }
  if (uint32_t closed = bad.Close(); closed && !rc) rc = closed;
  if (rc) return rc;

  NTFS_BOOT_SECTOR copy;
  if ((sectors + 1) * boot.sectorSize > m_dev.size()) return OMVL_E_BAD_STATE;
  if (uint32_t r = m_dev.read(sectors * boot.sectorSize, &copy, sizeof copy)) return r;
  if (std::memcmp(&copy, &boot.raw, sizeof copy) != 0) {
    if (uint32_t r = NtfsWriteBoot(m_dev, boot.raw, sectors)) return r;
    changed = true;
  }
  if (!changed) return m_dev.flush();
  return Remount();
}

uint32_t NtfsVolume::Grow(uint64_t newSectors, Progress* progress) {
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  const uint64_t spc = boot.clusterSize / boot.sectorSize;
  const uint64_t oldClusters = static_cast<uint64_t>(m_vol->nr_clusters);
  const uint64_t newClusters = newSectors / spc;
  Say(progress, "Growing the NTFS volume...");

  // $Bitmap first: it grows inside the old volume, and bits for the new
  // clusters are clear before any boot sector says they exist.
  ntfs_attr* bmp = m_vol->lcnbmp_na;
  const s64 want = BitmapBytes(newClusters);
  // Solid: a hole in the allocator's own bitmap would have to be filled
  // by the allocator while it reads it.
  if (bmp->data_size < want && ntfs_attr_truncate_solid(bmp, want))
    return NtfsErrnoToStatus(errno, OMVL_E_NO_SPACE);
  if (newClusters > oldClusters &&
      ntfs_bitmap_clear_run(bmp, static_cast<s64>(oldClusters),
                            static_cast<s64>(newClusters - oldClusters)))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (static_cast<uint64_t>(want) * 8 > newClusters &&
      ntfs_bitmap_set_run(bmp, static_cast<s64>(newClusters),
                          want * 8 - static_cast<s64>(newClusters)))
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (ntfs_inode_sync(m_vol->lcnbmp_ni)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (uint32_t rc = m_dev.flush()) return rc;

  NTFS_BOOT_SECTOR raw = boot.raw;
  raw.number_of_sectors = cpu_to_sle64(static_cast<s64>(newSectors));
  if (uint32_t rc = NtfsWriteBoot(m_dev, raw, newSectors)) return rc;
  if (uint32_t rc = Remount()) return rc;
  return FinishResize(newSectors);
}

namespace {

// The records that hold attributes beyond the new end (the volume's own
// tables among them).
uint32_t RecordsBeyond(ntfs_volume* vol, uint64_t newClusters, std::vector<uint64_t>* records,
                       const ShrinkScope* scope) {
  return NtfsWalkAttributes(
      vol,
      [&](uint64_t mftNo, MFT_RECORD* m, ATTR_RECORD* a) {
        if (!a->non_resident) return true;
        const uint64_t base = m->base_mft_record ? MREF_LE(m->base_mft_record) : mftNo;
        if (NtfsIsBadClusterList(base, a)) return true;
        runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
        if (!rl) return true;
        bool beyond = false;
        for (runlist_element* r = rl; r->length; ++r)
          if (r->lcn >= 0 && static_cast<uint64_t>(r->lcn + r->length) > newClusters &&
              !ScopedParts(std::max<uint64_t>(newClusters, static_cast<uint64_t>(r->lcn)),
                           static_cast<uint64_t>(r->lcn + r->length), scope)
                   .empty())
            beyond = true;
        free(rl);
        if (beyond && (records->empty() || records->back() != mftNo)) records->push_back(mftNo);
        return true;
      },
      nullptr, nullptr);
}

uint32_t MoveInRecords(NtfsShrinker& shrinker, ntfs_volume* vol, BlockDev& dev,
                       uint64_t newClusters, const ShrinkScope* scope = nullptr) {
  std::vector<uint64_t> records;
  if (uint32_t rc = RecordsBeyond(vol, newClusters, &records, scope)) return rc;
  return NtfsMoveRecords(shrinker, vol, dev, records);
}

// Whether the volume can shrink to `newSectors`: its cluster map is sound,
// its files fit, and no bad cluster lies in the part cut off. Clusters
// marked in use that nothing owns are freed, and `survey` tells what lies
// beyond the new end.
uint32_t PrepareShrink(ntfs_volume* vol, uint64_t newSectors, uint32_t sectorSize,
                       uint64_t newClusters, Progress* progress, Survey* survey) {
  NtfsClusterMap owned;
  if (uint32_t rc = NtfsBuildClusterMap(vol, &owned, progress)) return rc;
  if (!Trustworthy(owned)) {
    Say(progress, "The NTFS volume has errors: check it first.");
    return OMVL_E_BAD_STATE;
  }
  if ((newSectors + 1) * sectorSize < MinBytes(vol, owned)) {
    Say(progress, "The NTFS volume cannot be made that small: its files need more room.");
    return OMVL_E_NO_SPACE;
  }
  if (uint32_t rc = SurveyBeyond(vol, newClusters, survey)) return rc;
  if (survey->badClustersBeyond) {
    Say(progress, "The part of the volume to be cut off holds bad clusters.");
    return OMVL_E_NOT_SUPPORTED;
  }
  return FreeUnowned(vol, owned);
}

// Ordinary files move through the library, in batches of base records
// (the records the library keeps open itself move with the tables).
uint32_t MoveFilesOut(NtfsShrinker& shrinker, ntfs_volume* vol, BlockDev& dev,
                      const Survey& survey) {
  std::vector<NtfsBaseAttrs> batch;
  uint64_t batchClusters = 0;
  const uint64_t batchLimit = std::max<uint64_t>(1, (64ull << 20) / vol->cluster_size);
  auto move = [&]() -> uint32_t {
    uint32_t rc = shrinker.broken() ? OMVL_E_BROKEN_BY_USER
                                    : NtfsMoveThroughLibrary(shrinker, vol, dev, batch);
    batch.clear();
    batchClusters = 0;
    return rc;
  };
  uint32_t rc = 0;
  for (size_t i = 0; i < survey.attrs.size() && !rc;) {
    size_t j = i;
    while (j < survey.attrs.size() && survey.attrs[j].base == survey.attrs[i].base) ++j;
    const uint64_t base = survey.attrs[i].base;
    NtfsBaseAttrs item{base, {}};
    for (size_t k = i; k < j; ++k)
      if (survey.attrs[k].type != AT_ATTRIBUTE_LIST) item.attrs.push_back(survey.attrs[k]);
    i = j;
    if (NtfsHeldByLibrary(base) || item.attrs.empty()) continue;
    batch.push_back(std::move(item));
    const auto clusters = survey.perBase.find(base);
    batchClusters += clusters == survey.perBase.end() ? 0 : clusters->second;
    if (batch.size() >= 256 || batchClusters >= batchLimit || i >= survey.attrs.size()) rc = move();
  }
  if (!rc && !batch.empty()) rc = move();
  return rc;
}

// Nothing may be left beyond the new end; anything there is a fault of
// ours, and the volume stays as it is (valid, at its old size).
uint32_t CheckNothingBeyond(ntfs_volume* vol, uint64_t newClusters) {
  NtfsClusterMap map;
  if (uint32_t rc = NtfsBuildClusterMap(vol, &map, nullptr)) return rc;
  if (map.highestUsed > newClusters || !Trustworthy(map)) {
    Trace("ntfs: shrink left clusters beyond the new end (highest %llu, end %llu)\n",
          static_cast<unsigned long long>(map.highestUsed),
          static_cast<unsigned long long>(newClusters));
    return OMVL_E_BAD_STATE;
  }
  return 0;
}

// Bitmap bits beyond the new end that nobody owns (leaks).
uint32_t ClearBitsBeyond(ntfs_volume* vol, uint64_t newClusters) {
  std::vector<uint8_t> bits;
  if (uint32_t rc = NtfsReadBitmap(vol, &bits)) return rc;
  const uint64_t clusters = static_cast<uint64_t>(vol->nr_clusters);
  for (uint64_t c = newClusters; c < clusters;) {
    if (!(bits[c / 8] & (1u << (c % 8)))) {
      ++c;
      continue;
    }
    uint64_t e = c;
    while (e < clusters && (bits[e / 8] & (1u << (e % 8)))) ++e;
    if (ntfs_bitmap_clear_run(vol->lcnbmp_na, static_cast<s64>(c), static_cast<s64>(e - c)))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    c = e;
  }
  return 0;
}

// A shrink that a failed write stopped (a bad sector, the disk full) has
// taken clusters for moves that no record came to name, and left behind
// clusters that moved records no longer name. Read from the volume as the
// stop left it, what no file owns is given back before the error goes up,
// so that the volume passes a check as it is; where the disk refuses that
// too, the next shrink frees them (PrepareShrink).
uint32_t GiveBackUnowned(ntfs_volume* vol) {
  NtfsClusterMap owned;
  if (uint32_t rc = NtfsBuildClusterMap(vol, &owned, nullptr)) return rc;
  if (!Trustworthy(owned)) return OMVL_E_BAD_STATE;
  return FreeUnowned(vol, owned);
}

// The write that failed may have been the boot sector's copy, after the
// boot sector itself named a moved $MFT or $MFTMirr: the copy takes the
// boot sector again.
uint32_t ResizeMatchBootCopy(BlockDev& dev) {
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(dev, &boot)) return rc;
  const uint64_t at = boot.sectors * boot.sectorSize;
  if (at + boot.sectorSize > dev.size()) return 0;
  NTFS_BOOT_SECTOR copy;
  if (uint32_t rc = dev.read(at, &copy, sizeof copy)) return rc;
  if (std::memcmp(&copy, &boot.raw, sizeof copy) == 0) return 0;
  return NtfsWriteBoot(dev, boot.raw, boot.sectors);
}

}  // namespace

uint32_t NtfsGiveBackUnowned(ntfs_volume* vol) { return GiveBackUnowned(vol); }

uint32_t NtfsVolume::Shrink(uint64_t newSectors, Progress* progress) {
  const uint32_t rc = ShrinkInPhases(newSectors, progress);
  // Before the cut the volume keeps its old size; after it, nothing is
  // left to give back.
  if (rc && m_vol) {
    NtfsBootInfo now;
    if (NtfsReadBoot(m_dev, &now) == 0 && now.sectors != newSectors && Remount() == 0) {
      uint32_t given = GiveBackUnowned(m_vol);
      if (!given) given = ResizeMatchBootCopy(m_dev);
      const uint32_t flushed = given ? given : m_dev.flush();
      if (flushed)
        Trace("ntfs: clusters the stopped shrink had taken stay marked: 0x%08x\n", flushed);
    }
  }
  return rc;
}

// Data moves out of the part cut off while the volume still has its old
// size: first the files, then the volume's own tables, each step leaving
// a valid volume. Only the last step, the boot sectors, makes it smaller.
uint32_t NtfsVolume::ShrinkInPhases(uint64_t newSectors, Progress* progress) {
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  const uint64_t spc = boot.clusterSize / boot.sectorSize;
  const uint64_t newClusters = newSectors / spc;
  Survey survey;
  if (uint32_t rc =
          PrepareShrink(m_vol, newSectors, boot.sectorSize, newClusters, progress, &survey))
    return rc;

  if (!survey.attrs.empty()) {
    if (progress && progress->msg)
      progress->msg->NewProgress(0, survey.clusters,
                                 "Moving data out of the part to be cut off...");
    NtfsShrinker shrinker(*this, newClusters, progress);
    shrinker.Bound();
    uint32_t rc = MoveFilesOut(shrinker, m_vol, m_dev, survey);
    shrinker.Unbound();
    // Fresh state before the volume's own tables move.
    if (uint32_t r = Remount()) return r;
    if (rc) return rc;
    NtfsShrinker tables(*this, newClusters, progress);
    tables.Bound();
    rc = MoveInRecords(tables, m_vol, m_dev, newClusters);
    tables.Unbound();
    if (uint32_t r = Remount()) return rc ? rc : r;
    if (rc) return rc;
  }

  if (uint32_t rc = CheckNothingBeyond(m_vol, newClusters)) return rc;
  if (uint32_t rc = ClearBitsBeyond(m_vol, newClusters)) return rc;
  if (uint32_t rc = m_dev.flush()) return rc;

  // The cut: the copy at the new end, then the boot sector.
  NtfsBootInfo now;
  if (uint32_t rc = NtfsReadBoot(m_dev, &now)) return rc;
  NTFS_BOOT_SECTOR raw = now.raw;
  raw.number_of_sectors = cpu_to_sle64(static_cast<s64>(newSectors));
  if (uint32_t rc = NtfsWriteBoot(m_dev, raw, newSectors)) return rc;
  if (uint32_t rc = Remount()) return rc;
  return FinishResize(newSectors);
}

// ---------------------------------------------------------------------------
// A move up the disk that cuts the tail off: what its plan cannot place
// moves out as a shrink moves it (ntfs_tailcut.h). Nothing of the move is
// on the disk yet, and the volume keeps its size: at every cut it is the
// volume of its old size, whole, that a shrink leaves between its steps.
// The plan is made again after every round from the bitmap the round
// left, and what it still cannot place (or what cannot be renamed in its
// record) goes in the next; after a few rounds all that is left in the
// tail goes, so that the move is then only a move.

namespace {

constexpr int kTailCutRounds = 3;

// Every cluster of the tail in use.
std::vector<ClusterRun> UsedTailRuns(const std::vector<uint8_t>& bits, uint64_t clusters,
                                     uint64_t kept) {
  std::vector<ClusterRun> runs;
  for (uint64_t c = kept; c < clusters; ++c) {
    if (!(bits[c / 8] & (1u << (c % 8)))) continue;
    if (!runs.empty() && runs.back().first + runs.back().count == c)
      ++runs.back().count;
    else
      runs.push_back({c, 1});
  }
  return runs;
}

}  // namespace

uint32_t NtfsVolume::PrepareTailCut(TailCut* cut, Progress* progress) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (!m_files.empty() || !m_inodes.empty()) return OMVL_E_FILE_ACCESS;
  if (uint32_t rc = RefuseUnsafeState(progress)) return rc;
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  const uint64_t ss = boot.sectorSize, cs = boot.clusterSize, spc = cs / ss;
  if (!cut->shiftBytes || cut->shiftBytes % cs || cut->newBytes / ss < 2)
    return OMVL_E_NOT_SUPPORTED;
  const uint64_t clusters = static_cast<uint64_t>(m_vol->nr_clusters);
  const uint64_t newSectors = cut->newBytes / ss - 1;
  const uint64_t kept = newSectors / spc;
  const uint64_t shift = cut->shiftBytes / cs;
  if (kept >= clusters || kept > 0xFFFFFFFFull) return OMVL_E_NOT_SUPPORTED;
  cut->clusters = clusters;
  cut->kept = kept;
  Survey survey;
  if (uint32_t rc = PrepareShrink(m_vol, newSectors, boot.sectorSize, kept, progress, &survey))
    return rc;
  for (int round = 0;; ++round) {
    std::vector<uint8_t> bits;
    if (uint32_t rc = NtfsReadBitmap(m_vol, &bits)) return rc;
    const TailPlan plan = PlanTail(bits, clusters, kept, shift);
    NtfsTailNames names;
    if (uint32_t rc = NtfsFindTailNames(m_vol, kept, &names)) return rc;
    std::vector<ClusterRun> unfit;
    if (uint32_t rc = NtfsRenameTail(m_vol, names.records, plan, NtfsRenameMode::Check, &unfit))
      return rc;
    std::vector<ClusterRun> out = plan.unplaced;
    out.insert(out.end(), unfit.begin(), unfit.end());
    out.insert(out.end(), names.systemRuns.begin(), names.systemRuns.end());
    if (round == kTailCutRounds) out = UsedTailRuns(bits, clusters, kept);
    out = JoinRuns(std::move(out));
    auto sum = [](const std::vector<ClusterRun>& runs) {
      unsigned long long n = 0;
      for (const ClusterRun& r : runs) n += r.count;
      return n;
    };
    Trace(
        "ntfs: tail plan, round %d: %llu clusters without a place, %llu in records too full "
        "to name them anew, %llu of the volume's own files\n",
        round, sum(plan.unplaced), sum(unfit), sum(names.systemRuns));
    if (out.empty()) {
      Trace("ntfs: the tail's %llu clusters in use have their places (%llu to be written)\n",
            static_cast<unsigned long long>(plan.Placed()),
            static_cast<unsigned long long>(plan.Written()));
      return m_dev.flush();
    }
    if (round > kTailCutRounds) return OMVL_E_BAD_STATE;  // all moved out, yet something is left
    if (progress && progress->broken()) return OMVL_E_BROKEN_BY_USER;
    // Files first, then the volume's own tables, as a shrink moves them.
    const ShrinkScope scope{&out, plan.Reserved()};
    if (uint32_t rc = SurveyBeyond(m_vol, kept, &survey, &scope)) return rc;
    if (!survey.attrs.empty()) {
      if (progress && progress->msg)
        progress->msg->NewProgress(0, survey.clusters,
                                   "Moving data out of the part to be cut off...");
      NtfsShrinker shrinker(*this, kept, progress, &scope);
      shrinker.Bound();
      const uint32_t rc = MoveFilesOut(shrinker, m_vol, m_dev, survey);
      shrinker.Unbound();
      if (uint32_t r = Remount()) return rc ? rc : r;
      if (rc) return rc;
    }
    NtfsShrinker tables(*this, kept, progress, &scope);
    tables.Bound();
    const uint32_t rc = MoveInRecords(tables, m_vol, m_dev, kept, &scope);
    tables.Unbound();
    if (uint32_t r = Remount()) return rc ? rc : r;
    if (rc) return rc;
  }
}

}  // namespace omvl
