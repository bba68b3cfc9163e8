// SPDX-License-Identifier: GPL-2.0-or-later
// The volume check: headers, the structure and order of each B-tree, the
// catalog's threads, valences and counts, every fork's extents against
// each other and against the allocation bitmap. Repairs are limited to
// what can be mended without guessing: bitmap leaks and blocks in use but
// marked free, counts (free blocks, files, folders, valences, B-tree
// header counts and node map) and the alternate volume header.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsunicode.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

class Checker {
 public:
  Checker(Volume& v, bool repair, CheckReport* r, Progress* p)
      : v_(v), repair_(repair), r_(r), p_(p) {}
  uint32_t Run();

 private:
  // A finding; `mendable`: one that a repair mends (and this one does
  // when it repairs).
  void Found(const std::string& line, bool mendable) {
    ++r_->errors;
    if (mendable) ++r_->repairable;
    const bool mended = mendable && repair_;
    if (mended) ++r_->repaired;
    r_->lines.push_back(mended ? line + " (repaired)" : line);
  }
  bool Broken() { return p_ && p_->broken(); }
  uint32_t CheckHeaders();
  // One B-tree as it is walked, level by level from the root.
  struct TreeWalk {
    TreeWalk(BTree& tree, std::string name) : t(tree), tn(std::move(name)) {}
    BTree& t;
    std::string tn;             // "<name> B-tree: ", to start each finding
    std::vector<uint8_t> seen;  // per node: reached
    std::vector<uint32_t> leaves;
    uint64_t leafRecords = 0;
    Bytes prevLast;           // last key of the previous node of the level
    bool structural = false;  // a fault that stops the walk
  };
  uint32_t CheckTree(BTree& t, const char* name, bool* sound);
  uint32_t WalkLevels(TreeWalk& w);
  uint32_t CheckNode(TreeWalk& w, const std::vector<uint32_t>& level, size_t i, int height,
                     std::vector<uint32_t>* next);
  uint32_t CheckRecords(TreeWalk& w, const Node& node, uint32_t n, int8_t kind,
                        std::vector<uint32_t>* next);
  bool FixLeafCounts(TreeWalk& w);
  bool FixNodeMap(TreeWalk& w);
  void Fault(TreeWalk& w, const std::string& what) {
    Found(w.tn + what, false);
    w.structural = true;
  }
  // The catalog: its records are gathered in one walk, then their links
  // (parents, threads) checked and their counts mended.
  struct CatalogScan;
  uint32_t CheckCatalog();
  uint32_t ScanCatalog(CatalogScan* scan);
  void TakeCatalogRecord(CatalogScan* scan, const uint8_t* r, size_t len);
  void CheckLinks(CatalogScan* scan);
  uint32_t FixValences(CatalogScan* scan);
  void FixHeaderCounts(const CatalogScan& scan);
  uint32_t CheckAllocation();
  uint32_t CheckExtentRecords(const std::vector<ForkOwner>& forks);

  Volume& v_;
  bool repair_;
  CheckReport* r_;
  Progress* p_;
  bool headersDirty_ = false;
};

uint32_t Volume::Check(bool repair, CheckReport* report, Progress* progress) {
  *report = CheckReport{};
  if (repair && !m_writable) return OMVL_E_ACCESS_DENIED;
  // What this mount changed goes to disk first: the check reads the
  // volume as the next mount will find it.
  uint32_t rc = m_writable ? Flush() : 0;
  if (rc) return rc;
  Checker c(*this, repair, report, progress);
  return c.Run();
}

