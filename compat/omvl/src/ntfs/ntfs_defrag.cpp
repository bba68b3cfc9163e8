// SPDX-License-Identifier: GPL-2.0-or-later
// Defragmentation of a mounted NTFS volume: the data of every file and
// folder (each non-resident attribute) is made one run of clusters where a
// free run is long enough, in the order the sort bits ask for; and the
// master file table's own data made one run (DefragmentFileTable).
//
// Crash invariant: every attribute moves through the relocation of
// ntfs_relocate.h (new clusters marked in use, the data copied and
// flushed, the record rewritten to name the copy and flushed, the old
// clusters freed last), so a cut leaves every file readable over its old
// clusters or its new ones. What a cut may leave besides is clusters
// marked in use that no file owns, and for $MFT a mirror or boot sector one
// write behind, which the next mount mends. The next run gives the
// unowned clusters back before it analyses, so repeating the call
// finishes what a cut left.
//
// Left where they are: compressed and encrypted data (their runs follow
// compression units and the library cannot rewrite them safely), the
// system files but the root folder (the boot sector names some of them by
// place, the library keeps others open), attribute lists, and with
// skipSwap the swap file. Those that are fragmented count as left
// fragmented.
//
// Phases: refuse an unsafe state, give back what a cut run left, analyse,
// report (the host may stop there), order, place files in batches.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_names.h"
#include "compat/omvl/src/ntfs/ntfs_relocate.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"
#include "compat/omvl/src/ntfs/ntfs_walk.h"

namespace omvl {

using namespace OMVL;

namespace {

// One attribute's real runs in VCN order (holes left out).
using DefragRuns = std::vector<runlist_element>;

// Pieces of data that lie one after the other on the volume: what a user
// calls fragments. Holes between them do not count.
uint64_t DefragFragments(const DefragRuns& runs) {
  uint64_t n = 0;
  LCN next = -1;
  for (const runlist_element& r : runs) {
    if (r.lcn < 0) continue;
    if (r.lcn != next) ++n;
    next = r.lcn + r.length;
  }
  return n;
}

uint64_t DefragClusters(const DefragRuns& runs) {
  uint64_t n = 0;
  for (const runlist_element& r : runs)
    if (r.lcn >= 0) n += static_cast<uint64_t>(r.length);
  return n;
}

LCN DefragFirst(const DefragRuns& runs) {
  for (const runlist_element& r : runs)
    if (r.lcn >= 0) return r.lcn;
  return -1;
}

struct NtfsDefragItem {
  uint64_t mftNo = 0;
  std::string name;
  bool folder = false;
  bool swap = false;
  bool refused = false;  // compressed or encrypted data
  uint64_t parent = 0;
  uint64_t bytes = 0;  // the unnamed data's size, a folder's allocation
  int64_t stamp = 0;   // last change of the data
  std::map<NtfsAttrKey, DefragRuns> attrs;
  uint64_t fragments = 0;
  bool fragmented = false;
};

// The volume's own files stay where they are, but for the root folder.
bool DefragMovable(uint64_t mftNo) { return mftNo >= FILE_first_user || mftNo == FILE_root; }

bool DefragIsSwapName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return lower == "pagefile.sys" || lower == "swapfile.sys";
}

std::string DefragName(const FILE_NAME_ATTR* fn) {
  std::u16string name(fn->file_name_length, u'\0');
  for (size_t i = 0; i < name.size(); ++i) name[i] = le16_to_cpu(fn->file_name[i]);
  return NtfsUtf16ToUtf8(name.data(), name.size());
}

// The placement: the free runs of the volume as $Bitmap shows them, kept
// in step with every move, and the targets chosen for the next batch, in
// the order the relocation asks for them.
class NtfsDefragPlacer final : public NtfsRelocator {
 public:
  NtfsDefragPlacer(NtfsVolume& volume, Progress* progress) : v_(volume), progress_(progress) {}

