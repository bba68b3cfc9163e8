// SPDX-License-Identifier: GPL-2.0-or-later
// Setting and deleting values. Data of 4 bytes or fewer live in the value
// record itself; longer data in a cell of their own; in a hive of minor
// version 5 or above, data of more than 16,344 bytes in big data: a "db"
// record over a list of segments of 16,344 bytes, the only form in which
// Windows reads them there. A value list keeps room for more values once a
// key has many, so that a long run of new values does not move it each
// time.
#include <cstring>

#include "engine/reg/src/regfail.h"
#include "engine/reg/src/regnt.h"

namespace REGNT {

namespace {

constexpr uint32_t kListRoomStep = 128;  // entries
constexpr uint32_t kListPage = 4096;     // bytes

nk_key* ValueKey(uint8_t* data) { return reinterpret_cast<nk_key*>(data); }
vk_key* Value(uint8_t* data) { return reinterpret_cast<vk_key*>(data); }

bool IsDefaultName(const NameRef& name) {
  return name.length == 0 || (name.length == 1 && name.At(0) == u'@');
}

}  // namespace

// Bytes of a value list of `count` values: exactly the values below 128;
// from 128 on, whole steps of 128 entries, and whole pages above a page.
uint32_t CRegNt::ValueListRoom(uint32_t count) {
  if (count < kListRoomStep) return 4 * count;
  uint32_t room = (count + kListRoomStep - 1) / kListRoomStep * kListRoomStep * 4;
  if (room > kListPage) room = (room + kListPage - 1) / kListPage * kListPage;
  return room;
}

// Frees the data of a value that are not held in its record: one cell, or
// a big-data record with its segment list and segments.
uint32_t CRegNt::FreeValueData(const Cell& vk) {
  vk_key* v = Value(vk.data);
  const uint32_t raw = v->dataSize;
  if (raw == 0 || (raw & VK_DATA_INLINE) != 0) return 0;
  Cell cell;
  if (!Resolve(v->dataOffset, &cell)) return REGNT_FAIL(REG_E_CORRUPTED);
  if (IsBigData(raw, cell)) {
    const auto* db = reinterpret_cast<const db_key*>(cell.data);
    const uint32_t segments = cell.size >= sizeof(db_key) && HasSignature(cell.data, "db")
                                  ? static_cast<uint32_t>(db->segments)
                                  : 0;
    Cell list;
    if (segments == 0 || !Resolve(db->segmentList, &list) || list.size / 4 < segments)
      return REGNT_FAIL(REG_E_CORRUPTED);
    for (uint32_t i = 0; i < segments; ++i) {
      Cell segment;
      if (!Resolve(le::u32(list.data + 4 * size_t{i}), &segment))
        return REGNT_FAIL(REG_E_CORRUPTED);
      if (uint32_t rc = FreeCell(segment.offset)) return rc;
    }
    if (uint32_t rc = FreeCell(list.offset)) return rc;
  }
  if (uint32_t rc = FreeCell(cell.offset)) return rc;
  v->dataOffset = kNoCell;
  return 0;
}

// Data longer than a record holds, in a new cell or in big data; the
// offset goes into the record.
uint32_t CRegNt::WriteValueData(const void* data, uint32_t size, uint32_t* offset) {
  if (m_header.minor >= kBigDataMinor && size > kBigDataThreshold)
    return WriteBigData(data, size, offset);
  Cell cell;
  if (uint32_t rc = Allocate(size, &cell)) return rc;
  Memcpy(cell.data, data, size);
  *offset = cell.offset;
  return 0;
}

uint32_t CRegNt::WriteBigData(const void* data, uint32_t size, uint32_t* offset) {
  const uint32_t segments = (size + kBigDataThreshold - 1) / kBigDataThreshold;
  if (segments > 0xFFFF) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  Cell list;
  if (uint32_t rc = Allocate(4 * segments, &list)) return rc;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < segments; ++i) {
    const uint32_t done = i * kBigDataThreshold;
    const uint32_t piece = size - done < kBigDataThreshold ? size - done : kBigDataThreshold;
    // A segment's cell has 4 bytes to spare: readers take a segment's data
    // as its cell less 8 bytes, which a full segment of 16,344 bytes in a
    // cell of 16,352 meets, and a short last one must meet as well.
    Cell segment;
    if (uint32_t rc = Allocate(piece + 4, &segment)) return rc;
    Memcpy(segment.data, bytes + done, piece);
    le::put<uint32_t>(list.data + 4 * size_t{i}, segment.offset);
  }
  Cell db;
  if (uint32_t rc = Allocate(sizeof(db_key), &db)) return rc;
  auto* d = reinterpret_cast<db_key*>(db.data);
  SetSignature(d->signature, "db");
  d->segments = static_cast<uint16_t>(segments);
  d->segmentList = list.offset;
  *offset = db.offset;
  return 0;
}

