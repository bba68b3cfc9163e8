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

#include "compat/omvl/services/omvl_errors.h"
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

// One resize of a mounted, checked volume, in the phases of a grow or a
// shrink. Each phase leaves the volume sound at its old size until the
// last one writes the headers at the new size.
class Resizer {
 public:
  Resizer(Volume& v, uint64_t newSize, Progress* progress)
      : v_(v),
        newSize_(newSize),
        oldBytes_(v.m_volBytes),
        oldTotal_(v.m_vh.totalBlocks),
        newTotal_(static_cast<uint32_t>(newSize / v.m_bs)),
        oldTail_(TailReserveStart(v.m_volBytes, v.m_bs, oldTotal_)),
        newTail_(TailReserveStart(newSize, v.m_bs, newTotal_)),
        progress_(progress),
        msg_(progress ? progress->msg : nullptr) {}

  uint32_t Grow();
  uint32_t Shrink();

 private:
  // A fork's blocks that move: from, to, count.
  struct Move {
    uint32_t from, to, count;
  };
  // Where a fork in the tail goes: its new extents, the copies that take
  // it there, the blocks it takes below the new end and those it leaves.
  struct ForkPlan {
    ForkOwner moved;
    std::vector<Move> moves;
    std::vector<Extent> taken, freed;
  };

  // Grow.
  void WidenBitmap();
  uint32_t GrowAllocationFile();
  // Shrink.
  uint32_t CheckRoom();
  uint32_t Prepare();
  uint32_t MoveForks(const std::vector<ForkOwner>& forks);
  uint32_t MoveFork(const ForkOwner& o, std::vector<uint8_t>* buf);
  uint32_t PlanFork(const ForkOwner& o, ForkPlan* plan);
  uint32_t CopyBlocks(const std::vector<Move>& moves, std::vector<uint8_t>* buf);
  uint32_t CutTail();
  // Both: the headers at the new size, and the old alternate header gone.
  uint32_t Commit();

  bool InTail(const ForkOwner& o) const {
    for (const Extent& e : o.fork.extents)
      if (static_cast<uint64_t>(e.start) + e.count > newTail_) return true;
    return false;
  }

  Volume& v_;
  const uint64_t newSize_, oldBytes_;
  const uint32_t oldTotal_, newTotal_;
  const uint32_t oldTail_, newTail_;  // first blocks of the alternate header's reserve
  Progress* progress_;
  OMVL::IMessage* msg_;
};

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
  Resizer resizer(*this, newSize, progress);
  return newSize > m_volBytes ? resizer.Grow() : resizer.Shrink();
}

// Grow: a larger bitmap, the alternate header's reserve moves to the new
// end, the allocation file grows to cover the new blocks.
uint32_t Resizer::Grow() {
  uint32_t rc = v_.BeginChange();
  if (rc) return rc;
  WidenBitmap();
  if ((rc = GrowAllocationFile())) return rc;
  v_.m_dirtyLo = 0;
  v_.m_dirtyHi = static_cast<uint32_t>(v_.m_bitmap.size() - 1);
  if ((rc = v_.WriteBitmap()) || (rc = v_.m_dev.flush())) return rc;
  return Commit();
}

void Resizer::WidenBitmap() {
  v_.m_bitmap.resize((static_cast<size_t>(newTotal_) + 7) / 8, 0);
  v_.m_vh.totalBlocks = newTotal_;
  v_.m_freeBlocks += newTotal_ - oldTotal_;
  v_.SetBlocks(oldTail_, oldTotal_ - oldTail_, false);
  v_.SetBlocks(newTail_, newTotal_ - newTail_, true);
}

uint32_t Resizer::GrowAllocationFile() {
  const uint32_t bs = v_.m_bs;
  Fork alloc = v_.m_allocFork;
  const uint64_t needBytes = (static_cast<uint64_t>(newTotal_) + 7) / 8;
  if (needBytes <= alloc.logicalSize) return 0;
  const uint32_t more = static_cast<uint32_t>((needBytes - alloc.logicalSize + bs - 1) / bs);
  ExtentList got;
  uint32_t rc = v_.Allocate(more, oldTotal_, newTail_, false, &got);
  if (rc) {
    // Back to the old size: the bitmap is read again when next needed.
    v_.m_vh.totalBlocks = oldTotal_;
    v_.m_bitmapLoaded = false;
    v_.m_bitmap.clear();
    return rc;
  }
  for (const Extent& e : got) alloc.Append(e);
  alloc.logicalSize += static_cast<uint64_t>(more) * bs;
  alloc.totalBlocks = alloc.MappedBlocks();
  std::vector<uint8_t> zero(bs, 0);
  for (const Extent& e : got)
    for (uint32_t b = 0; b < e.count; ++b)
      if ((rc = v_.WriteBlocks(e.start + b, 1, zero.data()))) return rc;
  if (alloc.extents.size() > 8 && (rc = v_.SaveOverflow(alloc))) return rc;
  v_.m_allocFork = alloc;
  return 0;
}

