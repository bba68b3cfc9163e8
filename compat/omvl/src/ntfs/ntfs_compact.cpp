// SPDX-License-Identifier: GPL-2.0-or-later
// Compacting the master file table: the records past the last one in use
// are given back to the volume.
//
// The order of the writes keeps the volume whole at every cut: $MFT's own
// record (with its copy in $MFTMirr) first names the shorter table and is
// flushed, and only then are the clusters it let go marked free in
// $Bitmap. A cut in between leaves clusters marked in use that no file
// owns, which the next compaction (as the next shrink) gives back; never
// clusters marked free that the table still names.
//
// Records are not moved: a record's number is the file's identity, which
// folders, attribute lists and the volume's indexes name, so moving one
// rewrites all of those. Asked to, the compaction refuses before it
// changes anything.
#include <algorithm>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"

namespace omvl {

using namespace OMVL;

namespace {

// The table keeps at least this many records (the system files and their
// reserve), and its length stays a multiple of the step ntfs-3g grows it
// by.
constexpr uint64_t kKeptRecords = 64, kRecordStep = 16;

// One past the last record in use, by $MFT's own bitmap.
uint32_t RecordsInUse(ntfs_volume* vol, uint64_t records, uint64_t* end) {
  ntfs_attr* bmp = vol->mftbmp_na;
  const uint64_t bytes = std::min<uint64_t>((records + 7) / 8, bmp->initialized_size);
  std::vector<uint8_t> bits(bytes);
  if (bytes &&
      ntfs_attr_pread(bmp, 0, static_cast<s64>(bytes), bits.data()) != static_cast<s64>(bytes))
    return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  *end = 0;
  for (uint64_t r = std::min(records, bytes * 8); r > 0; --r)
    if (bits[(r - 1) / 8] & (1u << ((r - 1) % 8))) {
      *end = r;
      break;
    }
  return 0;
}

// $MFT's data attribute record names `clusters` clusters of `bytes` bytes.
uint32_t WriteShorterTable(ntfs_volume* vol, VCN clusters, uint64_t bytes) {
  ntfs_attr* na = vol->mft_na;
  if (ntfs_rl_truncate(&na->rl, clusters)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  na->allocated_size = static_cast<s64>(clusters) << vol->cluster_size_bits;
  na->data_size = std::min<s64>(na->data_size, static_cast<s64>(bytes));
  na->initialized_size = std::min<s64>(na->initialized_size, na->data_size);
  if (ntfs_attr_update_mapping_pairs(na, 0)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  ntfs_attr_search_ctx* ctx = ntfs_attr_get_search_ctx(vol->mft_ni, nullptr);
  if (!ctx) return OMVL_E_NO_MEMORY;
  uint32_t rc = 0;
  if (ntfs_attr_lookup(AT_DATA, AT_UNNAMED, 0, CASE_SENSITIVE, 0, nullptr, 0, ctx)) {
    rc = NtfsErrnoToStatus(errno, OMVL_E_DAMAGED_FS);
  } else {
    ctx->attr->data_size = cpu_to_sle64(na->data_size);
    ctx->attr->initialized_size = cpu_to_sle64(na->initialized_size);
    ntfs_inode_mark_dirty(ctx->ntfs_ino);
  }
  ntfs_attr_put_search_ctx(ctx);
  if (rc) return rc;
  if (ntfs_inode_sync(vol->mft_ni)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return 0;
}

// The runs of the table from virtual cluster `from` on.
std::vector<runlist_element> RunsFrom(const runlist_element* rl, VCN from) {
  std::vector<runlist_element> out;
  for (; rl && rl->length; ++rl) {
    const VCN end = rl->vcn + rl->length;
    if (end <= from || rl->lcn < 0) continue;
    const VCN skip = std::max<VCN>(from - rl->vcn, 0);
    out.push_back({rl->vcn + skip, rl->lcn + skip, rl->length - skip});
  }
  return out;
}

}  // namespace

uint32_t NtfsVolume::CompactFileTable(uint32_t flags, Progress* progress) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (flags & kCompactMoveRecords) return OMVL_E_NOT_SUPPORTED;
  if (uint32_t rc = WritableCheck()) return rc;
  if (!m_files.empty() || !m_inodes.empty()) return OMVL_E_FILE_ACCESS;
  if (uint32_t rc = RefuseUnsafeState(progress)) return rc;
  if (!(flags & kCompactTruncate)) return 0;
  // What an earlier compaction cut short: clusters the table let go.
  if (uint32_t rc = NtfsGiveBackUnowned(m_vol)) return rc;
  if (uint32_t rc = m_dev.flush()) return rc;

  ntfs_attr* na = m_vol->mft_na;
  const uint64_t recordSize = m_vol->mft_record_size;
  uint64_t used = 0;
  if (uint32_t rc =
          RecordsInUse(m_vol, static_cast<uint64_t>(na->initialized_size) / recordSize, &used))
    return rc;
  uint64_t keep = std::max(used, kKeptRecords);
  keep = (keep + kRecordStep - 1) / kRecordStep * kRecordStep;
  const uint64_t clusterSize = m_vol->cluster_size;
  const VCN clusters = static_cast<VCN>((keep * recordSize + clusterSize - 1) / clusterSize);
  if ((static_cast<s64>(clusters) << m_vol->cluster_size_bits) >= na->allocated_size) return 0;
  if (ntfs_attr_map_whole_runlist(na)) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  const std::vector<runlist_element> freed = RunsFrom(na->rl, clusters);
  Trace("ntfs: master file table cut from %lld to %llu records\n",
        static_cast<long long>(na->initialized_size / static_cast<s64>(recordSize)),
        static_cast<unsigned long long>(keep));

  if (uint32_t rc = WriteShorterTable(m_vol, clusters, keep * recordSize)) return rc;
  if (uint32_t rc = m_dev.flush()) return rc;
  for (const runlist_element& r : freed) {
    if (ntfs_bitmap_clear_run(m_vol->lcnbmp_na, r.lcn, r.length))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    m_vol->free_clusters += r.length;
  }
  if (ntfs_inode_sync(m_vol->lcnbmp_ni)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  if (uint32_t rc = m_dev.flush()) return rc;
  return Remount();
}

}  // namespace omvl
