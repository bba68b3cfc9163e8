// SPDX-License-Identifier: GPL-2.0-or-later
// Minimum size, grow and shrink.
//
// Crash invariant: after every write of a resize the volume mounts at its
// old size or at its new one, every file reads back whole, and no block
// that anything owns is marked free on the disk.
//
// A grow keeps more: the volume is consistent after every write. All it
// writes before the volume header lies beyond the old end (the allocation
// file's new blocks, the bits of the new blocks, the alternate header at
// the new end), and that one header write makes the new size. The block
// of the old alternate header stays in use as the last block of the
// allocation file, so no bit of the old bitmap changes and the free count
// holds at every step.
//
// A shrink cannot keep the free count and the bitmap in step: moving a
// fork changes the bitmap, the fork's record and the volume header, which
// lie in different sectors. It runs in phases, each flushed before the
// next, so that a disk that kept only some unflushed writes still never
// holds a record that points at data not yet copied, nor a used block
// marked free:
//   plan     new places below the new end for every piece past it
//   copy     the pieces to their new places, which stay free on the disk,
//            and the extents overflow file rebuilt in free space when it
//            moves or its records change: a cut leaves the volume as it was
//   mark     the volume header marked as being resized
//            (kMountVersionResizing); the new places marked in the bitmap
//   switch   one header write for the special files (the rebuilt extents
//            file among them), then the files' records, each in place
//   release  the old places freed, the new end's reserve marked
//   commit   the alternate header at the new end, then the volume header
//            at the new size, unmarked
//   tidy     bits past the new end cleared, the old alternate header wiped
// Between mark and commit a cut leaves blocks marked that nothing owns, a
// free count behind the bitmap, a stale alternate header or extent records
// that no fork reads yet; the mark says so. The next resize of a marked
// volume mends exactly those first (the check's own repairs) and then
// resizes, which is what the engine's restart does; a resize that kept no
// restart record is mended the same way, on its own, by the next start;
// a write that fails half-way is mended the same way at once when the
// disk takes writes.
//
// A fork whose record (in the catalog) has overflow records keeps the
// blocks its record maps (its first eight extents stay eight and cover the
// same part of the fork): the record and the overflow records change in
// different writes, and each must find the other at every step.
#include <algorithm>
#include <cstring>

#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/hfsplus/hfsvolume.h"

