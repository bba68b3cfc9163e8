// SPDX-License-Identifier: GPL-2.0-or-later
// The structure check. The shallow form walks every cell of every bin (it
// runs at each open); the deep form walks the key tree from the root and
// checks every key, value, index and security reference. It reports and
// repairs nothing. A key met twice on the walk (two listings, or a loop)
// fails the check, so that a damaged hive can neither loop the walk nor
// make it visit the same subtree over and over; the walk also stops at
// Windows' own depth limit of 512 levels. Every reference must name a cell
// where the walk of its bin finds one: a record inside another cell, or in
// a part of a bin the walk cannot reach, would be handed out by the
// allocator as free space and overwritten. Every security record must
// count at least the keys that use it.
#include <algorithm>
#include <cstring>

#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regnt.h"

namespace REGNT {

namespace {

constexpr uint32_t kDeepest = 512;
constexpr uint32_t kLfHintTolerance = 1;

const nk_key* CheckedKey(const uint8_t* data) { return reinterpret_cast<const nk_key*>(data); }

}  // namespace

uint32_t CRegNt::ShallowCheck(RegStatus* status, uint8_t* cellStarts) {
  RegStatus own{};
  RegStatus* s = status ? status : &own;
  for (uint32_t i = 0; i < m_binCount; ++i) {
    const BinRef& b = m_bins[i];
    uint32_t pos = kBinHeaderSize;
    while (b.size - pos >= 4) {
      const int32_t raw = le::get<int32_t>(b.mem + pos);
      if (raw == 0) {
        Trace("Bin at offset 0x%x is corrupted\n", pos);
        break;
      }
      const uint32_t magnitude =
          raw < 0 ? 0u - static_cast<uint32_t>(raw) : static_cast<uint32_t>(raw);
      if (magnitude > b.size - pos || magnitude < 4) {
        Trace("Cell (offset 0x%x, size 0x%x) of bin 0x%x is corrupted\n", pos,
              static_cast<uint32_t>(raw), b.offset);
        return REGNT_FAIL(REG_E_CORRUPTED);
      }
      if (raw < 0) {
        s->dataBytes += magnitude - 4;
        if (cellStarts) {
          const uint32_t at = b.offset + pos;
          cellStarts[at / 8] |= static_cast<uint8_t>(1u << (at % 8));
        }
      }
      pos += magnitude;
    }
  }
  s->bins = m_binCount;
  return 0;
}

uint32_t CRegNt::Check(bool deep, RegStatus* status) {
  RegStatus own{};
  RegStatus* s = status ? status : &own;
  *s = RegStatus{};
  if (!deep) return ShallowCheck(s);
  // One bit per byte of hive: where used cells start.
  const uint32_t startBytes = m_header.hiveBinsSize / 8 + 1;
  auto* starts = static_cast<uint8_t*>(m_host->Malloc(startBytes));
  if (!starts) return REGNT_FAIL(REG_E_NO_MEMORY);
  Memset(starts, 0, startBytes);
  uint32_t rc = ShallowCheck(s, starts);
  if (rc != 0) {
    m_host->Free(starts);
    return rc;
  }
  m_cellStarts = starts;
  // One bit per 8 bytes of hive: the keys already checked.
  const uint32_t bytes = m_header.hiveBinsSize / 64 + 1;
  auto* visited = static_cast<uint8_t*>(m_host->Malloc(bytes));
  Cell root;
  if (!visited) {
    rc = REGNT_FAIL(REG_E_NO_MEMORY);
  } else if (!Resolve(m_header.rootCell, &root)) {
    rc = REGNT_FAIL(REG_E_CORRUPTED);
  } else {
    Memset(visited, 0, bytes);
    uint32_t nameLength = 0, classLength = 0;
    rc = CheckKey(root.offset, kNoCell, 0, s, visited, &nameLength, &classLength);
    if (rc == 0) rc = CheckSecurityCounts();
  }
  m_cellStarts = nullptr;
  if (m_securityUsers) m_host->Free(m_securityUsers);
  m_securityUsers = nullptr;
  m_securityUserCount = m_securityUserRoom = 0;
  if (visited) m_host->Free(visited);
  m_host->Free(starts);
  return rc;
}

// Checks the key at `offset` listed under `parent` (kNoCell for the root)
// and everything below it; gives back its stored name and class lengths
// for the parent's maxima.
uint32_t CRegNt::CheckKey(uint32_t offset, uint32_t parent, uint32_t depth, RegStatus* status,
                          uint8_t* visited, uint32_t* nameLength, uint32_t* classLength) {
  Cell nk;
  if (!ResolveRecord(offset, "nk", sizeof(nk_key), &nk)) return REGNT_FAIL(REG_E_CORRUPTED);
  const nk_key* k = CheckedKey(nk.data);
  if (k->flags & NK_ROOT) {
    if (parent != kNoCell) return REGNT_FAIL(REG_E_CORRUPTED);
  } else if (parent == kNoCell || k->parent != parent) {
    return REGNT_FAIL(REG_E_CORRUPTED);
  }
  if (depth > kDeepest) return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t bit = offset / 8;
  if (visited[bit / 8] & (1u << (bit % 8))) return REGNT_FAIL(REG_E_CORRUPTED);
  visited[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));

