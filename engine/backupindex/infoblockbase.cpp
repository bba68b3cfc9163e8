// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/backupindex/infoblockbase.h"

#include <cstring>
#include <new>

#include "engine/backupindex/backupindexblock.h"

namespace StubBackupInfoIndex {

// The result borrows from the parameter block and copies nothing, so the block must outlive every
// use of it. A null block gives three empty lists.
InfoStrings InfoStringsOf(const _BACKUP_INFO* info) {
  InfoStrings s;
  if (!info) return s;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(info);
  const uint32_t length = info->length;
  // A list counts only when it lies whole inside the parameter block.
  auto list = [&](uint32_t offset, uint32_t bytes, const uint8_t** at, uint32_t* size) {
    // Comparing with what is left behind the offset avoids a sum that could wrap in 32 bits. With
    // a block of 1000 bytes, offset 900 and 200 bytes, 200 exceeds the remaining 100 and the list
    // is left out.
    if (offset == 0 || offset > length || bytes > length - offset) return;
    *at = base + offset;
    *size = bytes;
  };
  list(info->excludeOffset, info->excludeLength, &s.excludes, &s.excludesLength);
  list(info->writersOffset, info->writersLength, &s.writers, &s.writersLength);
  const uint32_t comment = info->trailerOffset;
  // The comment has no stored length and runs from its offset to the block's end. The check keeps
  // that subtraction from going below zero.
  if (comment != 0 && comment <= length)
    list(comment, length - comment, &s.comment, &s.commentLength);
  return s;
}

// Only pointers are taken here, so both the comment and the other index block must stay alive
// while the result is in use.
InfoStrings CommentStringsOf(const char* comment, CBackupIndexBlock* other) {
  InfoStrings s;
  if (comment) {
    s.comment = reinterpret_cast<const uint8_t*>(comment);
    s.commentLength = static_cast<uint32_t>(std::strlen(comment) + 1);
  }
  if (other) {
    uint32_t length = 0;
    if (const uint8_t* at = other->GetExcludes(&length)) {
      s.excludes = at;
      s.excludesLength = length;
    }
    length = 0;
    if (const uint8_t* at = other->GetVssWriters(&length)) {
      s.writers = at;
      s.writersLength = length;
    }
  }
  return s;
}

uint8_t* InfoBlockBase::QueryBuffer(uint32_t* length) {
  // The length reported is the one in the record head, not m_size. The block itself stays owned by
  // this object.
  if (length) *length = Header() ? static_cast<uint32_t>(Header()->head.length) : 0;
  return m_block.get();
}

void InfoBlockBase::SetCanIncrementChildren(bool on) {
  // Like the other setters, this does nothing before a block exists.
  if (Header()) Header()->canIncrementChildren = on ? 1 : 0;
}
void InfoBlockBase::SetArchiveGuid(uint32_t low, uint32_t high) {
  if (!Header()) return;
  Header()->archGuidLo = low;
  Header()->archGuidHi = high;
}
void InfoBlockBase::SetArchiveBaseGuid(uint32_t low, uint32_t high) {
  if (!Header()) return;
  Header()->baseGuidLo = low;
  Header()->baseGuidHi = high;
}
void InfoBlockBase::SetArchivePartGuid(uint32_t low, uint32_t high) {
  if (!Header()) return;
  Header()->partGuidLo = low;
  Header()->partGuidHi = high;
}
void InfoBlockBase::SetArcType(uint32_t type) {
  if (Header()) Header()->archiveType = type;
}
void InfoBlockBase::SetChildren(uint32_t count) {
  if (Header()) Header()->children = count;
}
void InfoBlockBase::SetGeneration(uint32_t generation) {
  if (Header()) Header()->generation = generation;
}
void InfoBlockBase::SetCanIncremented(bool on) {
  if (Header()) Header()->canBeIncremented = on ? 1 : 0;
}

JRV_STATUS InfoBlockBase::InitializeCommon(uint32_t length, bool defaults) {
  if (length < m_facts.minLength) return JRV_E_BAD_PARAMETER;
  m_block.reset(new (std::nothrow) uint8_t[length]());
  // The size follows the pointer, dropping to 0 on failure, so bounds checks never work with the
  // size of a block that is gone.
  m_size = m_block ? length : 0;
  if (!m_block) return JRV_E_NO_MEMORY;
  InfoBlockHeader* h = Header();
  std::memcpy(h->head.tag, kInfoBlockTag, 4);
  h->head.length = length;
  h->head.one = 1;
  h->head.fixed = m_facts.constant;
  // The payload counts what lies behind the 32-byte record head: a block of 1056 bytes would state
  // 1024.
  h->head.payload = length - sizeof(IndexRecordHead);
  // Without defaults the version, both flags, the archive type and the markers stay zero.
  if (!defaults) return JRV_OK;
  h->version = m_facts.version;
  h->canBeIncremented = 1;
  h->canIncrementChildren = 1;
  h->archiveType = ARCTYPE_CONTAINER_OLD;
  PutMarkersAt(m_facts.starAt, m_facts.plusAt);
  return JRV_OK;
}

bool InfoBlockBase::HasMarkersAt(uint32_t starAt, uint32_t plusAt) const {
  // Each marker takes four bytes, so the last position it may start at is m_size - 4.
  if (!m_block || starAt > m_size - 4 || plusAt > m_size - 4) return false;
  for (int i = 0; i < 4; ++i)
    if (m_block[starAt + i] != kMarkerStar || m_block[plusAt + i] != kMarkerPlus) return false;
  return true;
}

void InfoBlockBase::PutMarkersAt(uint32_t starAt, uint32_t plusAt) {
  // Nothing is checked here: both positions must leave four bytes inside the block, which the
  // layout's minimum length has to ensure.
  std::memset(m_block.get() + starAt, kMarkerStar, 4);
  std::memset(m_block.get() + plusAt, kMarkerPlus, 4);
}

// The caller owns the record. Null text still gives a zeroed record, so a null result means only
// that memory ran out.
_STUB_FILE_INFO* InfoBlockBase::NewFileInfo(const char* text, size_t room) {
  auto* info = new (std::nothrow) _STUB_FILE_INFO();
  if (!info || !text) return info;
  const size_t limit = room < sizeof info->path ? room : sizeof info->path;
  // The search for the end stops at the limit, so text without a terminator is not read beyond its
  // room.
  const size_t length = strnlen(text, limit);
  if (length < sizeof info->path) std::memcpy(info->path, text, length);
  return info;
}

}  // namespace StubBackupInfoIndex
