// SPDX-License-Identifier: GPL-2.0-or-later
// Structure changes are made node by node with each node written as soon
// as it is complete, and every step finds the nodes it needs by a fresh
// descent from the root, so that no step trusts a path that an earlier
// split may have changed.
#include "compat/omvl/src/hfsplus/hfsbtree.h"

#include <algorithm>
#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

namespace {
constexpr size_t kDescSize = sizeof(NodeDescriptor);
constexpr int kMaxDepth = 16;  // deeper trees are taken as damaged
}  // namespace

// The buffer is zeroed, so the node starts with no records and no links. Offset 0 then marks the
// start of free space, right behind the descriptor, which is what Valid() and InsertRec() expect
// of an empty node.
void Node::Init(uint32_t num, size_t size, int8_t kind, uint8_t height) {
  number = num;
  b.assign(size, 0);
  desc().kind = kind;
  desc().height = height;
  SetOffset(0, kDescSize);
}

// Checks the layout before record offsets are used for access. A node with n records has n + 1
// offsets at its end, the last one marking the start of free space. They must begin right behind
// the descriptor, never fall, and stay below the offset table itself. Equal neighbours pass here;
// RecordsSane() rejects the empty records they describe.
bool Node::Valid() const {
  if (b.size() < 512) return false;
  const NodeDescriptor& d = desc();
  if (d.kind < kNodeLeaf || d.kind > kNodeMap) return false;
  const size_t n = d.numRecords;
  if (kDescSize + 2 * (n + 1) > b.size()) return false;
  size_t prev = kDescSize;
  if (Offset(0) != kDescSize) return false;
  for (size_t i = 1; i <= n; ++i) {
    const size_t o = Offset(i);
    if (o < prev || o > b.size() - 2 * (n + 1)) return false;
    prev = o;
  }
  return true;
}

// A false return leaves the node untouched, and InsertIntoNode() relies on this to hand the same
// node on for splitting. The extra 2 bytes pay for the new offset slot.
bool Node::InsertRec(size_t i, const uint8_t* data, size_t len) {
  const size_t n = count();
  if (i > n || FreeSpace() < len + 2) return false;
  std::vector<uint16_t> offs(n + 1);
  for (size_t k = 0; k <= n; ++k) offs[k] = Offset(k);
  const size_t at = offs[i];
  std::memmove(&b[at + len], &b[at], offs[n] - at);
  std::memcpy(&b[at], data, len);
  // The zero is a placeholder for the end of the new record. With offsets 14, 34, 54 and 10 bytes
  // inserted at 1, the list becomes 14, 34, 0, 54 and then 14, 34, 44, 64.
  offs.insert(offs.begin() + static_cast<std::ptrdiff_t>(i) + 1, 0);
  for (size_t k = i + 1; k <= n + 1; ++k)
    offs[k] = static_cast<uint16_t>((k == i + 1 ? at : offs[k]) + len);
  desc().numRecords = static_cast<uint16_t>(n + 1);
  for (size_t k = 0; k <= n + 1; ++k) SetOffset(k, offs[k]);
  return true;
}

