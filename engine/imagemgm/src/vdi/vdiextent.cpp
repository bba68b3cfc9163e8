// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/imagemgm/src/vdi/vdiextent.h"

#include <algorithm>
#include <cstring>

#include "engine/api/imagemgm/vimerrors.h"
#include "engine/imagemgm/src/base/vimlog.h"
#include "engine/imagemgm/src/vdi/vdiformat.h"

namespace VIM {

namespace {

// Maps sector reads and writes of a VDI image onto slots in its data area. Open fixes the layout
// and the append point, and both must be in place before Read or Write will run. Entry is the
// single lookup, used by reads, writes and range queries, and it consults staged entries before
// the block map. Write overwrites existing blocks in place and hands stretches of new ones to
// NewRun and WriteNewRun, which append data, stage entries and advance the append point and
// allocated count. Settle later makes those entries durable.
#define VIM_SOURCE "vdidisk"
// Data written while its entries wait: past this much they are settled. A
// cut loses at most so much of the last writes.
constexpr uint64_t kSettleBytes = 64u << 20;
// New blocks whose entries may wait at once.
constexpr uint32_t kStagedBlocks = 4096;
// The most a run of new blocks takes in one data write.
constexpr uint64_t kRunBytes = 256u << 20;

// A parent is read in this image's sectors: one with sectors of another
// size would fill a buffer by its own count.
bool SameSectors(VimDisk* parent, uint32_t sectorSize) {
  VimInfo info{};
  parent->GetInfo(&info);
  return info.sectorSize == sectorSize;
}

}  // namespace

// Nothing is settled here: the disk's close commits beforehand. The staged entries were set up on
// the map, so they go first. The block buffer is reached through the disk's pointer and is not
// freed here.
ImExtentVdi::~ImExtentVdi() {
  delete m_staged;
  delete m_map;
}

uint32_t ImExtentVdi::Open(ImFile* file, uint64_t fileBytes, const VdiLayout& layout) {
  const uint32_t ss = layout.sectorSize;
  if (!file || ss == 0 || ss % 512 != 0 || layout.blockBytes == 0 || layout.blocks == 0 ||
      layout.blockBytes % ss != 0)
    return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  m_map = new (m_mm) ImDWORDAllocTable(m_mm, m_log);
  m_staged = new (m_mm) ImStagedEntries(m_mm, m_log);
  if (!m_map || !m_staged) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc = m_map->Init(file, layout.mapOffset, layout.blocks))
    return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_staged->Init(m_map, 4, kStagedBlocks)) return VIM_FAIL(m_log, rc);
  // Set only once both tables are ready: after a failed Open the file stays null, and Read and
  // Write refuse to run.
  m_file = file;
  m_layout = layout;
  m_sectorsPerBlock = layout.blockBytes / ss;
  const uint64_t slot = Slot();
  // Rounds the end of the file up to a whole slot, so a partly filled last slot is never handed
  // out again. With data at 2 MiB, 1 MiB slots and a file of 4.5 MiB, the next slot starts at 5
  // MiB, as number 3.
  m_append = fileBytes <= layout.dataOffset
                 ? layout.dataOffset
                 : layout.dataOffset + (fileBytes - layout.dataOffset + slot - 1) / slot * slot;
  return 0;
}

// Free and zero entries come back as they are, so callers must test for both before using the
// value as a slot number. With three slots before the append point, entry 2 passes and entry 3 is
// refused.
uint32_t ImExtentVdi::Entry(uint64_t block, uint32_t* entry) {
  if (block >= m_layout.blocks) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint8_t raw[4];
  if (!m_staged->Find(block, raw))
    if (const uint32_t rc = m_map->Read(block, raw)) return VIM_FAIL(m_log, rc);
  *entry = le::u32(raw);
  if (*entry == kVdiFree || *entry == kVdiZero) return 0;
  // The slot must lie in the data area the file holds: a write through a
  // wild entry would land on the header, the map or another's block.
  if ((uint64_t{*entry} + 1) * Slot() > m_append - m_layout.dataOffset)
    return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  return 0;
}

