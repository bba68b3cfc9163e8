// SPDX-License-Identifier: GPL-2.0-or-later
// The older layouts never bounded their records themselves; a stored
// block may say anything. Here a path is read only up to its field, a
// child only where it lies before the info strings area, and the area
// only when its words keep it inside the block. A path longer than its
// field, a child that does not fit, or an area that would reach the
// child records is not written.
#include "engine/backupindex/fixedinfoblock.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace StubBackupInfoIndex {

// The offsets handed to the base are computed from the parameter because m_layout is not yet
// initialised when the base is constructed. They must agree with StarAt, PlusAt and ChildAt(0):
// with 1,843-byte records the stars lie at 7446, the pluses at 7458 and the first child at 7462.
FixedInfoBlock::FixedInfoBlock(const FixedLayout& layout)
    : InfoBlockBase({layout.constant, kOldLayoutVersion, 74 + 4 * layout.recordSize + 16,
                     74 + 4 * layout.recordSize, 74 + 4 * layout.recordSize + 12}),
      m_layout(layout) {}

JRV_STATUS FixedInfoBlock::Initialize(uint32_t length, bool defaults) {
  return InitializeCommon(length, defaults);
}

// An empty field still counts as terminated and yields an empty string, not null.
const char* FixedInfoBlock::PathField(uint32_t record) {
  if (!m_block) return nullptr;
  const char* field = reinterpret_cast<const char*>(m_block.get() + record + kPathInRecord);
  return std::memchr(field, 0, m_layout.pathSize) ? field : nullptr;
}

// The field is cleared before the length test, so a path that is too long erases the old one. At
// least one zero always remains behind a stored path, which PathField relies on. The path must not
// point into the field itself, since it is measured after the clearing.
void FixedInfoBlock::SetPathField(uint32_t record, const char* path) {
  if (!m_block || !path) return;
  char* field = reinterpret_cast<char*>(m_block.get() + record + kPathInRecord);
  std::memset(field, 0, m_layout.pathSize);
  const size_t length = std::strlen(path);
  if (length < m_layout.pathSize) std::memcpy(field, path, length);
}

const uint8_t* FixedInfoBlock::Area(uint32_t* length) {
  if (!m_block) return nullptr;
  // The two words between the markers hold the area's length and its offset from the start of the
  // block. The offset is compared with m_size first, so the subtraction in the last test cannot
  // wrap.
  const uint32_t bytes = le::u32(m_block.get() + StarAt() + 4);
  const uint32_t at = le::u32(m_block.get() + StarAt() + 8);
  if (bytes < kAreaHead || at < PlusAt() + 4 || at > m_size || bytes > m_size - at) return nullptr;
  *length = bytes;
  return m_block.get() + at;
}

// With 1,843-byte records, a 16,384-byte block without an area has room for (16384 - 7462) / 1843
// = 4 children; an area starting at 14000 leaves room for 3.
uint32_t FixedInfoBlock::ChildRoom() {
  uint32_t limit = m_size, areaLength = 0;
  if (const uint8_t* area = Area(&areaLength)) limit = static_cast<uint32_t>(area - m_block.get());
  return limit < ChildAt(0) ? 0 : (limit - ChildAt(0)) / m_layout.recordSize;
}

_STUB_FILE_INFO* FixedInfoBlock::GetPrevIndexFileInfo() {
  if (!m_block) return NewFileInfo(nullptr, 0);
  return NewFileInfo(reinterpret_cast<const char*>(m_block.get() + RecordAt(2) + kPathInRecord),
                     m_layout.pathSize);
}

_STUB_FILE_INFO* FixedInfoBlock::GetChildIndexFileInfo(uint32_t index) {
  // The stored count may exceed what fits, so the index must pass both limits.
  if (!m_block || index >= Children() || index >= ChildRoom()) return NewFileInfo(nullptr, 0);
  return NewFileInfo(reinterpret_cast<const char*>(m_block.get() + ChildAt(index) + kPathInRecord),
                     m_layout.pathSize);
}

void FixedInfoBlock::AddChildIndexFileInfo(const char* path) {
  // Refused here because SetPathField would leave the path empty while the count still rose.
  if (!m_block || !path || std::strlen(path) >= m_layout.pathSize) return;
  const uint32_t count = Children();
  if (count >= ChildRoom()) return;
  SetPathField(ChildAt(count), path);
  SetChildren(count + 1);
}

