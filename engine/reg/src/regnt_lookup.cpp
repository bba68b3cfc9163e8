// SPDX-License-Identifier: GPL-2.0-or-later
// Look-ups: keys by path through the subkey indexes, values by name, and
// the enumerations. Every index, list and record is checked against its
// cell before an entry of it is read.
#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regnt.h"

namespace REGNT {

// ---- Subkey indexes ------------------------------------------------------

bool CRegNt::IsLeaf(const Cell& list) {
  return list.size >= 2 && (HasSignature(list.data, "li") || HasSignature(list.data, "lf") ||
                            HasSignature(list.data, "lh"));
}

uint32_t CRegNt::EntryWidth(const Cell& leaf) { return HasSignature(leaf.data, "li") ? 4 : 8; }

// The list cell holds its header and all the entries its count claims.
bool CRegNt::ListHolds(const Cell& list, uint32_t width) {
  if (list.size < sizeof(list_header)) return false;
  return (list.size - sizeof(list_header)) / width >= ListCount(list);
}

// Compares the name with the key of entry i of a leaf: an "lf" entry's
// hint first, the key's whole name only when the hint agrees.
uint32_t CRegNt::CompareWithEntry(const NameRef& name, const Cell& leaf, uint32_t i,
                                  int* result) const {
  const uint32_t width = EntryWidth(leaf);
  if (HasSignature(leaf.data, "lf")) {
    const NameRef hint = HintName(leaf.data + 4 + size_t{width} * i + 4);
    const int c = CompareNames(name.Prefix(hint.length), hint);
    if (c != 0) {
      *result = c;
      return 0;
    }
  }
  Cell nk;
  if (!ResolveRecord(EntryOffset(leaf, width, i), "nk", sizeof(nk_key), &nk) || !KeyHoldsName(nk))
    return REGNT_FAIL(REG_E_CORRUPTED);
  *result = CompareNames(name, KeyName(nk));
  return 0;
}

// Binary search of a leaf; the hit is the last entry compared and how the
// name compared with it.
uint32_t CRegNt::FindInLeaf(const Cell& leaf, const NameRef& name, LeafHit* hit) const {
  const uint32_t count = ListCount(leaf);
  *hit = LeafHit{};
  if (count == 0) return 0;
  uint32_t lo = 0, hi = count - 1;
  int c = 0;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (uint32_t rc = CompareWithEntry(name, leaf, mid, &c)) return rc;
    if (c == 0) {
      *hit = LeafHit{mid, 0};
      return 0;
    }
    if (c < 0)
      hi = mid;
    else
      lo = mid;
  }
  if (uint32_t rc = CompareWithEntry(name, leaf, lo, &c)) return rc;
  if (c <= 0 || lo == hi) {
    *hit = LeafHit{lo, c};
    return 0;
  }
  if (uint32_t rc = CompareWithEntry(name, leaf, hi, &c)) return rc;
  *hit = LeafHit{hi, c};
  return 0;
}

uint32_t CRegNt::FindByHash(const Cell& leaf, const NameRef& name, uint32_t* found) const {
  const uint32_t hash = ComputeHashKey(name);
  const uint32_t count = ListCount(leaf);
  for (uint32_t i = 0; i < count; ++i) {
    if (le::u32(leaf.data + 4 + 8 * size_t{i} + 4) != hash) continue;
    Cell nk;
    if (!ResolveRecord(EntryOffset(leaf, 8, i), "nk", sizeof(nk_key), &nk) || !KeyHoldsName(nk))
      return REGNT_FAIL(REG_E_CORRUPTED);
    if (CompareNames(name, KeyName(nk)) == 0) {
      *found = nk.offset;
      return 0;
    }
  }
  return REG_E_NOT_FOUND;
}

// The first or the last name of a leaf inside a root index.
uint32_t CRegNt::LeafEdgeName(const Cell& leaf, bool last, NameRef* name) const {
  if (!IsLeaf(leaf) || !ListHolds(leaf, EntryWidth(leaf)) || ListCount(leaf) == 0)
    return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t i = last ? ListCount(leaf) - 1 : 0;
  Cell nk;
  if (!ResolveRecord(EntryOffset(leaf, EntryWidth(leaf), i), "nk", sizeof(nk_key), &nk) ||
      !KeyHoldsName(nk))
    return REGNT_FAIL(REG_E_CORRUPTED);
  *name = KeyName(nk);
  return 0;
}