// An index past the last record is ignored. Removing record 1 from offsets 14, 34, 44, 64 moves 20
// bytes from 44 down to 34 and leaves 14, 34, 54.
void Node::RemoveRec(size_t i) {
  const size_t n = count();
  if (i >= n) return;
  std::vector<uint16_t> offs(n + 1);
  for (size_t k = 0; k <= n; ++k) offs[k] = Offset(k);
  const size_t at = offs[i], len = offs[i + 1] - offs[i];
  std::memmove(&b[at], &b[at + len], offs[n] - offs[i + 1]);
  offs.erase(offs.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  for (size_t k = i + 1; k < n; ++k) offs[k] = static_cast<uint16_t>(offs[k] - len);
  // Old offset slot and freed bytes are cleared so that no stale record
  // stays readable.
  SetOffset(n, 0);
  desc().numRecords = static_cast<uint16_t>(n - 1);
  for (size_t k = 0; k < n; ++k) SetOffset(k, offs[k]);
  std::memset(&b[offs[n - 1]], 0, b.size() - 2 * n - offs[n - 1]);
}

// An absent tree returns 0 but stays closed. Lookups then report nothing found, while Insert()
// fails with a bad state.
uint32_t BTree::Open() {
  m_open = false;
  m_mapLoaded = false;
  if (m_fork->logicalSize == 0 || m_fork->extents.empty()) return 0;  // absent tree
  // The node size is not known yet, so just the smallest legal node is read; descriptor and header
  // record lie at its front.
  uint8_t head[512];
  uint32_t rc = m_vol->ReadFork(*m_fork, 0, head, sizeof(head));
  if (rc) return rc;
  const auto* d = reinterpret_cast<const NodeDescriptor*>(head);
  const auto* h = reinterpret_cast<const HeaderRec*>(head + kDescSize);
  if (d->kind != kNodeHeader || d->numRecords < 3) return OMVL_E_BAD_STATE;
  nodeSize = h->nodeSize;
  // The last test accepts powers of two alone: 4096 & 4095 is 0, but 6144 & 6143 is 4096. The
  // upper bound keeps offsets within a node inside 16 bits.
  if (nodeSize < 512 || nodeSize > 32768 || (nodeSize & (nodeSize - 1))) return OMVL_E_BAD_STATE;
  depth = h->treeDepth;
  root = h->rootNode;
  leafRecords = h->leafRecords;
  firstLeaf = h->firstLeafNode;
  lastLeaf = h->lastLeafNode;
  maxKeyLength = h->maxKeyLength;
  totalNodes = h->totalNodes;
  freeNodes = h->freeNodes;
  clumpSize = h->clumpSize;
  btreeType = h->btreeType;
  keyCompareType = h->keyCompareType;
  attributes = h->attributes;
  if (static_cast<uint64_t>(totalNodes) * nodeSize > m_fork->logicalSize || depth > kMaxDepth ||
      root >= totalNodes || freeNodes > totalNodes)
    return OMVL_E_BAD_STATE;
  m_open = true;
  return 0;
}

// Node is checked with Valid() on the way in, so callers may use its offsets. On failure the
// buffer may already hold other data and must not be used.
uint32_t BTree::ReadNode(uint32_t n, Node* node) const {
  if (!m_open || n >= totalNodes) return OMVL_E_BAD_STATE;
  node->number = n;
  node->b.resize(nodeSize);
  uint32_t rc =
      m_vol->ReadFork(*m_fork, static_cast<uint64_t>(n) * nodeSize, node->b.data(), nodeSize);
  if (rc) return rc;
  return node->Valid() ? 0 : OMVL_E_BAD_STATE;
}

uint32_t BTree::WriteNode(const Node& node) {
  if (node.number >= totalNodes || node.b.size() != nodeSize) return OMVL_E_BAD_STATE;
  return m_vol->WriteFork(*m_fork, static_cast<uint64_t>(node.number) * nodeSize, node.b.data(),
                          nodeSize);
}

// Size of the key with its 2-byte length field. Index nodes without variable keys give each key a
// slot of the maximum length, whatever its own length field says: a maximum of 10 makes 12 bytes.
size_t BTree::KeySize(const uint8_t* rec, int8_t kind) const {
  if (kind == kNodeIndex && !(attributes & kBTVariableIndexKeys)) return 2u + maxKeyLength;
  return 2u + be::u16(rec);
}

int BTree::Compare(const uint8_t* a, const uint8_t* b) const { return m_cmp(*m_vol, a, b); }

namespace {
// Makes sure that the key, and in index nodes the 4-byte child number behind it, lies inside its
// record. The stored length is tested separately because KeySize() ignores it for fixed-size index
// keys.
bool RecordsSane(const BTree& t, const Node& node) {
  for (size_t i = 0; i < node.count(); ++i) {
    const size_t rs = node.RecSize(i);
    if (rs < 2) return false;
    const size_t ks = t.KeySize(node.Rec(i), node.desc().kind);
    if (ks > rs || (node.desc().kind == kNodeIndex && ks + 4 > rs)) return false;
    if (2u + be::u16(node.Rec(i)) > rs) return false;
  }
  return true;
}
}  // namespace

// Descends to the node of the given height whose range holds key.
static uint32_t DescendTo(const BTree& t, const uint8_t* key, uint8_t height, Node* out,
                          size_t* pos, bool* exact) {
  // height must lie between 1 and the tree's depth. On success pos is the first record not below
  // key and may equal the record count, so Rec(pos) may be used only when exact is set or pos has
  // been checked.
  if (t.root == 0 && t.depth == 0) return OMVL_E_NOT_FOUND;
  uint32_t n = t.root;
  // Heights must fall by one per step, down to leaves at height 1. A link that leads sideways or
  // back up fails the height test instead of looping.
  uint8_t expect = static_cast<uint8_t>(t.depth);
  for (int guard = 0; guard <= kMaxDepth; ++guard) {
    uint32_t rc = t.ReadNode(n, out);
    if (rc) return rc;
    const NodeDescriptor& d = out->desc();
    if (d.height != expect || out->count() == 0 || !RecordsSane(t, *out)) return OMVL_E_BAD_STATE;
    if ((d.height == 1) != (d.kind == kNodeLeaf) || (d.height > 1 && d.kind != kNodeIndex))
      return OMVL_E_BAD_STATE;
    size_t i = 0;
    bool ex = false;
    {
      // Binary search for the first record whose key is not below the wanted one; records must be
      // in ascending key order.
      size_t lo = 0, hi = out->count();
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (t.Compare(out->Rec(mid), key) < 0)
          lo = mid + 1;
        else
          hi = mid;
      }
      i = lo;
      ex = i < out->count() && t.Compare(out->Rec(i), key) == 0;
    }
    if (d.height == height) {
      *pos = i;
      *exact = ex;
      return 0;
    }
    // Takes the last entry not above key. For entries 10, 20, 30, key 25 ends at i = 2 and follows
    // 20, while key 20 is exact and follows 20 too. Key 5 lies below them all and still follows
    // 10, so that a new smallest key lands in the leftmost leaf.
    const size_t child = ex ? i : (i == 0 ? 0 : i - 1);
    const uint8_t* rec = out->Rec(child);
    n = be::u32(rec + t.KeySize(rec, kNodeIndex));
    --expect;
  }
  return OMVL_E_BAD_STATE;
}

