// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vhdx/vhdxbat.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"

namespace VIM::VHDX {

namespace {
// Finds the entries of payload blocks and sector bitmap blocks in the VHDX block allocation table,
// and reads and writes them. A caller's block or part is checked against the counts Init worked
// out, turned into an entry number and handed to the raw helpers. Reads look among the entries
// held in memory before they go to the table, and a direct write discards the held entry of the
// same number. CommitDeferred sorts what is held, groups it into runs and writes each group with
// one call, so the order in which entries were held does not matter.
#define VIM_SOURCE "vhdxblocks"
constexpr uint32_t kWindow = 2048;
}  // namespace

// Only the memory is released: entries still held are not written here, so CommitDeferred has to
// come before.
VhdxBat::~VhdxBat() {
  if (m_deferred) m_mm->Free(m_deferred);
}

uint32_t ImUint64AllocTable::Init(OMVL::IFile* file, uint64_t tableOffset, uint64_t entryCount) {
  return ImAllocTable::Init(file, tableOffset, 8, entryCount, kWindow);
}

// Without a parent the table ends at the last payload entry, so a bitmap entry counts only where
// payload entries follow it; with a parent each chunk, the last included, takes its full ratio + 1
// entries. For 10 GiB in 32 MiB blocks of 512-byte sectors the ratio is 128 and the payload 320:
// without a parent 2 bitmap entries and 322 in all, with one 3 and 387.
bool VhdxBat::CalculateBatMetric(uint64_t diskSize, uint32_t blockSize, uint32_t logicalSectorSize,
                                 bool hasParent, uint64_t* totalEntries, uint64_t* payloadBlocks,
                                 uint64_t* sectorBitmapBlocks, uint64_t* chunkRatio) {
  if (diskSize == 0 || blockSize == 0 || logicalSectorSize == 0) return false;
  const uint64_t payload = (diskSize + blockSize - 1) / blockSize;
  // A chunk is 2^23 sectors, as many as a 1 MiB bitmap has bits. A block larger than a chunk gives
  // 0, which is refused.
  const uint64_t ratio = (uint64_t{logicalSectorSize} << 23) / blockSize;
  if (ratio == 0) return false;
  uint64_t bitmaps = 0, total = 0;
  if (hasParent) {
    bitmaps = (payload + ratio - 1) / ratio;
    total = bitmaps * (ratio + 1);
  } else {
    bitmaps = (payload - 1) / ratio;
    total = payload + bitmaps;
  }
  if (totalEntries) *totalEntries = total;
  if (payloadBlocks) *payloadBlocks = payload;
  if (sectorBitmapBlocks) *sectorBitmapBlocks = bitmaps;
  if (chunkRatio) *chunkRatio = ratio;
  return true;
}

uint32_t VhdxBat::Init(OMVL::IFile* file, uint64_t batOffset, uint64_t batLength, uint64_t diskSize,
                       uint32_t blockSize, uint32_t logicalSectorSize, bool hasParent) {
  uint64_t total = 0;
  m_hasParent = hasParent;
  if (!CalculateBatMetric(diskSize, blockSize, logicalSectorSize, hasParent, &total,
                          &m_payloadBlocks, &m_sectorBitmapBlocks, &m_chunkRatio) ||
      total > batLength / 8) {
    // With zero counts the range checks refuse every block and part, so the zero ratio is never
    // divided by.
    m_payloadBlocks = m_sectorBitmapBlocks = m_chunkRatio = 0;
    m_hasParent = false;
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  return ImUint64AllocTable::Init(file, batOffset, total);
}

uint32_t VhdxBat::GetEntryHelper(uint64_t number, BatTableEntry& entry) {
  if (const Deferred* held = FindDeferred(number)) {
    entry = held->entry;
    return 0;
  }
  if (const uint32_t rc = Read(number, &entry)) return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t VhdxBat::SetEntryHelper(uint64_t number, const BatTableEntry& entry) {
  // Written at once, the entry outdates one held back.
  DropDeferred(number);
  if (const uint32_t rc = Write(number, &entry)) return VIM_FAIL(m_log, rc);
  return 0;
}

VhdxBat::Deferred* VhdxBat::FindDeferred(uint64_t number) {
  for (uint32_t i = 0; i < m_deferredCount; ++i)
    if (m_deferred[i].number == number) return &m_deferred[i];
  return nullptr;
}

void VhdxBat::DropDeferred(uint64_t number) {
  // The last held entry fills the gap, so the order changes and pointers from FindDeferred no
  // longer hold.
  if (Deferred* held = FindDeferred(number)) *held = m_deferred[--m_deferredCount];
}

uint32_t VhdxBat::DeferEntryForDataBlock(uint64_t block, const BatTableEntry& entry) {
  if (block >= m_payloadBlocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // One bitmap entry is skipped for each full chunk before the block: at a ratio of 128, block 127
  // is entry 127 and block 128 is entry 129.
  const uint64_t number = block + block / m_chunkRatio;
  // Looked up before the full check, so a block already held can be changed even when no slot is
  // free.
  if (Deferred* held = FindDeferred(number)) {
    held->entry = entry;
    return 0;
  }
  if (DeferredFull()) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!m_deferred) {
    m_deferred = static_cast<Deferred*>(m_mm->Malloc(sizeof(Deferred) * kMaxDeferred));
    if (!m_deferred) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  }
  m_deferred[m_deferredCount++] = {number, entry};
  return 0;
}

uint32_t VhdxBat::WriteDeferredRun(uint32_t from, uint32_t to) {
  const uint64_t first = m_deferred[from].number;
  // Needs the entries sorted. Both ends lie in one run, so the count is at most kRunEntries and
  // fits 32 bits.
  const uint64_t count = m_deferred[to - 1].number - first + 1;
  auto* run = static_cast<BatTableEntry*>(m_mm->Malloc(sizeof(BatTableEntry) * count));
  if (!run) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  // The entries between the held ones are written as the table has them.
  uint32_t rc = 0;
  for (uint64_t i = 0; i < count && rc == 0; ++i) rc = Read(first + i, &run[i]);
  for (uint32_t i = from; i < to && rc == 0; ++i)
    run[m_deferred[i].number - first] = m_deferred[i].entry;
  if (rc == 0) rc = WriteRun(first, static_cast<uint32_t>(count), run);
  m_mm->Free(run);
  return rc ? VIM_FAIL(m_log, rc) : 0;
}

uint32_t VhdxBat::CommitDeferred() {
  if (m_deferredCount == 0) return 0;
  std::sort(m_deferred, m_deferred + m_deferredCount,
            [](const Deferred& a, const Deferred& b) { return a.number < b.number; });
  uint32_t done = 0;
  uint32_t rc = 0;
  while (done < m_deferredCount && rc == 0) {
    // Runs are fixed stretches of the table, not distances between entries: 32,255 and 32,256 are
    // neighbours but go out in two writes.
    const uint64_t run = m_deferred[done].number / kRunEntries;
    uint32_t end = done + 1;
    while (end < m_deferredCount && m_deferred[end].number / kRunEntries == run) ++end;
    rc = WriteDeferredRun(done, end);
    if (rc == 0) done = end;
  }
  // The runs written are held no longer; the others wait for the next try.
  std::memmove(m_deferred, m_deferred + done, sizeof(Deferred) * (m_deferredCount - done));
  m_deferredCount -= done;
  return rc;
}

uint32_t VhdxBat::GetEntryForDataBlock(uint64_t block, BatTableEntry& entry) {
  if (block >= m_payloadBlocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return GetEntryHelper(block + block / m_chunkRatio, entry);
}

uint32_t VhdxBat::SetEntryForDataBlock(uint64_t block, const BatTableEntry& entry) {
  if (block >= m_payloadBlocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return SetEntryHelper(block + block / m_chunkRatio, entry);
}

uint32_t VhdxBat::GetEntryForSBBlock(uint64_t part, BatTableEntry& entry) {
  if (part >= m_sectorBitmapBlocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  // Bitmap entries close their chunks: at a ratio of 128, part 0 is entry 128 and part 1 is entry
  // 257.
  if (const uint32_t rc = GetEntryHelper(part + (part + 1) * m_chunkRatio, entry)) return rc;
  if (!m_hasParent && entry.State() != SB_BLOCK_NOT_PRESENT)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t VhdxBat::SetEntryForSBBlock(uint64_t part, const BatTableEntry& entry) {
  if (part >= m_sectorBitmapBlocks || !m_hasParent) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  return SetEntryHelper(part + (part + 1) * m_chunkRatio, entry);
}

}  // namespace VIM::VHDX

#undef VIM_SOURCE