uint32_t CRegNt::SetValue(HREGKEY handle, const void* name, bool wide, uint32_t length,
                          t_RegType type, const void* data, uint32_t size) {
  if (m_readOnly) return REGNT_FAIL(REG_E_READ_ONLY);
  Cell key;
  if (!ResolveHandle(handle, &key) || (!name && length != 0) || (!data && size != 0) ||
      length > 0xFFFF || size >= VK_DATA_INLINE)
    return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  NameRef given{static_cast<const uint8_t*>(name), wide, length};
  // "@" is the default value, whose stored name is empty.
  if (IsDefaultName(given)) given.length = 0;
  Cell vk;
  uint32_t found = FindValue(key, given, &vk, nullptr);
  if (found != 0 && found != REG_E_NOT_FOUND) return found;
  nk_key* k = ValueKey(key.data);

  if (found == REG_E_NOT_FOUND) {
    const uint32_t storedBytes = given.FitsSingleBytes() ? given.length : 2 * given.length;
    if (storedBytes > 0xFFFF) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
    const uint32_t count = k->valueCount;
    if (count >= 0x3FFFFFFF) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
    if (uint32_t rc = Allocate(static_cast<uint32_t>(sizeof(vk_key)) + storedBytes, &vk)) return rc;
    vk_key* v = Value(vk.data);
    SetSignature(v->signature, "vk");
    bool single = false;
    StoreName(given, vk.data + sizeof(vk_key), &single);
    v->nameLength = static_cast<uint16_t>(storedBytes);
    v->flags = single ? VK_ASCII_NAME : 0;
    v->type = type;
    if (size <= kInlineMax) {
      v->dataSize = size | VK_DATA_INLINE;
      if (size) Memcpy(v->dataOffset.raw, data, size);
    } else {
      uint32_t at = 0;
      if (uint32_t rc = WriteValueData(data, size, &at)) return rc;
      v->dataSize = size;
      v->dataOffset = at;
    }
    // The list, grown when its room is used up.
    Cell list;
    const bool hasList = count > 0 && Resolve(k->valueList, &list);
    if (count > 0 && (!hasList || list.size / 4 < count)) return REGNT_FAIL(REG_E_CORRUPTED);
    const uint32_t room = ValueListRoom(count + 1);
    if (!hasList) {
      if (uint32_t rc = Allocate(room, &list)) return rc;
    } else if (list.size < room) {
      Cell bigger;
      if (uint32_t rc = Allocate(room, &bigger, &list, true)) return rc;
      list = bigger;
    }
    le::put<uint32_t>(list.data + 4 * size_t{count}, vk.offset);
    k->valueList = list.offset;
    k->valueCount = count + 1;
    if (k->maxValueName < storedBytes) k->maxValueName = storedBytes;
    if (k->maxValueData < size) k->maxValueData = size;
    m_dirty = true;
    return 0;
  }

  // An existing value.
  vk_key* v = Value(vk.data);
  const uint32_t raw = v->dataSize;
  const uint32_t oldSize = raw & ~VK_DATA_INLINE;
  const bool oldInline = (raw & VK_DATA_INLINE) != 0 || raw == 0;
  if (oldInline && oldSize > kInlineMax) return REGNT_FAIL(REG_E_CORRUPTED);
  Cell oldCell;
  const bool hasCell = !oldInline && Resolve(v->dataOffset, &oldCell);
  if (!oldInline && !hasCell) return REGNT_FAIL(REG_E_CORRUPTED);
  const bool oldBig = hasCell && IsBigData(oldSize, oldCell);

  // Same type and size where the data fit as they are: only different
  // bytes are a change.
  if (v->type == type && oldSize == size && !oldBig &&
      ((size <= kInlineMax && oldInline) || (hasCell && oldCell.size >= size))) {
    uint8_t* stored = oldInline ? v->dataOffset.raw : oldCell.data;
    if (size != 0 && Memcmp(stored, data, size) != 0) {
      Memcpy(stored, data, size);
      m_dirty = true;
    }
    return 0;
  }
  if (size <= kInlineMax) {
    if (!oldInline) {
      if (uint32_t rc = FreeValueData(vk)) return rc;
    }
    v->dataSize = size | VK_DATA_INLINE;
    v->dataOffset = 0;
    if (size) Memcpy(v->dataOffset.raw, data, size);
  } else if (m_header.minor >= kBigDataMinor && size > kBigDataThreshold) {
    if (!oldInline) {
      if (uint32_t rc = FreeValueData(vk)) return rc;
    }
    uint32_t at = 0;
    if (uint32_t rc = WriteBigData(data, size, &at)) return rc;
    v->dataSize = size;
    v->dataOffset = at;
  } else if (hasCell && !oldBig && oldCell.size >= size) {
    Memcpy(oldCell.data, data, size);
    v->dataSize = size;
  } else {
    Cell cell;
    if (hasCell && !oldBig) {
      if (uint32_t rc = Allocate(size, &cell, &oldCell, false)) return rc;
    } else {
      if (oldBig) {
        if (uint32_t rc = FreeValueData(vk)) return rc;
      }
      if (uint32_t rc = Allocate(size, &cell)) return rc;
    }
    Memcpy(cell.data, data, size);
    v->dataSize = size;
    v->dataOffset = cell.offset;
  }
  v->type = type;
  if (k->maxValueData < size) k->maxValueData = size;
  m_dirty = true;
  return 0;
}