  if (!KeyHoldsName(nk)) return REGNT_FAIL(REG_E_CORRUPTED);
  if (k->classLength != 0) {
    Cell cls;
    if (!Resolve(k->className, &cls) || cls.size < k->classLength)
      return REGNT_FAIL(REG_E_CORRUPTED);
  }
  if (k->security != kNoCell) {
    Cell sk;
    if (!ResolveRecord(k->security, "sk", sizeof(sk_key), &sk) ||
        sk.size - sizeof(sk_key) < reinterpret_cast<const sk_key*>(sk.data)->descriptorSize)
      return REGNT_FAIL(REG_E_CORRUPTED);
    if (uint32_t rc = NoteSecurityUser(sk.offset)) return rc;
  }
  if (uint32_t rc = CheckValues(nk, status)) return rc;
  if (uint32_t rc = CheckSubkeys(nk, depth, status, visited)) return rc;
  ++status->keys;
  *nameLength = k->nameLength;
  *classLength = k->classLength;
  return 0;
}

uint32_t CRegNt::CheckValues(const Cell& nk, RegStatus* status) {
  const nk_key* k = CheckedKey(nk.data);
  // A key with a predefined handle holds the handle where the value count
  // is, and no value list: it has no values to check.
  if (k->flags & NK_PREDEF_HANDLE) return 0;
  const uint32_t count = k->valueCount;
  if (count == 0) return 0;
  Cell list;
  if (!Resolve(k->valueList, &list) || list.size / 4 < count) return REGNT_FAIL(REG_E_CORRUPTED);
  uint32_t longestName = 0, largestData = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Cell vk;
    if (!ResolveRecord(le::u32(list.data + 4 * size_t{i}), "vk", sizeof(vk_key), &vk) ||
        !ValueHoldsName(vk))
      return REGNT_FAIL(REG_E_CORRUPTED);
    const uint32_t name = reinterpret_cast<const vk_key*>(vk.data)->nameLength;
    if (name > longestName) longestName = name;
    uint32_t size = 0;
    if (uint32_t rc = CheckValueData(vk, &size)) return rc;
    if (size > largestData) largestData = size;
  }
  if (longestName > k->maxValueName) Trace("max value name length is incorrect\n");
  if (largestData > k->maxValueData) Trace("max value length is incorrect\n");
  status->values += count;
  return 0;
}

uint32_t CRegNt::CheckValueData(const Cell& vk, uint32_t* dataSize) {
  const auto* v = reinterpret_cast<const vk_key*>(vk.data);
  const uint32_t raw = v->dataSize;
  const uint32_t size = raw & ~VK_DATA_INLINE;
  const uint32_t type = v->type;
  *dataSize = size;
  if (raw & VK_DATA_INLINE) {
    if (size > kInlineMax) return REGNT_FAIL(REG_E_CORRUPTED);
    TypeCheck(type, v->dataOffset.raw, size);
    return 0;
  }
  if (size == 0) return 0;
  Cell cell;
  if (!Resolve(v->dataOffset, &cell)) return REGNT_FAIL(REG_E_CORRUPTED);
  if (!IsBigData(size, cell)) {
    if (cell.size < size) return REGNT_FAIL(REG_E_CORRUPTED);
    TypeCheck(type, cell.data, size);
    return 0;
  }
  const auto* db = reinterpret_cast<const db_key*>(cell.data);
  if (cell.size < kBigDataCell - 4 || !HasSignature(cell.data, "db") || db->segments == 0)
    return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t segments = db->segments;
  if (segments == 1) Trace("Big data contains only one chunk. Error?\n");
  Cell list;
  if (!Resolve(db->segmentList, &list) || list.size / 4 < segments)
    return REGNT_FAIL(REG_E_CORRUPTED);
  uint64_t total = 0;
  Cell segment;
  for (uint32_t i = 0; i < segments; ++i) {
    if (!Resolve(le::u32(list.data + 4 * size_t{i}), &segment)) return REGNT_FAIL(REG_E_CORRUPTED);
    total += segment.size;
  }
  if (total < size) Trace("Big data corrupted\n");
  if (segments == 1 && segment.size >= size) TypeCheck(type, segment.data, size);
  return 0;
}

uint32_t CRegNt::NoteSecurityUser(uint32_t security) {
  if (m_securityUserCount == m_securityUserRoom) {
    const uint32_t room = m_securityUserRoom ? 2 * m_securityUserRoom : 256;
    auto* grown = static_cast<uint32_t*>(m_host->Malloc(room * sizeof(uint32_t)));
    if (!grown) return REGNT_FAIL(REG_E_NO_MEMORY);
    if (m_securityUserCount) Memcpy(grown, m_securityUsers, m_securityUserCount * 4);
    if (m_securityUsers) m_host->Free(m_securityUsers);
    m_securityUsers = grown;
    m_securityUserRoom = room;
  }
  m_securityUsers[m_securityUserCount++] = security;
  return 0;
}

