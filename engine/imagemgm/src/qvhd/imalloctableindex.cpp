// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/qvhd/imalloctableindex.h"

#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM {

namespace {
// Maps block numbers to record places through a movable window over the first-level table and
// eight cached index records. Read and Write both go through Locate, which splits the block number
// and moves the window, then through Load for a record that exists; a group without one gets all
// ones from Read and a fresh record from Write. Changes stay in memory until a slot is evicted,
// the window moves or Flush runs. The slots, the window and the owner's end position are shared
// state, so Init must succeed first.
#define VIM_SOURCE "qvhd/imalloctableindex"
constexpr uint64_t kNone = ~0ull;
}  // namespace

// The flush runs only after a complete Init, since before that some slot images may still be null.
// Its result is dropped here, so an owner that needs to know about write errors calls Flush
// beforehand.
ImAllocTableIndex::~ImAllocTableIndex() {
  if (m_initialised) (void)Flush(kNoSlot, true);
  for (Slot& s : m_slots)
    if (s.image) m_mm->Free(s.image);
}

uint32_t ImAllocTableIndex::Init(OMVL::IFile* mainFile, uint64_t tablePosition,
                                 uint64_t totalBlocks, uint32_t extentIndex,
                                 uint32_t entriesPerRecord, uint64_t* endPosition) {
  if (m_initialised) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // The record holds exactly 1024 entries; any other count would index past
  // it, and the count comes from the file.
  if (entriesPerRecord != kQvhdIndexEntries || !endPosition || totalBlocks == 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_entriesPerRecord = entriesPerRecord;
  m_endPosition = endPosition;
  m_extentIndex = extentIndex;
  for (Slot& s : m_slots) {
    s.image = static_cast<uint8_t*>(m_mm->Malloc(kQvhdIndexWriteSize));
    if (!s.image) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  }
  for (int i = 0; i < kSlots; ++i) EmptySlot(i);
  m_totalBlocks = totalBlocks;
  // Rounds up, so a partly filled last group still gets a first-level entry: 3000 blocks give
  // (3000 + 1023) / 1024 = 3 records and a table of 24 bytes.
  const uint64_t count = (totalBlocks + entriesPerRecord - 1) / entriesPerRecord;
  const auto window = static_cast<uint32_t>(count < kQvhdIndexWindow ? count : kQvhdIndexWindow);
  if (uint32_t rc = ImBaseAllocTable::Init(mainFile, tablePosition, 8, count, window))
    return VIM_FAIL(m_log, rc);
  m_initialised = true;
  return 0;
}

void ImAllocTableIndex::EmptySlot(int slot) {
  Slot& s = m_slots[slot];
  std::memset(s.image, 0, kQvhdIndexWriteSize);
  auto* r = RecordOf(slot);
  std::memcpy(r->Head.Signature, kQvhdIndexSignature, 4);
  r->Head.RecordSize = kQvhdIndexRecordSize;
  r->Head.DataLength = kQvhdIndexDataLength;
  r->ExtentIndex = m_extentIndex;
  // With no position, WriteSlot skips the slot. FindSlot is never asked for this value, because
  // Read and Write handle an absent record before calling Load.
  s.position = kNone;
  s.changed = false;
}

// Valid only for a record inside the window; Locate must have succeeded for it just before.
uint64_t ImAllocTableIndex::FirstLevel(uint64_t record) const {
  const auto* e = reinterpret_cast<const le::U64*>(m_window + (record - m_windowStart) * 8);
  return *e;
}

void ImAllocTableIndex::SetFirstLevel(uint64_t record, uint64_t position) {
  auto* e = reinterpret_cast<le::U64*>(m_window + (record - m_windowStart) * 8);
  *e = position;
  m_windowChanged = true;
}

int ImAllocTableIndex::FindSlot(uint64_t position) const {
  for (int i = 0; i < kSlots; ++i)
    if (m_slots[i].position == position) return i;
  return kNoSlot;
}

// m_order stays a permutation of all slot numbers, which is what ends the search loop. With order
// 0, 1, 2, 3 and so on, moving slot 2 gives 2, 0, 1, 3.
void ImAllocTableIndex::MoveToFront(int slot) {
  int at = 0;
  while (m_order[at] != slot) ++at;
  for (; at > 0; --at) m_order[at] = m_order[at - 1];
  m_order[0] = slot;
}

// The record number and entry of a block, with the window over the record.
uint32_t ImAllocTableIndex::Locate(uint64_t block, uint64_t* record, uint32_t* entry) {
  if (!m_initialised || !m_window) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  *record = block / m_entriesPerRecord;
  *entry = static_cast<uint32_t>(block % m_entriesPerRecord);
  // Block 2500 gives record 2 and entry 2500 - 2048 = 452; a block past the end is refused here
  // for Read and Write alike.
  if (block >= m_totalBlocks || *record >= m_count) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!InWindow(*record)) {
    // ReadWindow replaces the window's contents, so changed entries must be written first, and the
    // records they point to before them.
    if (uint32_t rc = Flush(kNoSlot, true)) return rc;
    if (uint32_t rc = ReadWindow(*record)) return VIM_FAIL(m_log, rc);
  }
  return 0;
}