// Shrink: every fork with blocks at or past the new end moves below it,
// one at a time; then the tail is cut.
uint32_t Resizer::Shrink() {
  uint32_t rc = CheckRoom();
  if (rc) return rc;
  if ((rc = v_.BeginChange())) return rc;
  v_.m_allocLimit = newTail_;
  struct AllocLimitReset { uint32_t& l; ~AllocLimitReset() { l = UINT32_MAX; } } resetLimit{v_.m_allocLimit};
  if ((rc = Prepare())) return rc;
  std::vector<ForkOwner> forks;
  std::vector<std::string> problems;
  if ((rc = v_.CollectForks(&forks, &problems))) return rc;
  if (!problems.empty()) return OMVL_E_BAD_STATE;
  if ((rc = MoveForks(forks))) return rc;
  if ((rc = CutTail())) return rc;
  if ((rc = Commit())) return rc;
  if (msg_) msg_->SetPos(forks.size() + 1);
  return v_.Flush();
}

// The new size holds everything that stays, and the journal stays whole.
uint32_t Resizer::CheckRoom() {
  uint64_t minBytes = 0;
  uint32_t rc = v_.GetMinSize(&minBytes);
  if (rc) return rc;
  if (newSize_ < minBytes) return OMVL_E_NO_SPACE;
  Extent jib, journal;
  if ((rc = v_.JournalExtent(&jib, &journal))) return rc;
  if (static_cast<uint64_t>(jib.start) + jib.count > newTail_ ||
      static_cast<uint64_t>(journal.start) + journal.count > newTail_)
    return OMVL_E_NO_SPACE;
  return 0;
}

// Room for a few new overflow records before anything moves; a later
// growth of the extents file also stays below the new end (one clump of it
// is part of the minimum).
uint32_t Resizer::Prepare() { return v_.m_extents.Reserve(v_.m_extents.depth + 2u); }

uint32_t Resizer::MoveForks(const std::vector<ForkOwner>& forks) {
  if (msg_) msg_->NewProgress(PROGRESS_MAIN, forks.size() + 1, "Moving data out of the cut-off part");
  std::vector<uint8_t> buf(1 << 20);
  uint64_t step = 0;
  for (const ForkOwner& o : forks) {
    if (msg_) msg_->SetPos(++step);
    if (!InTail(o)) continue;
    if (progress_ && progress_->broken()) return OMVL_E_BROKEN_BY_USER;
    if (uint32_t rc = MoveFork(o, &buf)) return rc;
  }
  return 0;
}

// Copy the data, record the new extents, then free the old blocks: a cut
// at any point leaves the fork whole at one of its two places.
uint32_t Resizer::MoveFork(const ForkOwner& o, std::vector<uint8_t>* buf) {
  if (o.attrOverflow) return OMVL_E_NOT_SUPPORTED;
  // The bitmap on disk must be current before the allocation file's own
  // blocks are copied.
  uint32_t rc = v_.WriteBitmap();
  if (rc) return rc;
  ForkPlan plan;
  if ((rc = PlanFork(o, &plan))) return rc;
  if ((rc = CopyBlocks(plan.moves, buf))) return rc;
  if ((rc = v_.m_dev.flush())) return rc;
  if ((rc = v_.WriteBitmap())) return rc;
  if ((rc = v_.SaveForkOwner(plan.moved))) return rc;
  for (const Extent& f : plan.freed) v_.Release(f);
  if ((rc = v_.WriteBitmap()) || (rc = v_.m_dev.flush())) return rc;
  return 0;
}