uint32_t ImExtentVdi::Read(uint64_t sector, uint32_t count, void* buffer, uint32_t* flags) {
  if (!m_file || !buffer || m_sectorsPerBlock == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t local = 0;
  if (!flags) flags = &local;
  *flags = 1;
  // The flag set above survives only if no piece comes from this image's own slots; one such piece
  // clears it for the whole read.
  VimDisk* parent = m_disk->GetParent();
  const uint32_t ss = m_layout.sectorSize;
  if (parent && !SameSectors(parent, ss)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  auto* out = static_cast<uint8_t*>(buffer);
  return ForEachBlockPiece(sector, count, m_sectorsPerBlock, [&](const BlockPiece& p) -> uint32_t {
    uint8_t* to = out + uint64_t{p.done} * ss;
    uint32_t entry = 0;
    if (const uint32_t rc = Entry(p.block, &entry)) return rc;
    uint32_t rc = 0;
    // Only a free block falls through to the parent. A zero block hides whatever the parent holds
    // there.
    if (entry == kVdiFree && parent) {
      rc = parent->Read(p.at, p.count, to);
    } else if (entry == kVdiFree || entry == kVdiZero) {
      std::memset(to, 0, uint64_t{p.count} * ss);
    } else {
      *flags &= ~1u;
      rc = m_file->ReadBytes(DataPosition(entry) + uint64_t{p.offset} * ss, to, p.count * ss);
    }
    return rc ? VIM_FAIL(m_log, rc) : 0;
  });
}

// The caller has already found the first block to be new, so the run starts at one and the scan
// begins with its neighbour.
uint32_t ImExtentVdi::NewRun(uint64_t first, uint64_t end, uint32_t most, uint32_t* run) {
  *run = 1;
  for (uint64_t b = first + 1; b < end && *run < most; ++b) {
    uint32_t entry = 0;
    if (const uint32_t rc = Entry(b, &entry)) return rc;
    if (entry != kVdiFree && entry != kVdiZero) break;
    ++*run;
  }
  return 0;
}

uint32_t ImExtentVdi::WriteCompleted(uint64_t block, uint32_t physical, uint32_t skip,
                                     uint32_t count, const uint8_t* data) {
  const uint32_t ss = m_layout.sectorSize;
  // Allocated at the first partial block and kept for later ones.
  if (!*m_blockBuffer) *m_blockBuffer = static_cast<uint8_t*>(m_mm->Malloc(m_layout.blockBytes));
  uint8_t* whole = *m_blockBuffer;
  if (!whole) return VIM_FAIL(m_log, VIM_E_NO_MEMORY);
  if (const uint32_t rc =
          m_disk->GetParent()->Read(block * m_sectorsPerBlock, m_sectorsPerBlock, whole))
    return VIM_FAIL(m_log, rc);
  std::memcpy(whole + uint64_t{skip} * ss, data, uint64_t{count} * ss);
  if (const uint32_t rc = m_file->WriteBytes(DataPosition(physical), whole, m_layout.blockBytes))
    return VIM_FAIL(m_log, rc);
  return 0;
}

uint32_t ImExtentVdi::WriteNewRun(uint64_t first, uint32_t blocks, uint32_t skip, uint32_t count,
                                  const uint8_t* data) {
  const uint32_t ss = m_layout.sectorSize;
  const uint32_t b = m_sectorsPerBlock;
  const uint64_t number = (m_append - m_layout.dataOffset) / Slot();
  // The highest number handed out must stay below the zero and free markers, or a real slot would
  // read as one of them.
  if (number + blocks >= kVdiZero) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  const auto physical = static_cast<uint32_t>(number);
  if (const uint32_t rc = m_file->SetSize(m_append + blocks * Slot())) return VIM_FAIL(m_log, rc);
  // A block the write covers only in part keeps its parent's other
  // sectors; one that read as zeros keeps zeros (the grown file's).
  VimDisk* parent = m_disk->GetParent();
  if (parent && !SameSectors(parent, ss)) return VIM_FAIL(m_log, VIM_E_INVALID_IMAGE);
  auto fromParent = [&](uint64_t block, bool partial, bool* complete) -> uint32_t {
    uint32_t entry = 0;
    *complete = false;
    if (!partial || !parent) return 0;
    if (const uint32_t rc = Entry(block, &entry)) return rc;
    *complete = entry == kVdiFree;
    return 0;
  };
  const uint32_t last = blocks - 1;
  // With 2048 sectors per block, skip 2000 and count 3000, the run is three blocks: the head takes
  // 48 sectors, the tail starts at data sector 2096 and takes 904, and the loop writes the 2048
  // between. For a single block the head test covers both ends, so the tail is not looked at.
  const uint32_t headCount = std::min(b - skip, count);
  bool head = false, tail = false;
  if (const uint32_t rc = fromParent(first, headCount != b, &head)) return rc;
  if (last > 0)
    if (const uint32_t rc = fromParent(first + last, (skip + count) % b != 0, &tail)) return rc;
  uint32_t from = 0, to = count;
  if (head) {
    if (const uint32_t rc = WriteCompleted(first, physical, skip, headCount, data)) return rc;
    from = headCount;
  }
  if (tail) {
    const uint32_t tailStart = last * b - skip;
    if (const uint32_t rc = WriteCompleted(first + last, physical + last, 0, count - tailStart,
                                           data + uint64_t{tailStart} * ss))
      return rc;
    to = tailStart;
  }
  // The rest in one write when the slots hold nothing but data.
  for (uint32_t done = from; done < to;) {
    const uint64_t in = skip + done;  // sectors into the run
    // Extra bytes sit in front of each block's data, so with them a write must stop at the block's
    // end or it would run over the next slot's extra area.
    const uint32_t n = m_layout.extraBytes == 0
                           ? to - done
                           : std::min<uint32_t>(to - done, static_cast<uint32_t>(b - in % b));
    const uint64_t at = DataPosition(static_cast<uint32_t>(physical + in / b)) + in % b * ss;
    if (const uint32_t rc = m_file->WriteBytes(at, data + uint64_t{done} * ss, n * ss))
      return VIM_FAIL(m_log, rc);
    done += n;
  }
  // The entries wait until the data is on the disk.
  for (uint32_t i = 0; i < blocks; ++i) {
    uint8_t raw[4];
    le::put<uint32_t>(raw, physical + i);
    if (!m_staged->Stage(first + i, raw)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  }
  // Raised only after the data is written, so a failed size change or data write leaves the next
  // run starting at the same slot. Entry also measures against this point, so the staged entries
  // become readable from here.
  m_append += blocks * Slot();
  m_layout.allocated += blocks;
  m_waiting += uint64_t{count} * ss;
  return 0;
}

uint32_t ImExtentVdi::Write(uint64_t sector, uint32_t count, const void* data, uint32_t flags) {
  if (!m_file || !data || m_sectorsPerBlock == 0) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  if (!(flags & VIM_WRITE_DATA)) return 0;
  const uint32_t ss = m_layout.sectorSize;
  const uint32_t b = m_sectorsPerBlock;
  const auto* in = static_cast<const uint8_t*>(data);
  const uint64_t end = (sector + count + b - 1) / b;
  // At least one, so that blocks larger than the run limit still get written; 1 MiB blocks give
  // runs of up to 256.
  const auto longest =
      static_cast<uint32_t>(std::max<uint64_t>(1, kRunBytes / m_layout.blockBytes));
  for (uint32_t done = 0; done < count;) {
    const uint64_t at = sector + done;
    const uint64_t block = at / b;
    const auto skip = static_cast<uint32_t>(at % b);
    uint32_t entry = 0;
    if (const uint32_t rc = Entry(block, &entry)) return rc;
    // Overwriting in place changes no entry, so it needs no settling and adds nothing to the
    // waiting bytes.
    if (entry != kVdiFree && entry != kVdiZero) {
      const uint32_t n = std::min(b - skip, count - done);
      if (const uint32_t rc = m_file->WriteBytes(DataPosition(entry) + uint64_t{skip} * ss,
                                                 in + uint64_t{done} * ss, n * ss))
        return VIM_FAIL(m_log, rc);
      done += n;
      continue;
    }
    // New blocks need the record flag. Pieces before this one in the same call may already be
    // written.
    if (!(flags & VIM_WRITE_RECORD)) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
    // Makes room before the run is sized, since NewRun returns at least one block even when its
    // limit is zero.
    if (m_staged->Room() == 0)
      if (const uint32_t rc = Settle()) return rc;
    uint32_t run = 0;
    if (const uint32_t rc = NewRun(block, end, std::min(m_staged->Room(), longest), &run))
      return rc;
    const auto n =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{run} * b - skip, count - done));
    if (const uint32_t rc = WriteNewRun(block, run, skip, n, in + uint64_t{done} * ss)) return rc;
    done += n;
  }
  // Checked once per call, after all pieces, so one large write can pass the threshold before it
  // settles.
  return m_waiting >= kSettleBytes ? Settle() : 0;
}

uint32_t ImExtentVdi::Settle() {
  if (!m_file || m_staged->Empty()) {
    m_waiting = 0;
    return 0;
  }
  // The count that covers the new blocks and their data on the disk
  // first, then the entries that name them.
  if (m_keeper)
    if (const uint32_t rc = m_keeper->KeepCount()) return rc;
  // Takes the header count and the data down together; without it an entry could reach the disk
  // ahead of the data it names.
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  if (const uint32_t rc = m_staged->WriteOut()) return rc;
  if (const uint32_t rc = m_file->Flush()) return VIM_FAIL(m_log, rc);
  m_waiting = 0;
  return 0;
}

// The range ends at the block's end and is not joined with neighbours in the same state. Zero
// blocks are reported as not allocated, like free ones.
uint32_t ImExtentVdi::GetBlockAllocRange(uint64_t block, uint32_t offset, uint32_t* sectors,
                                         bool* allocated) {
  if (offset >= m_sectorsPerBlock) return VIM_FAIL(m_log, VIM_E_BAD_ARGUMENT);
  uint32_t entry = 0;
  if (const uint32_t rc = Entry(block, &entry)) return rc;
  if (sectors) *sectors = m_sectorsPerBlock - offset;
  if (allocated) *allocated = entry != kVdiFree && entry != kVdiZero;
  return 0;
}

}  // namespace VIM

#undef VIM_SOURCE