uint32_t Checker::Run() {
  uint32_t rc = v_.JournalState();
  if (rc == OMVL_E_JOURNAL_NOT_EMPTY) {
    // The journal's transactions are part of the volume's state; what is
    // on disk may legitimately disagree until they are replayed.
    Found("journal holds transactions that were not replayed", false);
    if (repair_) return rc;
  } else if (rc && rc != OMVL_E_NOT_SUPPORTED) {
    Found("journal info block or journal header damaged", false);
  }
  // The whole progress of the check (four stages), shown as the
  // operation's own.
  if (p_ && p_->msg) p_->msg->NewProgress(OMVL::PROGRESS_MAIN, 4, "Checking HFS+ volume");
  if ((rc = CheckHeaders())) return rc;
  bool catalogSound = false, extentsSound = false, attrSound = true;
  if ((rc = CheckTree(v_.extents(), "extents overflow", &extentsSound))) return rc;
  if ((rc = CheckTree(v_.catalog(), "catalog", &catalogSound))) return rc;
  if (v_.attributes().present() && (rc = CheckTree(v_.attributes(), "attributes", &attrSound)))
    return rc;
  if (p_ && p_->msg) p_->msg->SetPos(1);
  if (Broken()) return OMVL_E_BROKEN_BY_USER;
  if (catalogSound && (rc = CheckCatalog())) return rc;
  if (p_ && p_->msg) p_->msg->SetPos(2);
  if (Broken()) return OMVL_E_BROKEN_BY_USER;
  if (catalogSound && extentsSound && attrSound && (rc = CheckAllocation())) return rc;
  if (p_ && p_->msg) p_->msg->SetPos(3);
  if (v_.resizeMarked()) {
    r_->notes.push_back(OMVL::kNoteInterruptedResize);
    // Mended in full, it is a volume like any other again.
    if (repair_ && r_->errors == r_->repaired) {
      if ((rc = v_.BeginChange())) return rc;
      v_.UnmarkResizing();
      headersDirty_ = true;
    }
  }
  if (repair_ && r_->repaired) {
    v_.m_vh.checkedDate = HfsNow();
    if ((rc = v_.BeginChange()) || (rc = v_.WriteBitmap())) return rc;
    headersDirty_ = true;
  }
  if (headersDirty_ && repair_ && (rc = v_.WriteHeaders())) return rc;
  if (p_ && p_->msg) p_->msg->SetPos(4);
  return 0;
}

uint32_t Checker::CheckHeaders() {
  const VolumeHeader& vh = v_.m_vh;
  if (vh.freeBlocks > vh.totalBlocks) Found("volume header: more free blocks than blocks", false);
  if (vh.nextCatalogID < kFirstUserId) Found("volume header: next catalog id below 16", false);
  VolumeHeader alt;
  uint32_t rc = v_.dev().read(v_.volumeBytes() - 1024, &alt, sizeof(alt));
  if (rc) return rc;
  const bool same = alt.signature == vh.signature && alt.blockSize == vh.blockSize &&
                    alt.totalBlocks == vh.totalBlocks &&
                    std::memcmp(&alt.allocationFile, &vh.allocationFile, 5 * sizeof(ForkData)) == 0;
  if (!same) {
    Found("alternate volume header missing or differs from the volume header", true);
    headersDirty_ = true;
  }
  return 0;
}

// A tree whose structure is sound (every node reached once, of the right
// kind and height, linked to its siblings, keys in order, index keys equal
// to their children's first) has its header counts and node map mended;
// one that is not is only reported, and `sound` stays false.
uint32_t Checker::CheckTree(BTree& t, const char* name, bool* sound) {
  *sound = false;
  TreeWalk w(t, std::string(name) + " B-tree: ");
  uint32_t rc = t.LoadMap();
  if (rc == OMVL_E_BAD_STATE) {
    Found(w.tn + "header or node map damaged", false);
    return 0;
  }
  if (rc) return rc;
  w.seen.assign(t.totalNodes, 0);
  w.seen[0] = 1;
  for (uint32_t m : t.mapNodes()) w.seen[m] = 1;
  if ((rc = WalkLevels(w))) return rc;
  if (w.structural) return 0;
  *sound = true;
  const bool countsWrong = FixLeafCounts(w);
  const bool mapWrong = FixNodeMap(w);
  if (repair_ && (countsWrong || mapWrong)) {
    if ((rc = v_.BeginChange()) || (rc = t.WriteHeader())) return rc;
  }
  return 0;
}

uint32_t Checker::WalkLevels(TreeWalk& w) {
  BTree& t = w.t;
  std::vector<uint32_t> level;
  if (t.root) level.push_back(t.root);
  if ((t.root == 0) != (t.depth == 0)) {
    Fault(w, "root and depth disagree");
    level.clear();
  }
  for (int height = t.depth; !level.empty() && !w.structural; --height) {
    std::vector<uint32_t> next;
    w.prevLast.clear();
    for (size_t i = 0; i < level.size() && !w.structural; ++i)
      if (uint32_t rc = CheckNode(w, level, i, height, &next)) return rc;
    level = std::move(next);
  }
  return 0;
}

