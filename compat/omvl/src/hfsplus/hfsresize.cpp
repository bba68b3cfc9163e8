// SPDX-License-Identifier: GPL-2.0-or-later
// Minimum size, grow and shrink.
//
// A shrink moves every extent that lies in the cut-off tail (file forks,
// attribute forks, the B-tree files and the allocation file) into free
// space below the new end, one fork at a time: copy the data, record the
// new extents, then free the old blocks. After each fork the volume is
// consistent at its old size, so an interruption (or a break by the user)
// leaves a sound volume that a later call shrinks again; no restart record
// is needed. The journal and its info block are not moved: they bound the
// minimum size. Only the final header write changes the size, and the
// alternate volume header is then written at the new end.
#include <algorithm>
#include <cstring>

#include "compat/omvl/omvl_errors.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

namespace {

// Blocks the extents B-tree may need to grow by while extents move.
uint32_t ExtentsGrowthReserve(const Volume& v) {
  const BTree& t = v.extents();
  const uint64_t bytes = std::max<uint64_t>({t.clumpSize, 4ull * t.nodeSize, v.blockSize()});
  return static_cast<uint32_t>((std::min<uint64_t>(bytes, 8ull << 20) + v.blockSize() - 1) / v.blockSize());
}

}  // namespace

uint32_t Volume::GetMinSize(uint64_t* bytes) {
  uint32_t rc = LoadBitmap();
  if (rc) return rc;
  const uint32_t total = m_vh.totalBlocks;
  const uint32_t tail = TailReserveStart(m_volBytes, m_bs, total);
  uint64_t used = 0;
  for (uint32_t b = 0; b < tail; ++b) used += BlockUsed(b) ? 1 : 0;
  // What cannot move stays where it is.
  uint64_t fixedEnd = (kVolumeHeaderOffset + 512 + m_bs - 1) / m_bs;
  Extent jib, journal;
  if ((rc = JournalExtent(&jib, &journal))) return rc;
  fixedEnd = std::max<uint64_t>(fixedEnd, static_cast<uint64_t>(jib.start) + jib.count);
  fixedEnd = std::max<uint64_t>(fixedEnd, static_cast<uint64_t>(journal.start) + journal.count);
  std::vector<ForkOwner> forks;
  std::vector<std::string> problems;
  if ((rc = CollectForks(&forks, &problems))) return rc;
  for (const ForkOwner& o : forks)
    if (o.attrOverflow)
      for (const Extent& e : o.fork.extents)
        fixedEnd = std::max<uint64_t>(fixedEnd, static_cast<uint64_t>(e.start) + e.count);
  const uint64_t blocks = std::max<uint64_t>(fixedEnd, used + ExtentsGrowthReserve(*this)) + 1;
  *bytes = std::min<uint64_t>(blocks, total) * m_bs;
  if (*bytes >= static_cast<uint64_t>(total) * m_bs) *bytes = m_volBytes;
  return 0;
}