  // The picture is read again when the library allocated or freed on its
  // own (a record grew an extent, the table grew).
  uint32_t Sync() {
    if (loaded_ && v_.vol()->free_clusters == expectedFree_) return 0;
    if (uint32_t rc = NtfsReadBitmap(v_.vol(), &bits_)) return rc;
    clusters_ = static_cast<uint64_t>(v_.vol()->nr_clusters);
    s64 free = 0;
    for (uint64_t c = 0; c < clusters_; ++c)
      if (!Used(c)) ++free;
    expectedFree_ = free;
    v_.vol()->free_clusters = free;
    loaded_ = true;
    lowestFree_ = 0;
    return 0;
  }

  // The first free run of `length` clusters (the last with fromTop).
  bool FindRun(uint64_t length, bool fromTop, LCN* start) {
    if (!length || length > clusters_) return false;
    uint64_t run = 0;
    if (!fromTop) {
      while (lowestFree_ < clusters_ && Used(lowestFree_)) ++lowestFree_;
      for (uint64_t c = lowestFree_; c < clusters_; ++c) {
        run = Used(c) ? 0 : run + 1;
        if (run == length) {
          *start = static_cast<LCN>(c + 1 - length);
          return true;
        }
      }
      return false;
    }
    for (uint64_t c = clusters_; c-- > 0;) {
      run = Used(c) ? 0 : run + 1;
      if (run == length) {
        *start = static_cast<LCN>(c);
        return true;
      }
    }
    return false;
  }

  // The next attribute the relocation plans goes to `start` (-1: stays).
  void Target(LCN start, uint64_t length) {
    targets_.push_back({start, length});
    if (start >= 0) Mark(static_cast<uint64_t>(start), length, true);
  }
  void ForgetTargets() {
    for (const Spot& t : targets_)
      if (t.start >= 0) Mark(static_cast<uint64_t>(t.start), t.length, false);
    targets_.clear();
  }

  // With no target waiting, a fragmented attribute goes to the first free
  // run that holds it (the table's own data).
  uint32_t Plan(const std::vector<runlist_element>& runs, bool /*contiguous*/,
                std::vector<NtfsMove>* moves) override {
    moves->clear();
    const uint64_t n = DefragClusters(runs);
    Spot t{-1, 0};
    if (!targets_.empty()) {
      t = targets_.front();
      targets_.erase(targets_.begin());
      // The runs are what the analysis saw, or something else changed the
      // volume: nothing is moved then.
      if (t.start >= 0 && t.length != n) return OMVL_E_BAD_STATE;
    } else if (DefragFragments(runs) > 1) {
      if (uint32_t rc = Sync()) return rc;
      if (FindRun(n, false, &t.start)) {
        t.length = n;
        Mark(static_cast<uint64_t>(t.start), n, true);
      } else {
        ++left_;
        t.start = -1;
      }
    }
    if (t.start < 0) return 0;
    LCN to = t.start;
    for (const runlist_element& r : runs) {
      if (r.lcn < 0) continue;
      moves->push_back({r.vcn, r.lcn, to, r.length});
      to += r.length;
    }
    // The bitmap on the volume learns of the new owner before any data or
    // runlist refers to the clusters.
    for (const NtfsMove& m : *moves)
      if (ntfs_bitmap_set_run(v_.vol()->lcnbmp_na, m.to, m.length)) {
        const uint32_t rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
        Abandon(*moves);
        moves->clear();
        return rc;
      }
    expectedFree_ -= static_cast<s64>(n);
    v_.vol()->free_clusters = expectedFree_;
    planned_.insert(planned_.end(), moves->begin(), moves->end());
    return 0;
  }

  uint32_t Copy(const std::vector<NtfsMove>& moves) override {
    if (uint32_t rc = NtfsCopyClusters(v_.dev(), v_.vol()->cluster_size, moves)) return rc;
    for (const NtfsMove& m : moves) moved_ += static_cast<uint64_t>(m.length);
    if (progress_ && progress_->msg) progress_->msg->SetPos(moved_);
    return 0;
  }

  void Abandon(const std::vector<NtfsMove>& moves) override {
    for (const NtfsMove& m : moves) {
      ntfs_bitmap_clear_run(v_.vol()->lcnbmp_na, m.to, m.length);
      Mark(static_cast<uint64_t>(m.to), static_cast<uint64_t>(m.length), false);
    }
    // Recounted from the volume at the next plan.
    loaded_ = false;
  }