// Node `level[i]`: reached once, of the kind and height of its level,
// linked to its neighbours on the level, its records sound.
uint32_t Checker::CheckNode(TreeWalk& w, const std::vector<uint32_t>& level, size_t i, int height,
                            std::vector<uint32_t>* next) {
  BTree& t = w.t;
  const uint32_t n = level[i];
  const std::string at = "node " + std::to_string(n);
  if (n >= t.totalNodes || w.seen[n]) {
    Fault(w, at + " referenced twice or out of range");
    return 0;
  }
  w.seen[n] = 1;
  Node node;
  uint32_t rc = t.ReadNode(n, &node);
  if (rc == OMVL_E_BAD_STATE) {
    Fault(w, at + " damaged");
    return 0;
  }
  if (rc) return rc;
  const NodeDescriptor& d = node.desc();
  const int8_t kind = height == 1 ? kNodeLeaf : kNodeIndex;
  if (d.kind != kind || d.height != height || node.count() == 0) {
    Fault(w, at + " has the wrong kind, height or no records");
    return 0;
  }
  const uint32_t wantPrev = i ? level[i - 1] : 0,
                 wantNext = i + 1 < level.size() ? level[i + 1] : 0;
  if (d.bLink != wantPrev || d.fLink != wantNext) {
    Fault(w, "sibling links of " + at + " are broken");
    return 0;
  }
  if ((rc = CheckRecords(w, node, n, kind, next)) || w.structural) return rc;
  const uint8_t* last = node.Rec(node.count() - 1);
  w.prevLast.assign(last, last + t.KeySize(last, kind));
  if (kind == kNodeLeaf) {
    w.leafRecords += node.count();
    w.leaves.push_back(n);
  }
  return 0;
}

// Each record fits its node, follows the one before it (across nodes of
// the level too), and in an index node names a child whose first key is
// its own; the children make the next level.
uint32_t Checker::CheckRecords(TreeWalk& w, const Node& node, uint32_t n, int8_t kind,
                               std::vector<uint32_t>* next) {
  BTree& t = w.t;
  for (size_t k = 0; k < node.count(); ++k) {
    const uint8_t* rec = node.Rec(k);
    const size_t ks = t.KeySize(rec, kind);
    if (ks > node.RecSize(k) || 2u + be::u16(rec) > node.RecSize(k) ||
        (kind == kNodeIndex && ks + 4 > node.RecSize(k))) {
      Fault(w, "record " + std::to_string(k) + " of node " + std::to_string(n) + " overruns it");
      return 0;
    }
    const uint8_t* prev = k ? node.Rec(k - 1) : (w.prevLast.empty() ? nullptr : w.prevLast.data());
    if (prev && t.Compare(prev, rec) >= 0) {
      Fault(w, "keys out of order in node " + std::to_string(n));
      return 0;
    }
    if (kind != kNodeIndex) continue;
    const uint32_t child = be::u32(rec + ks);
    Node c;
    uint32_t rc = t.ReadNode(child, &c);
    if (rc == OMVL_E_BAD_STATE || c.count() == 0 || t.Compare(c.Rec(0), rec) != 0) {
      Fault(w, "index key in node " + std::to_string(n) + " does not match its child");
      return 0;
    }
    if (rc) return rc;
    next->push_back(child);
  }
  return 0;
}

// The header's count of leaf records and its first and last leaf.
bool Checker::FixLeafCounts(TreeWalk& w) {
  BTree& t = w.t;
  const uint32_t first = w.leaves.empty() ? 0 : w.leaves.front();
  const uint32_t last = w.leaves.empty() ? 0 : w.leaves.back();
  if (t.leafRecords == w.leafRecords && t.firstLeaf == first && t.lastLeaf == last) return false;
  Found(w.tn + "header counts of leaf records or first and last leaf are wrong", true);
  t.leafRecords = static_cast<uint32_t>(w.leafRecords);
  t.firstLeaf = first;
  t.lastLeaf = last;
  return true;
}

// The node map marks exactly the nodes reached, and the header counts the
// others free.
bool Checker::FixNodeMap(TreeWalk& w) {
  BTree& t = w.t;
  uint32_t used = 0, leaked = 0, missing = 0;
  for (uint32_t n = 0; n < t.totalNodes; ++n) {
    used += w.seen[n];
    if (w.seen[n] && !t.NodeInUse(n)) {
      ++missing;
      t.SetNodeUse(n, true);
    }
    if (!w.seen[n] && t.NodeInUse(n)) {
      ++leaked;
      t.SetNodeUse(n, false);
    }
  }
  if (missing)
    Found(w.tn + std::to_string(missing) + " nodes in use but free in the node map", true);
  if (leaked) Found(w.tn + std::to_string(leaked) + " nodes marked in use but unreachable", true);
  bool countWrong = false;
  if (t.freeNodes != t.totalNodes - used) {
    Found(w.tn + "free node count is wrong", true);
    t.freeNodes = t.totalNodes - used;
    countWrong = true;
  }
  return countWrong || missing || leaked;
}

