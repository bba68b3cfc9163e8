// SPDX-License-Identifier: GPL-2.0-or-later
// The merge list of an index file: its last entry is the archive the file
// belongs to, the entries before it the archives merged into it.
//
// A stored list is outside input: it is read whole only up to a fixed
// ceiling, and its entry count is used only as far as entries fit the
// buffer it was read into.
#include <cstring>
#include <new>

#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "engine/backupindex/backupindexblock.h"
#include "engine/base/errmap.h"

namespace StubBackupInfoIndex {
namespace {

MergeHead* HeadOf(uint8_t* merge) { return reinterpret_cast<MergeHead*>(merge); }

bool SameGuid(const MergeEntry& e, const ARCHIV_GUID& g) {
  return e.guidLow == g.low && e.guidHigh == g.high;
}

// The archive GUID of the info block; zero without one.
ARCHIV_GUID OwnGuidOf(IBackupInfoBlock* info) {
  ARCHIV_GUID own{};
  own.low = info ? info->ArchGuidLo() : 0;
  own.high = info ? info->ArchGuidHi() : 0;
  return own;
}

}  // namespace

uint32_t CBackupIndexBlock::MergeCount() const {
  // A stored count is cut to the whole entries the buffer can hold. A buffer of 16336 bytes has
  // 16296 behind the head, room for 58 entries of 280 bytes, so a stored count of 1000 is taken as
  // 58.
  if (!m_merge || m_mergeLength < sizeof(MergeHead)) return 0;
  const uint32_t stored = HeadOf(m_merge.get())->count;
  const uint32_t room = (m_mergeLength - sizeof(MergeHead)) / sizeof(MergeEntry);
  return stored < room ? stored : room;
}

// There is no bounds check: i must be below MergeCount(). Entry 2 starts at 40 + 2 * 280 = 600.
const MergeEntry* CBackupIndexBlock::MergeEntryAt(uint32_t i) const {
  return reinterpret_cast<const MergeEntry*>(m_merge.get() + sizeof(MergeHead) +
                                             size_t{i} * sizeof(MergeEntry));
}

void CBackupIndexBlock::InitMergeHead() {
  // The whole buffer is cleared because a failed read may have left part of a record in it.
  std::memset(m_merge.get(), 0, m_mergeLength);
  MergeHead* h = HeadOf(m_merge.get());
  std::memcpy(h->head.tag, kMergeTag, 4);
  h->head.length = m_mergeLength;
  h->head.one = 1;
  h->head.fixed = kMergeFixed;
  h->head.payload = m_mergeLength - sizeof(IndexRecordHead);
  h->version = kMergeVersion;
  h->count = 0;
}

// Reads into the buffer already allocated, which the record must fill exactly. A buffer that is
// too small is reported apart from the other failures, with the found length in storedLength, so
// that CreateMergeBlock can allocate again and retry.
JRV_STATUS CBackupIndexBlock::FindAndReadMergeBlock(uint32_t* storedLength) {
  if (!m_index) return JRV_E_FILE_IO;
  if (!m_merge) return JRV_E_INTERNAL;
  if (!storedLength || m_index->Rewind() != OMVL::OMVL_OK) return JRV_E_BAD_PARAMETER;
  if (m_index->FindNext(kMergeTag, storedLength) != OMVL::OMVL_OK) return JRV_E_SEARCH_ENDED;
  uint32_t read = 0;
  const uint32_t rc = m_index->Read(m_merge.get(), m_mergeLength, &read);
  if (rc == OMVL::OMVL_E_BUFFER_TOO_SMALL) return JRV_E_INDEX_NO_SPACE;
  if (rc != OMVL::OMVL_OK || read != m_mergeLength ||
      HeadOf(m_merge.get())->version != kMergeVersion)
    return JRV_E_SEARCH_ENDED;
  return JRV_OK;
}

JRV_STATUS CBackupIndexBlock::CreateMergeBlock(uint32_t archives) {
  // Room for the entries and the reserve, in steps from the first size.
  const uint64_t need = kMergeReserve + uint64_t{sizeof(MergeEntry)} * (uint64_t{archives} + 1);
  // For 56 archives the need is 320 + 57 * 280 = 16280, which fits the first size's payload of
  // 16304. For 57 it is 16560, so the block grows one step to 32720.
  uint64_t length = kMergeBlockLength;
  while (length - sizeof(IndexRecordHead) < need) length += kMergeBlockStep;
  // Checked before the length is narrowed to 32 bits.
  if (length > kMergeBlockCeiling) return JRV_E_INDEX_NO_SPACE;
  m_mergeStored = false;
  m_mergeLength = static_cast<uint32_t>(length);
  m_merge.reset(new (std::nothrow) uint8_t[m_mergeLength]());
  if (!m_merge) {
    m_mergeLength = 0;
    return JRV_E_NO_MEMORY;
  }
  uint32_t stored = 0;
  JRV_STATUS rc = FindAndReadMergeBlock(&stored);
  // The stored length comes from the file, so it must cover at least the head, which is written
  // below, and stay within the ceiling before it decides an allocation.
  if (rc == JRV_E_INDEX_NO_SPACE && stored >= sizeof(MergeHead) && stored <= kMergeBlockCeiling) {
    std::unique_ptr<uint8_t[]> larger(new (std::nothrow) uint8_t[stored]());
    if (!larger) return JRV_E_NO_MEMORY;
    m_merge = std::move(larger);
    m_mergeLength = stored;
    HeadOf(m_merge.get())->head.length = stored;
    HeadOf(m_merge.get())->head.payload = stored - sizeof(IndexRecordHead);
    rc = FindAndReadMergeBlock(&stored);
  }
  // No usable list means starting an empty one, which still counts as success. A list that is
  // there but too large must not be replaced by an empty one, so that error goes to the caller.
  if (rc != JRV_OK && rc != JRV_E_INDEX_NO_SPACE) InitMergeHead();
  // This decides whether WriteMergeBlock replaces the record in the file or appends a new one.
  m_mergeStored = rc == JRV_OK;
  return rc == JRV_E_INDEX_NO_SPACE ? rc : JRV_OK;
}

JRV_STATUS CBackupIndexBlock::WriteMergeBlock() {
  if (!m_index) return JRV_E_FILE_IO;
  if (!m_merge) return JRV_E_INTERNAL;
  uint32_t written = 0, rc = 0;
  if (m_mergeStored) {
    uint32_t length = 0;
    // The search has to find the merge record again right before Rewrite, as other reads may have
    // moved the position in the file.
    m_index->Rewind();
    rc = m_index->FindNext(kMergeTag, &length);
    if (rc == OMVL::OMVL_OK) rc = m_index->Rewrite(m_merge.get(), m_mergeLength, &written);
  } else {
    rc = m_index->Append(m_merge.get(), m_mergeLength, OMVL::INDEX_APPEND_FLUSH, &written);
  }
  if (rc) return MapOMVLError(rc);
  return written < m_mergeLength ? JRV_E_INTERNAL : JRV_OK;
}

// Entries go to the end of the list, and the last one names the file's own archive. The merged
// archives must therefore be added first and the own archive last.
JRV_STATUS CBackupIndexBlock::AddMergedArchiveEx(const char* path, const ARCHIV_GUID& guid,
                                                 const ARCHIV_GUID& parent, uint32_t ondiskPart) {
  if (!m_merge) return JRV_E_NO_MEMORY;
  MergeHead* h = HeadOf(m_merge.get());
  // In 64 bits a huge stored count cannot wrap the size checks below. With a payload of 16304 an
  // entry is still accepted at count 57, since 320 + 57 * 280 = 16280, and refused at 58.
  const uint64_t count = h->count;
  // The payload word says when the list is full; the buffer bounds it
  // whatever a stored list says.
  if (kMergeReserve + sizeof(MergeEntry) * count > h->head.payload ||
      sizeof(MergeHead) + sizeof(MergeEntry) * (count + 1) > m_mergeLength)
    return JRV_E_INDEX_NO_SPACE;
  auto* e =
      reinterpret_cast<MergeEntry*>(m_merge.get() + sizeof(MergeHead) + sizeof(MergeEntry) * count);
  std::memset(e, 0, sizeof *e);
  e->guidLow = guid.low;
  e->guidHigh = guid.high;
  e->parentLow = parent.low;
  e->parentHigh = parent.high;
  // At most 259 bytes are copied, so the last byte stays zero from the clearing above and ends the
  // path.
  if (path) std::memcpy(e->path, path, strnlen(path, sizeof e->path - 1));
  e->ondiskPart = ondiskPart;
  h->count = static_cast<uint32_t>(count + 1);
  return JRV_OK;
}

JRV_STATUS CBackupIndexBlock::GetArchiveGuid(ARCHIV_GUID& guid) {
  guid = ARCHIV_GUID{};
  if (!m_merge) return JRV_E_NO_MEMORY;
  const uint32_t count = MergeCount();
  if (count == 0) return JRV_E_INVALID_ARCHIVE;
  const MergeEntry* last = MergeEntryAt(count - 1);
  guid.low = last->guidLow;
  guid.high = last->guidHigh;
  return JRV_OK;
}

// The own archive's entry is not counted. An empty list gives -1, just as a missing block does.
int32_t CBackupIndexBlock::GetMergedNumber() {
  return m_merge ? static_cast<int32_t>(MergeCount()) - 1 : -1;
}

// Steps the cursor over the merged entries until one has this parent.
JRV_STATUS CBackupIndexBlock::WalkMerged(const ARCHIV_GUID& parent, ARCHIV_GUID& guid, int step) {
  guid = ARCHIV_GUID{};
  if (!m_merge) return JRV_E_NO_MEMORY;
  // Leaves out the own archive at the end. Being signed, it is -1 for an empty list, and the walk
  // ends at once.
  const int64_t merged = int64_t{MergeCount()} - 1;
  for (;;) {
    if (m_mergeCursor < 0 || m_mergeCursor >= merged) return JRV_E_ARCHIVE_CHOICE;
    const MergeEntry* e = MergeEntryAt(static_cast<uint32_t>(m_mergeCursor));
    // The cursor moves on before the comparison, so after a match it already stands at the next
    // entry to look at.
    m_mergeCursor += step;
    if (e->parentLow == parent.low && e->parentHigh == parent.high) {
      guid.low = e->guidLow;
      guid.high = e->guidHigh;
      return JRV_OK;
    }
  }
}

JRV_STATUS CBackupIndexBlock::GetFirstMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid) {
  if (!m_merge) return JRV_E_NO_MEMORY;
  // All four walks share this one cursor, so starting one ends any other in progress.
  m_mergeCursor = 0;
  return WalkMerged(parent, guid, 1);
}
JRV_STATUS CBackupIndexBlock::GetNextMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid) {
  return WalkMerged(parent, guid, 1);
}
JRV_STATUS CBackupIndexBlock::GetLastMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid) {
  if (!m_merge) return JRV_E_NO_MEMORY;
  // With 4 entries the last merged one is at index 2. With one entry or none the cursor is
  // negative and nothing is found.
  m_mergeCursor = static_cast<int32_t>(MergeCount()) - 2;
  return WalkMerged(parent, guid, -1);
}
// Continues a walk begun by GetLastMergedGuid. After a forward step the cursor stands past the
// entry returned, so turning round would not start with the one before it.
JRV_STATUS CBackupIndexBlock::GetPrevMergedGuid(const ARCHIV_GUID& parent, ARCHIV_GUID& guid) {
  return WalkMerged(parent, guid, -1);
}

// Searches the whole list, the last entry included, and the first match decides. An entry holding
// kNoOndiskPart comes out as -1, the same as no match.
int32_t CBackupIndexBlock::GetOndiskPartNumber() {
  if (!m_merge) return -1;
  const ARCHIV_GUID own = OwnGuidOf(m_info.get());
  const uint32_t count = MergeCount();
  for (uint32_t i = 0; i < count; ++i)
    if (SameGuid(*MergeEntryAt(i), own)) return static_cast<int32_t>(MergeEntryAt(i)->ondiskPart);
  return -1;
}

int32_t CBackupIndexBlock::GetArchiveMergedPartNumber() {
  if (!m_merge) return -1;
  const ARCHIV_GUID own = OwnGuidOf(m_info.get());
  const uint32_t count = MergeCount();
  // The last entry is skipped, so a match means that this archive was merged into another. Writing
  // i + 1 < count also keeps an empty list from wrapping, and the result is the entry's index, not
  // its stored part number.
  for (uint32_t i = 0; i + 1 < count; ++i)
    if (SameGuid(*MergeEntryAt(i), own)) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace StubBackupInfoIndex