  uint32_t FreeOld(const std::vector<NtfsMove>& moves) override {
    for (const NtfsMove& m : moves) {
      if (ntfs_bitmap_clear_run(v_.vol()->lcnbmp_na, m.from, m.length))
        return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
      Mark(static_cast<uint64_t>(m.from), static_cast<uint64_t>(m.length), false);
      expectedFree_ += m.length;
    }
    v_.vol()->free_clusters = expectedFree_;
    done_.insert(done_.end(), moves.begin(), moves.end());
    return 0;
  }

  // The moves carried out since the last call.
  std::vector<NtfsMove> TakeDone() {
    planned_.clear();
    return std::move(done_);
  }
  // As GetUsedBitmap gives it.
  std::vector<uint8_t> UsedBitmap() const {
    std::vector<uint8_t> used(bits_.begin(),
                              bits_.begin() + static_cast<long>((clusters_ + 7) / 8));
    if (clusters_ % 8) used.back() &= static_cast<uint8_t>((1u << (clusters_ % 8)) - 1);
    return used;
  }
  uint64_t leftFragmented() const { return left_; }

 private:
  struct Spot {
    LCN start;
    uint64_t length;
  };
  bool Used(uint64_t c) const { return bits_[c / 8] & (1u << (c % 8)); }
  void Mark(uint64_t start, uint64_t length, bool used) {
    for (uint64_t c = start; c < start + length && c < clusters_; ++c) {
      if (used)
        bits_[c / 8] = static_cast<uint8_t>(bits_[c / 8] | (1u << (c % 8)));
      else
        bits_[c / 8] = static_cast<uint8_t>(bits_[c / 8] & ~(1u << (c % 8)));
    }
    if (!used) lowestFree_ = std::min(lowestFree_, start);
  }

  NtfsVolume& v_;
  Progress* progress_;
  std::vector<uint8_t> bits_;
  uint64_t clusters_ = 0;
  bool loaded_ = false;
  s64 expectedFree_ = 0;
  uint64_t lowestFree_ = 0;
  std::vector<Spot> targets_;
  std::vector<NtfsMove> planned_, done_;
  uint64_t moved_ = 0, left_ = 0;
};

class NtfsDefragmenter {
 public:
  NtfsDefragmenter(NtfsVolume& vol, const DefragOptions& options, DefragHost* host,
                   Progress* progress)
      : v_(vol), o_(options), host_(host), progress_(progress), placer_(vol, progress) {}

  uint32_t Analyse();
  uint32_t Place();
  const DefragSummary& summary() const { return s_; }

 private:
  void Order();
  uint32_t PlaceItem(NtfsDefragItem& item);
  uint32_t MoveBatch();
  bool Broken() const { return progress_ && progress_->broken(); }

