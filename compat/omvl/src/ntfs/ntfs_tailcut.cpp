// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/ntfs/ntfs_tailcut.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_relocate.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"

namespace omvl {

using namespace OMVL;

namespace {

// The parts of a run that lie in the tail, as runs.
void TailPartsOf(const runlist_element& r, uint64_t kept, std::vector<ClusterRun>* out) {
  if (r.lcn < 0 || static_cast<uint64_t>(r.lcn + r.length) <= kept) return;
  const uint64_t from = std::max<uint64_t>(kept, static_cast<uint64_t>(r.lcn));
  out->push_back({from, static_cast<uint64_t>(r.lcn + r.length) - from});
}

// The runs of an attribute from its lowest VCN on (the leading unmapped
// piece of a later extent is another record's), or false when its mapping
// pairs do not decode.
bool OwnRuns(ntfs_volume* vol, ATTR_RECORD* a, std::vector<runlist_element>* runs,
             runlist_element* term) {
  runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
  if (!rl) return false;
  const std::vector<runlist_element> all = NtfsRunsOf(rl, term);
  free(rl);
  const VCN lowest = sle64_to_cpu(a->lowest_vcn);
  runs->clear();
  for (const runlist_element& r : all)
    if (r.vcn >= lowest) runs->push_back(r);
  return true;
}

// The runs with the tail's clusters where the plan puts them; false when a
// cluster of the tail has no place.
bool RenamedRuns(const std::vector<runlist_element>& runs, const TailPlan& plan,
                 std::vector<runlist_element>* out) {
  out->clear();
  const LCN kept = static_cast<LCN>(plan.kept);
  for (const runlist_element& r : runs) {
    if (r.lcn < 0 || r.lcn + r.length <= kept) {
      out->push_back(r);
      continue;
    }
    VCN vcn = r.vcn;
    LCN lcn = r.lcn;
    s64 left = r.length;
    if (lcn < kept) {
      const s64 head = kept - lcn;
      out->push_back({vcn, lcn, head});
      vcn += head;
      lcn += head;
      left -= head;
    }
    while (left) {
      uint64_t to = 0;
      if (!plan.NewPlace(static_cast<uint64_t>(lcn), &to)) return false;
      // The placement that holds lcn, to its end.
      auto it = std::upper_bound(plan.placements.begin(), plan.placements.end(),
                                 static_cast<uint64_t>(lcn),
                                 [](uint64_t v, const TailPlacement& p) { return v < p.from; });
      --it;
      const s64 n = std::min<s64>(left, static_cast<s64>(it->from + it->count) - lcn);
      out->push_back({vcn, static_cast<LCN>(to), n});
      vcn += n;
      lcn += n;
      left -= n;
    }
  }
  return true;
}

// Renames the tail's clusters in one attribute of the record in memory:
// 0 when done or nothing to do, OMVL_E_NO_SPACE when the record has no
// room for the new runlist (the record is then unchanged), OMVL_E_NOT_FOUND
// for a cluster without a place, OMVL_E_BAD_STATE for pairs that do not
// decode.
uint32_t RenameInAttribute(ntfs_volume* vol, MFT_RECORD* m, ATTR_RECORD* a, const TailPlan& plan,
                           bool* changed) {
  std::vector<runlist_element> runs, renamed;
  runlist_element term;
  if (!OwnRuns(vol, a, &runs, &term)) return OMVL_E_BAD_STATE;
  bool inTail = false;
  for (const runlist_element& r : runs)
    if (r.lcn >= 0 && static_cast<uint64_t>(r.lcn + r.length) > plan.kept) inTail = true;
  if (!inTail) return 0;
  if (!RenamedRuns(runs, plan, &renamed)) return OMVL_E_NOT_FOUND;
  std::unique_ptr<runlist_element, decltype(&free)> rl(NtfsToRunlist(renamed, term), &free);
  if (!rl) return OMVL_E_NO_MEMORY;
  if (uint32_t rc = NtfsRewriteMappingPairs(vol, m, a, rl.get(), sle64_to_cpu(a->lowest_vcn)))
    return rc;
  *changed = true;
  return 0;
}

// Where $Bitmap and the clusters the records name disagree, $Bitmap
// follows the records (what no file owns is freed, what one owns is
// marked), so that the bitmap needs no plan to be made right.
uint32_t MarkOwnedClusters(ntfs_volume* vol) {
  NtfsClusterMap owned;
  if (uint32_t rc = NtfsBuildClusterMap(vol, &owned, nullptr)) return rc;
  if (!owned.issues.empty() || owned.crossLinkCount || owned.outside) return OMVL_E_BAD_STATE;
  std::vector<uint8_t> bits;
  if (uint32_t rc = NtfsReadBitmap(vol, &bits)) return rc;
  for (uint64_t c = 0; c < owned.clusters;) {
    if (c % 8 == 0 && c + 8 <= owned.clusters && bits[c / 8] == owned.used[c / 8]) {
      c += 8;
      continue;
    }
    const bool want = owned.test(c);
    const bool has = bits[c / 8] & (1u << (c % 8));
    if (want == has) {
      ++c;
      continue;
    }
    uint64_t e = c + 1;
    while (e < owned.clusters && owned.test(e) == want &&
           static_cast<bool>(bits[e / 8] & (1u << (e % 8))) == has)
      ++e;
    const int failed =
        want ? ntfs_bitmap_set_run(vol->lcnbmp_na, static_cast<s64>(c), static_cast<s64>(e - c))
             : ntfs_bitmap_clear_run(vol->lcnbmp_na, static_cast<s64>(c), static_cast<s64>(e - c));
    if (failed) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
    c = e;
  }
  return 0;
}

}  // namespace

uint32_t NtfsFindTailNames(ntfs_volume* vol, uint64_t kept, NtfsTailNames* names) {
  *names = NtfsTailNames{};
  std::vector<ClusterRun> system;
  const uint32_t rc = NtfsWalkAttributes(
      vol,
      [&](uint64_t mftNo, MFT_RECORD* m, ATTR_RECORD* a) {
        if (!a->non_resident) return true;
        const uint64_t base = m->base_mft_record ? MREF_LE(m->base_mft_record) : mftNo;
        if (NtfsIsBadClusterList(base, a)) return true;
        std::vector<runlist_element> runs;
        runlist_element term;
        if (!OwnRuns(vol, a, &runs, &term)) return true;  // damage: the check before refuses it
        std::vector<ClusterRun> tail;
        for (const runlist_element& r : runs) TailPartsOf(r, kept, &tail);
        if (tail.empty()) return true;
        if (base < FILE_first_user) {
          system.insert(system.end(), tail.begin(), tail.end());
        } else if (names->records.empty() || names->records.back() != mftNo) {
          names->records.push_back(mftNo);
        }
        return true;
      },
      nullptr, nullptr);
  names->systemRuns = JoinRuns(std::move(system));
  return rc;
}

uint32_t NtfsRenameTail(ntfs_volume* vol, const std::vector<uint64_t>& records,
                        const TailPlan& plan, NtfsRenameMode mode, std::vector<ClusterRun>* unfit) {
  std::vector<uint8_t> buf(vol->mft_record_size);
  auto* m = reinterpret_cast<MFT_RECORD*>(buf.data());
  for (uint64_t mftNo : records) {
    if (ntfs_mft_record_read(vol, mftNo, m)) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
    const uint64_t base = m->base_mft_record ? MREF_LE(m->base_mft_record) : mftNo;
    bool changed = false;
    uint32_t off = le16_to_cpu(m->attrs_offset);
    while (off + 8 <= le32_to_cpu(m->bytes_in_use)) {
      auto* a = reinterpret_cast<ATTR_RECORD*>(buf.data() + off);
      if (a->type == AT_END || !a->length) break;
      if (a->non_resident && !NtfsIsBadClusterList(base, a)) {
        const uint32_t rc = RenameInAttribute(vol, m, a, plan, &changed);
        if (rc && mode == NtfsRenameMode::Write) {
          Trace("ntfs: record %llu cannot name its tail clusters anew (0x%x)\n",
                static_cast<unsigned long long>(mftNo), rc);
          return rc == OMVL_E_NO_MEMORY ? rc : OMVL_E_BAD_STATE;
        }
        if (rc == OMVL_E_NO_MEMORY) return rc;
        // Checking, a cluster without a place moves out anyway; the
        // attribute is judged again once it has.
        if (rc && rc != OMVL_E_NOT_FOUND && unfit) {
          std::vector<runlist_element> runs;
          runlist_element term;
          if (OwnRuns(vol, a, &runs, &term))
            for (const runlist_element& r : runs) TailPartsOf(r, plan.kept, unfit);
        }
      }
      off += le32_to_cpu(a->length);
    }
    if (changed && mode == NtfsRenameMode::Write && ntfs_mft_record_write(vol, mftNo, m))
      return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  }
  if (unfit) *unfit = JoinRuns(std::move(*unfit));
  return 0;
}

// At the new place, after the move: see the top of ntfs_tailcut.h.
uint32_t NtfsVolume::FinishTailCut(const TailCut& cut, Progress* progress) {
  (void)progress;
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (m_writeRefusal) return m_writeRefusal;
  const uint64_t kept = static_cast<uint64_t>(m_vol->nr_clusters);
  if (kept != cut.kept || cut.shiftBytes % m_vol->cluster_size) return OMVL_E_BAD_STATE;
  NtfsTailNames names;
  if (uint32_t rc = NtfsFindTailNames(m_vol, kept, &names)) return rc;
  // The volume's own files were moved out of the tail before the move.
  if (!names.systemRuns.empty()) return OMVL_E_BAD_STATE;
  if (!names.records.empty()) {
    // $Bitmap still holds the old size's bits as the move began with them.
    std::vector<uint8_t> bits;
    if (uint32_t rc = NtfsReadBitmap(m_vol, &bits, cut.clusters)) return rc;
    const TailPlan plan =
        PlanTail(bits, cut.clusters, cut.kept, cut.shiftBytes / m_vol->cluster_size);
    if (uint32_t rc = NtfsRenameTail(m_vol, names.records, plan, NtfsRenameMode::Write, nullptr))
      return rc;
    if (uint32_t rc = m_dev.flush()) return rc;
    Trace("ntfs: %zu records name the tail's clusters at their new places\n", names.records.size());
  }
  if (uint32_t rc = MarkOwnedClusters(m_vol)) return rc;
  if (uint32_t rc = m_dev.flush()) return rc;
  if (uint32_t rc = Remount()) return rc;
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(m_dev, &boot)) return rc;
  return FinishResize(boot.sectors);
}