// An absent or empty tree is a successful search with found false. The record handed back is the
// whole one, key included, and record may be null when presence is all that matters.
uint32_t BTree::Find(const Bytes& key, Bytes* record, bool* found) const {
  *found = false;
  if (!m_open || root == 0) return 0;
  Node leaf;
  size_t pos = 0;
  bool exact = false;
  uint32_t rc = DescendTo(*this, key.data(), 1, &leaf, &pos, &exact);
  if (rc) return rc;
  if (exact) {
    *found = true;
    if (record) record->assign(leaf.Rec(pos), leaf.Rec(pos) + leaf.RecSize(pos));
  }
  return 0;
}

// An empty key starts at the first leaf, any other at the first record not below it, whether or
// not that key exists. A false return from fn ends the walk with success. The pointers fn receives
// point into a buffer that the next leaf overwrites.
uint32_t BTree::Walk(const Bytes& key, const Visit& fn) const {
  if (!m_open || root == 0) return 0;
  Node node;
  size_t pos = 0;
  uint32_t rc;
  if (key.empty()) {
    rc = ReadNode(firstLeaf, &node);
    if (rc) return rc;
  } else {
    bool exact;
    rc = DescendTo(*this, key.data(), 1, &node, &pos, &exact);
    if (rc) return rc;
  }
  // A sound chain has fewer leaves than the tree has nodes, so running out of steps means the
  // forward links form a loop.
  for (uint32_t guard = 0; guard <= totalNodes; ++guard) {
    if (node.desc().kind != kNodeLeaf || !RecordsSane(*this, node)) return OMVL_E_BAD_STATE;
    for (size_t i = pos; i < node.count(); ++i)
      if (!fn(node.Rec(i), node.RecSize(i))) return 0;
    const uint32_t next = node.desc().fLink;
    if (next == 0) return 0;
    rc = ReadNode(next, &node);
    if (rc) return rc;
    pos = 0;
  }
  return OMVL_E_BAD_STATE;
}

// Builds an index entry from a leaf key or an index key. Fixed-size keys are zero-filled to the
// maximum and their length field is set to it, so a maximum of 10 gives 12 key bytes plus 4 for
// the child.
Bytes BTree::IndexRecord(const uint8_t* key, uint32_t child) const {
  Bytes r;
  const size_t klen = 2u + be::u16(key);
  if (attributes & kBTVariableIndexKeys) {
    r.assign(key, key + klen);
  } else {
    r.assign(2u + maxKeyLength, 0);
    std::memcpy(r.data(), key, std::min<size_t>(klen, r.size()));
    be::put<uint16_t>(r.data(), maxKeyLength);
  }
  if (r.size() & 1) r.push_back(0);
  r.resize(r.size() + 4);
  be::put<uint32_t>(&r[r.size() - 4], child);
  return r;
}

// Returns a copy, since callers go on to remove or move the record and still need its old key
// afterwards. The node must have a record i.
static Bytes KeyOf(const BTree& t, const Node& node, size_t i) {
  const uint8_t* r = node.Rec(i);
  return Bytes(r, r + t.KeySize(r, node.desc().kind));
}

// Inserts rec at pos of node (height h), splitting when it does not fit,
// then brings the parent's entry for node in line with its first key.
// parentKey: the key under which the parent lists node (empty at the root).
static uint32_t InsertIntoNode(BTree& t, Node& node, size_t pos, const Bytes& rec,
                               const Bytes& parentKey);