// Which leaf of a root index holds the name, or would hold it: a name
// within a leaf's range selects it, a name between two leaves selects the
// later one, a name before the first or after the last leaf selects none.
uint32_t CRegNt::SelectLeaf(const Cell& ri, const NameRef& name, LeafChoice* choice) const {
  enum class Side { kIn, kBelow, kAbove };
  auto test = [&](uint32_t i, Side* side) -> uint32_t {
    Cell leaf;
    if (!Resolve(EntryOffset(ri, 4, i), &leaf)) return REGNT_FAIL(REG_E_CORRUPTED);
    NameRef lastName;
    if (uint32_t rc = LeafEdgeName(leaf, true, &lastName)) return rc;
    const int c = CompareNames(name, lastName);
    if (c == 0) {
      *side = Side::kIn;
    } else if (c > 0) {
      *side = Side::kAbove;
    } else if (ListCount(leaf) > 1) {
      NameRef firstName;
      if (uint32_t rc = LeafEdgeName(leaf, false, &firstName)) return rc;
      *side = CompareNames(name, firstName) >= 0 ? Side::kIn : Side::kBelow;
    } else {
      *side = Side::kBelow;
    }
    return 0;
  };
  *choice = LeafChoice{};
  const uint32_t count = ListCount(ri);
  if (count == 0) return 0;
  uint32_t lo = 0, hi = count - 1;
  Side side = Side::kIn;
  while (hi - lo > 1) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (uint32_t rc = test(mid, &side)) return rc;
    if (side == Side::kIn) {
      *choice = LeafChoice{static_cast<int>(mid), mid};
      return 0;
    }
    if (side == Side::kAbove)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo only moves up past leaves the name lies above, and hi only down to
  // leaves it lies below.
  if (uint32_t rc = test(lo, &side)) return rc;
  if (side == Side::kIn || (side == Side::kBelow && lo > 0)) {
    *choice = LeafChoice{static_cast<int>(lo), lo};
    return 0;
  }
  if (side == Side::kBelow || lo == hi) {
    choice->position = lo;
    return 0;
  }
  if (uint32_t rc = test(hi, &side)) return rc;
  if (side != Side::kAbove) {
    *choice = LeafChoice{static_cast<int>(hi), hi};
    return 0;
  }
  choice->position = hi;
  return 0;
}

uint32_t CRegNt::FindSubkey(const Cell& parent, const NameRef& name, uint32_t* found) const {
  const auto* k = reinterpret_cast<const nk_key*>(parent.data);
  Cell index;
  if (!Resolve(k->subkeyIndex, &index) || index.size < sizeof(list_header))
    return REGNT_FAIL(REG_E_CORRUPTED);
  Cell leaf = index;
  if (HasSignature(index.data, "ri")) {
    if (!ListHolds(index, 4)) return REGNT_FAIL(REG_E_CORRUPTED);
    LeafChoice choice;
    if (uint32_t rc = SelectLeaf(index, name, &choice)) return rc;
    if (choice.selected < 0) return REG_E_NOT_FOUND;
    if (!Resolve(EntryOffset(index, 4, static_cast<uint32_t>(choice.selected)), &leaf))
      return REGNT_FAIL(REG_E_CORRUPTED);
  }
  if (!IsLeaf(leaf) || !ListHolds(leaf, EntryWidth(leaf))) return REGNT_FAIL(REG_E_CORRUPTED);
  if (HasSignature(leaf.data, "lh")) return FindByHash(leaf, name, found);
  LeafHit hit;
  if (uint32_t rc = FindInLeaf(leaf, name, &hit)) return rc;
  if (ListCount(leaf) == 0 || hit.compare != 0) return REG_E_NOT_FOUND;
  *found = EntryOffset(leaf, EntryWidth(leaf), hit.index);
  return 0;
}

uint32_t CRegNt::OpenKey(HREGKEY key, const void* path, bool wide, uint32_t length, HREGKEY* out) {
  Cell current;
  if (!ResolveHandle(key, &current) || !out || (!path && length != 0))
    return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  const NameRef whole{static_cast<const uint8_t*>(path), wide, length};
  uint32_t at = 0;
  for (;;) {
    if (at < length && whole.At(at) == u'\\') ++at;
    if (at == length) break;
    if (reinterpret_cast<const nk_key*>(current.data)->subkeyCount == 0) return REG_E_NOT_FOUND;
    uint32_t end = at;
    while (end < length && whole.At(end) != u'\\') ++end;
    NameRef component = whole;
    component.bytes += wide ? 2 * size_t{at} : at;
    component.length = end - at;
    uint32_t found = 0;
    if (uint32_t rc = FindSubkey(current, component, &found)) return rc;
    if (!ResolveRecord(found, "nk", sizeof(nk_key), &current) || !KeyHoldsName(current))
      return REGNT_FAIL(REG_E_CORRUPTED);
    at = end;
  }
  *out = reinterpret_cast<HREGKEY>(uintptr_t{current.offset});
  return 0;
}