uint32_t NtfsPrepareTailCut(BlockDev& dev, TailCut* cut, Progress* progress) {
  std::unique_ptr<NtfsVolume> volume;
  if (uint32_t rc = NtfsVolume::Mount(dev, true, &volume)) return rc;
  return volume->PrepareTailCut(cut, progress);
}

uint32_t NtfsFinishTailCut(BlockDev& moved, const TailCut& cut, Progress* progress) {
  // The boot sector takes the new size before anything else, so that the
  // volume fits the block it is mounted on (its copy at the new end first).
  NTFS_BOOT_SECTOR raw;
  if (moved.size() < sizeof raw) return OMVL_E_BAD_STATE;
  if (uint32_t rc = moved.read(0, &raw, sizeof raw)) return rc;
  NtfsBootInfo info;
  if (!NtfsParseBoot(raw, UINT64_MAX, &info)) return OMVL_E_BAD_STATE;
  const uint64_t newSectors = cut.newBytes / info.sectorSize - 1;
  const uint64_t spc = info.clusterSize / info.sectorSize;
  if (!spc || newSectors / spc != cut.kept || (newSectors + 1) * info.sectorSize > moved.size())
    return OMVL_E_BAD_STATE;
  if (info.sectors != newSectors) {
    raw.number_of_sectors = cpu_to_sle64(static_cast<s64>(newSectors));
    if (uint32_t rc = NtfsWriteBoot(moved, raw, newSectors)) return rc;
    if (uint32_t rc = moved.flush()) return rc;
  }
  std::unique_ptr<NtfsVolume> volume;
  if (uint32_t rc = NtfsVolume::Mount(moved, true, &volume)) return rc;
  return volume->FinishTailCut(cut, progress);
}

}  // namespace omvl