namespace omvl::hfs {

using namespace OMVL;

namespace {

// Blocks the extents B-tree may need to grow by while extents move.
uint32_t ExtentsGrowthReserve(const Volume& v) {
  const BTree& t = v.extents();
  const uint64_t bytes = std::max<uint64_t>({t.clumpSize, 4ull * t.nodeSize, v.blockSize()});
  return static_cast<uint32_t>((std::min<uint64_t>(bytes, 8ull << 20) + v.blockSize() - 1) /
                               v.blockSize());
}

uint64_t DivUp(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// Appends a run, joining it to the last one it continues.
void AppendRun(std::vector<Extent>* list, const Extent& e) {
  if (e.count == 0) return;
  if (!list->empty() && list->back().start + list->back().count == e.start) {
    list->back().count += e.count;
    return;
  }
  list->push_back(e);
}

uint64_t Blocks(const std::vector<Extent>& list) {
  uint64_t n = 0;
  for (const Extent& e : list) n += e.count;
  return n;
}

// The part of a fork its overflow records hold: where it starts, and its
// extents.
bool SameOverflow(const Fork& a, const Fork& b) {
  auto start = [](const Fork& f) {
    uint64_t k = 0;
    for (size_t i = 0; i < f.extents.size() && i < 8; ++i) k += f.extents[i].count;
    return k;
  };
  if (a.extents.size() <= 8 && b.extents.size() <= 8) return true;
  if (a.extents.size() != b.extents.size() || start(a) != start(b)) return false;
  for (size_t i = 8; i < a.extents.size(); ++i)
    if (a.extents[i].start != b.extents[i].start || a.extents[i].count != b.extents[i].count)
      return false;
  return true;
}

bool SameRecordPart(const Fork& a, const Fork& b) {
  const size_t n = std::min<size_t>(a.extents.size(), 8);
  if (n != std::min<size_t>(b.extents.size(), 8) || a.MappedBlocks() != b.MappedBlocks())
    return false;
  for (size_t i = 0; i < n; ++i)
    if (a.extents[i].start != b.extents[i].start || a.extents[i].count != b.extents[i].count)
      return false;
  return true;
}

void Say(Progress* progress, const char* text) {
  if (progress && progress->msg) progress->msg->PutMessage(MSG_TEXT, "%s", text);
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
  // The extents overflow file is rebuilt beside itself while the old one
  // is still the volume's: room for both, and for its growth.
  const uint64_t room = used + m_extentsFork.MappedBlocks() + ExtentsGrowthReserve(*this);
  const uint64_t blocks = std::max<uint64_t>(fixedEnd, room) + 1;
  *bytes = std::min<uint64_t>(blocks, total) * m_bs;
  if (*bytes >= static_cast<uint64_t>(total) * m_bs) *bytes = m_volBytes;
  return 0;
}

// One resize of a mounted, checked volume.
class Resizer {
 public:
  Resizer(Volume& v, uint64_t newSize, Progress* progress)
      : v_(v),
        bs_(v.m_bs),
        newSize_(newSize),
        oldBytes_(v.m_volBytes),
        oldTotal_(v.m_vh.totalBlocks),
        newTotal_(static_cast<uint32_t>(newSize / v.m_bs)),
        oldTail_(TailReserveStart(v.m_volBytes, v.m_bs, oldTotal_)),
        newTail_(TailReserveStart(newSize, v.m_bs, newTotal_)),
        newEnd_(static_cast<uint32_t>(DivUp(newSize, v.m_bs))),
        progress_(progress),
        msg_(progress ? progress->msg : nullptr) {}

  uint32_t Grow();
  uint32_t Shrink();

 private:
  // Blocks that change place: from, to, count.
  struct Move {
    uint32_t from, to, count;
  };
  // A fork with blocks past the new end, and its extents after the move.
  struct Planned {
    ForkOwner owner;
    Fork moved;
    bool recordChanges = false;    // its catalog or attributes record
    bool overflowChanges = false;  // its records in the extents overflow file
  };
  enum class Fit { Any, AtMost8, Exactly8 };

  // Both.
  uint32_t MoveEndOnly();
  VolumeHeader CommittedHeader() const;
  uint32_t WriteCommit(const VolumeHeader& h);
  uint32_t CopyBlocks(const std::vector<Move>& moves, bool breakable);
  uint32_t ZeroFileBlocks(const Fork& f, uint32_t from);
  uint32_t BuildShadow(const std::vector<const Fork*>& overflows, uint32_t nodeCeiling);
  // Shrink.
  uint32_t CheckRoom();
  uint32_t Plan();
  uint32_t PlanFork(const ForkOwner& o);
  uint32_t PlanAllocationFile(const ForkOwner& o);
  uint32_t PlanRuns(const std::vector<Extent>& runs, Fit fit, std::vector<Extent>* out);
  uint32_t PlanShadow();
  uint32_t TakeLargestRuns(uint32_t count, size_t maxRuns, ExtentList* out);
  uint32_t GrowShadow(uint32_t nodes);
  uint32_t MarkNewPlaces();
  uint32_t SwitchSpecial();
  uint32_t SwitchRecords();
  uint32_t Release();
  uint32_t Commit();
  uint32_t Tidy();
  uint32_t GiveUp(uint32_t rc);
  uint32_t AfterCommit(uint32_t tidy);

  // Step `n` of the five after the copy.
  void Step(uint64_t n) {
    if (msg_) msg_->SetPos(steps_ + n);
  }

  bool InTail(const Fork& f) const {
    for (const Extent& e : f.extents)
      if (static_cast<uint64_t>(e.start) + e.count > newTail_) return true;
    return false;
  }

  Volume& v_;
  const uint32_t bs_;
  const uint64_t newSize_, oldBytes_;
  const uint32_t oldTotal_, newTotal_;
  const uint32_t oldTail_, newTail_;  // first blocks of the alternate header's reserve
  const uint32_t newEnd_;             // first block past the new volume's last byte
  Progress* progress_;
  OMVL::IMessage* msg_;

  std::vector<Planned> planned_;
  std::vector<Move> moves_;
  std::vector<Extent> freed_;  // old places, released once nothing points there
  bool shadow_ = false;        // the extents overflow file is rebuilt
  Fork shadowFork_;
  uint32_t shadowCopied_ = 0;  // its blocks that are a copy of the old file's
  bool allocMoves_ = false;    // the allocation file changes at the switch
  Fork allocSwitch_, allocFinal_;
  std::vector<Extent> allocDropped_;  // its blocks that go at the commit
  bool marked_ = false;
  uint64_t steps_ = 0;  // where the steps after the copy start in the progress
};

uint32_t Volume::Resize(uint64_t newSize, Progress* progress, OMVL::IRestartSaver* saver) {
  // An interrupted shrink is recorded in the volume itself (the mark); the
  // restart saver's record is the engine's, which calls again after a
  // restart.
  (void)saver;
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  if (m_resizeMarked && (rc = MendInterruptedResize(progress))) {
    Say(progress,
        rc == OMVL_E_BAD_STATE
            ? "The volume was left by an interrupted resize and has other damage besides: it was "
              "not resized."
            : "The volume was left by an interrupted resize and could not be put back in order: it "
              "was not resized.");
    return rc;
  }
  if (newSize == m_volBytes) return 0;
  if (newSize > m_dev.size() || newSize / m_bs > UINT32_MAX || newSize < 1024 + 16ull * m_bs)
    return OMVL_E_BAD_PARAMETER;
  CheckReport report;
  if ((rc = Flush()) || (rc = Check(false, &report, nullptr)) || (rc = LoadBitmap())) {
    Say(progress, "The resize did not start: the volume could not be read or written.");
    return rc;
  }
  // Moving data around a damaged volume spreads the damage.
  if (report.errors) {
    Say(progress, "The volume has errors: it was not resized.");
    return OMVL_E_BAD_STATE;
  }
  Resizer resizer(*this, newSize, progress);
  return newSize > m_volBytes ? resizer.Grow() : resizer.Shrink();
}

// What a cut resize leaves (blocks marked that nothing owns, the free
// count, the alternate header, extent records that no fork reads) is what
// the check mends. A volume with anything else wrong was not left so by
// us: it is refused before a byte is written.
uint32_t Volume::MendInterruptedResize(Progress* progress) {
  if (!m_resizeMarked) return 0;
  uint32_t rc = RequireWrite();
  if (rc) return rc;
  CheckReport report;
  rc = Check(false, &report, progress);
  if (rc) return rc;
  if (report.errors > report.repairable) return OMVL_E_BAD_STATE;
  if ((rc = Check(true, &report, progress))) return rc;
  if (report.errors > report.repaired || m_resizeMarked) return OMVL_E_BAD_STATE;
  return Flush();
}

// ---------------------------------------------------------------------------
// Both directions.

// Fewer or more bytes, but as many blocks: only the alternate header moves.
// While both copies are there the volume has the larger size of the two;
// the new copy is made durable before the old one goes.
uint32_t Resizer::MoveEndOnly() {
  VolumeHeader alt = v_.m_vh;
  alt.freeBlocks = v_.m_freeBlocks;
  uint32_t rc = v_.m_dev.write(newSize_ - 1024, &alt, sizeof(alt));
  if (!rc) rc = v_.m_dev.flush();
  if (rc) return rc;
  std::vector<uint8_t> zero(512, 0);
  if ((rc = v_.m_dev.write(oldBytes_ - 1024, zero.data(), zero.size())) || (rc = v_.m_dev.flush()))
    return rc;
  v_.m_volBytes = newSize_;
  return 0;
}

// Copies blocks. The data move of a shrink (breakable) reports each piece
// to the progress and lets the user stop between pieces.
uint32_t Resizer::CopyBlocks(const std::vector<Move>& moves, bool breakable) {
  uint64_t done = 0;
  std::vector<uint8_t> buf(1 << 20);
  const uint32_t perChunk = std::max<uint32_t>(1, static_cast<uint32_t>(buf.size() / bs_));
  for (const Move& m : moves) {
    for (uint32_t at = 0; at < m.count;) {
      if (breakable && progress_ && progress_->broken()) return OMVL_E_BROKEN_BY_USER;
      const uint32_t n = std::min<uint32_t>(m.count - at, perChunk);
      uint32_t rc =
          v_.m_dev.read(static_cast<uint64_t>(m.from + at) * bs_, buf.data(), size_t(n) * bs_);
      if (!rc)
        rc = v_.m_dev.write(static_cast<uint64_t>(m.to + at) * bs_, buf.data(), size_t(n) * bs_);
      if (rc) return rc;
      at += n;
      done += n;
      if (msg_ && breakable) msg_->SetPos(done);
    }
  }
  return 0;
}

// Zeros in a fork's blocks from file block `from` on.
uint32_t Resizer::ZeroFileBlocks(const Fork& f, uint32_t from) {
  std::vector<uint8_t> zero(bs_, 0);
  for (uint32_t b = from; b < f.MappedBlocks(); ++b) {
    const uint32_t at = f.MapBlock(b, nullptr);
    if (uint32_t rc = v_.m_dev.write(static_cast<uint64_t>(at) * bs_, zero.data(), zero.size()))
      return rc;
  }
  return 0;
}

// The extents overflow file rebuilt in shadowFork_: a copy of the
// volume's own (already copied there) that takes its new nodes as free
// ones, then the overflow records of the forks given. It is nobody's until
// the volume header names it, so whatever a cut leaves of it is harmless.
// Nodes from nodeCeiling on are never written.
uint32_t Resizer::BuildShadow(const std::vector<const Fork*>& overflows, uint32_t nodeCeiling) {
  BTree tree(&v_, &shadowFork_, CompareExtentKeys, kExtentsFileId);
  tree.SetFixedSize(true);
  tree.SetNodeCeiling(nodeCeiling);
  // A shrink's rebuilt file may grow below the new end; a grow's may not.
  if (nodeCeiling == UINT32_MAX)
    tree.SetGrowHook([this](uint32_t nodes) { return GrowShadow(nodes); });
  // A copy shorter than the old file (its nodes past the last in use left
  // out) counts only its own nodes, all the missing ones having been free.
  uint8_t head[512];
  uint32_t rc = v_.ReadFork(shadowFork_, 0, head, sizeof head);
  auto* h = reinterpret_cast<HeaderRec*>(head + sizeof(NodeDescriptor));
  const uint64_t fits = h->nodeSize ? shadowFork_.logicalSize / h->nodeSize : 0;
  if (!rc && fits < h->totalNodes) {
    const uint32_t dropped = h->totalNodes - static_cast<uint32_t>(fits);
    if (dropped > h->freeNodes) return OMVL_E_BAD_STATE;
    h->totalNodes = static_cast<uint32_t>(fits);
    h->freeNodes = h->freeNodes - dropped;
    rc = v_.WriteFork(shadowFork_, 0, head, sizeof head);
  }
  if (!rc) rc = tree.Open();
  if (!rc && !tree.present()) rc = OMVL_E_BAD_STATE;
  if (!rc) rc = tree.AdoptNewNodes();
  for (const Fork* f : overflows)
    if (!rc) rc = v_.SaveOverflowIn(tree, *f);
  if (!rc) rc = tree.WriteHeader();
  return rc;
}

// The volume header at the new size: blocks, free count, the allocation
// file as it stays, and the mark taken off.
VolumeHeader Resizer::CommittedHeader() const {
  VolumeHeader h = v_.m_vh;
  h.totalBlocks = newTotal_;
  uint64_t used = 0;
  for (uint32_t b = 0; b < newTotal_; ++b) used += v_.BlockUsed(b) ? 1 : 0;
  h.freeBlocks = static_cast<uint32_t>(newTotal_ - used);
  if (h.nextAllocation >= newTotal_) h.nextAllocation = 0;
  if (v_.m_resizeMarked) {
    h.lastMountedVersion = v_.m_mountVersionBefore;
    if (!v_.m_keepDirty) h.attributes = h.attributes | kAttrUnmounted;
  }
  h.modifyDate = HfsNow();
  h.writeCount = h.writeCount + 1;
  return h;
}

// The alternate header at the new end first: until the volume header
// names the new size nobody looks there. Then the volume header, the one
// write that makes the new size.
uint32_t Resizer::WriteCommit(const VolumeHeader& h) {
  uint32_t rc = v_.m_dev.write(newSize_ - 1024, &h, sizeof(h));
  if (!rc) rc = v_.m_dev.flush();
  if (!rc) rc = v_.m_dev.write(kVolumeHeaderOffset, &h, sizeof(h));
  if (!rc) rc = v_.m_dev.flush();
  return rc;
}

// ---------------------------------------------------------------------------
// Grow.

uint32_t Resizer::Grow() {
  if (newTotal_ == oldTotal_) return MoveEndOnly();
  // The new room: [room, newTail_). A block past the old last one that
  // holds the old alternate header (a partial block) is left alone until
  // the new size is made.
  const uint64_t oldAlt = (oldBytes_ - 1024) / bs_;
  uint32_t room = oldAlt >= oldTotal_ ? static_cast<uint32_t>(oldAlt + 1) : oldTotal_;
  auto take = [&](uint32_t count, Extent* got) {
    if (static_cast<uint64_t>(room) + count > newTail_) return false;
    *got = {room, count};
    room += count;
    return true;
  };

  // The allocation file: blocks for the bits it lacks, from the new room,
  // then the old alternate header's reserve, which it keeps in use.
  Fork alloc = v_.m_allocFork;
  const uint64_t needBytes = (static_cast<uint64_t>(newTotal_) + 7) / 8;
  const uint32_t have = alloc.MappedBlocks();
  const uint32_t need = static_cast<uint32_t>(DivUp(needBytes, bs_));
  Extent extra{0, 0};
  if (need > have && !take(need - have, &extra)) return OMVL_E_NO_SPACE;
  alloc.Append(extra);
  alloc.Append({oldTail_, oldTotal_ - oldTail_});
  alloc.logicalSize = static_cast<uint64_t>(alloc.MappedBlocks()) * bs_;
  alloc.totalBlocks = alloc.MappedBlocks();

  // More than the header's eight extents: the rest goes into a new
  // extents overflow file, built in the new room and followed by the old
  // one's blocks (its new nodes are taken from the new room only), so that
  // no block of the old volume changes hands.
  Extent shadowRun{0, 0};
  uint32_t nodeCeiling = 0;
  const BTree& ext = v_.m_extents;
  if (alloc.extents.size() > 8) {
    const uint32_t records = static_cast<uint32_t>(DivUp(alloc.extents.size() - 8, 8));
    const uint64_t nodes = ext.totalNodes + static_cast<uint64_t>(records) * (ext.depth + 3) + 4;
    const uint32_t runBlocks = static_cast<uint32_t>(DivUp(nodes * ext.nodeSize, bs_));
    if (!take(runBlocks, &shadowRun)) return OMVL_E_NO_SPACE;
    shadowFork_ = Fork{};
    shadowFork_.fileID = kExtentsFileId;
    shadowFork_.type = kForkData;
    shadowFork_.clumpSize = v_.m_extentsFork.clumpSize;
    shadowFork_.Append(shadowRun);
    for (const Extent& e : v_.m_extentsFork.extents) shadowFork_.Append(e);
    if (shadowFork_.extents.size() > 8) return OMVL_E_NOT_SUPPORTED;
    shadowFork_.logicalSize = static_cast<uint64_t>(shadowFork_.MappedBlocks()) * bs_;
    nodeCeiling = static_cast<uint32_t>(static_cast<uint64_t>(runBlocks) * bs_ / ext.nodeSize);
    shadow_ = true;
  }

  // The bitmap at the new size: the new room's bits, and the new end's
  // reserve.
  v_.m_bitmap.resize(needBytes, 0);
  v_.m_vh.totalBlocks = newTotal_;  // in memory only, until the commit
  v_.m_freeBlocks += newTotal_ - oldTotal_;
  v_.SetBlocks(extra.start, extra.count, true);
  v_.SetBlocks(shadowRun.start, shadowRun.count, true);
  v_.SetBlocks(newTail_, newTotal_ - newTail_, true);

  auto fail = [&](uint32_t rc) {
    // Nothing of the old volume changed: read it again as it is.
    if (v_.Reload()) v_.ForgetChanges();
    Say(progress_,
        "The resize stopped at an error before the volume grew; it is whole at its old size.");
    return rc;
  };
  // The bits from the old last block's byte on (its bits below the old
  // end are written as they are), and zeros to the end of the allocation
  // file's new blocks.
  const uint64_t from = oldTotal_ / 8;
  const uint64_t to =
      std::max<uint64_t>(needBytes, static_cast<uint64_t>(have + extra.count) * bs_);
  std::vector<uint8_t> bits(static_cast<size_t>(to - from), 0);
  std::memcpy(bits.data(), &v_.m_bitmap[from], static_cast<size_t>(needBytes - from));
  uint32_t rc = v_.WriteFork(alloc, from, bits.data(), bits.size());
  if (!rc && shadow_) {
    // The copy of the old file, then the new nodes of the run zeroed.
    std::vector<Move> copy;
    uint32_t fileBlock = 0;
    for (const Extent& e : v_.m_extentsFork.extents) {
      copy.push_back({e.start, shadowRun.start + fileBlock, e.count});
      fileBlock += e.count;
    }
    rc = CopyBlocks(copy, false);
    Fork run;
    run.extents = {shadowRun};
    if (!rc) rc = ZeroFileBlocks(run, fileBlock);
    if (!rc) rc = BuildShadow({&alloc}, nodeCeiling);
  }
  if (rc) return fail(rc);

  VolumeHeader h = CommittedHeader();
  ForkToRecord(alloc, &h.allocationFile);
  if (shadow_) ForkToRecord(shadowFork_, &h.extentsFile);
  if ((rc = WriteCommit(h))) return fail(rc);

  v_.m_vh = h;
  v_.m_volBytes = newSize_;
  v_.m_freeBlocks = h.freeBlocks;
  v_.m_allocFork = alloc;
  if (shadow_) v_.m_extentsFork = shadowFork_;
  if (shadow_ && (rc = v_.m_extents.Open())) {
    // Done on the disk, but not readable here any more: nothing more is
    // written through this mount.
    v_.ForgetChanges();
    return AfterCommit(rc);
  }
  // Tidy: the old alternate header's bytes, now bits past the end of the
  // bitmap or a free block, become zeros.
  std::vector<uint8_t> zero(static_cast<size_t>(oldTotal_ - oldTail_) * bs_, 0);
  rc = v_.m_dev.write(static_cast<uint64_t>(oldTail_) * bs_, zero.data(), zero.size());
  if (!rc && oldAlt >= oldTotal_) rc = v_.m_dev.write(oldBytes_ - 1024, zero.data(), 512);
  return AfterCommit(rc);
}

// After the commit the volume has its new size whatever follows: a write
// of the tidying that fails is only told (what it clears lies where the
// volume no longer reads). The flush after it is not: once a flush failed
// the system may have dropped any write since the one before, and a
// resize that says done must have all of its own on the disk, so its
// failure is the resize's.
uint32_t Resizer::AfterCommit(uint32_t tidy) {
  if (tidy)
    Say(progress_, "The volume has its new size; clearing the bytes it no longer uses failed.");
  if (const uint32_t rc = v_.m_dev.flush()) {
    Say(progress_, "The volume has its new size; making its last writes durable failed.");
    return rc;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Shrink.

uint32_t Resizer::Shrink() {
  if (newTotal_ == oldTotal_) return MoveEndOnly();
  uint32_t rc = CheckRoom();
  if (!rc) rc = Plan();
  // One progress for the whole shrink: the blocks to copy, then the five
  // steps that make the volume smaller.
  uint64_t copied = 0;
  for (const Move& m : moves_) copied += m.count;
  steps_ = copied;
  if (!rc && msg_)
    msg_->NewProgress(PROGRESS_MAIN, copied + 5, "Moving data out of the cut-off part");
  if (!rc) rc = CopyBlocks(moves_, true);
  if (!rc && shadow_) rc = ZeroFileBlocks(shadowFork_, shadowCopied_);
  if (!rc && shadow_) {
    std::vector<const Fork*> overflows;
    for (const Planned& p : planned_)
      if (p.overflowChanges) overflows.push_back(&p.moved);
    rc = BuildShadow(overflows, UINT32_MAX);
  }
  if (!rc) rc = v_.m_dev.flush();
  if (rc) return GiveUp(rc);
  rc = MarkNewPlaces();
  if (!rc) rc = SwitchSpecial();
  if (!rc) rc = SwitchRecords();
  if (!rc) rc = Release();
  if (!rc) rc = Commit();
  if (rc) return GiveUp(rc);
  rc = AfterCommit(Tidy());
  Step(5);
  return rc;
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

uint32_t Resizer::Plan() {
  v_.m_allocLimit = newTail_;
  struct AllocLimitReset {
    uint32_t& l;
    ~AllocLimitReset() { l = UINT32_MAX; }
  } resetLimit{v_.m_allocLimit};
  std::vector<ForkOwner> forks;
  std::vector<std::string> problems;
  uint32_t rc = v_.CollectForks(&forks, &problems);
  if (rc) return rc;
  if (!problems.empty()) return OMVL_E_BAD_STATE;
  for (const ForkOwner& o : forks) {
    if (o.home == ForkHome::VolumeHeader && o.fork.fileID == kExtentsFileId) {
      shadow_ = shadow_ || InTail(o.fork);
      continue;
    }
    if (o.home == ForkHome::VolumeHeader && o.fork.fileID == kAllocationFileId) {
      rc = PlanAllocationFile(o);
    } else if (InTail(o.fork)) {
      rc = PlanFork(o);
    }
    if (rc) return rc;
  }
  for (const Planned& p : planned_) shadow_ = shadow_ || p.overflowChanges;
  return shadow_ ? PlanShadow() : 0;
}

// New places below the new end for the runs' blocks past it (the others
// stay), as `fit` asks: any number of extents, at most eight, or exactly
// eight. Where the pieces do not fit, the runs move whole into as few
// extents as the free space gives.
uint32_t Resizer::PlanRuns(const std::vector<Extent>& runs, Fit fit, std::vector<Extent>* out) {
  const size_t moves = moves_.size(), freed = freed_.size();
  std::vector<Extent> taken;
  auto giveBack = [&]() {
    for (const Extent& t : taken) v_.Release(t);
    taken.clear();
    moves_.resize(moves);
    freed_.resize(freed);
    out->clear();
  };
  out->clear();
  for (const Extent& e : runs) {
    const uint32_t keep = e.start >= newTail_ ? 0 : std::min(e.count, newTail_ - e.start);
    AppendRun(out, {e.start, keep});
    if (keep == e.count) continue;
    const Extent rest{e.start + keep, e.count - keep};
    ExtentList got;
    if (uint32_t rc = v_.Allocate(rest.count, 0, newTail_, false, &got)) {
      giveBack();
      return rc;
    }
    uint32_t off = 0;
    for (const Extent& g : got) {
      moves_.push_back({rest.start + off, g.start, g.count});
      AppendRun(out, g);
      taken.push_back(g);
      off += g.count;
    }
    freed_.push_back(rest);
  }
  if (fit != Fit::Any && out->size() > 8) {
    giveBack();
    const uint64_t count = Blocks(runs);
    ExtentList got;
    if (uint32_t rc = TakeLargestRuns(static_cast<uint32_t>(count), 8, &got)) return rc;
    // Block by block of the runs, the new runs in turn.
    size_t gi = 0;
    uint32_t gOff = 0;
    for (const Extent& e : runs) {
      for (uint32_t done = 0; done < e.count;) {
        const uint32_t n = std::min(e.count - done, got[gi].count - gOff);
        moves_.push_back({e.start + done, got[gi].start + gOff, n});
        done += n;
        gOff += n;
        if (gOff == got[gi].count) {
          ++gi;
          gOff = 0;
        }
      }
      freed_.push_back(e);
    }
    *out = got;
  }
  // Exactly eight: runs split until there are eight (a record with fewer
  // would not lead on to the overflow records).
  while (fit == Fit::Exactly8 && out->size() < 8) {
    auto big = std::max_element(out->begin(), out->end(),
                                [](const Extent& a, const Extent& b) { return a.count < b.count; });
    if (big->count < 2) return OMVL_E_BAD_STATE;
    const Extent second{big->start + big->count / 2, big->count - big->count / 2};
    big->count /= 2;
    out->insert(big + 1, second);
  }
  return 0;
}

uint32_t Resizer::PlanFork(const ForkOwner& o) {
  if (o.attrOverflow) return OMVL_E_NOT_SUPPORTED;
  Planned p;
  p.owner = o;
  p.moved = o.fork;
  p.moved.extents.clear();
  const std::vector<Extent>& all = o.fork.extents;
  if (o.home == ForkHome::Catalog && all.size() > 8) {
    // The record keeps leading on to the same overflow records.
    std::vector<Extent> head(all.begin(), all.begin() + 8), rest(all.begin() + 8, all.end()), h, r;
    if (uint32_t rc = PlanRuns(head, Fit::Exactly8, &h)) return rc;
    if (uint32_t rc = PlanRuns(rest, Fit::Any, &r)) return rc;
    p.moved.extents = h;
    p.moved.extents.insert(p.moved.extents.end(), r.begin(), r.end());
  } else {
    const Fit fit = o.home == ForkHome::Attributes ? Fit::AtMost8 : Fit::Any;
    if (uint32_t rc = PlanRuns(all, fit, &p.moved.extents)) return rc;
  }
  p.moved.totalBlocks = p.moved.MappedBlocks();
  p.recordChanges = o.home != ForkHome::VolumeHeader && !SameRecordPart(o.fork, p.moved);
  p.overflowChanges = !SameOverflow(o.fork, p.moved);
  planned_.push_back(std::move(p));
  return 0;
}

// The allocation file must hold the bits of the new size below the new
// end. Its blocks past that which lie wholly beyond the new volume are
// dropped at the commit rather than moved (they hold the old size's bits
// until then); everything else past the new end moves.
uint32_t Resizer::PlanAllocationFile(const ForkOwner& o) {
  const Fork& a = o.fork;
  const uint32_t need = static_cast<uint32_t>(DivUp(DivUp(newTotal_, 8), bs_));
  const uint32_t blocks = a.MappedBlocks();
  uint32_t keepBlocks = blocks;  // file blocks the allocation file keeps
  if (a.extents.size() <= 8) {
    for (size_t i = a.extents.size(); i-- > 0;) {
      const Extent& e = a.extents[i];
      if (e.start >= newEnd_) {
        keepBlocks -= e.count;
        continue;
      }
      if (e.start + e.count > newEnd_) keepBlocks -= e.start + e.count - newEnd_;
      break;
    }
    keepBlocks = std::max(keepBlocks, need);
  }
  // The file's blocks up to keepBlocks, and the rest as they are.
  std::vector<Extent> head, tail;
  uint32_t fileBlock = 0;
  for (const Extent& e : a.extents) {
    const uint32_t inHead = fileBlock >= keepBlocks ? 0 : std::min(e.count, keepBlocks - fileBlock);
    AppendRun(&head, {e.start, inHead});
    AppendRun(&tail, {e.start + inHead, e.count - inHead});
    fileBlock += e.count;
  }
  Fork head2 = a;
  head2.extents = head;
  if (!InTail(head2) && keepBlocks == blocks) return 0;
  std::vector<Extent> moved;
  if (uint32_t rc = PlanRuns(head, Fit::Any, &moved)) return rc;
  allocSwitch_ = a;
  allocSwitch_.extents = moved;
  for (const Extent& e : tail) AppendRun(&allocSwitch_.extents, e);
  allocSwitch_.totalBlocks = allocSwitch_.MappedBlocks();
  allocFinal_ = a;
  allocFinal_.extents = moved;
  allocFinal_.totalBlocks = allocFinal_.MappedBlocks();
  allocFinal_.logicalSize =
      std::min<uint64_t>(a.logicalSize, static_cast<uint64_t>(keepBlocks) * bs_);
  allocDropped_ = tail;
  // Records past the header's eight would change with the dropped blocks:
  // such a file keeps them all instead (they move).
  if (keepBlocks < blocks && allocSwitch_.extents.size() > 8) return OMVL_E_NO_SPACE;
  allocMoves_ = true;
  Planned p;
  p.owner = o;
  p.moved = allocSwitch_;
  p.overflowChanges = !SameOverflow(a, allocSwitch_);
  planned_.push_back(std::move(p));
  return 0;
}

// `count` blocks below the new end in at most `maxRuns` runs, taken from
// the largest free runs first (the volume header holds only eight extents
// of a special file, and a fragmented volume's first runs may be single
// blocks); marked in use.
uint32_t Resizer::TakeLargestRuns(uint32_t count, size_t maxRuns, ExtentList* out) {
  out->clear();
  ExtentList one;
  if (v_.Allocate(count, 0, newTail_, true, &one) == 0) {
    *out = one;
    return 0;
  }
  std::vector<Extent> runs;
  for (uint32_t b = 0; b < newTail_;) {
    if (v_.BlockUsed(b)) {
      ++b;
      continue;
    }
    const uint32_t start = b;
    while (b < newTail_ && !v_.BlockUsed(b)) ++b;
    runs.push_back({start, b - start});
  }
  std::stable_sort(runs.begin(), runs.end(),
                   [](const Extent& a, const Extent& b) { return a.count > b.count; });
  uint32_t need = count;
  for (size_t i = 0; i < runs.size() && i < maxRuns && need; ++i) {
    const uint32_t take = std::min(need, runs[i].count);
    out->push_back({runs[i].start, take});
    need -= take;
  }
  if (need) {
    out->clear();
    return OMVL_E_NO_SPACE;
  }
  // In the order of the disk, as a file's extents usually are.
  std::sort(out->begin(), out->end(),
            [](const Extent& a, const Extent& b) { return a.start < b.start; });
  for (const Extent& e : *out) v_.SetBlocks(e.start, e.count, true);
  return 0;
}

// Room below the new end for the rebuilt extents overflow file: its nodes
// up to the last one in use, copied, and the few free nodes an insert
// wants at hand; it grows while it is built when the records ask for more
// (GrowShadow).
uint32_t Resizer::PlanShadow() {
  BTree& ext = v_.m_extents;
  const Fork& old = v_.m_extentsFork;
  uint32_t used = 0, highest = 0;
  if (uint32_t rc = ext.NodesInUse(&used, &highest)) return rc;
  const uint64_t nodes = std::max<uint64_t>(highest + 1, used + ext.depth + 3u);
  const uint64_t unit = std::max<uint32_t>(bs_, ext.nodeSize) / bs_;
  const uint64_t blocks = DivUp(DivUp(nodes * ext.nodeSize, bs_), unit) * unit;
  ExtentList got;
  if (uint32_t rc = TakeLargestRuns(static_cast<uint32_t>(blocks), 8, &got)) return rc;
  shadowFork_ = Fork{};
  shadowFork_.fileID = kExtentsFileId;
  shadowFork_.type = kForkData;
  shadowFork_.clumpSize = old.clumpSize;
  for (const Extent& g : got) shadowFork_.Append(g);
  shadowFork_.logicalSize = blocks * bs_;
  // The old file's blocks go to the same file blocks of the new one, as
  // far as it reaches; the rest of the new one is zeroed.
  shadowCopied_ = static_cast<uint32_t>(std::min<uint64_t>(blocks, old.MappedBlocks()));
  for (uint32_t fileBlock = 0; fileBlock < shadowCopied_;) {
    uint32_t runFrom = 0, runTo = 0;
    const uint32_t from = old.MapBlock(fileBlock, &runFrom);
    const uint32_t to = shadowFork_.MapBlock(fileBlock, &runTo);
    const uint32_t n = std::min({runFrom, runTo, shadowCopied_ - fileBlock});
    moves_.push_back({from, to, n});
    fileBlock += n;
  }
  for (const Extent& e : old.extents) freed_.push_back(e);
  return 0;
}

// More blocks for the rebuilt extents file while it is built: still
// nobody's on the disk, and within the header's eight extents.
uint32_t Resizer::GrowShadow(uint32_t nodes) {
  const uint32_t nodeSize = v_.m_extents.nodeSize;
  const uint64_t unit = std::max<uint32_t>(bs_, nodeSize) / bs_;
  const uint64_t want = std::max<uint64_t>(nodes, 4) * nodeSize;
  const uint32_t blocks = static_cast<uint32_t>(DivUp(DivUp(want, bs_), unit) * unit);
  if (shadowFork_.extents.size() >= 8) return OMVL_E_NO_SPACE;
  v_.m_allocLimit = newTail_;
  ExtentList got;
  uint32_t rc = TakeLargestRuns(blocks, 8 - shadowFork_.extents.size(), &got);
  v_.m_allocLimit = UINT32_MAX;
  if (rc) return rc;
  const uint32_t first = shadowFork_.MappedBlocks();
  Fork grown = shadowFork_;
  for (const Extent& g : got) grown.Append(g);
  if (grown.extents.size() > 8) {
    for (const Extent& g : got) v_.Release(g);
    return OMVL_E_NO_SPACE;
  }
  grown.logicalSize += static_cast<uint64_t>(blocks) * bs_;
  shadowFork_ = grown;
  return ZeroFileBlocks(shadowFork_, first);
}

// The mark, then the new places in the bitmap: from here on a cut may
// leave blocks marked that nothing owns yet, which the mark tells. The
// allocation file's new place gets the whole bitmap too, so that it is
// current when the header names it.
uint32_t Resizer::MarkNewPlaces() {
  // The new nodes of the rebuilt extents file were zeroed by the copy.
  uint32_t rc = v_.MarkResizing();
  if (rc) return rc;
  marked_ = true;
  v_.m_dirtyLo = 0;
  v_.m_dirtyHi = static_cast<uint32_t>(v_.m_bitmap.size() - 1);
  if ((rc = v_.WriteBitmap())) return rc;
  if (allocMoves_ && (rc = v_.WriteFork(allocSwitch_, 0, v_.m_bitmap.data(), v_.m_bitmap.size())))
    return rc;
  Step(1);
  return v_.m_dev.flush();
}

// The special files at their new places and the rebuilt extents file, in
// one write of the volume header; the alternate header follows.
uint32_t Resizer::SwitchSpecial() {
  bool changed = shadow_;
  for (const Planned& p : planned_) {
    if (p.owner.home != ForkHome::VolumeHeader) continue;
    changed = true;
    switch (p.moved.fileID) {
      case kCatalogFileId:
        v_.m_catalogFork = p.moved;
        break;
      case kAllocationFileId:
        v_.m_allocFork = p.moved;
        break;
      case kAttributesFileId:
        v_.m_attributesFork = p.moved;
        break;
      case kStartupFileId:
        v_.m_startupFork = p.moved;
        break;
      default:
        return OMVL_E_BAD_STATE;
    }
  }
  if (!changed) return 0;
  if (shadow_) v_.m_extentsFork = shadowFork_;
  uint32_t rc = v_.WriteSpecialForks();
  if (!rc) rc = v_.m_dev.flush();
  if (!rc && shadow_) rc = v_.m_extents.Open();
  Step(2);
  return rc;
}

// Each file's record at its new place, written in place a leaf at a time.
uint32_t Resizer::SwitchRecords() {
  std::vector<BTree::Patch> catalog, attributes;
  for (const Planned& p : planned_) {
    if (!p.recordChanges) continue;
    ForkData fd;
    ForkToRecord(p.moved, &fd);
    BTree::Patch patch{p.owner.key, p.owner.offset, Bytes(sizeof fd)};
    std::memcpy(patch.bytes.data(), &fd, sizeof fd);
    (p.owner.home == ForkHome::Catalog ? catalog : attributes).push_back(std::move(patch));
  }
  uint32_t rc = v_.m_catalog.PatchRecords(catalog);
  if (!rc) rc = v_.m_attributes.PatchRecords(attributes);
  if (!rc) rc = v_.m_dev.flush();
  Step(3);
  return rc;
}

// The old places go, and the new end's reserve is taken. Past the new
// end nothing may be left in use but the old reserve and allocation-file
// blocks that lie wholly beyond the new volume (dropped at the commit).
uint32_t Resizer::Release() {
  for (const Extent& f : freed_) v_.Release(f);
  auto dropped = [&](uint32_t b) {
    for (const Extent& e : allocDropped_)
      if (b >= e.start && b - e.start < e.count) return true;
    return false;
  };
  for (uint32_t b = newTail_; b < oldTail_; ++b)
    if (v_.BlockUsed(b) && !dropped(b)) return OMVL_E_BAD_STATE;
  v_.SetBlocks(newTail_, newTotal_ - newTail_, true);
  uint32_t rc = v_.WriteBitmap();
  if (!rc) rc = v_.m_dev.flush();
  Step(4);
  return rc;
}

uint32_t Resizer::Commit() {
  VolumeHeader h = CommittedHeader();
  const Fork& alloc = allocMoves_ ? allocFinal_ : v_.m_allocFork;
  ForkToRecord(alloc, &h.allocationFile);
  uint32_t rc = WriteCommit(h);
  if (rc) return rc;
  v_.m_vh = h;
  v_.m_volBytes = newSize_;
  v_.m_allocFork = alloc;
  v_.m_resizeMarked = false;
  v_.m_changed = false;
  v_.m_clearedUnmounted = false;
  marked_ = false;
  v_.m_bitmap.resize((static_cast<size_t>(newTotal_) + 7) / 8);
  if (newTotal_ & 7) v_.m_bitmap.back() &= static_cast<uint8_t>(0xFF00 >> (newTotal_ & 7));
  v_.m_freeBlocks = h.freeBlocks;
  v_.m_dirtyLo = UINT32_MAX;
  v_.m_dirtyHi = 0;
  return 0;
}

// What lies past the new end is nobody's now: the bitmap's bits there
// become zeros, and the old alternate header goes.
uint32_t Resizer::Tidy() {
  const Fork& alloc = v_.m_allocFork;
  const uint64_t from = newTotal_ / 8;
  const uint64_t to =
      std::min<uint64_t>(alloc.logicalSize, (static_cast<uint64_t>(oldTotal_) + 7) / 8);
  uint32_t rc = 0;
  if (to > from) {
    std::vector<uint8_t> bits(static_cast<size_t>(to - from), 0);
    if (newTotal_ & 7) bits[0] = v_.m_bitmap.back();
    rc = v_.WriteFork(alloc, from, bits.data(), bits.size());
  }
  if (!rc && oldBytes_ - 1024 != newSize_ - 1024) {
    std::vector<uint8_t> zero(512, 0);
    rc = v_.m_dev.write(oldBytes_ - 1024, zero.data(), zero.size());
  }
  return rc;
}

// A shrink that stops: the disk decides what was left. Before the mark
// nothing of the volume changed (copies went to free blocks); a volume
// that reads marked (also when only the flush after the mark failed) has
// what the mark covers mended where the disk still takes writes; one that
// reads unmarked at the new size got its commit.
uint32_t Resizer::GiveUp(uint32_t rc) {
  const bool quiet = rc == OMVL_E_BROKEN_BY_USER || rc == OMVL_E_NO_SPACE;
  if (v_.Reload()) {
    v_.ForgetChanges();
    Say(progress_,
        marked_
            ? "The volume could not be read again after the error. It is marked as being resized: "
              "the next resize of it finishes the work."
            : "The resize stopped at an error before the volume changed.");
    return rc;
  }
  if (!v_.m_resizeMarked) {
    if (v_.m_vh.totalBlocks == newTotal_)
      Say(progress_,
          "The resize stopped at an error after the volume had its new size; the volume is "
          "consistent.");
    else if (!quiet)
      Say(progress_,
          "The resize stopped at an error before the volume changed; it is whole at its old size.");
    return rc;
  }
  if (v_.MendInterruptedResize(nullptr) == 0) {
    Say(progress_,
        "The resize stopped at an error; the volume was put back in order at its old size.");
  } else {
    Say(progress_,
        "The resize stopped at an error and the volume could not be put back in order: it is "
        "marked as being resized, and the next resize of it finishes the work.");
    if (v_.Reload()) v_.ForgetChanges();
  }
  return rc;
}

}  // namespace omvl::hfs