uint32_t CRegNt::DelValue(HREGKEY handle, const void* name, bool wide, uint32_t length) {
  if (m_readOnly) return REGNT_FAIL(REG_E_READ_ONLY);
  Cell key;
  if (!ResolveHandle(handle, &key) || !name) return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  NameRef given{static_cast<const uint8_t*>(name), wide, length};
  if (length == 0 && (wide ? le::u16(name) : *static_cast<const uint8_t*>(name)) != 0)
    return REGNT_FAIL(REG_E_BAD_ARGUMENT);
  nk_key* k = ValueKey(key.data);
  if (k->valueCount == 0) return REG_E_NO_SUCH_VALUE;
  if (IsDefaultName(given)) given.length = 0;
  Cell list;
  if (!Resolve(k->valueList, &list)) return REGNT_FAIL(REG_E_CORRUPTED);
  Cell vk;
  uint32_t index = 0;
  const uint32_t found = FindValue(key, given, &vk, &index);
  if (found == REG_E_NOT_FOUND) return REG_E_NO_SUCH_VALUE;
  if (found != 0) return found;

  if (uint32_t rc = FreeValueData(vk)) return rc;
  if (uint32_t rc = FreeCell(vk.offset)) return rc;
  const uint32_t count = k->valueCount - 1;
  k->valueCount = count;
  m_dirty = true;
  if (count == 0) {
    if (uint32_t rc = FreeCell(list.offset)) return rc;
    k->valueList = kNoCell;
    return 0;
  }
  Memmove(list.data + 4 * size_t{index}, list.data + 4 * size_t{index + 1},
          4 * size_t{count - index});
  Cell smaller;
  if (uint32_t rc = Allocate(4 * count, &smaller, &list, true)) return rc;
  k->valueList = smaller.offset;
  return 0;
}

}  // namespace REGNT