static uint32_t UpdateIndexKey(BTree& t, const Bytes& oldKey, const Bytes& newKey, uint8_t height);

// The parent must list a node under its first key, since UpdateIndexKey() looks the entry up by
// exact match. An unchanged first key ends the climb; otherwise the change goes up level by level,
// through UpdateIndexKey() and InsertIntoNode(), as long as it alters first keys.
static uint32_t AfterFirstKeyChange(BTree& t, const Node& node, const Bytes& parentKey) {
  if (node.number == t.root || parentKey.empty()) return 0;
  Bytes now = KeyOf(t, node, 0);
  if (t.Compare(now.data(), parentKey.data()) == 0) return 0;
  return UpdateIndexKey(t, parentKey, now, static_cast<uint8_t>(node.desc().height + 1));
}

// Needs the map loaded. The use bit and freeNodes change in memory and reach the disk with
// WriteHeader(). Node 0 is the header node and is never handed out.
uint32_t BTree::AllocNode(uint32_t* n) {
  for (uint32_t i = 1; i < totalNodes && i < m_nodeCeiling; ++i) {
    if (!NodeInUse(i)) {
      SetNodeUse(i, true);
      --freeNodes;
      *n = i;
      return 0;
    }
  }
  return OMVL_E_NO_SPACE;
}

// Freeing a free node again does nothing, so freeNodes is not raised twice. The zeroed node has no
// valid first offset, so a leftover link to it fails in ReadNode().
void BTree::FreeNode(uint32_t n) {
  if (n == 0 || !NodeInUse(n)) return;
  SetNodeUse(n, false);
  ++freeNodes;
  Node z;
  z.number = n;
  z.b.assign(nodeSize, 0);
  WriteNode(z);
}

static uint32_t SplitAndInsert(BTree& t, Node& node, size_t pos, const Bytes& rec,
                               const Bytes& parentKey) {
  // All records plus the new one are laid out in order and then shared by size, not by number.
  // Each counts 2 bytes more for its offset. Five records of 100 bytes total 510, so with half at
  // 255 the left node takes two and the right three.
  std::vector<Bytes> recs;
  for (size_t i = 0; i < node.count(); ++i)
    recs.emplace_back(node.Rec(i), node.Rec(i) + node.RecSize(i));
  recs.insert(recs.begin() + static_cast<std::ptrdiff_t>(pos), rec);
  size_t total = 0;
  for (const Bytes& r : recs) total += r.size() + 2;
  const size_t room = t.nodeSize - kDescSize - 2;
  size_t k = 0, left = 0;
  while (k < recs.size() && left + recs[k].size() + 2 <= total / 2) left += recs[k++].size() + 2;
  // Both nodes must get at least one record, because their first keys become parent entries.
  if (k == 0) {
    left += recs[0].size() + 2;
    k = 1;
  }
  if (k >= recs.size()) {
    k = recs.size() - 1;
    left -= recs[k].size() + 2;
  }
  while (left > room && k > 1) left -= recs[--k].size() + 2;
  while (total - left > room && k < recs.size() - 1) left += recs[k++].size() + 2;
  if (left > room || total - left > room) return OMVL_E_BAD_STATE;

  // Allocation comes before the first write, so lack of space here leaves the node on disk as it
  // was.
  uint32_t rn = 0;
  uint32_t rc = t.AllocNode(&rn);
  if (rc) return rc;
  const int8_t kind = node.desc().kind;
  const uint8_t height = node.desc().height;
  const uint32_t oldNext = node.desc().fLink;
  const uint32_t oldPrev = node.desc().bLink;
  Node right;
  right.Init(rn, t.nodeSize, kind, height);
  Node leftNode;
  leftNode.Init(node.number, t.nodeSize, kind, height);
  for (size_t i = 0; i < k; ++i) leftNode.InsertRec(i, recs[i].data(), recs[i].size());
  for (size_t i = k; i < recs.size(); ++i) right.InsertRec(i - k, recs[i].data(), recs[i].size());
  leftNode.desc().bLink = oldPrev;
  leftNode.desc().fLink = rn;
  right.desc().bLink = node.number;
  right.desc().fLink = oldNext;
  if (oldNext) {
    Node nx;
    rc = t.ReadNode(oldNext, &nx);
    if (rc) return rc;
    nx.desc().bLink = rn;
    if ((rc = t.WriteNode(nx))) return rc;
  }
  if (kind == kNodeLeaf && t.lastLeaf == node.number) t.lastLeaf = rn;
  // The right node goes out first, so the records that move are on disk there before the left node
  // is written without them.
  if ((rc = t.WriteNode(right)) || (rc = t.WriteNode(leftNode))) return rc;
  node = leftNode;

  // A root split adds a level. The old root keeps its number as the left child, and the new root
  // starts with two entries.
  if (node.number == t.root) {
    uint32_t pn = 0;
    if ((rc = t.AllocNode(&pn))) return rc;
    Node parent;
    parent.Init(pn, t.nodeSize, kNodeIndex, static_cast<uint8_t>(height + 1));
    Bytes a = t.IndexRecord(KeyOf(t, leftNode, 0).data(), leftNode.number);
    Bytes b = t.IndexRecord(KeyOf(t, right, 0).data(), rn);
    parent.InsertRec(0, a.data(), a.size());
    parent.InsertRec(1, b.data(), b.size());
    if ((rc = t.WriteNode(parent))) return rc;
    t.root = pn;
    t.depth = static_cast<uint16_t>(height + 1);
    return 0;
  }
  // Inserting at position 0 may have changed the left node's first key. Correcting it can split
  // the parent, so the parent for the right node is looked up only afterwards.
  if ((rc = AfterFirstKeyChange(t, leftNode, parentKey))) return rc;
  // The parent entry of the new right node goes beside the left one.
  Bytes rkey = KeyOf(t, right, 0);
  Node parent;
  size_t ppos = 0;
  bool exact = false;
  if ((rc = DescendTo(t, rkey.data(), static_cast<uint8_t>(height + 1), &parent, &ppos, &exact)))
    return rc;
  Bytes prec = t.IndexRecord(rkey.data(), rn);
  // Taken before the insertion, as this is the key under which the next level up still lists the
  // parent.
  Bytes pkey = KeyOf(t, parent, 0);
  return InsertIntoNode(t, parent, ppos, prec, pkey);
}

