// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/refarea.h"

#include <cstring>

namespace polder {
namespace {

// The counted records of a header's area: where the used part ends, and
// whether the walk stayed inside the area.
struct AreaUse {
  // Edits the variable-length reference records packed at the front of a header's area, of which
  // ref_count says how many are in use. MeasureArea walks them to find where the used part ends,
  // CountedOffset confirms that a caller's pointer is the start of a counted record, and InsertAt
  // opens a gap and copies the new record in. Inserting and removing shift the records behind the
  // spot, so pointers to those taken earlier no longer name the same record.
  uint8_t* area = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  bool sound = false;
};

// A null header or a negative area size gives a null area with `sound` false, which callers test
// instead of the header.
AreaUse MeasureArea(IMGHDR* header) {
  AreaUse u;
  if (header == nullptr || header->GetRefSize() < 0) return u;
  u.area = header->GetRefArea();
  u.capacity = static_cast<size_t>(header->GetRefSize());
  RefWalker walk(u.area, header->GetRefSize(), header->ref_count);
  const uint8_t* rec = nullptr;
  size_t size = 0;
  // The body is empty because only the walker's final offset and damage flag matter.
  while (walk.Next(&rec, &size)) {
  }
  u.used = walk.Offset();
  u.sound = !walk.Damaged();
  return u;
}

// The offset of the counted record at `at`, or -1 when none starts there.
int64_t CountedOffset(const IMGHDR& header, const AreaUse& u, const uint8_t* at) {
  RefWalker walk(u.area, static_cast<int64_t>(u.capacity), header.ref_count);
  const uint8_t* rec = nullptr;
  size_t size = 0;
  // Only addresses are compared, so a foreign pointer is never read through here.
  while (walk.Next(&rec, &size))
    if (rec == at) return rec - u.area;
  return -1;
}

imgref_* InsertAt(IMGHDR* header, const AreaUse& u, size_t at, const imgref_* ref) {
  const size_t length = ref->size;
  if (length < kRefFixedBytes || header->ref_count == UINT8_MAX) return nullptr;
  // Callers get here only after a sound walk, so `used` is within the capacity and the subtraction
  // cannot wrap.
  if (u.capacity - u.used < length) return nullptr;
  // With 150 bytes used, inserting 30 at offset 40 moves 110 bytes from 40 to 70. `ref` is read
  // after this move, so it must not point into the shifted bytes.
  std::memmove(u.area + at + length, u.area + at, u.used - at);
  std::memcpy(u.area + at, ref, length);
  ++header->ref_count;
  return reinterpret_cast<imgref_*>(u.area + at);
}

}  // namespace
}  // namespace polder

using polder::IMGHDR;
using polder::imgref_;

uint32_t naGetRefCnt(const IMGHDR* header) { return header ? header->ref_count : 0; }

// The area's start is returned even when ref_count is 0, so check the count before reading a
// record.
imgref_* naGetFirstRef(IMGHDR* header) {
  if (header == nullptr || header->GetRefSize() < 0) return nullptr;
  return reinterpret_cast<imgref_*>(header->GetRefArea());
}

// There is no end test; the caller stops after naGetRefCnt records.
imgref_* naGetNextRef(imgref_* ref) {
  if (ref == nullptr) return nullptr;
  return reinterpret_cast<imgref_*>(reinterpret_cast<uint8_t*>(ref) + ref->size);
}

imgref_* naGetLastRef(IMGHDR* header) {
  const polder::AreaUse u = polder::MeasureArea(header);
  if (!u.sound) return nullptr;
  // This is the address just past the last counted record, not that record itself.
  return reinterpret_cast<imgref_*>(u.area + u.used);
}

imgref_* naInsertFirstRef(IMGHDR* header, const imgref_* ref) {
  if (ref == nullptr) return nullptr;
  const polder::AreaUse u = polder::MeasureArea(header);
  if (!u.sound) return nullptr;
  return polder::InsertAt(header, u, 0, ref);
}

imgref_* naInsertRef(IMGHDR* header, const imgref_* ref, const imgref_* after) {
  // With no record to follow, the new one goes to the front.
  if (after == nullptr || (header != nullptr && header->ref_count == 0))
    return naInsertFirstRef(header, ref);
  if (ref == nullptr) return nullptr;
  const polder::AreaUse u = polder::MeasureArea(header);
  if (!u.sound) return nullptr;
  const auto* at = reinterpret_cast<const uint8_t*>(after);
  const int64_t offset = polder::CountedOffset(*header, u, at);
  if (offset < 0) return nullptr;
  return polder::InsertAt(header, u, static_cast<size_t>(offset) + after->size, ref);
}

imgref_* naRemoveRef(IMGHDR* header, const imgref_* ref) {
  if (ref == nullptr) return nullptr;
  const polder::AreaUse u = polder::MeasureArea(header);
  // An area is enough here, a sound walk is not required: a record ahead of the damage can still
  // be removed.
  if (u.area == nullptr) return nullptr;
  const int64_t offset = polder::CountedOffset(*header, u, reinterpret_cast<const uint8_t*>(ref));
  if (offset < 0) return nullptr;
  const size_t at = static_cast<size_t>(offset);
  // Read before the move, which overwrites the record `ref` points at.
  const size_t length = ref->size;
  // Everything after the record moves down; the area's last bytes keep
  // their old contents.
  std::memmove(u.area + at, u.area + at + length, u.capacity - at - length);
  --header->ref_count;
  // The record that followed the removed one, if any, now starts here.
  return reinterpret_cast<imgref_*>(u.area + at);
}
