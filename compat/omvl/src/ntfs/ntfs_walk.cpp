// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_walk.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/ntfs/ntfs_handles.h"

namespace omvl {

using namespace OMVL;

namespace {

// Reads $MFT chunk by chunk, checks each record and hands its attributes to a callback. The
// cluster map is built by such a callback, which turns runlists into a bitmap and counts. Damage
// to one record or runlist becomes an issue and the walk goes on, while a failed read or a user
// break ends it with a status. The other functions ask for the volume's own view: its cluster
// bitmap, its log file and its hibernation state.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

}  // namespace

uint32_t NtfsWalkAttributes(ntfs_volume* vol, const NtfsAttrFn& fn,
                            std::vector<NtfsWalkIssue>* issues, Progress* progress,
                            const char* counted) {
  const uint32_t rs = vol->mft_record_size;
  // Past the initialized size $MFT reads as zeros, which hold no records.
  const uint64_t records =
      static_cast<uint64_t>(vol->mft_na->initialized_size) >> vol->mft_record_size_bits;
  // Records of 1024 bytes give 1024 to a chunk; the lower bound keeps one record per chunk however
  // large it is.
  const uint64_t perChunk = std::max<uint64_t>(1, (1u << 20) / rs);
  std::vector<uint8_t> chunk(perChunk * rs);
  OMVL::IMessage* bar = counted && progress ? progress->msg : nullptr;
  if (bar) bar->NewProgress(OMVL::PROGRESS_MAIN, records, "%s", counted);
  for (uint64_t first = 0; first < records; first += perChunk) {
    if (bar) bar->SetPos(first);
    if (progress && progress->broken()) return OMVL_E_BROKEN_BY_USER;
    const uint64_t n = std::min(perChunk, records - first);
    const s64 want = static_cast<s64>(n * rs);
    // A short read fails the walk, since the rest of the buffer would still hold records of the
    // chunk before.
    if (ntfs_attr_pread(vol->mft_na, static_cast<s64>(first * rs), want, chunk.data()) != want)
      return OMVL_E_READ_DATA;
    for (uint64_t i = 0; i < n; ++i) {
      const uint64_t mftNo = first + i;
      auto* m = reinterpret_cast<MFT_RECORD*>(chunk.data() + i * rs);
      // Tested ahead of the FILE check, which would pass over such a record without an issue.
      if (ntfs_is_baad_record(m->magic)) {
        if (issues) issues->push_back({mftNo, "torn write (BAAD record)"});
        continue;
      }
      if (!ntfs_is_file_record(m->magic)) continue;
      // The fixup puts back the last two bytes of each sector, so it has to run before the
      // attributes are read.
      if (ntfs_mst_post_read_fixup(reinterpret_cast<NTFS_RECORD*>(m), rs)) {
        if (m->flags & MFT_RECORD_IN_USE)
          if (issues) issues->push_back({mftNo, "torn write (update sequence mismatch)"});
        continue;
      }
      if (!(m->flags & MFT_RECORD_IN_USE)) continue;
      const uint32_t inUse = le32_to_cpu(m->bytes_in_use);
      uint32_t off = le16_to_cpu(m->attrs_offset);
      if (inUse > rs || off >= inUse) {
        if (issues) issues->push_back({mftNo, "record header out of bounds"});
        continue;
      }
      auto* bytes = reinterpret_cast<uint8_t*>(m);
      while (off + 8 <= inUse) {
        auto* a = reinterpret_cast<ATTR_RECORD*>(bytes + off);
        if (a->type == AT_END) break;
        const uint32_t len = le32_to_cpu(a->length);
        // The lower bound also keeps the loop moving: a length of 0 would hand fn the same
        // attribute forever. Attributes ahead of the bad one have already gone to fn.
        if (len < 24 || off + len > inUse) {
          if (issues)
            issues->push_back(
                {mftNo, Format("attribute 0x%x runs out of its record", le32_to_cpu(a->type))});
          break;
        }
        if (!fn(mftNo, m, a)) return 0;
        off += len;
      }
    }
  }
  return 0;
}

uint32_t NtfsBuildClusterMap(ntfs_volume* vol, NtfsClusterMap* map, Progress* progress,
                             const char* counted) {
  *map = NtfsClusterMap{};
  map->clusters = static_cast<uint64_t>(vol->nr_clusters);
  map->used.assign((map->clusters + 7) / 8, 0);
  auto walk = [&](uint64_t mftNo, MFT_RECORD* /*m*/, ATTR_RECORD* a) {
    if (!a->non_resident) return true;
    // No earlier runlist is passed in, so each extent of a split attribute is decoded by itself
    // and counted with the record that holds it. The list is ours to free.
    runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
    if (!rl) {
      map->issues.push_back(
          {mftNo, Format("attribute 0x%x has a damaged runlist", le32_to_cpu(a->type))});
      return true;
    }
    for (runlist_element* r = rl; r->length; ++r) {
      // Negative values mark holes and unmapped stretches, which take no clusters.
      if (r->lcn < 0) continue;
      const uint64_t lcn = static_cast<uint64_t>(r->lcn), len = static_cast<uint64_t>(r->length);
      for (uint64_t k = lcn; k < lcn + len; ++k) {
        // The rest of the run is counted in one go: with 100 clusters, a run of 5 at 98 stops at k
        // = 100 and adds 98 + 5 - 100 = 3.
        if (k >= map->clusters) {
          map->outside += lcn + len - k;
          break;
        }
        uint8_t& byte = map->used[k / 8];
        const uint8_t bit = static_cast<uint8_t>(1u << (k % 8));
        if (byte & bit) {
          // The list stops at 16 entries but the count goes on; a cluster referenced three times
          // adds two to it and one to inUse.
          if (map->crossLinked.size() < 16) map->crossLinked.push_back(k);
          ++map->crossLinkCount;
          continue;
        }
        byte |= bit;
        ++map->inUse;
        map->highestUsed = std::max(map->highestUsed, k + 1);
      }
    }
    free(rl);
    return true;
  };
  return NtfsWalkAttributes(vol, walk, &map->issues, progress, counted);
}

uint32_t NtfsReadBitmap(ntfs_volume* vol, std::vector<uint8_t>* bits, uint64_t clusters) {
  if (!clusters) clusters = static_cast<uint64_t>(vol->nr_clusters);
  bits->assign((clusters + 7) / 8, 0);
  const s64 want = static_cast<s64>(bits->size());
  if (vol->lcnbmp_na->data_size < want) return OMVL_E_BAD_STATE;
  if (ntfs_attr_pread(vol->lcnbmp_na, 0, want, bits->data()) != want) return OMVL_E_READ_DATA;
  // Clears the bits past the last cluster: for 10 clusters, 10 % 8 = 2 gives the mask 3, which
  // keeps bits 0 and 1 of the last byte.
  if (clusters % 8) bits->back() &= static_cast<uint8_t>((1u << (clusters % 8)) - 1);
  return 0;
}

bool NtfsLogFileClean(ntfs_volume* vol) {
  NtfsInodeHandle ni(ntfs_inode_open(vol, FILE_LogFile));
  if (!ni) return false;
  NtfsAttrHandle na(ntfs_attr_open(ni.get(), AT_DATA, AT_UNNAMED, 0));
  if (!na) return false;
  RESTART_PAGE_HEADER* rp = nullptr;
  // The second call needs the restart page that the first one finds, so it runs only after that
  // succeeds.
  const bool clean = ntfs_check_logfile(na.get(), &rp) && ntfs_is_logfile_clean(na.get(), rp);
  free(rp);
  return clean;
}

bool NtfsHibernated(ntfs_volume* vol) {
  // Cleared so that an EPERM left by an earlier call can't pass for hibernation; a check that
  // fails with another error answers false.
  errno = 0;
  return ntfs_volume_check_hiberfile(vol, 0) != 0 && errno == EPERM;
}

}  // namespace omvl