static uint32_t InsertIntoNode(BTree& t, Node& node, size_t pos, const Bytes& rec,
                               const Bytes& parentKey) {
  if (node.InsertRec(pos, rec.data(), rec.size())) {
    uint32_t rc = t.WriteNode(node);
    if (rc) return rc;
    // Only an insertion at the front changes the first key, so other positions leave the parent
    // alone.
    return pos == 0 ? AfterFirstKeyChange(t, node, parentKey) : 0;
  }
  return SplitAndInsert(t, node, pos, rec, parentKey);
}

// The entry is removed and inserted anew because the new key may have another length. A longer one
// may not fit and split the index node, so even a removal can allocate nodes here.
static uint32_t UpdateIndexKey(BTree& t, const Bytes& oldKey, const Bytes& newKey, uint8_t height) {
  Node node;
  size_t pos = 0;
  bool exact = false;
  uint32_t rc = DescendTo(t, oldKey.data(), height, &node, &pos, &exact);
  if (rc) return rc;
  if (!exact) return OMVL_E_BAD_STATE;
  const uint8_t* r = node.Rec(pos);
  const uint32_t child = be::u32(r + t.KeySize(r, kNodeIndex));
  // The node's own first key has to be saved before RemoveRec(), which may take away that very
  // record.
  Bytes parentKey = KeyOf(t, node, 0);
  node.RemoveRec(pos);
  Bytes rec = t.IndexRecord(newKey.data(), child);
  return InsertIntoNode(t, node, pos, rec, parentKey);
}

// Key and data are each padded to an even length: a 9-byte key with 5 data bytes gives a record of
// 10 + 6 bytes.
uint32_t BTree::Insert(const Bytes& key, const Bytes& data) {
  if (!m_open) return OMVL_E_BAD_STATE;
  Bytes rec(key);
  if (rec.size() & 1) rec.push_back(0);
  rec.insert(rec.end(), data.begin(), data.end());
  if (rec.size() & 1) rec.push_back(0);
  // Holds a record to about half a node so that a split can share the records between two nodes.
  // With 4096-byte nodes the limit is 2037 bytes, in practice 2036 as lengths are even.
  if (rec.size() + 2 > (nodeSize - kDescSize) / 2 - 2) return OMVL_E_BAD_PARAMETER;
  // One split per level takes depth nodes and a new root one more, so depth 3 needs 4 and reserves
  // 5. Growing now also keeps the tree file from being extended in the middle of a split.
  uint32_t rc = Reserve(depth + 2u);
  if (rc) return rc;
  if (root == 0) {
    uint32_t n = 0;
    if ((rc = AllocNode(&n))) return rc;
    Node leaf;
    leaf.Init(n, nodeSize, kNodeLeaf, 1);
    leaf.InsertRec(0, rec.data(), rec.size());
    if ((rc = WriteNode(leaf))) return rc;
    root = firstLeaf = lastLeaf = n;
    depth = 1;
  } else {
    Node leaf;
    size_t pos = 0;
    bool exact = false;
    if ((rc = DescendTo(*this, key.data(), 1, &leaf, &pos, &exact))) return rc;
    if (exact) return OMVL_E_EXISTS;
    Bytes pkey = KeyOf(*this, leaf, 0);
    if ((rc = InsertIntoNode(*this, leaf, pos, rec, pkey))) return rc;
  }
  ++leafRecords;
  return WriteHeader();
}