uint32_t ImAllocTableIndex::Load(uint64_t record, uint64_t position, int* slot) {
  *slot = FindSlot(position);
  if (*slot != kNoSlot) {
    // Two first-level entries naming one record: the second group's blocks
    // would be read from, and written into, the first group's record.
    if (RecordOf(*slot)->FirstBlock != record * m_entriesPerRecord)
      return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
    return 0;
  }
  const int s = LeastRecentlyUsed();
  // The evicted record must reach the file before its image is overwritten; if that write fails,
  // the slot keeps its old record and stays changed.
  if (uint32_t rc = Flush(s, false)) return rc;
  m_slots[s].position = position;
  uint32_t rc = m_file->ReadBytes(position, m_slots[s].image, kQvhdIndexReadSize);
  const QvhdIndexRecord* r = RecordOf(s);
  if (rc == 0) {
    const uint32_t size = r->Head.RecordSize, length = r->Head.DataLength;
    // Ordinals are 32 bits wide and start at 1, hence the limit on record. The lengths are bounded
    // before the checksums are computed: DataLength may be at most 24628 - 32 = 24596.
    const bool good = std::memcmp(r->Head.Signature, kQvhdIndexSignature, 4) == 0 &&
                      record < 0xFFFFFFFFull && r->Head.Ordinal == record + 1 &&
                      size >= kQvhdIndexReadSize && size >= length &&
                      length <= kQvhdIndexReadSize - sizeof(QvhdRecordHead) &&
                      r->FirstBlock == record * m_entriesPerRecord &&
                      CheckBlockCrc(m_slots[s].image, kQvhdIndexReadSize, true);
    if (!good) rc = VIM_E_INVALID_IMAGE;
  }
  if (rc) {
    // Never leave unchecked contents bound to a position.
    EmptySlot(s);
    return VIM_FAIL(m_log, rc);
  }
  // The bytes past what was read are written back as zeros.
  std::memset(m_slots[s].image + kQvhdIndexReadSize, 0, kQvhdIndexWriteSize - kQvhdIndexReadSize);
  *slot = s;
  return 0;
}