// What the catalog's leaf records say, gathered in one walk.
struct Checker::CatalogScan {
  struct Item {
    int16_t type;
    uint32_t parent;
    std::u16string name;
    uint32_t valence;      // folders: the items it says it holds
    uint32_t folderCount;  // folders: the subfolders it says it holds
    uint16_t flags;
    Bytes key;
  };
  std::map<uint32_t, Item> items;  // file and folder records by id
  // Thread records by the id they stand for: the parent and name they give.
  std::map<uint32_t, std::pair<uint32_t, std::u16string>> threads;
  uint32_t files = 0, folders = 0, maxId = 0;
  bool damaged = false;
  // Filled by CheckLinks: per folder id, the items and the subfolders
  // whose records name it as their parent.
  std::map<uint32_t, uint32_t> children, subfolders;
};

uint32_t Checker::CheckCatalog() {
  CatalogScan scan;
  const uint32_t rc = ScanCatalog(&scan);
  if (rc == OMVL_E_BAD_STATE) {
    Found("catalog: leaf records unreadable", false);
    return 0;
  }
  if (rc) return rc;
  if (scan.damaged) Found("catalog: damaged records", false);
  CheckLinks(&scan);
  if (const uint32_t fixed = FixValences(&scan)) return fixed;
  FixHeaderCounts(scan);
  return 0;
}

uint32_t Checker::ScanCatalog(CatalogScan* scan) {
  return v_.catalog().Walk({}, [&](const uint8_t* r, size_t len) {
    TakeCatalogRecord(scan, r, len);
    return true;
  });
}

void Checker::TakeCatalogRecord(CatalogScan* scan, const uint8_t* r, size_t len) {
  const size_t ks = 2u + be::u16(r);
  const uint32_t parent = be::u32(r + 2);
  const size_t nlen = be::u16(r + 6);
  if (ks < 8 || 8 + 2 * nlen > ks || nlen > kMaxNameUnits || ks + 2 > len) {
    scan->damaged = true;
    return;
  }
  std::u16string name(nlen, u'\0');
  for (size_t i = 0; i < nlen; ++i) name[i] = be::u16(r + 8 + 2 * i);
  const uint8_t* d = r + ks;
  const int16_t type = be::get<int16_t>(d);
  if (type == kRecFolder || type == kRecFile) {
    if ((type == kRecFolder && len < ks + sizeof(CatalogFolder)) ||
        (type == kRecFile && len < ks + sizeof(CatalogFile))) {
      scan->damaged = true;
      return;
    }
    const uint32_t id = be::u32(d + 8);
    if (scan->items.count(id)) {
      Found("catalog: id " + std::to_string(id) + " is used by two records", false);
      return;
    }
    CatalogScan::Item it{type,
                         parent,
                         name,
                         type == kRecFolder ? be::u32(d + 4) : 0,
                         type == kRecFolder ? be::u32(d + 84) : 0,
                         be::u16(d + 2),
                         Bytes(r, r + ks)};
    scan->items[id] = std::move(it);
    scan->maxId = std::max(scan->maxId, id);
    if (type == kRecFile)
      ++scan->files;
    else
      ++scan->folders;
  } else if (type == kRecFolderThread || type == kRecFileThread) {
    const size_t tl = len >= ks + 10 ? be::u16(d + 8) : 0;
    if (len < ks + 10 + 2 * tl || nlen != 0) {
      scan->damaged = true;
      return;
    }
    std::u16string tname(tl, u'\0');
    for (size_t i = 0; i < tl; ++i) tname[i] = be::u16(d + 10 + 2 * i);
    scan->threads[parent] = {be::u32(d + 4), tname};
  } else {
    scan->damaged = true;
  }
}