// Overwrites bytes inside existing records; offset counts from the start of the data, behind the
// padded key. Neighbouring patches that fall in one leaf share a single write, so sorting them by
// key saves work. Leaves finished before a failing patch stay written.
uint32_t BTree::PatchRecords(const std::vector<Patch>& patches) {
  if (patches.empty()) return 0;
  if (!m_open || root == 0) return OMVL_E_NOT_FOUND;
  Node leaf;
  bool have = false, dirty = false;
  for (const Patch& p : patches) {
    size_t pos = 0;
    bool exact = false;
    if (have) {
      // Still in the leaf at hand?
      for (size_t i = 0; i < leaf.count() && !exact; ++i)
        if (Compare(leaf.Rec(i), p.key.data()) == 0) {
          pos = i;
          exact = true;
        }
    }
    if (!exact) {
      // The next descent reuses the leaf buffer, so pending changes must be written first.
      if (dirty) {
        if (uint32_t rc = WriteNode(leaf)) return rc;
        dirty = false;
      }
      if (uint32_t rc = DescendTo(*this, p.key.data(), 1, &leaf, &pos, &exact)) return rc;
      if (!exact) return OMVL_E_NOT_FOUND;
      have = true;
    }
    size_t ks = KeySize(leaf.Rec(pos), kNodeLeaf);
    if (ks & 1) ++ks;
    if (ks + p.offset + p.bytes.size() > leaf.RecSize(pos)) return OMVL_E_BAD_STATE;
    std::memcpy(leaf.Rec(pos) + ks + p.offset, p.bytes.data(), p.bytes.size());
    dirty = true;
  }
  return dirty ? WriteNode(leaf) : 0;
}

uint32_t BTree::Replace(const Bytes& key, const Bytes& data) {
  if (!m_open || root == 0) return OMVL_E_NOT_FOUND;
  Node leaf;
  size_t pos = 0;
  bool exact = false;
  uint32_t rc = DescendTo(*this, key.data(), 1, &leaf, &pos, &exact);
  if (rc) return rc;
  if (!exact) return OMVL_E_NOT_FOUND;
  size_t ks = KeySize(leaf.Rec(pos), kNodeLeaf);
  if (ks & 1) ++ks;
  const size_t dataRoom = leaf.RecSize(pos) - ks;
  // Data fits in place if its size is equal or differs just by the pad byte: 5 bytes go into a
  // room of 6, but 6 bytes do not go into a room of 7.
  if (dataRoom == data.size() || (dataRoom == data.size() + 1 && (data.size() & 1))) {
    std::memcpy(leaf.Rec(pos) + ks, data.data(), data.size());
    return WriteNode(leaf);
  }
  if ((rc = Remove(key))) return rc;
  return Insert(key, data);
}

static uint32_t RemoveFromHeight(BTree& t, const Bytes& key, uint8_t height);

uint32_t BTree::Remove(const Bytes& key) {
  if (!m_open || root == 0) return OMVL_E_NOT_FOUND;
  // Freeing nodes needs the map in memory, and so does a split caused by a longer parent key.
  uint32_t rc = LoadMap();
  if (rc) return rc;
  rc = RemoveFromHeight(*this, key, 1);
  if (rc) return rc;
  --leafRecords;
  if ((rc = CollapseRoot())) return rc;
  return WriteHeader();
}