uint32_t ImAllocTableIndex::Read(uint64_t block, void* entry) {
  if (!entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t record = 0;
  uint32_t i = 0;
  if (uint32_t rc = Locate(block, &record, &i)) return rc;
  const uint64_t p = FirstLevel(record);
  // A group without a record answers all ones and leaves the cached slots alone, so scanning empty
  // ranges evicts nothing.
  if (p == kNone) {
    std::memset(entry, 0xFF, sizeof(QVHD_BlockAddress));
    return 0;
  }
  int s = kNoSlot;
  if (uint32_t rc = Load(record, p, &s)) return rc;
  MoveToFront(s);
  std::memcpy(entry, &RecordOf(s)->Entries[i], sizeof(QVHD_BlockAddress));
  return 0;
}

uint32_t ImAllocTableIndex::NewRecord(uint64_t record, int* slot) {
  if (record >= 0xFFFFFFFFull) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  const int s = LeastRecentlyUsed();
  if (uint32_t rc = Flush(s, false)) return rc;
  EmptySlot(s);
  QvhdIndexRecord* r = RecordOf(s);
  r->Head.Ordinal = static_cast<uint32_t>(record + 1);
  r->FirstBlock = record * m_entriesPerRecord;
  r->EntriesPerRecord = m_entriesPerRecord;
  std::memset(r->Entries, 0xFF, sizeof r->Entries);
  // The end moves by 0x7000 bytes while WriteSlot later writes only 0x6200, so the next record
  // starts past a reserved tail. The owner shares this counter and must append through it too.
  const uint64_t at = *m_endPosition;
  m_slots[s].position = at;
  m_slots[s].changed = true;
  SetFirstLevel(record, at);
  *m_endPosition = at + kQvhdIndexRecordSize;
  // Not fatal: the record reaches the file when it is flushed.
  (void)m_file->SetSize(*m_endPosition);
  *slot = s;
  return 0;
}

uint32_t ImAllocTableIndex::Write(uint64_t block, const void* entry) {
  if (!entry) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint64_t record = 0;
  uint32_t i = 0;
  if (uint32_t rc = Locate(block, &record, &i)) return rc;
  const uint64_t p = FirstLevel(record);
  int s = kNoSlot;
  if (uint32_t rc = p == kNone ? NewRecord(record, &s) : Load(record, p, &s)) return rc;
  MoveToFront(s);
  std::memcpy(&RecordOf(s)->Entries[i], entry, sizeof(QVHD_BlockAddress));
  m_slots[s].changed = true;
  return 0;
}

uint32_t ImAllocTableIndex::WriteSlot(int slot) {
  Slot& s = m_slots[slot];
  if (!s.changed || s.position == kNone) return 0;
  CalcBlockCrc(s.image, true);
  if (uint32_t rc = m_file->WriteBytes(s.position, s.image, kQvhdIndexWriteSize))
    return VIM_FAIL(m_log, rc);
  // Cleared only after a successful write, so a failed one is tried again at the next flush.
  s.changed = false;
  return 0;
}

uint32_t ImAllocTableIndex::WriteWindow() {
  if (!m_windowChanged || m_windowStart >= m_count) return 0;
  // The last window may be partial: with 70000 records and a capacity of 65536, the window at
  // 65536 writes 4464 entries, 35712 bytes, and not past the table's end.
  const uint64_t left = m_count - m_windowStart;
  const uint64_t n = left < m_capacity ? left : m_capacity;
  if (uint32_t rc =
          m_file->WriteBytes(m_offset + 8 * m_windowStart, m_window, static_cast<uint32_t>(8 * n)))
    return VIM_FAIL(m_log, rc);
  m_windowChanged = false;
  return 0;
}

uint32_t ImAllocTableIndex::Flush(int slot, bool withWindow) {
  if (!m_file) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (slot != kNoSlot)
    if (uint32_t rc = WriteSlot(slot)) return rc;
  if (!withWindow) return 0;
  // Records first: the window may point at records that are still only
  // in memory.
  uint32_t first = 0;
  // One failing record does not keep the others from being written, but the first error is
  // returned and the window is then held back.
  for (int i = 0; i < kSlots; ++i)
    if (uint32_t rc = WriteSlot(i); rc && !first) first = rc;
  if (first) return first;
  return WriteWindow();
}

// Meant for a new table: it overwrites the window and every entry on disk without looking at them,
// and leaves the window over the table's last stretch.
uint32_t ImAllocTableIndex::ZeroInit() {
  if (!m_initialised) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  for (uint64_t start = 0; start < m_count; start += m_capacity) {
    m_windowStart = start;
    std::memset(m_window, 0xFF, uint64_t{m_capacity} * 8);
    m_windowChanged = true;
    if (uint32_t rc = WriteWindow()) return rc;
  }
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