  NtfsVolume& v_;
  const DefragOptions& o_;
  DefragHost* host_;
  Progress* progress_;
  NtfsDefragPlacer placer_;
  std::vector<NtfsDefragItem> items_;
  DefragSummary s_;
  // The batch: base records with the attributes that move.
  std::vector<NtfsBaseAttrs> batch_;
  uint64_t batchClusters_ = 0;
  std::vector<std::pair<NtfsDefragItem*, std::vector<LCN>>> batchItems_;
};

uint32_t NtfsDefragmenter::Analyse() {
  ntfs_volume* vol = v_.vol();
  std::map<uint64_t, NtfsDefragItem> found;
  uint32_t rc = NtfsWalkAttributes(
      vol,
      [&](uint64_t mftNo, MFT_RECORD* m, ATTR_RECORD* a) {
        const uint64_t base = m->base_mft_record ? MREF_LE(m->base_mft_record) : mftNo;
        NtfsDefragItem& item = found[base];
        item.mftNo = base;
        if (base == mftNo) item.folder = (m->flags & MFT_RECORD_IS_DIRECTORY) != 0;
        const auto* value = reinterpret_cast<const uint8_t*>(a) + le16_to_cpu(a->value_offset);
        if (!a->non_resident && a->type == AT_STANDARD_INFORMATION &&
            le32_to_cpu(a->value_length) >= 48) {
          const auto* si = reinterpret_cast<const STANDARD_INFORMATION*>(value);
          item.stamp = sle64_to_cpu(si->last_data_change_time);
        } else if (!a->non_resident && a->type == AT_FILE_NAME) {
          const auto* fn = reinterpret_cast<const FILE_NAME_ATTR*>(value);
          // The long name over the short one.
          if (item.name.empty() || fn->file_name_type != FILE_NAME_DOS) {
            item.name = DefragName(fn);
            item.parent = MREF_LE(fn->parent_directory);
          }
        }
        if (!a->non_resident) return true;
        if (a->type == AT_ATTRIBUTE_LIST || NtfsIsBadClusterList(base, a)) return true;
        if (a->flags & (ATTR_IS_COMPRESSED | ATTR_IS_ENCRYPTED)) item.refused = true;
        runlist_element* rl = ntfs_mapping_pairs_decompress(vol, a, nullptr);
        if (!rl) return true;
        DefragRuns& runs = item.attrs[{base, a->type, NtfsAttrName(a)}];
        const VCN lowest = sle64_to_cpu(a->lowest_vcn);
        for (runlist_element* r = rl; r->length; ++r)
          if (r->lcn >= 0 && r->vcn >= lowest) runs.push_back(*r);
        free(rl);
        if (a->type == AT_DATA && a->name_length == 0 && !a->lowest_vcn)
          item.bytes = static_cast<uint64_t>(sle64_to_cpu(a->data_size));
        if (a->type == AT_INDEX_ALLOCATION && !a->lowest_vcn)
          item.bytes = static_cast<uint64_t>(sle64_to_cpu(a->allocated_size));
        return true;
      },
      nullptr, progress_);
  if (rc) return rc;

  if ((rc = placer_.Sync())) return rc;
  s_.totalClusters = static_cast<uint64_t>(vol->nr_clusters);
  s_.clusterSize = vol->cluster_size;
  const std::vector<uint8_t> used = placer_.UsedBitmap();
  uint64_t run = 0;
  for (uint64_t c = 0; c < s_.totalClusters; ++c) {
    if (used[c / 8] & (1u << (c % 8))) {
      run = 0;
    } else {
      ++s_.freeClusters;
      s_.largestFreeRun = std::max(s_.largestFreeRun, ++run);
    }
  }
  for (auto& [mftNo, item] : found) {
    for (auto& [key, runs] : item.attrs) {
      std::sort(runs.begin(), runs.end(),
                [](const runlist_element& a, const runlist_element& b) { return a.vcn < b.vcn; });
      const uint64_t pieces = DefragFragments(runs);
      item.fragments += pieces;
      if (pieces > 1) item.fragmented = true;
    }
    item.swap = !item.folder && item.parent == FILE_root && DefragIsSwapName(item.name);
    ++(item.folder ? s_.folders : s_.files);
    s_.fragments += item.fragments;
    if (item.fragmented) ++s_.fragmentedFiles;
    if (item.fragmented && item.fragments > s_.mostFragments) {
      s_.mostFragments = item.fragments;
      s_.mostFragmented = item.name;
    }
    items_.push_back(std::move(item));
  }
  return 0;
}

void NtfsDefragmenter::Order() {
  const uint32_t sort = o_.sort;
  auto group = [&](const NtfsDefragItem& item) {
    if (sort & kDefragFoldersFirst) return item.folder ? 0 : 1;
    if (sort & kDefragFoldersLast) return item.folder ? 1 : 0;
    return 0;
  };
  std::stable_sort(items_.begin(), items_.end(),
                   [&](const NtfsDefragItem& a, const NtfsDefragItem& b) {
                     if (group(a) != group(b)) return group(a) < group(b);
                     if ((sort & kDefragLargestFirst) && a.bytes != b.bytes)
                       return a.bytes > b.bytes;
                     if ((sort & kDefragLargestLast) && a.bytes != b.bytes)
                       return a.bytes < b.bytes;
                     if ((sort & kDefragTimeAscending) && a.stamp != b.stamp)
                       return a.stamp < b.stamp;
                     if ((sort & kDefragTimeDescending) && a.stamp != b.stamp)
                       return a.stamp > b.stamp;
                     return false;
                   });
}

uint32_t NtfsDefragmenter::PlaceItem(NtfsDefragItem& item) {
  if (item.attrs.empty() || !DefragMovable(item.mftNo) || NtfsHeldByLibrary(item.mftNo)) {
    if (item.fragmented) ++s_.leftFragmented;
    return 0;
  }
  if (item.refused || (item.swap && o_.skipSwap)) {
    if (item.fragmented) ++s_.leftFragmented;
    return 0;
  }
  // The picture is read again between batches only: the targets of the
  // batch being gathered are in it and nowhere else yet.
  if (batch_.empty())
    if (uint32_t rc = placer_.Sync()) return rc;
  const bool sorted = o_.sort != 0;
  // Folders asked to come last take the last run that fits.
  const bool fromTop = item.folder && (o_.sort & kDefragFoldersLast);
  NtfsBaseAttrs moving{item.mftNo, {}};
  std::vector<std::pair<LCN, uint64_t>> targets;
  bool left = false;
  for (const auto& [key, runs] : item.attrs) {
    const uint64_t n = DefragClusters(runs);
    const bool fragmented = DefragFragments(runs) > 1;
    if (!n || (!fragmented && !sorted)) continue;
    LCN start = -1;
    const bool found = placer_.FindRun(n, fromTop, &start);
    if (!fragmented) {
      // A sorted run moves only towards its end of the volume.
      const LCN first = DefragFirst(runs);
      if (!found || (fromTop ? start <= first : start >= first)) continue;
    } else if (!found) {
      left = true;
      continue;
    }
    placer_.Target(start, n);
    moving.attrs.push_back(key);
    targets.emplace_back(start, n);
    batchClusters_ += n;
  }
  if (left) ++s_.leftFragmented;
  if (moving.attrs.empty()) return 0;
  batch_.push_back(std::move(moving));
  batchItems_.push_back({&item, {}});
  // A batch holds some MiB of data at most, so that a break or a cut never
  // waits long for the next consistent point.
  const uint64_t limit = std::max<uint64_t>(1, (64ull << 20) / v_.vol()->cluster_size);
  if (batch_.size() >= 256 || batchClusters_ >= limit) return MoveBatch();
  return 0;
}

uint32_t NtfsDefragmenter::MoveBatch() {
  if (batch_.empty()) return 0;
  const uint32_t rc = NtfsMoveThroughLibrary(placer_, v_.vol(), v_.dev(), batch_);
  placer_.ForgetTargets();
  const std::vector<NtfsMove> done = placer_.TakeDone();
  if (!rc) {
    s_.moved += batchItems_.size();
    for (const NtfsMove& m : done) s_.movedClusters += static_cast<uint64_t>(m.length);
    if (host_) {
      const std::vector<uint8_t> used = placer_.UsedBitmap();
      for (const NtfsMove& m : done)
        host_->Moved(static_cast<uint64_t>(m.from), static_cast<uint64_t>(m.to),
                     static_cast<uint64_t>(m.length), used);
    }
  }
  batch_.clear();
  batchItems_.clear();
  batchClusters_ = 0;
  return rc;
}

uint32_t NtfsDefragmenter::Place() {
  Order();
  // The bar runs over the clusters that may move: those of fragmented
  // data, and with a sort those of all data.
  uint64_t total = 0;
  for (const NtfsDefragItem& item : items_)
    for (const auto& [key, runs] : item.attrs)
      if (o_.sort || DefragFragments(runs) > 1) total += DefragClusters(runs);
  OMVL::IMessage* msg = progress_ ? progress_->msg : nullptr;
  if (msg) msg->NewProgress(OMVL::PROGRESS_MAIN, total, "");
  uint32_t rc = 0;
  for (NtfsDefragItem& item : items_) {
    if (Broken()) {
      rc = OMVL_E_BROKEN_BY_USER;
      break;
    }
    if ((rc = PlaceItem(item))) break;
  }
  if (!rc) rc = MoveBatch();
  return rc;
}

}  // namespace