// Nodes are never merged; one leaves the tree when its last record goes. Its parent entry is then
// removed by the same method one level up, which may empty the parent in turn.
static uint32_t RemoveFromHeight(BTree& t, const Bytes& key, uint8_t height) {
  Node node;
  size_t pos = 0;
  bool exact = false;
  uint32_t rc = DescendTo(t, key.data(), height, &node, &pos, &exact);
  if (rc) return rc;
  // A missing leaf key is an ordinary miss, but higher up the key came from a child, so its
  // absence means the levels disagree.
  if (!exact) return height == 1 ? OMVL_E_NOT_FOUND : OMVL_E_BAD_STATE;
  Bytes parentKey = KeyOf(t, node, 0);
  node.RemoveRec(pos);
  if (node.count() > 0) {
    if ((rc = t.WriteNode(node))) return rc;
    return pos == 0 ? AfterFirstKeyChange(t, node, parentKey) : 0;
  }
  // The node is empty: take it out of its level's chain and its parent.
  const uint32_t prev = node.desc().bLink, next = node.desc().fLink;
  if (prev) {
    Node p;
    if ((rc = t.ReadNode(prev, &p))) return rc;
    p.desc().fLink = next;
    if ((rc = t.WriteNode(p))) return rc;
  }
  if (next) {
    Node nx;
    if ((rc = t.ReadNode(next, &nx))) return rc;
    nx.desc().bLink = prev;
    if ((rc = t.WriteNode(nx))) return rc;
  }
  if (node.desc().kind == kNodeLeaf) {
    if (t.firstLeaf == node.number) t.firstLeaf = next;
    if (t.lastLeaf == node.number) t.lastLeaf = prev;
  }
  t.FreeNode(node.number);
  if (node.number == t.root) {
    t.root = 0;
    t.depth = 0;
    t.firstLeaf = t.lastLeaf = 0;
    return 0;
  }
  return RemoveFromHeight(t, parentKey, static_cast<uint8_t>(height + 1));
}

// A root with a single entry adds a level without dividing anything, so its child takes over,
// repeatedly if needed. A leaf root stays, even with one record.
uint32_t BTree::CollapseRoot() {
  while (depth > 1) {
    Node r;
    uint32_t rc = ReadNode(root, &r);
    if (rc) return rc;
    if (r.count() != 1) break;
    const uint8_t* rec = r.Rec(0);
    const uint32_t child = be::u32(rec + KeySize(rec, kNodeIndex));
    FreeNode(root);
    root = child;
    --depth;
  }
  return 0;
}

// Asks for the shortfall alone: with 2 nodes free and 5 wanted, Extend() is called for 3.
uint32_t BTree::Reserve(uint32_t nodes) {
  uint32_t rc = LoadMap();
  if (rc) return rc;
  if (freeNodes >= nodes) return 0;
  return Extend(nodes - freeNodes);
}

// Joins the header node's third record and the records of the chained map nodes into one bitmap,
// so a node number indexes it directly. The loaded flag is set last, so a failed attempt is
// repeated on the next call.
uint32_t BTree::LoadMap() {
  if (m_mapLoaded) return 0;
  Node h;
  uint32_t rc = ReadNode(0, &h);
  if (rc) return rc;
  if (h.desc().kind != kNodeHeader || h.count() < 3) return OMVL_E_BAD_STATE;
  m_map.assign(h.Rec(2), h.Rec(2) + h.RecSize(2));
  m_mapNodes.clear();
  uint32_t next = h.desc().fLink;
  for (uint32_t guard = 0; next && guard < totalNodes; ++guard) {
    Node m;
    if ((rc = ReadNode(next, &m))) return rc;
    if (m.desc().kind != kNodeMap || m.count() < 1) return OMVL_E_BAD_STATE;
    m_mapNodes.push_back(next);
    m_map.insert(m_map.end(), m.Rec(0), m.Rec(0) + m.RecSize(0));
    next = m.desc().fLink;
  }
  if (next) return OMVL_E_BAD_STATE;
  if (m_map.size() * 8 < totalNodes) return OMVL_E_BAD_STATE;
  m_mapLoaded = true;
  return 0;
}

uint32_t BTree::NodesInUse(uint32_t* count, uint32_t* highest) {
  uint32_t rc = LoadMap();
  if (rc) return rc;
  *count = *highest = 0;
  for (uint32_t n = 0; n < totalNodes; ++n) {
    if (!NodeInUse(n)) continue;
    ++*count;
    *highest = n;
  }
  return 0;
}

// The highest bit of a byte stands for its lowest node: node 10 is byte 1, mask 0x20. Numbers
// beyond the map are ignored, so the map must be enlarged before new nodes are marked.
void BTree::SetNodeUse(uint32_t n, bool used) {
  if ((n >> 3) >= m_map.size()) return;
  if (used)
    m_map[n >> 3] |= static_cast<uint8_t>(0x80 >> (n & 7));
  else
    m_map[n >> 3] &= static_cast<uint8_t>(~(0x80 >> (n & 7)));
}

