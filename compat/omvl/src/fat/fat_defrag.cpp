// SPDX-License-Identifier: GPL-2.0-or-later
// Defragmentation of a mounted FAT volume: the chain of every file and
// folder is made one run of clusters where a free run (or the free
// clusters right behind its first one) allows it, in the order the sort
// bits ask for.
//
// Crash invariant: each file or folder moves through Resizer::Relocate
// (its data copied into clusters the FAT calls free, the copies chained,
// the links and entries switched, the old clusters freed last, each step
// durable before the next), so a cut leaves every file readable over its
// old clusters or its new ones. What a cut may leave besides is clusters
// that no entry owns (copies not linked yet, or old clusters not freed
// yet), FAT copies after the first that lag behind it, and FSInfo's free
// count off: exactly what fsck.fat -a mends. The volume carries the resize
// mark from before its first move until after its last, and the next
// defragmentation or resize of a marked volume mends those first. The run
// starts only on a volume that checks clean, so on a marked volume every
// cluster that nothing owns is one a cut left.
//
// Phases: mend a cut run, check, analyse, report (the host may stop
// there), place each file and folder, unmark.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/fat/fat_check.h"
#include "compat/omvl/src/fat/fat_dir.h"
#include "compat/omvl/src/fat/fat_names.h"
#include "compat/omvl/src/fat/fat_resizer.h"
#include "compat/omvl/src/fat/fat_volume.h"

namespace omvl::fat {

using namespace OMVL;

namespace {

struct DefragItem {
  std::string path;
  std::vector<uint32_t> chain;
  bool folder = false;
  uint64_t bytes = 0;  // a file's size, a folder's clusters in bytes
  uint32_t stamp = 0;  // modify date and time, comparable as one number
  bool swap = false;   // a swap file, left alone when asked
};

uint64_t RunsOf(const std::vector<uint32_t>& chain) {
  uint64_t runs = chain.empty() ? 0 : 1;
  for (size_t i = 1; i < chain.size(); ++i)
    if (chain[i] != chain[i - 1] + 1) ++runs;
  return runs;
}

// The swap files Windows keeps on FAT volumes, in the root.
bool IsSwapName(const std::u16string& name) {
  std::string upper;
  for (char16_t c : name) {
    if (c > 0x7F) return false;
    upper += static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c);
  }
  return upper == "PAGEFILE.SYS" || upper == "SWAPFILE.SYS" || upper == "WIN386.SWP";
}

class Defragmenter {
 public:
  Defragmenter(FatVolume& vol, const DefragOptions& options, DefragHost* host, Progress* progress)
      : v_(vol), o_(options), host_(host), progress_(progress), resizer_(vol, nullptr) {}

  uint32_t Run(DefragSummary* summary);

 private:
  uint32_t Prepare();
  uint32_t Analyse();
  void Order();
  uint32_t Place(DefragItem& item);
  // Free: no chain holds it, and no move of the batch takes it.
  bool Free(uint32_t c) const { return v_.table().Get(c) == 0 && !taken_[c]; }
  // The first run of `length` free clusters (the last with fromTop).
  bool FindRun(uint32_t length, bool fromTop, uint32_t* start);
  // Whether the clusters behind the chain's first one are the chain's own
  // in order or free, so that it can become one run where it starts.
  bool FitsInPlace(const std::vector<uint32_t>& chain) const;
  // Plans the item's chain into the run from `start`; the batch moves it.
  uint32_t Plan(DefragItem& item, uint32_t start);
  // Moves every planned chain at once: one walk of the tree and of the
  // FAT serves the whole batch.
  uint32_t MoveBatch();
  void ReportMoves(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to);
  uint32_t Mark();
  uint32_t Finish(uint32_t rc);
  bool Broken() const { return progress_ && progress_->broken(); }