uint32_t NtfsVolume::Defragment(const DefragOptions& options, DefragHost* host,
                                DefragSummary* summary, Progress* progress) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (!m_files.empty() || !m_inodes.empty()) return OMVL_E_FILE_ACCESS;
  const bool writable = WritableCheck() == 0;
  if (writable) {
    if (uint32_t rc = RefuseUnsafeState(progress)) return rc;
    // What a cut run left: clusters marked in use that no file owns.
    if (uint32_t rc = NtfsGiveBackUnowned(m_vol)) return rc;
    if (uint32_t rc = m_dev.flush()) return rc;
  }
  uint32_t rc = 0;
  DefragSummary result;
  {
    NtfsDefragmenter defragmenter(*this, options, host, progress);
    rc = defragmenter.Analyse();
    result = defragmenter.summary();
    if (!rc && host && !host->Analysed(result)) rc = OMVL_E_BROKEN_BY_USER;
    if (!rc && !writable) rc = OMVL_E_ACCESS_DENIED;
    if (!rc) {
      rc = defragmenter.Place();
      result = defragmenter.summary();
    }
  }
  if (summary) *summary = result;
  Trace("ntfs: defragmentation moved %llu files (%llu clusters), %llu left fragmented: 0x%08X\n",
        static_cast<unsigned long long>(result.moved),
        static_cast<unsigned long long>(result.movedClusters),
        static_cast<unsigned long long>(result.leftFragmented), rc);
  if (!writable) return rc;
  // A stop half-way (a failed write) may have left clusters taken for
  // moves no record came to name: given back before the error goes up.
  if (rc && rc != OMVL_E_BROKEN_BY_USER && Remount() == 0) {
    const uint32_t given = NtfsGiveBackUnowned(m_vol);
    const uint32_t flushed = given ? given : m_dev.flush();
    if (flushed) Trace("ntfs: clusters the stopped defragmentation took stay marked\n");
  }
  if (uint32_t flushed = m_dev.flush(); flushed && !rc) rc = flushed;
  return rc;
}