// Cuts the bitmap up again in the order LoadMap() joined it, using the record sizes found in the
// nodes. An unloaded map has no changes to save.
uint32_t BTree::WriteMap() {
  if (!m_mapLoaded) return 0;
  Node h;
  uint32_t rc = ReadNode(0, &h);
  if (rc) return rc;
  size_t at = 0;
  const size_t hl = h.RecSize(2);
  std::memcpy(h.Rec(2), m_map.data(), hl);
  at += hl;
  if ((rc = WriteNode(h))) return rc;
  for (uint32_t mn : m_mapNodes) {
    Node m;
    if ((rc = ReadNode(mn, &m))) return rc;
    const size_t l = m.RecSize(0);
    std::memcpy(m.Rec(0), m_map.data() + at, l);
    at += l;
    if ((rc = WriteNode(m))) return rc;
  }
  return 0;
}

// The header node is read back first so that fields not set here keep their values. WriteMap()
// must follow, because it reads the same node again and would otherwise work from the old header.
uint32_t BTree::WriteHeader() {
  Node h;
  uint32_t rc = ReadNode(0, &h);
  if (rc) return rc;
  auto* hr = reinterpret_cast<HeaderRec*>(h.Rec(0));
  hr->treeDepth = depth;
  hr->rootNode = root;
  hr->leafRecords = leafRecords;
  hr->firstLeafNode = firstLeaf;
  hr->lastLeafNode = lastLeaf;
  hr->totalNodes = totalNodes;
  hr->freeNodes = freeNodes;
  hr->clumpSize = clumpSize;
  if ((rc = WriteNode(h))) return rc;
  return WriteMap();
}

uint32_t BTree::Extend(uint32_t minNodes) {
  if (m_growHook) {
    uint32_t rc = m_growHook(minNodes);
    return rc ? rc : AdoptNewNodes();
  }
  if (m_fixedSize) return OMVL_E_NO_SPACE;
  const uint32_t bs = m_vol->blockSize();
  // At least a clump is added, rounded up to whole blocks and whole nodes. With 4096-byte blocks,
  // 8192-byte nodes, one node wanted and a clump of 10000, the size becomes 16384 bytes, or 4
  // blocks.
  uint64_t bytes = std::max<uint64_t>(static_cast<uint64_t>(minNodes) * nodeSize, clumpSize);
  const uint64_t unit = std::max<uint32_t>(bs, nodeSize);
  bytes = (bytes + unit - 1) / unit * unit;
  uint32_t rc = m_vol->ExtendSpecial(m_fork, static_cast<uint32_t>(bytes / bs));
  if (rc) return rc;
  return AdoptNewNodes();
}

uint32_t BTree::AdoptNewNodes() {
  // Must come before totalNodes is raised, since LoadMap() rejects a map with fewer bits than
  // nodes.
  uint32_t rc = LoadMap();
  if (rc) return rc;
  const uint32_t oldTotal = totalNodes;
  const uint32_t newTotal = static_cast<uint32_t>(m_fork->logicalSize / nodeSize);
  size_t capacity = m_map.size() * 8;
  // Raised before any new node is touched, because ReadNode() and WriteNode() refuse numbers from
  // totalNodes up.
  totalNodes = newTotal;
  freeNodes += newTotal - oldTotal;
  // More map nodes when the map no longer covers every node.
  while (capacity < newTotal) {
    uint32_t mn = 0;
    for (uint32_t i = oldTotal; i < newTotal && i < m_nodeCeiling; ++i) {
      // Nodes past the map's capacity have no bit yet and count as free.
      if (i >= capacity || !NodeInUse(i)) {
        mn = i;
        break;
      }
    }
    if (mn == 0) return OMVL_E_NO_SPACE;
    Node m;
    m.Init(mn, nodeSize, kNodeMap, 0);
    Bytes rec(nodeSize - kDescSize - 4 - 2, 0);  // one record fills the node
    m.InsertRec(0, rec.data(), rec.size());
    // The map grows before mn is marked, as its bit may lie in the part just added. For 4096-byte
    // nodes the record is 4076 bytes and covers 32608 more nodes.
    m_map.resize(m_map.size() + rec.size(), 0);
    capacity = m_map.size() * 8;
    SetNodeUse(mn, true);
    --freeNodes;
    // Link it at the end of the map chain.
    const uint32_t last = m_mapNodes.empty() ? 0 : m_mapNodes.back();
    Node prev;
    // A last of 0 is the header node, whose forward link starts the map chain.
    if ((rc = ReadNode(last, &prev))) return rc;
    prev.desc().fLink = mn;
    if ((rc = WriteNode(prev))) return rc;
    if ((rc = WriteNode(m))) return rc;
    m_mapNodes.push_back(mn);
  }
  return WriteHeader();
}

}  // namespace omvl::hfs