uint32_t CRegNt::EnumKey(HREGKEY key, uint32_t index, const void** name, bool* wide,
                         uint32_t* length, HREGKEY* subkey) {
  Cell nk;
  if (!ResolveHandle(key, &nk)) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  const auto* k = reinterpret_cast<const nk_key*>(nk.data);
  if (index >= k->subkeyCount) return REG_E_NO_MORE_ITEMS;
  Cell leaf;
  if (!Resolve(k->subkeyIndex, &leaf) || leaf.size < sizeof(list_header))
    return REGNT_FAIL(REG_E_CORRUPTED);
  uint32_t within = index;
  if (HasSignature(leaf.data, "ri")) {
    const Cell ri = leaf;
    if (!ListHolds(ri, 4)) return REGNT_FAIL(REG_E_CORRUPTED);
    bool found = false;
    for (uint32_t i = 0; i < ListCount(ri) && !found; ++i) {
      if (!Resolve(EntryOffset(ri, 4, i), &leaf) || !IsLeaf(leaf) ||
          !ListHolds(leaf, EntryWidth(leaf)))
        return REGNT_FAIL(REG_E_CORRUPTED);
      if (within < ListCount(leaf))
        found = true;
      else
        within -= ListCount(leaf);
    }
    if (!found) return REGNT_FAIL(REG_E_CORRUPTED);
  } else if (!IsLeaf(leaf) || !ListHolds(leaf, EntryWidth(leaf)) || within >= ListCount(leaf)) {
    return REGNT_FAIL(REG_E_CORRUPTED);
  }
  Cell sub;
  if (!ResolveRecord(EntryOffset(leaf, EntryWidth(leaf), within), "nk", sizeof(nk_key), &sub) ||
      !KeyHoldsName(sub))
    return REGNT_FAIL(REG_E_CORRUPTED);
  const NameRef n = KeyName(sub);
  if (name) *name = n.bytes;
  if (wide) *wide = n.wide;
  if (length) *length = n.length;
  if (subkey) *subkey = reinterpret_cast<HREGKEY>(uintptr_t{sub.offset});
  return 0;
}

// ---- Values --------------------------------------------------------------

uint32_t CRegNt::FindValue(const Cell& nk, const NameRef& name, Cell* vk, uint32_t* index) const {
  const auto* k = reinterpret_cast<const nk_key*>(nk.data);
  const uint32_t count = k->valueCount;
  if (count == 0) return REG_E_NOT_FOUND;
  Cell list;
  if (!Resolve(k->valueList, &list) || list.size / 4 < count) return REGNT_FAIL(REG_E_CORRUPTED);
  const bool asksDefault = name.length == 0 || (name.length == 1 && name.At(0) == u'@');
  for (uint32_t i = 0; i < count; ++i) {
    Cell v;
    if (!ResolveRecord(le::u32(list.data + 4 * size_t{i}), "vk", sizeof(vk_key), &v) ||
        !ValueHoldsName(v))
      return REGNT_FAIL(REG_E_CORRUPTED);
    const NameRef stored = ValueName(v);
    const bool match = stored.length == 0 ? asksDefault : CompareNames(name, stored) == 0;
    if (match) {
      *vk = v;
      if (index) *index = i;
      return 0;
    }
  }
  return REG_E_NOT_FOUND;
}

// Data of more than 16,344 bytes in a hive of minor version 5 or above
// are big data, unless the cell holds them whole: other offline writers
// keep such data in one plain cell, which is read as it stands.
bool CRegNt::IsBigData(uint32_t size, const Cell& dataCell) const {
  return m_header.minor >= kBigDataMinor && size > kBigDataThreshold && dataCell.size < size;
}