  FatVolume& v_;
  const DefragOptions& o_;
  DefragHost* host_;
  Progress* progress_;
  Resizer resizer_;
  std::vector<DefragItem> items_;
  DefragSummary s_;
  std::vector<uint8_t> used_;  // as GetUsedBitmap gives it, kept in step with the moves
  // The batch: the clusters that move and where to, the clusters its
  // moves take (by cluster number), and its items with their new first.
  std::vector<uint32_t> from_, to_;
  std::vector<bool> taken_;
  std::vector<std::pair<DefragItem*, uint32_t>> planned_;
  // No free cluster lies below it (outside the batch's moves).
  uint32_t lowestFree_ = 2;
  uint32_t bad_ = 0;
  bool marked_ = false;
  uint8_t oem_[8] = {};
};

uint32_t Defragmenter::Prepare() {
  uint32_t rc;
  // A run cut short left clusters nothing owns and FAT copies that lag:
  // mended before anything else, as a cut resize is.
  if (v_.writable() && resizer_.Marked() && (rc = resizer_.MendCutGrow())) return rc;
  v_.ForgetFolders();
  // Clusters are moved only on a volume whose chains and entries agree.
  CheckReport report;
  Checker checker(v_, false, &report, nullptr);
  if ((rc = checker.Run())) return rc;
  v_.ForgetFolders();
  if (checker.serious()) return OMVL_E_BAD_STATE;
  return 0;
}

uint32_t Defragmenter::Analyse() {
  const Geometry& g = v_.geo();
  FatTable& fat = v_.table();
  struct Folder {
    uint32_t cluster;  // 0 the root
    std::string path;
  };
  std::vector<Folder> queue{{0, ""}};
  if (g.fat32()) {
    DefragItem root;
    root.path = "/";
    root.folder = true;
    if (!v_.ReadChain(g.rootCluster, &root.chain)) return OMVL_E_BAD_STATE;
    root.bytes = uint64_t(root.chain.size()) * g.clusterSize;
    items_.push_back(root);
  }
  for (size_t done = 0; done < queue.size(); ++done) {
    const Folder f = queue[done];
    Dir dir(v_);
    if (uint32_t rc = dir.Load(f.cluster)) return rc;
    for (const DirItem& entry : dir.Items()) {
      if (entry.isLabel() || entry.isDot()) continue;
      DefragItem item;
      std::string name;
      if (!Utf16ToUtf8(entry.name, &name)) name = "?";
      item.path = f.path + "/" + name;
      item.folder = entry.isDir();
      item.stamp =
          (uint32_t(uint16_t(entry.entry.modifyDate)) << 16) | uint16_t(entry.entry.modifyTime);
      item.swap = !item.folder && f.cluster == 0 && IsSwapName(entry.name);
      const uint32_t first = v_.EntryCluster(entry.entry);
      if (first != 0 && !v_.ReadChain(first, &item.chain)) return OMVL_E_BAD_STATE;
      item.bytes = item.folder ? uint64_t(item.chain.size()) * g.clusterSize
                               : uint64_t(uint32_t(entry.entry.size));
      if (item.folder && first != 0) queue.push_back({first, item.path});
      items_.push_back(std::move(item));
    }
  }

  s_.totalClusters = g.clusterCount;
  s_.clusterSize = g.clusterSize;
  uint64_t run = 0;
  for (uint32_t c = 2; c <= g.maxCluster(); ++c) {
    const uint32_t e = fat.Get(c);
    if (fat.IsBad(e)) ++bad_;
    if (e == 0) {
      ++s_.freeClusters;
      s_.largestFreeRun = std::max(s_.largestFreeRun, ++run);
    } else {
      run = 0;
    }
  }
  for (const DefragItem& item : items_) {
    ++(item.folder ? s_.folders : s_.files);
    const uint64_t runs = RunsOf(item.chain);
    s_.fragments += runs;
    if (runs > 1) ++s_.fragmentedFiles;
    if (runs > s_.mostFragments && runs > 1) {
      s_.mostFragments = runs;
      s_.mostFragmented = item.path;
    }
  }
  taken_.assign(size_t(g.maxCluster()) + 1, false);
  return v_.GetUsedBitmap(&used_);
}

void Defragmenter::Order() {
  const uint32_t sort = o_.sort;
  auto group = [&](const DefragItem& item) {
    if (sort & kDefragFoldersFirst) return item.folder ? 0 : 1;
    if (sort & kDefragFoldersLast) return item.folder ? 1 : 0;
    return 0;
  };
  std::stable_sort(items_.begin(), items_.end(), [&](const DefragItem& a, const DefragItem& b) {
    if (group(a) != group(b)) return group(a) < group(b);
    if ((sort & kDefragLargestFirst) && a.bytes != b.bytes) return a.bytes > b.bytes;
    if ((sort & kDefragLargestLast) && a.bytes != b.bytes) return a.bytes < b.bytes;
    if ((sort & kDefragTimeAscending) && a.stamp != b.stamp) return a.stamp < b.stamp;
    if ((sort & kDefragTimeDescending) && a.stamp != b.stamp) return a.stamp > b.stamp;
    return false;
  });
}

bool Defragmenter::FindRun(uint32_t length, bool fromTop, uint32_t* start) {
  const Geometry& g = v_.geo();
  uint32_t run = 0;
  if (!fromTop) {
    while (lowestFree_ <= g.maxCluster() && !Free(lowestFree_)) ++lowestFree_;
    for (uint32_t c = lowestFree_; c <= g.maxCluster(); ++c) {
      run = Free(c) ? run + 1 : 0;
      if (run == length) {
        *start = c + 1 - length;
        return true;
      }
    }
    return false;
  }
  for (uint32_t c = g.maxCluster(); c >= 2; --c) {
    run = Free(c) ? run + 1 : 0;
    if (run == length) {
      *start = c;
      return true;
    }
  }
  return false;
}

bool Defragmenter::FitsInPlace(const std::vector<uint32_t>& chain) const {
  const Geometry& g = v_.geo();
  const uint64_t last = uint64_t(chain[0]) + chain.size() - 1;
  if (last > g.maxCluster()) return false;
  for (size_t i = 1; i < chain.size(); ++i) {
    const uint32_t want = chain[0] + uint32_t(i);
    if (chain[i] != want && !Free(want)) return false;
  }
  return true;
}

uint32_t Defragmenter::Mark() {
  if (marked_) return 0;
  uint32_t rc = resizer_.OriginalOem(oem_);
  if (!rc) rc = resizer_.WriteOem(reinterpret_cast<const uint8_t*>(kGrowMark));
  if (!rc) marked_ = true;
  return rc;
}

void Defragmenter::ReportMoves(const std::vector<uint32_t>& from, const std::vector<uint32_t>& to) {
  for (size_t i = 0; i < from.size(); ++i) {
    used_[(from[i] - 2) / 8] &= uint8_t(~(1u << ((from[i] - 2) % 8)));
    used_[(to[i] - 2) / 8] |= uint8_t(1u << ((to[i] - 2) % 8));
  }
  if (!host_) return;
  // One move per stretch that is a run at both ends.
  size_t i = 0;
  while (i < from.size()) {
    size_t j = i + 1;
    while (j < from.size() && from[j] == from[j - 1] + 1 && to[j] == to[j - 1] + 1) ++j;
    host_->Moved(from[i] - 2, to[i] - 2, j - i, used_);
    i = j;
  }
}

uint32_t Defragmenter::Plan(DefragItem& item, uint32_t start) {
  bool any = false;
  for (size_t i = 0; i < item.chain.size(); ++i) {
    const uint32_t want = start + uint32_t(i);
    if (item.chain[i] == want) continue;
    from_.push_back(item.chain[i]);
    to_.push_back(want);
    taken_[want] = true;
    any = true;
  }
  if (any) planned_.emplace_back(&item, start);
  // A batch holds a few MiB of data at most, so that a break or a cut
  // never waits long for the next consistent point.
  constexpr uint64_t kBatchBytes = 16u << 20;
  constexpr size_t kBatchItems = 512;
  if (uint64_t(from_.size()) * v_.geo().clusterSize >= kBatchBytes ||
      planned_.size() >= kBatchItems)
    return MoveBatch();
  return 0;
}

uint32_t Defragmenter::MoveBatch() {
  if (from_.empty()) return 0;
  uint32_t rc = Mark();
  if (!rc) rc = resizer_.Relocate(from_, to_);
  v_.ForgetFolders();
  if (rc) return rc;
  for (auto& [item, start] : planned_) {
    for (size_t i = 0; i < item->chain.size(); ++i) item->chain[i] = start + uint32_t(i);
    ++s_.moved;
  }
  s_.movedClusters += from_.size();
  ReportMoves(from_, to_);
  for (uint32_t c : to_) taken_[c] = false;
  for (uint32_t c : from_) lowestFree_ = std::min(lowestFree_, c);
  from_.clear();
  to_.clear();
  planned_.clear();
  return 0;
}

uint32_t Defragmenter::Place(DefragItem& item) {
  const auto n = static_cast<uint32_t>(item.chain.size());
  if (n == 0 || (item.swap && o_.skipSwap)) return 0;
  const bool fragmented = RunsOf(item.chain) > 1;
  const bool sorted = o_.sort != 0;
  if (!fragmented && !sorted) return 0;
  // Folders asked to come last take the last run that fits.
  const bool fromTop = item.folder && (o_.sort & kDefragFoldersLast);
  uint32_t start = 0;
  const bool found = FindRun(n, fromTop, &start);
  if (!fragmented) {
    // A sorted run moves only towards its end of the volume.
    const bool better = found && (fromTop ? start > item.chain[0] : start < item.chain[0]);
    return better ? Plan(item, start) : 0;
  }
  // Unsorted, the clusters behind the first are the cheapest place: only
  // the stray ones move.
  if (FitsInPlace(item.chain) && (!sorted || !found)) return Plan(item, item.chain[0]);
  if (found) return Plan(item, start);
  ++s_.leftFragmented;
  return 0;
}

uint32_t Defragmenter::Finish(uint32_t rc) {
  if (marked_) {
    // The mark stays after a failure: the next run mends what it left.
    if (rc) return rc;
    uint32_t unmark = v_.FlushMeta();
    if (!unmark) unmark = v_.dev().flush();
    if (!unmark) unmark = resizer_.WriteOem(oem_);
    if (unmark) return unmark;
    marked_ = false;
  }
  return rc;
}

uint32_t Defragmenter::Run(DefragSummary* summary) {
  uint32_t rc = Prepare();
  if (!rc) rc = Analyse();
  if (summary) *summary = s_;
  if (rc) return rc;
  if (host_ && !host_->Analysed(s_)) return OMVL_E_BROKEN_BY_USER;
  if (!v_.writable()) return OMVL_E_ACCESS_DENIED;
  if (bad_ && host_)
    host_->Notice(std::to_string(bad_) + " clusters marked bad stay where they are");
  if (Broken()) return OMVL_E_BROKEN_BY_USER;
  Order();
  OMVL::IMessage* msg = progress_ ? progress_->msg : nullptr;
  if (msg) msg->NewProgress(OMVL::PROGRESS_MAIN, uint64_t(items_.size()), "");
  for (DefragItem& item : items_) {
    if (Broken()) {
      rc = OMVL_E_BROKEN_BY_USER;
      break;
    }
    if ((rc = Place(item))) break;
    if (msg) msg->StepIt(1);
  }
  if (!rc) rc = MoveBatch();
  // A break leaves a consistent volume: the mark goes as after a whole run.
  const uint32_t finished = Finish(rc == OMVL_E_BROKEN_BY_USER ? 0 : rc);
  if (summary) *summary = s_;
  return rc ? rc : finished;
}

}  // namespace

uint32_t FatVolume::Defragment(const DefragOptions& options, DefragHost* host,
                               DefragSummary* summary, Progress* progress) {
  if (HasOpenFiles()) return OMVL_E_BAD_STATE;
  uint32_t rc = Flush();
  if (rc) return rc;
  const FoldersReread reread(*this);
  Defragmenter defragmenter(*this, options, host, progress);
  return defragmenter.Run(summary);
}

}  // namespace omvl::fat
