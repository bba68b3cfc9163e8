// SPDX-License-Identifier: GPL-2.0-or-later
// The B-trees of HFS+ (catalog, extents overflow, attributes): node
// access, search, leaf walks, and insert and remove with node splits,
// joins of emptied nodes and the node allocation map.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "compat/omvl/src/hfsplus/hfsfork.h"
#include "compat/omvl/src/hfsplus/hfsstructs.h"

namespace omvl::hfs {

class Volume;
using Bytes = std::vector<uint8_t>;

// Order of two raw keys (each starting with its 16-bit key length).
using KeyCompare = int (*)(const Volume& vol, const uint8_t* a, const uint8_t* b);

struct Node {
  uint32_t number = 0;
  Bytes b;

  const NodeDescriptor& desc() const { return *reinterpret_cast<const NodeDescriptor*>(b.data()); }
  NodeDescriptor& desc() { return *reinterpret_cast<NodeDescriptor*>(b.data()); }
  uint16_t count() const { return desc().numRecords; }
  uint16_t Offset(size_t i) const { return be::u16(&b[b.size() - 2 * (i + 1)]); }
  void SetOffset(size_t i, uint16_t v) { be::put<uint16_t>(&b[b.size() - 2 * (i + 1)], v); }
  const uint8_t* Rec(size_t i) const { return &b[Offset(i)]; }
  uint8_t* Rec(size_t i) { return &b[Offset(i)]; }
  size_t RecSize(size_t i) const { return static_cast<size_t>(Offset(i + 1) - Offset(i)); }
  size_t FreeSpace() const { return b.size() - 2 * (count() + 1) - Offset(count()); }
  // Structural sanity of the descriptor and offset table.
  bool Valid() const;
  bool InsertRec(size_t i, const uint8_t* data, size_t len);
  void RemoveRec(size_t i);
  void Init(uint32_t num, size_t size, int8_t kind, uint8_t height);
};

class BTree {
 public:
  BTree(Volume* vol, Fork* fork, KeyCompare cmp, uint32_t fileID)
      : m_vol(vol), m_fork(fork), m_cmp(cmp), m_fileID(fileID) {}

  uint32_t Open();
  bool present() const { return m_open; }
  uint32_t fileID() const { return m_fileID; }
  Fork* fork() const { return m_fork; }

  // In-memory copy of the header record.
  uint16_t depth = 0;
  uint32_t root = 0;
  uint32_t leafRecords = 0;
  uint32_t firstLeaf = 0;
  uint32_t lastLeaf = 0;
  uint16_t nodeSize = 0;
  uint16_t maxKeyLength = 0;
  uint32_t totalNodes = 0;
  uint32_t freeNodes = 0;
  uint32_t clumpSize = 0;
  uint8_t btreeType = 0;
  uint8_t keyCompareType = 0;
  uint32_t attributes = 0;

  uint32_t ReadNode(uint32_t n, Node* node) const;
  uint32_t WriteNode(const Node& node);
  uint32_t WriteHeader();

  // Size of the key at the start of a record of a node of this kind.
  size_t KeySize(const uint8_t* rec, int8_t kind) const;
  int Compare(const uint8_t* a, const uint8_t* b) const;

  // Exact lookup: *record gets the whole leaf record (key and data).
  uint32_t Find(const Bytes& key, Bytes* record, bool* found) const;
  // Walks leaf records from the first whose key is >= key (all records
  // when key is empty) until fn answers false or an error.
  using Visit = std::function<bool(const uint8_t* rec, size_t len)>;
  uint32_t Walk(const Bytes& key, const Visit& fn) const;

  uint32_t Insert(const Bytes& key, const Bytes& data);
  // Bytes of leaf records rewritten in place (the records keep their
  // size): each record found by its key, `offset` into its data. Given in
  // key order, the records of one leaf node go to the disk in one write.
  struct Patch {
    Bytes key;
    size_t offset;
    Bytes bytes;
  };
  uint32_t PatchRecords(const std::vector<Patch>& patches);
  // Same key, new data; the size may differ.
  uint32_t Replace(const Bytes& key, const Bytes& data);
  uint32_t Remove(const Bytes& key);

  // Makes sure that an insert cannot run out of nodes.
  uint32_t Reserve(uint32_t nodes);
  // A tree built beside the volume's own never grows: growing records the
  // file's new extents in the volume header, which is not its own yet.
  void SetFixedSize(bool fixed) { m_fixedSize = fixed; }
  // Or it grows by a means of its own: the hook adds at least `nodes`
  // nodes' worth of blocks to the tree's fork.
  using GrowHook = std::function<uint32_t(uint32_t nodes)>;
  void SetGrowHook(GrowHook hook) { m_growHook = std::move(hook); }
  // The nodes in use (from the map) and the highest of them.
  uint32_t NodesInUse(uint32_t* count, uint32_t* highest);
  // New nodes are taken only below this one (a tree whose file ends in
  // blocks that must not be written yet).
  void SetNodeCeiling(uint32_t node) { m_nodeCeiling = node; }
  // Takes the nodes its fork holds beyond totalNodes as free ones: the
  // header's counts and, where the map no longer covers them, map nodes.
  uint32_t AdoptNewNodes();

  // Node allocation map (bit per node, set when in use).
  uint32_t LoadMap();
  const std::vector<uint8_t>& mapBits() const { return m_map; }
  bool NodeInUse(uint32_t n) const {
    return n < totalNodes && (n >> 3) < m_map.size() && (m_map[n >> 3] & (0x80 >> (n & 7)));
  }
  // Nodes holding the map after the header node.
  const std::vector<uint32_t>& mapNodes() const { return m_mapNodes; }
  void SetNodeUse(uint32_t n, bool used);
  uint32_t WriteMap();

  // Building blocks of the structure changes.
  uint32_t AllocNode(uint32_t* n);
  void FreeNode(uint32_t n);
  Bytes IndexRecord(const uint8_t* key, uint32_t child) const;
  uint32_t CollapseRoot();

 private:
  uint32_t Extend(uint32_t minNodes);

  Volume* m_vol;
  Fork* m_fork;
  KeyCompare m_cmp;
  uint32_t m_fileID;
  bool m_open = false;
  std::vector<uint8_t> m_map;
  std::vector<uint32_t> m_mapNodes;
  bool m_mapLoaded = false;
  bool m_fixedSize = false;
  GrowHook m_growHook;
  uint32_t m_nodeCeiling = UINT32_MAX;
};

}  // namespace omvl::hfs