void Checker::CheckLinks(CatalogScan* scan) {
  const auto& items = scan->items;
  const auto& threads = scan->threads;
  for (const auto& [id, it] : items) {
    if (id == kRootFolderId) {
      if (it.parent != kRootParentId || it.type != kRecFolder)
        Found("catalog: root folder misplaced", false);
    } else {
      auto p = items.find(it.parent);
      if (p == items.end() || p->second.type != kRecFolder)
        Found("catalog: " + NameToUtf8(it.name) + " has no parent folder", false);
      ++scan->children[it.parent];
      if (it.type == kRecFolder) ++scan->subfolders[it.parent];
    }
    auto th = threads.find(id);
    if (th == threads.end()) {
      if (it.type == kRecFolder || (it.flags & kFlagThreadExists))
        Found("catalog: thread record of " + NameToUtf8(it.name) + " missing", false);
    } else if (th->second.first != it.parent || th->second.second != it.name) {
      Found("catalog: thread record of " + NameToUtf8(it.name) + " names another place", false);
    }
  }
  for (const auto& [id, th] : threads)
    if (!items.count(id))
      Found("catalog: thread " + std::to_string(id) + " without its record", false);
}

uint32_t Checker::FixValences(CatalogScan* scan) {
  for (auto& [id, it] : scan->items) {
    if (it.type != kRecFolder) continue;
    const uint32_t want = scan->children[id];
    const bool fcWrong = (it.flags & kFlagHasFolderCount) && it.folderCount != scan->subfolders[id];
    if (it.valence == want && !fcWrong) continue;
    Found("catalog: folder " + NameToUtf8(it.name) + " counts " + std::to_string(it.valence) +
              " items, holds " + std::to_string(want),
          true);
    if (!repair_) continue;
    Bytes rec;
    bool found = false;
    if (const uint32_t rc = v_.catalog().Find(it.key, &rec, &found)) return rc;
    if (!found) continue;
    Bytes data(rec.begin() + static_cast<std::ptrdiff_t>(it.key.size()), rec.end());
    be::put<uint32_t>(&data[4], want);
    if (it.flags & kFlagHasFolderCount) be::put<uint32_t>(&data[84], scan->subfolders[id]);
    if (const uint32_t rc = v_.BeginChange()) return rc;
    if (const uint32_t rc = v_.catalog().Replace(it.key, data)) return rc;
  }
  return 0;
}

void Checker::FixHeaderCounts(const CatalogScan& scan) {
  VolumeHeader& vh = v_.m_vh;
  // The root folder is not counted.
  const uint32_t wantFolders = scan.folders ? scan.folders - 1 : 0;
  if (vh.fileCount != scan.files || vh.folderCount != wantFolders) {
    Found("volume header: file or folder count is wrong", true);
    vh.fileCount = scan.files;
    vh.folderCount = wantFolders;
    headersDirty_ = true;
  }
  if (!(vh.attributes & kAttrIdsReused) && scan.maxId >= vh.nextCatalogID) {
    Found("volume header: next catalog id is already in use", true);
    vh.nextCatalogID = scan.maxId + 1;
    headersDirty_ = true;
  }
}