// Survivors are gathered in a separate buffer and the block is changed only after the loop, so
// running out of memory leaves it untouched. Deleting A from A, B, A leaves B in slot 0 and a
// count of 1; the slots behind keep their old bytes. A stored count above the room is lowered too.
void FixedInfoBlock::DeleteChildIndexFileInfo(const char* path) {
  if (!m_block || !path) return;
  const uint32_t count = std::min(Children(), ChildRoom());
  const uint32_t size = m_layout.recordSize;
  std::unique_ptr<uint8_t[]> kept(new (std::nothrow) uint8_t[size_t{count} * size + 1]());
  if (!kept) return;
  uint32_t keptCount = 0;
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<_STUB_FILE_INFO> child(GetChildIndexFileInfo(i));
    if (!child) return;
    if (std::strcmp(child->path, path) == 0) continue;
    std::memcpy(kept.get() + size_t{keptCount} * size, child.get(), size);
    ++keptCount;
  }
  SetChildren(keptCount);
  if (keptCount)
    std::memcpy(m_block.get() + ChildAt(0), kept.get(), size_t{keptCount} * size);
  else if (count)
    std::memset(m_block.get() + ChildAt(0), 0, size);
}

// The area is built apart and copied in whole: the lists may come from
// this very block's old area, which the new one overwrites.
void FixedInfoBlock::StoreArea(const InfoStrings& s) {
  if (!m_block) return;
  // Summed in 64 bits so that large lengths cannot wrap past the size test. Lengths 8, 10 and 0
  // give 39 bytes: lists at offsets 28 and 38, and one closing filler byte.
  const uint64_t total =
      uint64_t{kAreaHead} + s.commentLength + s.excludesLength + s.writersLength + 1;
  const uint64_t childrenEnd = ChildAt(std::min(Children(), ChildRoom()));
  if (total > m_size || m_size - total < childrenEnd) return;
  std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[total]);
  if (!area) return;
  std::memset(area.get(), 0xEE, total);
  le::put<uint32_t>(area.get(), s.commentLength);
  // Offsets count from the start of the area, not of the block.
  le::put<uint32_t>(area.get() + 4, kAreaHead + s.commentLength);
  le::put<uint32_t>(area.get() + 8, s.excludesLength);
  le::put<uint32_t>(area.get() + 12, kAreaHead + s.commentLength + s.excludesLength);
  le::put<uint32_t>(area.get() + 16, s.writersLength);
  uint8_t* next = area.get() + kAreaHead;
  for (auto [bytes, length] :
       {std::pair{s.comment, s.commentLength}, std::pair{s.excludes, s.excludesLength},
        std::pair{s.writers, s.writersLength}}) {
    if (bytes && length) std::memcpy(next, bytes, length);
    next += length;
  }
  // The area ends flush with the block, leaving the gap before it for further children.
  const uint32_t at = m_size - static_cast<uint32_t>(total);
  std::memcpy(m_block.get() + at, area.get(), total);
  le::put<uint32_t>(m_block.get() + StarAt() + 4, static_cast<uint32_t>(total));
  le::put<uint32_t>(m_block.get() + StarAt() + 8, at);
}

void FixedInfoBlock::AddInfoStrings(const _BACKUP_INFO* info) { StoreArea(InfoStringsOf(info)); }

void FixedInfoBlock::AddCommentStrings(const char* comment, CBackupIndexBlock* other) {
  StoreArea(CommentStringsOf(comment, other));
}

// The first list has no use for a stored offset, as it directly follows the head. Area guarantees
// at least kAreaHead bytes, so the subtraction cannot wrap.
const uint8_t* FixedInfoBlock::GetAdditionalData(uint32_t* length) {
  uint32_t areaLength = 0;
  const uint8_t* area = Area(&areaLength);
  if (!area) return nullptr;
  const uint32_t bytes = le::u32(area);
  if (bytes == 0 || bytes > areaLength - kAreaHead) return nullptr;
  if (length) *length = bytes;
  return area + kAreaHead;
}

// The arguments are positions of words in the area's head. A list of 10 bytes at 28 fits a 39-byte
// area, since 11 remain; a zero length reads as no list.
const uint8_t* FixedInfoBlock::AreaList(uint32_t lengthAt, uint32_t offsetAt, uint32_t* length) {
  uint32_t areaLength = 0;
  const uint8_t* area = Area(&areaLength);
  if (!area) return nullptr;
  const uint32_t bytes = le::u32(area + lengthAt);
  const uint32_t at = le::u32(area + offsetAt);
  if (bytes == 0 || at < kAreaHead || at > areaLength || bytes > areaLength - at) return nullptr;
  if (length) *length = bytes;
  return area + at;
}

}  // namespace StubBackupInfoIndex