uint32_t NtfsVolume::DefragmentFileTable(Progress* progress) {
  if (!m_vol) return OMVL_E_NO_VOLUME;
  if (uint32_t rc = WritableCheck()) return rc;
  if (!m_files.empty() || !m_inodes.empty()) return OMVL_E_FILE_ACCESS;
  if (uint32_t rc = RefuseUnsafeState(progress)) return rc;
  if (uint32_t rc = NtfsGiveBackUnowned(m_vol)) return rc;
  if (uint32_t rc = m_dev.flush()) return rc;
  // A table whose runs spread over extent records would be moved extent
  // by extent, each into a run of its own: not worth the risk.
  if (m_vol->mft_ni->nr_extents != 0 || NInoAttrList(m_vol->mft_ni)) {
    Trace("ntfs: the master file table's runs spread over extent records: left as they are\n");
    return OMVL_E_NOT_SUPPORTED;
  }
  if (ntfs_attr_map_whole_runlist(m_vol->mft_na)) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  runlist_element term;
  const DefragRuns runs = NtfsRunsOf(m_vol->mft_na->rl, &term);
  const uint64_t pieces = DefragFragments(runs);
  Trace("ntfs: the master file table lies in %llu pieces\n",
        static_cast<unsigned long long>(pieces));
  if (pieces <= 1) return 0;
  if (progress && progress->msg)
    progress->msg->NewProgress(OMVL::PROGRESS_MAIN, DefragClusters(runs), "");
  uint32_t rc = 0;
  uint64_t left = 0;
  {
    NtfsDefragPlacer placer(*this, progress);
    rc = placer.Sync();
    if (!rc) rc = NtfsMoveRecords(placer, m_vol, m_dev, {FILE_MFT});
    left = placer.leftFragmented();
  }
  // The library's picture of the table follows the records.
  if (uint32_t r = Remount(); r && !rc) rc = r;
  if (!rc && left) {
    Trace("ntfs: no free run holds the master file table\n");
    rc = OMVL_E_NO_SPACE;
  }
  return rc;
}

}  // namespace omvl
