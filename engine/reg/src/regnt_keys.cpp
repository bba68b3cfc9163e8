// SPDX-License-Identifier: GPL-2.0-or-later
// Adding and deleting keys, with the upkeep of the subkey indexes and the
// security records' reference counts. Leaves stay in name order, and the
// leaves of a root index follow each other in name order: Windows finds a
// key by binary search and would not find one filed out of place.
//
// Limits kept: an "lf" leaf of more than 506 entries becomes an "li" leaf,
// a leaf of more than 1,012 entries gets a root index above it, and a leaf
// inside a root index takes entries while it has fewer than 1,013; a full
// one is divided in two.
#include <cstring>

#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regnt.h"

namespace REGNT {

namespace {

constexpr uint32_t kLfToLi = 506;
constexpr uint32_t kLeafToRootIndex = 1012;
constexpr uint32_t kLeafRoom = 1013;

nk_key* Key(uint8_t* data) { return reinterpret_cast<nk_key*>(data); }

}  // namespace

// An empty leaf of the kind the hive's version uses for new leaves,
// with room for `entries`.
uint32_t CRegNt::NewLeaf(uint32_t entries, Cell* leaf) {
  const bool hashed = m_header.minor >= kBigDataMinor;
  if (uint32_t rc = Allocate(4 + 8 * entries, leaf)) return rc;
  SetSignature(leaf->data, hashed ? "lh" : "lf");
  le::put<uint16_t>(leaf->data + 2, 0);
  return 0;
}

// Files the key into a leaf at its place in name order. The leaf may move
// to a larger cell; *moved is its offset afterwards.
uint32_t CRegNt::InsertIntoLeaf(Cell leaf, const NameRef& name, uint32_t keyOffset,
                                uint32_t* moved) {
  if (!IsLeaf(leaf)) return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t width = EntryWidth(leaf);
  const uint32_t count = ListCount(leaf);
  if (!ListHolds(leaf, width)) return REGNT_FAIL(REG_E_CORRUPTED);
  if (count >= kLeafEntriesMax) return REGNT_FAIL(REG_E_CORRUPTED);
  if ((leaf.size - sizeof(list_header)) / width < count + 1) {
    const uint32_t cellSize = leaf.size + 4;
    uint32_t grown = cellSize + cellSize / 2;
    if (grown < cellSize + width) grown = cellSize + width;
    Cell bigger;
    if (uint32_t rc = Allocate(grown - 4, &bigger, &leaf, true)) return rc;
    leaf = bigger;
  }
  LeafHit hit;
  if (uint32_t rc = FindInLeaf(leaf, name, &hit)) return rc;
  uint32_t at = hit.index;
  if (count > 0 && hit.compare > 0) ++at;
  uint8_t* entries = leaf.data + sizeof(list_header);
  Memmove(entries + size_t{width} * (at + 1), entries + size_t{width} * at,
          size_t{width} * (count - at));
  uint8_t* entry = entries + size_t{width} * at;
  le::put<uint32_t>(entry, keyOffset);
  if (HasSignature(leaf.data, "lf")) {
    MakeNameHint(name, entry + 4);
  } else if (HasSignature(leaf.data, "lh")) {
    le::put<uint32_t>(entry + 4, ComputeHashKey(name));
  }
  le::put<uint16_t>(leaf.data + 2, static_cast<uint16_t>(count + 1));
  m_dirty = true;
  *moved = leaf.offset;
  return 0;
}

// Divides the full leaf at `position` of the root index: the upper half of
// its entries moves to a new leaf right after it. The root index may move;
// *ri is where it is afterwards.
uint32_t CRegNt::SplitLeaf(Cell* ri, uint32_t position) {
  Cell full;
  if (!Resolve(EntryOffset(*ri, 4, position), &full) || !IsLeaf(full) ||
      !ListHolds(full, EntryWidth(full)))
    return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t count = ListCount(full);
  const uint32_t keep = count / 2;
  const uint32_t moving = count - keep;
  Cell upper;
  if (uint32_t rc = NewLeaf(moving, &upper)) return rc;
  if (m_header.minor < kBigDataMinor) SetSignature(upper.data, "li");
  const uint32_t fromWidth = EntryWidth(full);
  const uint32_t toWidth = EntryWidth(upper);
  for (uint32_t i = 0; i < moving; ++i) {
    const uint8_t* from = full.data + sizeof(list_header) + size_t{fromWidth} * (keep + i);
    uint8_t* to = upper.data + sizeof(list_header) + size_t{toWidth} * i;
    const uint32_t key = le::u32(from);
    le::put<uint32_t>(to, key);
    if (toWidth == 8) {
      // A hash comes along from an "lh" leaf; from any other it is made.
      uint32_t hash = le::u32(from + 4);
      if (!HasSignature(full.data, "lh")) {
        Cell nk;
        if (!ResolveRecord(key, "nk", sizeof(nk_key), &nk) || !KeyHoldsName(nk))
          return REGNT_FAIL(REG_E_CORRUPTED);
        hash = ComputeHashKey(KeyName(nk));
      }
      le::put<uint32_t>(to + 4, hash);
    }
  }
  le::put<uint16_t>(upper.data + 2, static_cast<uint16_t>(moving));
  le::put<uint16_t>(full.data + 2, static_cast<uint16_t>(keep));

  // The root index takes the new leaf after the divided one.
  const uint32_t leaves = ListCount(*ri);
  if (leaves >= kLeafEntriesMax) return REGNT_FAIL(REG_E_CORRUPTED);
  if ((ri->size - sizeof(list_header)) / 4 < leaves + 1) {
    Cell bigger;
    if (uint32_t rc = Allocate(static_cast<uint32_t>(sizeof(list_header)) + 4 * (leaves + 1),
                               &bigger, ri, true))
      return rc;
    *ri = bigger;
  }
  uint8_t* entries = ri->data + sizeof(list_header);
  Memmove(entries + 4 * size_t{position + 2}, entries + 4 * size_t{position + 1},
          4 * size_t{leaves - position - 1});
  le::put<uint32_t>(entries + 4 * size_t{position + 1}, upper.offset);
  le::put<uint16_t>(ri->data + 2, static_cast<uint16_t>(leaves + 1));
  m_dirty = true;
  return 0;
}

// Files the key into the right leaf of a root index, dividing a full one
// when no neighbour has room, and stores where the index ends up.
uint32_t CRegNt::InsertIntoRootIndex(Cell* parent, Cell ri, const NameRef& name,
                                     uint32_t keyOffset) {
  // One division always makes room; a second pass that still finds none
  // means the index is not what its counts say.
  for (int pass = 0; pass < 3; ++pass) {
    if (!ListHolds(ri, 4) || ListCount(ri) == 0) return REGNT_FAIL(REG_E_CORRUPTED);
    LeafChoice choice;
    if (uint32_t rc = SelectLeaf(ri, name, &choice)) return rc;
    uint32_t candidates[2];
    uint32_t looked = 0;
    if (choice.selected >= 0) {
      candidates[looked++] = static_cast<uint32_t>(choice.selected);
    } else {
      Cell leaf;
      NameRef first;
      if (!Resolve(EntryOffset(ri, 4, choice.position), &leaf)) return REGNT_FAIL(REG_E_CORRUPTED);
      if (uint32_t rc = LeafEdgeName(leaf, false, &first)) return rc;
      if (CompareNames(name, first) < 0) {
        candidates[looked++] = choice.position == 0 ? 0 : choice.position - 1;
      } else {
        candidates[looked++] = choice.position;
        if (choice.position + 1 < ListCount(ri)) candidates[looked++] = choice.position + 1;
      }
    }
    for (uint32_t c = 0; c < looked; ++c) {
      Cell leaf;
      if (!Resolve(EntryOffset(ri, 4, candidates[c]), &leaf) || !IsLeaf(leaf))
        return REGNT_FAIL(REG_E_CORRUPTED);
      if (ListCount(leaf) >= kLeafRoom) continue;
      uint32_t moved = 0;
      if (uint32_t rc = InsertIntoLeaf(leaf, name, keyOffset, &moved)) return rc;
      le::put<uint32_t>(ri.data + sizeof(list_header) + 4 * size_t{candidates[c]}, moved);
      Key(parent->data)->subkeyIndex = ri.offset;
      return 0;
    }
    if (uint32_t rc = SplitLeaf(&ri, candidates[0])) return rc;
    Key(parent->data)->subkeyIndex = ri.offset;
  }
  return REGNT_FAIL(REG_E_CORRUPTED);
}

uint32_t CRegNt::AddKey(HREGKEY parentKey, const void* name, bool wide, uint32_t length,
                        HREGKEY* out) {
  if (m_readOnly) return REGNT_FAIL(REG_E_READ_ONLY);
  Cell parent;
  if (!ResolveHandle(parentKey, &parent) || !name || length == 0)
    return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  const NameRef given{static_cast<const uint8_t*>(name), wide, length};
  const uint32_t storedBytes = given.FitsSingleBytes() ? length : 2 * length;
  // A stored name length is 16 bits.
  if (length > 0xFFFF || storedBytes > 0xFFFF) return REGNT_FAIL(REG_E_BAD_ARGUMENT);

  // The key's cell, filled as new keys are.
  Cell key;
  if (uint32_t rc = Allocate(static_cast<uint32_t>(sizeof(nk_key)) + storedBytes, &key)) return rc;
  nk_key* k = Key(key.data);
  nk_key* p = Key(parent.data);
  SetSignature(k->signature, "nk");
  bool single = false;
  StoreName(given, key.data + sizeof(nk_key), &single);
  k->flags = single ? NK_ASCII_NAME : 0;
  k->parent = parent.offset;
  k->subkeyIndex = kNoCell;
  k->volatileIndex = kNoCell;
  k->valueList = kNoCell;
  k->security = static_cast<uint32_t>(p->security);
  k->nameLength = static_cast<uint16_t>(storedBytes);
  const NameRef stored = KeyName(key);

  if (p->maxSubkeyName < storedBytes) p->maxSubkeyName = storedBytes;
  if (p->security != kNoCell) {
    Cell sk;
    if (!ResolveRecord(p->security, "sk", sizeof(sk_key), &sk)) return REGNT_FAIL(REG_E_CORRUPTED);
    auto* s = reinterpret_cast<sk_key*>(sk.data);
    // A count already at its top stays there: wrapped round to a small
    // number, it would let a later deletion free a record still in use.
    if (s->references != 0xFFFFFFFF) s->references = s->references + 1;
  }

  // The parent's index: a first leaf, an "lf" leaf turned into "li", or a
  // root index above a leaf that is full.
  Cell index;
  if (p->subkeyCount == 0) {
    if (uint32_t rc = NewLeaf(1, &index)) return rc;
    p->subkeyIndex = index.offset;
  } else {
    if (!Resolve(p->subkeyIndex, &index) || index.size < sizeof(list_header))
      return REGNT_FAIL(REG_E_CORRUPTED);
    if (HasSignature(index.data, "lf") && ListCount(index) > kLfToLi) {
      if (!ListHolds(index, 8)) return REGNT_FAIL(REG_E_CORRUPTED);
      const uint32_t count = ListCount(index);
      for (uint32_t i = 0; i < count; ++i)
        Memmove(index.data + 4 + 4 * size_t{i}, index.data + 4 + 8 * size_t{i}, 4);
      SetSignature(index.data, "li");
      m_dirty = true;
    }
    if ((HasSignature(index.data, "li") || HasSignature(index.data, "lh")) &&
        ListCount(index) > kLeafToRootIndex) {
      Cell ri;
      if (uint32_t rc = Allocate(12, &ri)) return rc;
      SetSignature(ri.data, "ri");
      le::put<uint16_t>(ri.data + 2, 1);
      le::put<uint32_t>(ri.data + 4, index.offset);
      p->subkeyIndex = ri.offset;
      index = ri;
    }
  }
  if (HasSignature(index.data, "ri")) {
    if (uint32_t rc = InsertIntoRootIndex(&parent, index, stored, key.offset)) return rc;
  } else {
    uint32_t moved = 0;
    if (uint32_t rc = InsertIntoLeaf(index, stored, key.offset, &moved)) return rc;
    p->subkeyIndex = moved;
  }
  p->subkeyCount = p->subkeyCount + 1;
  m_dirty = true;
  if (out) *out = reinterpret_cast<HREGKEY>(uintptr_t{key.offset});
  return 0;
}

// Takes the key's entry out of its parent's index, freeing a leaf or a
// root index that it leaves empty.
uint32_t CRegNt::RemoveFromIndex(Cell* parent, const Cell& key) {
  nk_key* p = Key(parent->data);
  Cell index;
  if (!Resolve(p->subkeyIndex, &index) || index.size < sizeof(list_header))
    return REGNT_FAIL(REG_E_CORRUPTED);
  const NameRef name = KeyName(key);
  Cell leaf = index;
  int leafPosition = -1;
  if (HasSignature(index.data, "ri")) {
    if (!ListHolds(index, 4)) return REGNT_FAIL(REG_E_CORRUPTED);
    LeafChoice choice;
    if (uint32_t rc = SelectLeaf(index, name, &choice)) return rc;
    if (choice.selected < 0) return REGNT_FAIL(REG_E_CORRUPTED);
    leafPosition = choice.selected;
    if (!Resolve(EntryOffset(index, 4, static_cast<uint32_t>(leafPosition)), &leaf))
      return REGNT_FAIL(REG_E_CORRUPTED);
  }
  if (!IsLeaf(leaf) || !ListHolds(leaf, EntryWidth(leaf))) return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t width = EntryWidth(leaf);
  const uint32_t count = ListCount(leaf);
  // The name finds the place; the offset decides, as two keys may share a
  // name and only this one's entry may go.
  uint32_t at = count;
  if (!HasSignature(leaf.data, "lh")) {
    LeafHit hit;
    if (uint32_t rc = FindInLeaf(leaf, name, &hit)) return rc;
    if (hit.compare == 0 && hit.index < count && EntryOffset(leaf, width, hit.index) == key.offset)
      at = hit.index;
  }
  for (uint32_t i = 0; at == count && i < count; ++i)
    if (EntryOffset(leaf, width, i) == key.offset) at = i;
  if (at == count) return REGNT_FAIL(REG_E_CORRUPTED);

  p->subkeyCount = p->subkeyCount - 1;
  if (count == 1) {
    if (uint32_t rc = FreeCell(leaf.offset)) return rc;
    if (leafPosition < 0) {
      p->subkeyIndex = kNoCell;
    } else {
      const uint32_t leaves = ListCount(index);
      if (leaves <= 1) {
        if (uint32_t rc = FreeCell(index.offset)) return rc;
        p->subkeyIndex = kNoCell;
      } else {
        uint8_t* entries = index.data + sizeof(list_header);
        Memmove(entries + 4 * size_t(leafPosition), entries + 4 * size_t(leafPosition + 1),
                4 * size_t(leaves - static_cast<uint32_t>(leafPosition) - 1));
        le::put<uint16_t>(index.data + 2, static_cast<uint16_t>(leaves - 1));
      }
    }
  } else {
    uint8_t* entries = leaf.data + sizeof(list_header);
    Memmove(entries + size_t{width} * at, entries + size_t{width} * (at + 1),
            size_t{width} * (count - at - 1));
    le::put<uint16_t>(leaf.data + 2, static_cast<uint16_t>(count - 1));
  }
  if (p->subkeyCount == 0) {
    p->maxSubkeyName = 0;
    p->maxSubkeyClass = 0;
  }
  m_dirty = true;
  return 0;
}

// The key no longer uses its security record: the last user unlinks it
// from the ring and frees it.
uint32_t CRegNt::ReleaseSecurity(Cell* key) {
  nk_key* k = Key(key->data);
  if (k->security == kNoCell) return 0;
  Cell sk;
  if (!ResolveRecord(k->security, "sk", sizeof(sk_key), &sk)) return REGNT_FAIL(REG_E_CORRUPTED);
  auto* s = reinterpret_cast<sk_key*>(sk.data);
  if (s->references == 1) {
    Cell next, previous;
    if (!ResolveRecord(s->next, "sk", sizeof(sk_key), &next) ||
        !ResolveRecord(s->previous, "sk", sizeof(sk_key), &previous))
      return REGNT_FAIL(REG_E_CORRUPTED);
    reinterpret_cast<sk_key*>(next.data)->previous = static_cast<uint32_t>(s->previous);
    reinterpret_cast<sk_key*>(previous.data)->next = static_cast<uint32_t>(s->next);
    if (uint32_t rc = FreeCell(sk.offset)) return rc;
  } else if (s->references > 1) {
    s->references = s->references - 1;
  }
  k->security = kNoCell;
  m_dirty = true;
  return 0;
}

uint32_t CRegNt::FreeKeyValues(Cell* key) {
  nk_key* k = Key(key->data);
  const uint32_t count = k->valueCount;
  Cell list;
  // No values: whatever the list offset names (0 or all ones, as writers
  // leave it, or a cell that may be another record's) is left alone.
  if (count == 0) {
    k->valueList = kNoCell;
    return 0;
  }
  if (!Resolve(k->valueList, &list) || list.size / 4 < count) return REGNT_FAIL(REG_E_CORRUPTED);
  for (uint32_t i = 0; i < count; ++i) {
    Cell vk;
    if (!ResolveRecord(le::u32(list.data + 4 * size_t{i}), "vk", sizeof(vk_key), &vk))
      return REGNT_FAIL(REG_E_CORRUPTED);
    if (uint32_t rc = FreeValueData(vk)) return rc;
    if (uint32_t rc = FreeCell(vk.offset)) return rc;
  }
  if (uint32_t rc = FreeCell(list.offset)) return rc;
  k->valueList = kNoCell;
  k->valueCount = 0;
  return 0;
}

uint32_t CRegNt::DelKey(HREGKEY handle) {
  if (m_readOnly) return REGNT_FAIL(REG_E_READ_ONLY);
  Cell key;
  if (!ResolveHandle(handle, &key)) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  nk_key* k = Key(key.data);
  if (k->subkeyCount != 0 || (k->flags & (NK_NO_DELETE | NK_ROOT)) != 0)
    return REGNT_FAIL(REG_E_CANNOT_DELETE);
  Cell parent;
  if (!ResolveRecord(k->parent, "nk", sizeof(nk_key), &parent) || !KeyHoldsName(parent))
    return REGNT_FAIL(REG_E_CORRUPTED);
  if (uint32_t rc = RemoveFromIndex(&parent, key)) return rc;

  // A key that stands for another hive owns none of what its fields name.
  // One with a predefined handle has no value list (its count is the
  // handle), but its security record is its own to release.
  const uint16_t flags = k->flags;
  if ((flags & (NK_HIVE_EXIT | NK_PREDEF_HANDLE)) == 0) {
    if (uint32_t rc = FreeKeyValues(&key)) return rc;
  }
  if ((flags & NK_HIVE_EXIT) == 0) {
    if (uint32_t rc = ReleaseSecurity(&key)) return rc;
    if (k->classLength != 0) {
      Cell className;
      if (!Resolve(k->className, &className)) return REGNT_FAIL(REG_E_CORRUPTED);
      if (uint32_t rc = FreeCell(k->className)) return rc;
      k->className = kNoCell;
    }
  }
  if (uint32_t rc = FreeCell(key.offset)) return rc;
  m_dirty = true;
  return 0;
}

}  // namespace REGNT