// New places below the new end for the fork's blocks past it; on failure
// the blocks taken are given back.
uint32_t Resizer::PlanFork(const ForkOwner& o, ForkPlan* plan) {
  const bool contiguousOnly = o.fork.fileID == kExtentsFileId && o.home == ForkHome::VolumeHeader;
  plan->moved = o;
  plan->moved.fork.extents.clear();
  plan->moved.fork.totalBlocks = 0;
  auto giveBack = [&](uint32_t rc) {
    for (const Extent& t : plan->taken) v_.Release(t);
    return rc;
  };
  for (const Extent& e : o.fork.extents) {
    uint32_t keep = e.start >= newTail_ ? 0 : std::min(e.count, newTail_ - e.start);
    if (keep) plan->moved.fork.Append({e.start, keep});
    if (keep == e.count) continue;
    const Extent rest{e.start + keep, e.count - keep};
    ExtentList got;
    if (uint32_t rc = v_.Allocate(rest.count, 0, newTail_, contiguousOnly, &got)) return giveBack(rc);
    uint32_t off = 0;
    for (const Extent& g : got) {
      plan->moves.push_back({rest.start + off, g.start, g.count});
      plan->moved.fork.Append(g);
      plan->taken.push_back(g);
      off += g.count;
    }
    plan->freed.push_back(rest);
  }
  // The extents file's own extents must fit the volume header.
  if (contiguousOnly && plan->moved.fork.extents.size() > 8) return giveBack(OMVL_E_NO_SPACE);
  plan->moved.fork.totalBlocks = plan->moved.fork.MappedBlocks();
  return 0;
}

uint32_t Resizer::CopyBlocks(const std::vector<Move>& moves, std::vector<uint8_t>* buf) {
  const uint32_t perChunk = static_cast<uint32_t>(buf->size() / v_.m_bs);
  for (const Move& m : moves) {
    for (uint32_t done = 0; done < m.count;) {
      const uint32_t n = std::min<uint32_t>(m.count - done, perChunk);
      uint32_t rc = v_.ReadBlocks(m.from + done, n, buf->data());
      if (!rc) rc = v_.WriteBlocks(m.to + done, n, buf->data());
      if (rc) return rc;
      done += n;
    }
  }
  return 0;
}

// The bitmap and the counts at the new size. Nothing may be left past the
// new end but the old header's reserve.
uint32_t Resizer::CutTail() {
  for (uint32_t b = newTail_; b < oldTail_; ++b)
    if (v_.BlockUsed(b)) return OMVL_E_BAD_STATE;
  v_.SetBlocks(oldTail_, oldTotal_ - oldTail_, false);
  v_.SetBlocks(newTail_, newTotal_ - newTail_, true);
  for (uint32_t b = newTotal_; b < oldTotal_; ++b)
    if (v_.BlockUsed(b)) v_.SetBlocks(b, 1, false);
  v_.m_dirtyLo = 0;
  v_.m_dirtyHi = static_cast<uint32_t>(v_.m_bitmap.size() - 1);
  uint32_t rc = v_.WriteBitmap();
  if (!rc) rc = v_.m_dev.flush();
  if (rc) return rc;
  uint64_t cut = 0;
  for (uint32_t b = newTotal_; b < oldTotal_; ++b) cut += v_.BlockUsed(b) ? 0 : 1;
  v_.m_freeBlocks -= static_cast<uint32_t>(cut);
  v_.m_vh.totalBlocks = newTotal_;
  if (v_.m_vh.nextAllocation >= newTotal_) v_.m_vh.nextAllocation = 0;
  v_.m_bitmap.resize((static_cast<size_t>(newTotal_) + 7) / 8);
  if (newTotal_ & 7) v_.m_bitmap.back() &= static_cast<uint8_t>(0xFF00 >> (newTotal_ & 7));
  return 0;
}

uint32_t Resizer::Commit() {
  const bool grow = newSize_ > oldBytes_;
  v_.m_volBytes = newSize_;
  if (grow) ForkToRecord(v_.m_allocFork, &v_.m_vh.allocationFile);
  uint32_t rc = v_.WriteHeaders();
  if (!rc) rc = v_.m_dev.flush();
  if (rc) return rc;
  // The old alternate header now lies inside the volume in free space, or
  // outside it, or inside its last partial block: no stale copy may be
  // taken for ours later.
  std::vector<uint8_t> zero(512, 0);
  if ((rc = v_.m_dev.write(oldBytes_ - 1024, zero.data(), zero.size()))) return rc;
  return grow ? v_.Flush() : 0;
}

}  // namespace omvl::hfs