uint32_t Volume::Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) {
  (void)saver;  // every step leaves a consistent volume: nothing to resume
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  if (newSize == m_volBytes) return 0;
  if (newSize > m_dev.size() || newSize / m_bs > UINT32_MAX || newSize < 1024 + 16ull * m_bs)
    return OMVL_E_BAD_PARAMETER;
  if ((rc = Flush())) return rc;
  {
    CheckReport report;
    if ((rc = Check(false, &report, nullptr))) return rc;
    // Moving data around a damaged volume spreads the damage.
    if (report.errors) return OMVL_E_BAD_STATE;
  }
  if ((rc = LoadBitmap())) return rc;
  const uint32_t oldTotal = m_vh.totalBlocks;
  const uint32_t newTotal = static_cast<uint32_t>(newSize / m_bs);
  const uint32_t oldTail = TailReserveStart(m_volBytes, m_bs, oldTotal);
  const uint32_t newTail = TailReserveStart(newSize, m_bs, newTotal);
  OMVL::IMessage* msg = progress ? progress->msg : nullptr;

  if (newSize > m_volBytes) {
    // Grow: a larger bitmap, the alternate header's reserve moves to the
    // new end.
    if ((rc = BeginChange())) return rc;
    m_bitmap.resize((static_cast<size_t>(newTotal) + 7) / 8, 0);
    m_vh.totalBlocks = newTotal;
    m_freeBlocks += newTotal - oldTotal;
    SetBlocks(oldTail, oldTotal - oldTail, false);
    SetBlocks(newTail, newTotal - newTail, true);
    Fork alloc = m_allocFork;
    const uint64_t needBytes = (static_cast<uint64_t>(newTotal) + 7) / 8;
    if (needBytes > alloc.logicalSize) {
      const uint32_t more = static_cast<uint32_t>((needBytes - alloc.logicalSize + m_bs - 1) / m_bs);
      ExtentList got;
      rc = Allocate(more, oldTotal, newTail, false, &got);
      if (rc) {
        m_vh.totalBlocks = oldTotal;
        m_bitmapLoaded = false;
        m_bitmap.clear();
        return rc;
      }
      for (const Extent& e : got) alloc.Append(e);
      alloc.logicalSize += static_cast<uint64_t>(more) * m_bs;
      alloc.totalBlocks = alloc.MappedBlocks();
      std::vector<uint8_t> zero(m_bs, 0);
      for (const Extent& e : got)
        for (uint32_t b = 0; b < e.count; ++b)
          if ((rc = WriteBlocks(e.start + b, 1, zero.data()))) return rc;
      if (alloc.extents.size() > 8 && (rc = SaveOverflow(alloc))) return rc;
      m_allocFork = alloc;
    }
    m_dirtyLo = 0;
    m_dirtyHi = static_cast<uint32_t>(m_bitmap.size() - 1);
    if ((rc = WriteBitmap()) || (rc = m_dev.flush())) return rc;
    const uint64_t oldBytes = m_volBytes;
    m_volBytes = newSize;
    ForkToRecord(m_allocFork, &m_vh.allocationFile);
    if ((rc = WriteHeaders()) || (rc = m_dev.flush())) return rc;
    // The old alternate header now lies inside the volume, in free space.
    std::vector<uint8_t> zero(512, 0);
    if ((rc = m_dev.write(oldBytes - 1024, zero.data(), zero.size()))) return rc;
    return Flush();
  }

  // Shrink.
  const uint32_t limit = newTail;
  uint64_t minBytes = 0;
  if ((rc = GetMinSize(&minBytes))) return rc;
  if (newSize < minBytes) return OMVL_E_NO_SPACE;
  Extent jib, journal;
  if ((rc = JournalExtent(&jib, &journal))) return rc;
  if (static_cast<uint64_t>(jib.start) + jib.count > limit ||
      static_cast<uint64_t>(journal.start) + journal.count > limit)
    return OMVL_E_NO_SPACE;
  if ((rc = BeginChange())) return rc;
  m_allocLimit = limit;
  struct AllocLimitReset { uint32_t& l; ~AllocLimitReset() { l = UINT32_MAX; } } resetLimit{m_allocLimit};
  // Room for a few new overflow records before anything moves; a later
  // growth of the extents file also stays below the new end (one clump of
  // it is part of the minimum).
  if ((rc = m_extents.Reserve(m_extents.depth + 2u))) return rc;
  std::vector<ForkOwner> forks;
  std::vector<std::string> problems;
  if ((rc = CollectForks(&forks, &problems))) return rc;
  if (!problems.empty()) return OMVL_E_BAD_STATE;
  if (msg) msg->NewProgress(PROGRESS_MAIN, forks.size() + 1, "Moving data out of the cut-off part");
  std::vector<uint8_t> buf(1 << 20);
  uint64_t step = 0;
  for (const ForkOwner& o : forks) {
    if (msg) msg->SetPos(++step);
    bool inTail = false;
    for (const Extent& e : o.fork.extents)
      if (static_cast<uint64_t>(e.start) + e.count > limit) inTail = true;
    if (!inTail) continue;
    if (progress && progress->broken()) return OMVL_E_BROKEN_BY_USER;
    if (o.attrOverflow) return OMVL_E_NOT_SUPPORTED;
    // The bitmap on disk must be current before the allocation file's
    // own blocks are copied.
    if ((rc = WriteBitmap())) return rc;
    const bool contiguousOnly = o.fork.fileID == kExtentsFileId && o.home == ForkHome::VolumeHeader;
    ForkOwner moved = o;
    moved.fork.extents.clear();
    moved.fork.totalBlocks = 0;
    struct Move { uint32_t from, to, count; };
    std::vector<Move> moves;
    std::vector<Extent> taken, freed;
    for (const Extent& e : o.fork.extents) {
      uint32_t keep = e.start >= limit ? 0 : std::min(e.count, limit - e.start);
      if (keep) moved.fork.Append({e.start, keep});
      if (keep == e.count) continue;
      const Extent rest{e.start + keep, e.count - keep};
      ExtentList got;
      rc = Allocate(rest.count, 0, limit, contiguousOnly, &got);
      if (rc) {
        for (const Extent& t : taken) Release(t);
        return rc;
      }
      uint32_t off = 0;
      for (const Extent& g : got) {
        moves.push_back({rest.start + off, g.start, g.count});
        moved.fork.Append(g);
        taken.push_back(g);
        off += g.count;
      }
      freed.push_back(rest);
    }
    if (contiguousOnly && moved.fork.extents.size() > 8) {
      for (const Extent& t : taken) Release(t);
      return OMVL_E_NO_SPACE;
    }
    moved.fork.totalBlocks = moved.fork.MappedBlocks();
    for (const Move& m : moves) {
      for (uint32_t done = 0; done < m.count;) {
        const uint32_t n = std::min<uint32_t>(m.count - done, static_cast<uint32_t>(buf.size() / m_bs));
        if ((rc = ReadBlocks(m.from + done, n, buf.data())) || (rc = WriteBlocks(m.to + done, n, buf.data())))
          return rc;
        done += n;
      }
    }
    if ((rc = m_dev.flush())) return rc;
    if ((rc = WriteBitmap())) return rc;
    if ((rc = SaveForkOwner(moved))) return rc;
    for (const Extent& f : freed) Release(f);
    if ((rc = WriteBitmap()) || (rc = m_dev.flush())) return rc;
  }

  // Nothing may be left past the new end but the old header's reserve.
  for (uint32_t b = limit; b < oldTail; ++b)
    if (BlockUsed(b)) return OMVL_E_BAD_STATE;
  SetBlocks(oldTail, oldTotal - oldTail, false);
  SetBlocks(newTail, newTotal - newTail, true);
  for (uint32_t b = newTotal; b < oldTotal; ++b)
    if (BlockUsed(b)) SetBlocks(b, 1, false);
  m_dirtyLo = 0;
  m_dirtyHi = static_cast<uint32_t>(m_bitmap.size() - 1);
  if ((rc = WriteBitmap()) || (rc = m_dev.flush())) return rc;
  const uint64_t oldBytes = m_volBytes;
  uint64_t cut = 0;
  for (uint32_t b = newTotal; b < oldTotal; ++b) cut += BlockUsed(b) ? 0 : 1;
  m_freeBlocks -= static_cast<uint32_t>(cut);
  m_vh.totalBlocks = newTotal;
  if (m_vh.nextAllocation >= newTotal) m_vh.nextAllocation = 0;
  m_bitmap.resize((static_cast<size_t>(newTotal) + 7) / 8);
  if (newTotal & 7) m_bitmap.back() &= static_cast<uint8_t>(0xFF00 >> (newTotal & 7));
  m_volBytes = newSize;
  if ((rc = WriteHeaders()) || (rc = m_dev.flush())) return rc;
  // The old alternate header is outside the volume now, or inside its
  // last partial block: no stale copy may be taken for ours later.
  std::vector<uint8_t> zero(512, 0);
  if ((rc = m_dev.write(oldBytes - 1024, zero.data(), zero.size()))) return rc;
  if (msg) msg->SetPos(forks.size() + 1);
  return Flush();
}

}  // namespace omvl::hfs