// A security record must count at least the keys that use it: a lower
// count lets a deletion free a record other keys still name. A higher one
// only keeps a record alive longer than needed.
uint32_t CRegNt::CheckSecurityCounts() {
  std::sort(m_securityUsers, m_securityUsers + m_securityUserCount);
  for (uint32_t i = 0; i < m_securityUserCount;) {
    uint32_t j = i;
    while (j < m_securityUserCount && m_securityUsers[j] == m_securityUsers[i]) ++j;
    Cell sk;
    if (!ResolveRecord(m_securityUsers[i], "sk", sizeof(sk_key), &sk))
      return REGNT_FAIL(REG_E_CORRUPTED);
    const uint32_t counted = reinterpret_cast<const sk_key*>(sk.data)->references;
    if (counted < j - i) {
      Trace("Security record 0x%x is used by %u keys but counts %u\n", m_securityUsers[i], j - i,
            counted);
      return REGNT_FAIL(REG_E_CORRUPTED);
    }
    i = j;
  }
  return 0;
}

// Type checks only trace: Windows stores what programs hand it.
void CRegNt::TypeCheck(uint32_t type, const uint8_t* data, uint32_t size) {
  switch (type) {
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
      if (size != 4) Trace("Size of DWORD value is not 32 bit!\n");
      return;
    case REG_QWORD:
      if (size != 8) Trace("Size of QWORD value is not 64 bit!\n");
      return;
    case REG_MULTI_SZ:
      if (size < 4 || le::u16(data + (size & ~1u) - 4) != 0) {
        Trace("REG_MULTI_SZ is not double zero terminated\n");
        return;
      }
      [[fallthrough]];
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (size < 2 || le::u16(data + (size & ~1u) - 2) != 0)
        Trace("String are not zero terminated\n");
      return;
    default:
      return;
  }
}

uint32_t CRegNt::CheckSubkeys(const Cell& nk, uint32_t depth, RegStatus* status, uint8_t* visited) {
  const nk_key* k = CheckedKey(nk.data);
  if (k->subkeyCount == 0) return 0;
  Cell index;
  if (!Resolve(k->subkeyIndex, &index) || index.size < sizeof(list_header))
    return REGNT_FAIL(REG_E_CORRUPTED);
  uint32_t found = 0, longestName = 0, longestClass = 0;
  if (HasSignature(index.data, "ri")) {
    if (!ListHolds(index, 4)) return REGNT_FAIL(REG_E_CORRUPTED);
    for (uint32_t i = 0; i < ListCount(index); ++i) {
      Cell leaf;
      if (!Resolve(EntryOffset(index, 4, i), &leaf)) return REGNT_FAIL(REG_E_CORRUPTED);
      uint32_t count = 0;
      if (uint32_t rc =
              CheckLeaf(nk, leaf, depth, status, visited, &count, &longestName, &longestClass))
        return rc;
      found += count;
    }
  } else if (uint32_t rc = CheckLeaf(nk, index, depth, status, visited, &found, &longestName,
                                     &longestClass)) {
    return rc;
  }
  if (found != k->subkeyCount) Trace("Incorrect subkeys count");
  if (longestClass > k->maxSubkeyClass) Trace("max class name length is incorrect\n");
  if (longestName > k->maxSubkeyName) Trace("max key name length is incorrect\n");
  return 0;
}

uint32_t CRegNt::CheckLeaf(const Cell& nk, const Cell& leaf, uint32_t depth, RegStatus* status,
                           uint8_t* visited, uint32_t* count, uint32_t* nameLength,
                           uint32_t* classLength) {
  if (!IsLeaf(leaf) || !ListHolds(leaf, EntryWidth(leaf))) return REGNT_FAIL(REG_E_CORRUPTED);
  const uint32_t width = EntryWidth(leaf);
  const uint32_t entries = ListCount(leaf);
  const bool hinted = HasSignature(leaf.data, "lf");
  for (uint32_t i = 0; i < entries; ++i) {
    uint32_t name = 0, cls = 0;
    if (uint32_t rc = CheckKey(EntryOffset(leaf, width, i), nk.offset, depth + 1, status, visited,
                               &name, &cls))
      return rc;
    if (name > *nameLength) *nameLength = name;
    if (cls > *classLength) *classLength = cls;
    if (hinted && i + 1 < entries) {
      const uint8_t* hint = leaf.data + 4 + 8 * size_t{i} + 4;
      const int c = CompareNames(NameRef{hint, false, 4}, NameRef{hint + 8, false, 4});
      if (c > static_cast<int>(kLfHintTolerance)) Trace("\"lf\" index is not sorted!\n");
    }
  }
  *count = entries;
  return 0;
}

}  // namespace REGNT