uint32_t Checker::CheckAllocation() {
  uint32_t rc = v_.LoadBitmap();
  if (rc) return rc;
  const uint32_t total = v_.totalBlocks(), bs = v_.blockSize();
  std::vector<uint8_t> owned((static_cast<size_t>(total) + 7) / 8, 0);
  auto isSet = [&](uint32_t b) { return (owned[b >> 3] & (0x80 >> (b & 7))) != 0; };
  auto set = [&](uint32_t b) { owned[b >> 3] |= static_cast<uint8_t>(0x80 >> (b & 7)); };
  std::vector<ForkOwner> forks;
  std::vector<std::string> problems;
  if ((rc = v_.CollectForks(&forks, &problems))) return rc;
  for (const std::string& p : problems) Found(p, false);
  uint64_t crossed = 0;
  std::set<std::string> crossOwners;
  for (const ForkOwner& o : forks) {
    uint64_t sum = 0;
    bool outside = false;
    for (const Extent& e : o.fork.extents) {
      sum += e.count;
      if (static_cast<uint64_t>(e.start) + e.count > total) {
        outside = true;
        continue;
      }
      for (uint32_t b = e.start; b < e.start + e.count; ++b) {
        if (isSet(b)) {
          ++crossed;
          crossOwners.insert(o.what);
          continue;
        }
        set(b);
      }
    }
    if (outside) Found(o.what + ": extent beyond the end of the volume", false);
    if (!o.attrOverflow && sum != o.fork.totalBlocks)
      Found(o.what + ": block count " + std::to_string(o.fork.totalBlocks) +
                " differs from its extents (" + std::to_string(sum) + ")",
            false);
    if (o.fork.logicalSize > sum * bs) Found(o.what + ": size larger than its blocks", false);
  }
  if ((rc = CheckExtentRecords(forks))) return rc;
  if (crossed) {
    std::string who;
    for (const std::string& w : crossOwners) who += (who.empty() ? "" : ", ") + w;
    Found(std::to_string(crossed) + " blocks allocated more than once (" + who + ")", false);
    ++r_->crossLinked;
  }
  // Blocks that belong to the volume itself: the boot blocks and header,
  // the alternate header's block, and the journal with its info block.
  std::vector<Extent> system;
  system.push_back({0, static_cast<uint32_t>(
                           std::min<uint64_t>(total, (kVolumeHeaderOffset + 512 + bs - 1) / bs))});
  const uint32_t tail = TailReserveStart(v_.volumeBytes(), bs, total);
  system.push_back({tail, total - tail});
  Extent jib, journal;
  if (v_.JournalExtent(&jib, &journal) == 0) {
    if (jib.count) system.push_back(jib);
    if (journal.count) system.push_back(journal);
  }
  for (const Extent& e : system)
    for (uint32_t b = e.start; b < e.start + e.count && b < total; ++b) set(b);

  uint64_t leaks = 0, unmarked = 0, usedOnDisk = 0;
  for (uint32_t b = 0; b < total; ++b) {
    const bool want = isSet(b), have = v_.BlockUsed(b);
    usedOnDisk += have ? 1 : 0;
    if (want == have) continue;
    if (want) {
      ++unmarked;
      if (repair_) v_.SetBlocks(b, 1, true);
    } else {
      ++leaks;
      if (repair_) v_.SetBlocks(b, 1, false);
    }
  }
  if (unmarked)
    Found(std::to_string(unmarked) + " blocks in use but marked free in the bitmap", true);
  if (leaks) Found(std::to_string(leaks) + " blocks marked in use but owned by nothing", true);
  // The header's free count must agree with the bitmap on disk; after
  // repairs it follows the mended bitmap.
  const uint32_t recorded = v_.m_vh.freeBlocks;
  const uint32_t freeOnDisk = static_cast<uint32_t>(total - usedOnDisk);
  if (recorded != freeOnDisk)
    Found("volume header: free block count " + std::to_string(recorded) + " should be " +
              std::to_string(freeOnDisk),
          true);
  if (repair_ && (recorded != freeOnDisk || unmarked || leaks)) headersDirty_ = true;
  return 0;
}

// Every record of the extents overflow file is read by the fork it names:
// its chain starts where the fork's own eight extents end and each record
// leads on to the next. Others (left by an interrupted resize that had
// written a fork's records before its own record) are removed; the bad
// blocks file's records belong to no fork.
uint32_t Checker::CheckExtentRecords(const std::vector<ForkOwner>& forks) {
  std::map<std::tuple<uint32_t, uint8_t, uint32_t>, uint64_t> records;  // key -> blocks
  uint32_t rc = v_.extents().Walk({}, [&](const uint8_t* r, size_t len) {
    if (len < sizeof(ExtentKey) + 64) return true;
    uint64_t blocks = 0;
    for (int i = 0; i < 8; ++i) blocks += be::u32(r + sizeof(ExtentKey) + 8 * i + 4);
    records[{be::u32(r + 4), r[2], be::u32(r + 8)}] = blocks;
    return true;
  });
  if (rc) return rc;
  for (const ForkOwner& o : forks) {
    const Fork& f = o.fork;
    if (o.home == ForkHome::Attributes || f.extents.size() <= 8) continue;
    uint64_t mapped = 0;
    for (size_t i = 0; i < 8; ++i) mapped += f.extents[i].count;
    while (mapped < f.totalBlocks) {
      auto it = records.find({f.fileID, f.type, static_cast<uint32_t>(mapped)});
      if (it == records.end() || it->second == 0) break;
      mapped += it->second;
      records.erase(it);
    }
  }
  std::vector<std::tuple<uint32_t, uint8_t, uint32_t>> orphans;
  for (const auto& [key, blocks] : records)
    if (std::get<0>(key) != kBadBlocksFileId) orphans.push_back(key);
  if (orphans.empty()) return 0;
  Found("extents overflow file: " + std::to_string(orphans.size()) + " records that no fork reads",
        true);
  if (!repair_) return 0;
  if ((rc = v_.BeginChange())) return rc;
  for (const auto& [id, type, start] : orphans)
    if ((rc = v_.extents().Remove(Volume::ExtentKeyOf(id, type, start)))) return rc;
  return 0;
}

}  // namespace omvl::hfs