uint32_t CRegNt::ValueData(const Cell& vk, bool enumerating, void** data, uint32_t* size,
                           t_RegType* type) const {
  auto* v = reinterpret_cast<vk_key*>(vk.data);
  const uint32_t raw = v->dataSize;
  const uint32_t bytes = raw & ~VK_DATA_INLINE;
  const bool inlined = (raw & VK_DATA_INLINE) != 0;
  const auto stored = static_cast<t_RegType>(static_cast<uint32_t>(v->type));
  if (raw == 0) {
    *data = nullptr;
    *size = 0;
    *type = REG_NONE;
    return 0;
  }
  // Data held in the record claim at most its 4 bytes.
  if (inlined && bytes > kInlineMax) return REGNT_FAIL(REG_E_CORRUPTED);
  // Data held in the record, none at all included: an empty value is
  // stored as 0 bytes in the record, and is 0 bytes of its type, as
  // Windows reads it (not 4 bytes of some other type).
  if (inlined || (enumerating && bytes <= kInlineMax)) {
    *data = v->dataOffset.raw;
    *size = bytes;
    *type = stored;
    return 0;
  }
  Cell cell;
  if (!Resolve(v->dataOffset, &cell)) return REGNT_FAIL(REG_E_CORRUPTED);
  uint32_t length = bytes;
  if (IsBigData(bytes, cell)) {
    const auto* db = reinterpret_cast<const db_key*>(cell.data);
    if (cell.size < kBigDataCell - 4 || !HasSignature(cell.data, "db") || db->segments == 0)
      return REGNT_FAIL(REG_E_CORRUPTED);
    if (db->segments > 1) return REG_E_SEGMENTED_DATA;
    Cell list;
    if (!Resolve(db->segmentList, &list) || list.size < 4 || !Resolve(le::u32(list.data), &cell))
      return REGNT_FAIL(REG_E_CORRUPTED);
  }
  if (cell.size < length) {
    Trace("data cell is corrupted. Truncate size\n");
    length = cell.size;
  }
  *data = cell.data;
  *size = length;
  *type = stored;
  return 0;
}

uint32_t CRegNt::QueryValue(HREGKEY key, const void* name, bool wide, uint32_t length, void** data,
                            uint32_t* size, t_RegType* type) {
  Cell nk;
  if (!ResolveHandle(key, &nk) || (!name && length != 0) || !data || !size || !type)
    return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  Cell vk;
  if (uint32_t rc =
          FindValue(nk, NameRef{static_cast<const uint8_t*>(name), wide, length}, &vk, nullptr))
    return rc;
  return ValueData(vk, false, data, size, type);
}

uint32_t CRegNt::GetDWORD(HREGKEY key, const void* name, bool wide, uint32_t length,
                          uint32_t* value) {
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (uint32_t rc = QueryValue(key, name, wide, length, &data, &size, &type)) return rc;
  if (type != REG_DWORD || size != 4 || !value) return REG_E_NOT_FOUND;
  *value = le::u32(data);
  return 0;
}

uint32_t CRegNt::EnumValue(HREGKEY key, uint32_t index, const void** name, bool* wide,
                           uint32_t* length, void** data, uint32_t* size, t_RegType* type) {
  Cell nk;
  if (!ResolveHandle(key, &nk)) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  const auto* k = reinterpret_cast<const nk_key*>(nk.data);
  if (index >= k->valueCount) return REG_E_NO_MORE_ITEMS;
  Cell list, vk;
  if (!Resolve(k->valueList, &list) || list.size / 4 <= index) return REGNT_FAIL(REG_E_CORRUPTED);
  if (!ResolveRecord(le::u32(list.data + 4 * size_t{index}), "vk", sizeof(vk_key), &vk) ||
      !ValueHoldsName(vk))
    return REGNT_FAIL(REG_E_CORRUPTED);
  const NameRef n = ValueName(vk);
  if (name) *name = n.bytes;
  if (wide) *wide = n.wide;
  if (length) *length = n.length;
  void* d = nullptr;
  uint32_t s = 0;
  t_RegType t = REG_NONE;
  if (uint32_t rc = ValueData(vk, true, &d, &s, &t)) return rc;
  if (data) *data = d;
  if (size) *size = s;
  if (type) *type = t;
  return 0;
}

bool CRegNt::IsNTSrv() {
  static const char* const kControlSets[] = {"ControlSet001", "ControlSet002", "ControlSet003"};
  HREGKEY set = nullptr;
  bool found = false;
  for (const char* name : kControlSets) {
    const NameRef n{reinterpret_cast<const uint8_t*>(name), false, 13};
    if (OpenKey(nullptr, n.bytes, false, n.length, &set) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  static const char kOptions[] = "Control\\ProductOptions";
  HREGKEY options = nullptr;
  if (OpenKey(set, kOptions, false, sizeof kOptions - 1, &options) != 0) return false;
  static const char kProductType[] = "ProductType";
  void* data = nullptr;
  uint32_t size = 0;
  t_RegType type = REG_NONE;
  if (QueryValue(options, kProductType, false, sizeof kProductType - 1, &data, &size, &type) != 0)
    return false;
  if (type != REG_SZ || size < 16) return false;
  const NameRef product{static_cast<const uint8_t*>(data), true, size / 2};
  // The terminating zero is part of the comparison.
  static const uint8_t kServer[] = "ServerNT";
  static const uint8_t kLanman[] = "LanmanNT";
  return CompareNames(product, NameRef{kServer, false, 9}) == 0 ||
         CompareNames(product, NameRef{kLanman, false, 9}) == 0;
}

}  // namespace REGNT
