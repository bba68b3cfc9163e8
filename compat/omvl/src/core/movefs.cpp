// SPDX-License-Identifier: GPL-2.0-or-later
// Moving a volume along its disk (ITE_MoveFs) and finishing a move that
// was cut off (ITE_RestartMoveFs).
//
// The block given is a window over the volume's present place; the target
// lies `shift` sectors away and is addressed through the same window,
// before or after it. Data goes in chunks, in the direction that never
// overwrites data not yet copied: towards lower addresses from the front,
// towards higher addresses from the back. With a restart saver:
// - every chunk is durable at its new place before the record says so: the
//   record is rewritten only after a flush of all chunks it counts;
// - no write lands on old data that the record does not yet count as
//   moved: a chunk is at most as long as the shift and never overwrites
//   its own source, and before a chunk would overwrite the old place of
//   bytes copied since the last record, the record is brought up to date
//   (so a move by more than a chunk records only every `distance` bytes,
//   or every kRecordEvery bytes written, whichever comes first);
// - shifts too small for efficient transfers stage each chunk in the
//   saver's data first.
// So after a cut at any point, however many unflushed writes were lost,
// the old place holds everything from the recorded position on, and the
// move is done again from there.
//
// Reads run ahead of the writes (chunkreader.h). They never see a write of
// the move: every write lands behind the reads in copy order.
//
// A move up the disk that cuts the volume's tail off (ITE_MoveCutFs,
// tailcut.h) copies only the part the volume keeps, top down, and places
// the tail's data as its plan says. From its record on it can only be
// finished: the file system's driver first moves what the plan cannot
// place (the volume whole and of its old size at every cut, and no record
// yet, so a cut there is a move that never began); then the record; then
// the placements that are written, flushed before the record says so and
// before any chunk lands on their sources; then the chunks, which never
// join runs across a placed cluster; and last the driver gives the moved
// volume its new size and names the placed clusters. A plan in phases
// repeats the placements and the chunks for each phase, with the chunks
// only of the phase's own bands; a phase is recorded as done before the
// next one's placements land where its clusters lay, and the record names
// the bands' phases, so that a restart knows where each byte lies before
// it reads the allocation to make the plan again. The plan comes from
// the allocation alone, which stays as it was until that last step, so a
// restart makes the same plan again; the allocation read after a restart
// must be the one the move began with, or the move stops (copying every
// sector, as other moves then do, would carry old free space over placed
// data).
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/chunkreader.h"
#include "compat/omvl/src/core/fskinds.h"
#include "compat/omvl/src/core/guard.h"
#include "compat/omvl/src/core/moverecord.h"
#include "compat/omvl/src/core/position.h"
#include "compat/omvl/src/core/tailcut.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/core/volumemap.h"
#include "compat/omvl/src/core/windowblock.h"
#include "prim/crc32.h"

namespace omvl {
namespace {

// The largest chunk: a staged chunk goes through one buffer of this size,
// and a record of an earlier move may name chunks as long.
constexpr uint64_t kMaxChunk = 16u << 20;
// A copied chunk. The reader holds a few of them ahead of the writer, and
// they are what the move keeps in memory: small enough that a move of any
// size stays in a few tens of megabytes, large enough that each transfer
// costs no more than its bytes.
constexpr uint64_t kCopyChunk = 8u << 20;
// Chunk borders fall on this grid of the volume, in both directions, so
// that the transfers of a volume that starts on it are aligned for direct
// I/O (a descending move would otherwise begin at the volume's end, which
// lies anywhere).
constexpr uint64_t kGrid = 4096;
// Below this a chunk only as long as the shift would make the move crawl;
// such moves stage their chunks in the saver's data when it has room.
constexpr uint64_t kMinDirectChunk = 1u << 20;
// Used runs closer than this are read as one transfer.
constexpr uint64_t kMoveRunGap = 256u << 10;
// The free bytes between used runs that a chunk's writes carry along, at
// most this share of the used bytes it writes (1/128): joining runs saves
// transfers, but every free byte written is one the move did not need,
// and on a volume of many small holes the joined reads would write
// several per cent more than the data.
constexpr uint64_t kFreeWrittenShare = 128;
// With a restart saver, the record is brought up to date at least after
// this much data written: it bounds what a restart copies again. Flushes
// are what a move pays for its record (each update costs two), and on a
// busy disk each costs far more than its data: flushing more often than
// the record needs was measured slower, so there is no other rhythm.
constexpr uint64_t kRecordEvery = 1u << 30;

class Mover {
 public:
  Mover(OMVL::CRWBlock* block, OMVL::IMessage* msg, OMVL::IRestartSaver* saver)
      : m_block(block), m_msg(msg), m_saver(saver) {}

  uint32_t Move(int64_t shiftSectors, bool raw);
  uint32_t MoveCut(int64_t shiftSectors, uint64_t newSectors);
  uint32_t Resume();

 private:
  uint32_t Setup();
  uint32_t PlanChunks();
  uint32_t StartSaver();
  uint32_t ReserveData();
  uint32_t BeginRecord();
  uint32_t Run();
  uint32_t CopyAll();
  uint32_t CopyPhases();
  uint32_t StageAll();
  uint32_t CheckBreak();
  bool NextChunk(uint64_t* a, uint64_t* b) const { return NextChunkFrom(m_pos, a, b); }
  bool NextChunkFrom(uint64_t pos, uint64_t* a, uint64_t* b) const;
  void Advance(uint64_t a, uint64_t b) { m_pos = m_ascending ? b : a; }
  bool OverwritesUnrecorded(uint64_t a, uint64_t b) const;
  std::vector<std::pair<uint64_t, uint64_t>> WrittenPieces(const Chunk& c) const;
  uint32_t WriteChunk(const Chunk& c);
  uint32_t StageChunk(uint64_t a, uint64_t b);
  uint32_t WriteStaged();
  bool PlanPosition(const BlockDev& dev, FsKind kind);
  uint32_t FixPosition();
  uint32_t ReadHead(uint32_t* digest);
  uint32_t CheckHead();
  uint32_t Checkpoint(MoveState state);
  uint32_t StoreRecord(MoveState state);
  uint32_t Finish(uint32_t rc);
  bool SourceTouched() const;
  uint64_t LeftToMove() const;
  // The runs of [a, b) the move copies: the used ones, of the phase's
  // bands in a cut move in phases.
  template <typename F>
  void ForEachMovedRun(uint64_t a, uint64_t b, F&& fn) const;
  template <typename F>
  void ForEachPhaseBytes(uint64_t a, uint64_t b, uint32_t phase, F&& fn) const;
  bool Phased() const { return m_cut && m_bandBytes != 0; }
  uint32_t PhaseAt(uint64_t at) const;
  // Whether byte `at` of a cut move's volume lies at its new place by now.
  bool CutMoved(uint64_t at) const;
  bool CutMovedBlock(uint64_t block, uint64_t* stop) const;
  // A move that cuts the tail off.
  uint32_t CutSetup(int64_t shiftSectors, uint64_t newSectors, BlockDev& dev);
  uint32_t PlanCut();
  uint32_t PlaceTail();
  uint32_t FinishCut();
  const FsDriver* CutDriver(BlockDev& dev) const;
  TailCut CutParams() const;
  uint64_t MovedBytes() const { return m_cut ? m_cutBytes : m_size; }
  // Where the copy of a cut move begins (top down): the end of the clusters
  // the volume keeps; the tail is never copied.
  uint64_t CopyEnd() const { return m_copyEnd; }
  HeadFields HeadKind() const { return m_cut ? HeadFields::PositionAndSize : HeadFields::Position; }
  uint32_t ReadSource(uint64_t at, uint8_t* buf, uint64_t len);
  uint32_t WriteTarget(uint64_t at, const uint8_t* buf, uint64_t len);
  uint32_t Buffer();

  OMVL::CRWBlock* m_block;
  OMVL::IMessage* m_msg;
  OMVL::IRestartSaver* m_saver;
  bool m_startedSaver = false;
  bool m_resuming = false;  // a restart of a move a cut left
  uint32_t m_sector = 0;
  uint64_t m_size = 0;
  int64_t m_shift = 0;  // bytes
  uint64_t m_chunk = 0;
  bool m_ascending = false;
  bool m_staging = false;
  uint64_t m_pos = 0;        // copy order: what lies before it is written at the new place
  uint64_t m_recorded = 0;   // the position the saver's record holds
  uint64_t m_unflushed = 0;  // bytes written since the last flush
  uint32_t m_flags = 0;
  uint64_t m_fingerprint = 0;
  FsKind m_kind = FsKind::Unknown;
  uint64_t m_newPosition = 0;
  uint32_t m_headCrc = 0;
  MoveRecord m_rec{};
  VolumeMap m_map;
  // A move that cuts the tail off: the size after, the clusters before and
  // kept, and the tail's plan.
  bool m_cut = false;
  bool m_begun = false;  // its record is on the disk: it can only be finished
  uint64_t m_cutBytes = 0, m_clusters = 0, m_kept = 0, m_copyEnd = 0;
  uint32_t m_cutState = 0;
  uint32_t m_phase = 0;  // the phase being moved
  // In phases: bytes per band of residues, the phase of each band (4 bits
  // each), as the record keeps them.
  uint64_t m_bandBytes = 0, m_bandPhases = 0;
  TailPlan m_plan;
  bool m_progressStarted = false;
  std::unique_ptr<uint8_t[]> m_buf;
  bool m_breakIgnored = false;
};

uint32_t Mover::Setup() {
  if (!m_block) return OMVL::OMVL_E_BAD_PARAMETER;
  if (m_block->IsReadOnly()) return OMVL::OMVL_E_ACCESS_DENIED;
  m_sector = m_block->GetBlockSize();
  uint64_t blocks = m_block->GetNumberOfBlocks();
  if (!m_sector || !blocks || blocks > UINT64_MAX / m_sector) return OMVL::OMVL_E_NO_DEVICE;
  m_size = blocks * m_sector;
  return 0;
}

uint32_t Mover::Buffer() {
  if (m_buf) return 0;
  m_buf.reset(new (std::nothrow) uint8_t[m_chunk]);
  return m_buf ? 0 : OMVL::OMVL_E_NO_MEMORY;
}

uint32_t Mover::PlanChunks() {
  const uint64_t distance = static_cast<uint64_t>(m_shift < 0 ? -m_shift : m_shift);
  m_staging = false;
  if (!m_saver || distance >= m_size) {
    // Without a record there is nothing to redo after a cut, and a target
    // clear of the source can take any chunk: each chunk is read whole
    // before any of it is written.
    m_chunk = kCopyChunk;
  } else if (distance >= kMinDirectChunk) {
    m_chunk = std::min(kCopyChunk, distance);
  } else {
    // Staging is asked for when the data is reserved; without room for it
    // chunks are as long as the shift.
    m_chunk = kMaxChunk;
    m_staging = true;
  }
  return 0;
}

uint32_t Mover::ReserveData() {
  const uint64_t distance = static_cast<uint64_t>(m_shift < 0 ? -m_shift : m_shift);
  uint64_t got = 0;
  if (m_staging) {
    // The saver's areas differ in size and it promises only the smallest;
    // ask for less until an area takes it.
    for (uint64_t chunk = kMaxChunk; chunk > distance; chunk /= 4) {
      chunk = chunk / m_sector * m_sector;
      if (m_saver->AllocData(kStageOffset + chunk) == 0 && m_saver->GetDataSize(&got) == 0 &&
          got >= kStageOffset + chunk) {
        m_chunk = chunk;
        return 0;
      }
    }
    m_staging = false;
    m_chunk = distance;
  }
  if (uint32_t rc = m_saver->AllocData(kRecordSpace)) return rc;
  if (m_saver->GetDataSize(&got) != 0 || got < kRecordSpace) return OMVL::OMVL_E_NO_SPACE;
  return 0;
}

// A chunk only ever ends on the grid short of its full length, so it
// stays as long as the record allows (never longer than the shift). Tiny
// staged chunks keep their length.
bool Mover::NextChunkFrom(uint64_t pos, uint64_t* a, uint64_t* b) const {
  const bool onGrid = m_chunk >= 2 * kGrid;
  if (m_ascending) {
    if (pos >= m_size) return false;
    *a = pos;
    *b = pos + std::min(m_chunk, m_size - pos);
    const uint64_t border = *b / kGrid * kGrid;
    if (onGrid && *b < m_size && border > pos) *b = border;
  } else {
    if (pos == 0) return false;
    *b = pos;
    *a = pos - std::min(m_chunk, pos);
    const uint64_t border = (*a + kGrid - 1) / kGrid * kGrid;
    if (onGrid && *a > 0 && border < pos) *a = border;
  }
  return true;
}

// Whether writing [a, b) at its new place would overwrite the old place of
// bytes the record does not count as moved yet; after a cut those would
// be copied again from their old place.
bool Mover::OverwritesUnrecorded(uint64_t a, uint64_t b) const {
  if (!m_saver) return false;
  const uint64_t distance = static_cast<uint64_t>(m_shift < 0 ? -m_shift : m_shift);
  // Ascending, [a, b) lands on the old place of [a, b) - distance; the
  // record counts [0, m_recorded). Descending, it lands on [a, b) +
  // distance; the record counts [m_recorded, size).
  return m_ascending ? b > m_recorded + distance : a + distance < m_recorded;
}

bool Mover::SourceTouched() const {
  if (m_cut) return m_begun;
  const uint64_t distance = static_cast<uint64_t>(m_shift < 0 ? -m_shift : m_shift);
  return m_ascending ? m_pos > distance : m_pos + distance < m_size;
}

uint32_t Mover::PhaseAt(uint64_t at) const {
  const uint64_t residue = at % static_cast<uint64_t>(m_shift);
  return static_cast<uint32_t>((m_bandPhases >> (4 * (residue / m_bandBytes))) & 0xF);
}

bool Mover::CutMoved(uint64_t at) const {
  if (at >= CopyEnd()) return false;
  if (!Phased()) return at >= m_pos;
  const uint32_t phase = PhaseAt(at);
  return phase < m_phase || (phase == m_phase && at >= m_pos);
}

// For the view a restart reads the volume through: whether the block lies
// at its new place, and the block where that may change (the position,
// the end of the kept part, a band's end).
bool Mover::CutMovedBlock(uint64_t block, uint64_t* stop) const {
  const uint64_t at = block * m_sector;
  uint64_t next = UINT64_MAX;
  if (at < m_pos)
    next = m_pos;
  else if (at < CopyEnd())
    next = CopyEnd();
  if (Phased() && at < CopyEnd()) {
    const uint64_t shift = static_cast<uint64_t>(m_shift), residue = at % shift;
    const uint64_t bandEnd = std::min(shift, (residue / m_bandBytes + 1) * m_bandBytes);
    next = std::min(next, at + (bandEnd - residue));
  }
  *stop = next == UINT64_MAX ? UINT64_MAX : next / m_sector;
  return CutMoved(at);
}

template <typename F>
void Mover::ForEachPhaseBytes(uint64_t a, uint64_t b, uint32_t phase, F&& fn) const {
  const uint64_t cs = m_map.clusterSize();
  m_plan.ForEachPhaseRun(a / cs, (b + cs - 1) / cs, phase, [&](uint64_t x, uint64_t y) {
    const uint64_t pa = std::max(a, x * cs), pb = std::min(b, y * cs);
    if (pa < pb) fn(pa, pb);
  });
}

template <typename F>
void Mover::ForEachMovedRun(uint64_t a, uint64_t b, F&& fn) const {
  if (!m_cut || m_plan.phases <= 1) {
    m_map.ForEachUsedRun(a, b, kMoveRunGap, fn);
    return;
  }
  ForEachPhaseBytes(a, b, m_phase, [&](uint64_t pa, uint64_t pb) {
    m_map.ForEachUsedRun(pa, pb, kMoveRunGap, fn);
  });
}

// The used bytes the move still copies, as its progress counts them.
uint64_t Mover::LeftToMove() const {
  if (!m_cut || m_plan.phases <= 1)
    return m_ascending ? m_map.UsedBytes(m_pos, m_size) : m_map.UsedBytes(0, m_pos);
  uint64_t left = 0;
  for (uint32_t p = m_phase; p < m_plan.phases; ++p)
    ForEachPhaseBytes(0, p == m_phase ? m_pos : CopyEnd(), p,
                      [&](uint64_t a, uint64_t b) { left += m_map.UsedBytes(a, b); });
  return left;
}

uint32_t Mover::ReadSource(uint64_t at, uint8_t* buf, uint64_t len) {
  return m_block->ReadBlocks(at / m_sector, buf, static_cast<uint32_t>(len / m_sector));
}

uint32_t Mover::WriteTarget(uint64_t at, const uint8_t* buf, uint64_t len) {
  // The window wraps, so a target before it is reached with a negative
  // block offset.
  uint64_t first = at / m_sector + static_cast<uint64_t>(m_shift / static_cast<int64_t>(m_sector));
  return m_block->WriteBlocks(first, buf, static_cast<uint32_t>(len / m_sector));
}

// Writes the record as it stands now and makes it durable.
uint32_t Mover::StoreRecord(MoveState state) {
  m_rec.state = state;
  m_rec.position = m_pos;
  m_rec.cutState = m_cutState;
  if (uint32_t rc = StoreMoveRecord(m_saver, &m_rec)) return rc;
  if (uint32_t rc = m_block->Flush()) return rc;
  m_recorded = m_pos;
  m_unflushed = 0;
  return 0;
}

// Brings the record up to date: the record may count a chunk as moved only
// once its data is durable, so everything written goes to the disk first.
uint32_t Mover::Checkpoint(MoveState state) {
  if (!m_saver) return 0;
  if (uint32_t rc = m_block->Flush()) return rc;
  return StoreRecord(state);
}

// What of a chunk's runs is written: the used runs inside them, joined
// across the smallest holes while the free bytes joined stay within their
// share of the used bytes. A written piece lies inside a run the reader
// read, so it never reaches across what the runs leave out (a barrier, a
// band of another phase).
std::vector<std::pair<uint64_t, uint64_t>> Mover::WrittenPieces(const Chunk& c) const {
  std::vector<std::pair<uint64_t, uint64_t>> used;
  std::vector<size_t> holes;  // used[i] and used[i + 1] lie in one run
  uint64_t usedBytes = 0;
  for (const auto& r : c.runs) {
    const size_t first = used.size();
    m_map.ForEachUsedRun(r.first, r.second, 0, [&](uint64_t a, uint64_t b) {
      used.emplace_back(a, b);
      usedBytes += b - a;
    });
    for (size_t i = first + 1; i < used.size(); ++i) holes.push_back(i - 1);
  }
  std::sort(holes.begin(), holes.end(), [&](size_t x, size_t y) {
    return used[x + 1].first - used[x].second < used[y + 1].first - used[y].second;
  });
  std::vector<bool> joined(used.size(), false);
  uint64_t budget = usedBytes / kFreeWrittenShare;
  for (size_t i : holes) {
    const uint64_t hole = used[i + 1].first - used[i].second;
    if (hole > budget) break;
    budget -= hole;
    joined[i] = true;
  }
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  for (size_t i = 0; i < used.size(); ++i) {
    if (i > 0 && joined[i - 1])
      pieces.back().second = used[i].second;
    else
      pieces.push_back(used[i]);
  }
  return pieces;
}

// The chunk was read whole before any of it is written: without a saver a
// chunk may overlap its own source.
uint32_t Mover::WriteChunk(const Chunk& c) {
  for (const auto& r : WrittenPieces(c)) {
    const uint64_t len = r.second - r.first;
    if (uint32_t rc = WriteTarget(r.first, c.data + (r.first - c.a), len)) return rc;
    m_unflushed += len;
  }
  return 0;
}

uint32_t Mover::StageChunk(uint64_t a, uint64_t b) {
  const uint64_t len = b - a;
  if (uint32_t rc = ReadSource(a, m_buf.get(), len)) return rc;
  if (uint32_t rc = m_saver->WriteData(kStageOffset, static_cast<uint32_t>(len), m_buf.get()))
    return rc;
  m_rec.stagedStart = a;
  m_rec.stagedLength = static_cast<uint32_t>(len);
  m_rec.stagedCrc = crc32::Compute(m_buf.get(), len);
  if (uint32_t rc = Checkpoint(MOVE_STAGED)) return rc;
  if (uint32_t rc = WriteTarget(a, m_buf.get(), len)) return rc;
  m_unflushed += len;
  return 0;
}

// Finishes a chunk that was staged when the move was cut off. Its source
// may be partly overwritten by now, so only the staged copy counts. The
// staged range must be the next one in copy order and no longer than a
// chunk; where its border lies is the record's (a move begun by an older
// build cut its chunks off the grid).
uint32_t Mover::WriteStaged() {
  const uint64_t a = m_rec.stagedStart;
  const uint64_t b = a + m_rec.stagedLength;
  if (!m_rec.stagedLength || m_rec.stagedLength > m_chunk || a % m_sector ||
      m_rec.stagedLength % m_sector || b > m_size || (m_ascending ? a != m_pos : b != m_pos))
    return OMVL::OMVL_E_BAD_STATE;
  if (uint32_t rc = Buffer()) return rc;
  const uint64_t len = b - a;
  if (uint32_t rc = m_saver->ReadData(kStageOffset, static_cast<uint32_t>(len), m_buf.get()))
    return rc;
  if (crc32::Compute(m_buf.get(), len) != m_rec.stagedCrc) return OMVL::OMVL_E_BAD_STATE;
  if (uint32_t rc = WriteTarget(a, m_buf.get(), len)) return rc;
  Advance(a, b);
  return Checkpoint(MOVE_COPYING);
}

// Asked before each chunk.
uint32_t Mover::CheckBreak() {
  if (m_msg && m_msg->IsBreak(false)) {
    if (!SourceTouched()) return OMVL::OMVL_E_BROKEN_BY_USER;
    // Part of the volume is already at its new place and part of its
    // old place is overwritten; stopping now would leave it nowhere
    // whole. The move goes on to the end.
    if (!m_breakIgnored) {
      Trace("omvl: break during a move past the point of no return; finishing the move\n");
      m_msg->PutMessage(OMVL::MSG_TEXT, "The volume is partly moved: the move must finish.");
      m_breakIgnored = true;
    }
  }
  return 0;
}

// Chunks staged through the saver's data: each is recorded, written and
// recorded again.
uint32_t Mover::StageAll() {
  if (uint32_t rc = Buffer()) return rc;
  uint64_t a, b;
  while (NextChunk(&a, &b)) {
    if (uint32_t rc = CheckBreak()) return rc;
    if (uint32_t rc = StageChunk(a, b)) return rc;
    Advance(a, b);
    if (uint32_t rc = Checkpoint(MOVE_COPYING)) return rc;
    const uint64_t used = m_map.UsedBytes(a, b);
    if (m_msg && used) m_msg->StepIt(used / m_sector);
  }
  return 0;
}

// Chunks read ahead and written in order; the record follows (see the
// top of the file).
uint32_t Mover::CopyAll() {
  uint64_t planned = m_pos;
  ChunkReader reader(m_block, m_chunk, [this, planned](Chunk* c) mutable {
    if (!NextChunkFrom(planned, &c->a, &c->b)) return false;
    planned = m_ascending ? c->b : c->a;
    ForEachMovedRun(c->a, c->b, [&](uint64_t ra, uint64_t rb) { c->runs.emplace_back(ra, rb); });
    return true;
  });
  if (uint32_t rc = reader.Start()) return rc;
  while (Chunk* c = reader.Next()) {
    if (uint32_t rc = CheckBreak()) return rc;
    if (c->status) return c->status;
    if (!c->runs.empty() && OverwritesUnrecorded(c->a, c->b)) {
      if (uint32_t rc = Checkpoint(MOVE_COPYING)) return rc;
      // A chunk longer than the shift would overwrite its own source.
      if (OverwritesUnrecorded(c->a, c->b)) return OMVL::OMVL_E_BAD_STATE;
    }
    if (uint32_t rc = WriteChunk(*c)) return rc;
    const uint64_t a = c->a, b = c->b;
    // Progress counts the used bytes the chunk copies, as the total did;
    // the free space copied along between close runs is not counted.
    uint64_t used = 0;
    for (const auto& r : c->runs) used += m_map.UsedBytes(r.first, r.second);
    reader.Release(c);
    Advance(a, b);
    if (m_saver && m_unflushed >= kRecordEvery)
      if (uint32_t rc = Checkpoint(MOVE_COPYING)) return rc;
    if (m_msg && used) m_msg->StepIt(used / m_sector);
  }
  return 0;
}

// A cut move's phases in turn, each with its placements first.
uint32_t Mover::CopyPhases() {
  for (;;) {
    if (!(m_cutState & MOVE_CUT_PLACED))
      if (uint32_t rc = PlaceTail()) return rc;
    if (uint32_t rc = CopyAll()) return rc;
    if (m_phase + 1 >= m_plan.phases) return 0;
    // The phase is recorded as done before the next one's placements land
    // where its clusters lay: a restart must not copy them again from there.
    if (uint32_t rc = Checkpoint(MOVE_COPYING)) return rc;
    ++m_phase;
    m_pos = CopyEnd();
    m_cutState = CutStateOf(m_phase, false);
  }
}

uint32_t Mover::Run() {
  if (m_msg && !m_progressStarted)
    m_msg->NewProgress(OMVL::PROGRESS_MAIN, LeftToMove() / m_sector, "Moving volume data");
  uint32_t copied = 0;
  if (m_cut)
    copied = CopyPhases();
  else
    copied = m_staging ? StageAll() : CopyAll();
  if (copied) return copied;
  if (uint32_t rc = m_saver ? Checkpoint(MOVE_COPIED) : m_block->Flush()) return rc;
  if (m_cut)
    if (uint32_t rc = FinishCut()) return rc;
  if (uint32_t rc = FixPosition()) {
    // The data is all at its new place: the move stands. The boot record
    // correction that follows every move in the engine writes this field
    // again.
    Trace("omvl: the moved volume's own position could not be updated (0x%x)\n", rc);
    if (m_msg) m_msg->PutMessage(OMVL::MSG_TEXT, "The volume's recorded position was not updated.");
  }
  if (!m_saver) return m_block->Flush();
  return Checkpoint(MOVE_DONE);
}

uint32_t Mover::FixPosition() {
  if (!(m_flags & MOVE_FIX_POSITION)) return 0;
  OffsetBlock target(m_block, m_shift / static_cast<int64_t>(m_sector), MovedBytes() / m_sector,
                     false);
  BlockDev dev(&target);
  FsKind kind;
  const FsDriver* d = FindDriver(dev, &kind);
  if (!d || kind != m_kind) return OMVL::OMVL_E_UNKNOWN_FS;
  if (!d->SetPosition) return 0;
  if (uint32_t rc = d->SetPosition(dev, m_newPosition)) return rc;
  // The field is on the disk before a record can say "done".
  return m_block->Flush();
}

// After the move the volume records its new absolute start. Where the
// block tells where it lies, that start comes from the block, never from
// the old value, which may be stale (a copy made elsewhere, an earlier move
// that could not update it); only a block that does not tell leaves the
// old value moved by the shift.
bool Mover::PlanPosition(const BlockDev& dev, FsKind kind) {
  const RecordedPosition pos = ReadRecordedPosition(dev, kind);
  if (!pos.present) return false;
  uint64_t start = 0;
  if (DiskStartBytes(m_block, &start)) {
    if (m_shift < 0 && static_cast<uint64_t>(-m_shift) > start) return false;
    const uint64_t target = start + static_cast<uint64_t>(m_shift);
    if (!PositionAt(pos, target, &m_newPosition)) return false;
  } else if (!MovedPosition(pos, m_shift, &m_newPosition)) {
    return false;
  }
  Trace("omvl: after the move the volume records its position as %llu (was %llu)\n",
        static_cast<unsigned long long>(m_newPosition),
        static_cast<unsigned long long>(pos.sector));
  return true;
}

uint32_t Mover::StartSaver() {
  if (!m_saver) return 0;
  if (!m_saver->IsRunning()) {
    if (uint32_t rc = m_saver->Start()) return rc;
    m_startedSaver = true;
  }
  return ReserveData();
}

uint32_t Mover::BeginRecord() {
  m_rec = MoveRecord{};
  m_rec.shift = m_shift;
  m_rec.volumeBytes = m_size;
  m_rec.sectorSize = m_sector;
  m_rec.chunkBytes = static_cast<uint32_t>(m_chunk);
  m_rec.flags = m_flags;
  m_rec.fingerprint = m_fingerprint;
  m_rec.fsKind = static_cast<uint32_t>(m_kind);
  m_rec.newPosition = m_newPosition;
  m_rec.headCrc = m_headCrc;
  m_rec.cutBytes = m_cutBytes;
  m_rec.cutClusters = m_clusters;
  m_rec.cutKept = m_kept;
  m_rec.cutCopyEnd = m_copyEnd;
  m_rec.cutBandBytes = m_bandBytes;
  m_rec.cutBandPhases = m_bandPhases;
  // Nothing is written yet: no flush in front.
  if (!m_saver) return 0;
  const uint32_t rc = StoreRecord(MOVE_COPYING);
  if (rc == 0) m_begun = true;
  return rc;
}

uint32_t Mover::ReadHead(uint32_t* digest) {
  std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[m_sector]);
  if (!sector) return OMVL::OMVL_E_NO_MEMORY;
  if (uint32_t rc = ReadSource(0, sector.get(), m_sector)) return rc;
  *digest = HeadDigest(sector.get(), m_sector, HeadKind());
  return 0;
}

// A record left in the saver's data by an earlier move must not pass for
// this one: the volume's first sector must be where the record says it is
// by now, and be the one the move began with.
uint32_t Mover::CheckHead() {
  std::unique_ptr<uint8_t[]> sector(new (std::nothrow) uint8_t[m_sector]);
  if (!sector) return OMVL::OMVL_E_NO_MEMORY;
  const uint32_t state = m_rec.state;
  bool moved;
  if (state == MOVE_DONE || state == MOVE_COPIED)
    moved = true;
  else if (m_cut)
    moved = CutMoved(0);
  else
    moved = m_ascending ? m_pos > 0 : m_pos == 0;
  uint32_t rc;
  if (!moved && state == MOVE_STAGED && m_ascending && m_rec.stagedStart == 0) {
    // The first chunk, staged, may have overwritten its own start.
    rc = m_saver->ReadData(kStageOffset, m_sector, sector.get());
  } else if (moved) {
    OffsetBlock target(m_block, m_shift / static_cast<int64_t>(m_sector), m_size / m_sector, true);
    rc = target.ReadBlocks(0, sector.get(), 1);
  } else {
    rc = ReadSource(0, sector.get(), m_sector);
  }
  if (rc) return rc;
  return HeadDigest(sector.get(), m_sector, HeadKind()) == m_headCrc ? 0 : OMVL::OMVL_E_BAD_STATE;
}

uint32_t Mover::Finish(uint32_t rc) {
  if (m_saver) {
    // A resume that fails keeps the record it read: the data may lie half
    // moved, and the next start must find the record, not take the move
    // for one that never began.
    if (rc == 0 || !m_resuming) m_saver->FreeData();
    // A move cut off half-way keeps the saver running, so that the record
    // is found after a restart.
    if (m_startedSaver && (rc == 0 || !SourceTouched())) m_saver->Stop();
  }
  return rc;
}

uint32_t Mover::Move(int64_t shiftSectors, bool raw) {
  if (uint32_t rc = Setup()) return rc;
  if (shiftSectors == 0) return 0;
  if (shiftSectors > INT64_MAX / m_sector || shiftSectors < -(INT64_MAX / m_sector))
    return OMVL::OMVL_E_BAD_PARAMETER;
  m_shift = shiftSectors * static_cast<int64_t>(m_sector);
  m_ascending = m_shift < 0;
  m_pos = m_ascending ? 0 : m_size;
  if (uint32_t rc = PlanChunks()) return rc;
  BlockDev dev(m_block);
  const Recognition found = Recognise(dev);
  if (found.status == OMVL::OMVL_E_VOLUME_TRUNCATED) {
    // Only part of it lies in the window: moving the window would leave
    // the rest behind, or carry a neighbour's data along.
    const std::string line = DescribeDamage(found) + " The volume is not moved.";
    Trace("omvl: move refused: %s\n", line.c_str());
    if (m_msg) m_msg->PutMessage(OMVL::MSG_TEXT, "%s", line.c_str());
    return found.status;
  }
  if (uint32_t rc = StartSaver()) return Finish(rc);

  // Only a kind that a driver takes has an allocation and a position to
  // follow; a damaged one moves sector by sector.
  FsKind kind = found.driver ? found.kind : FsKind::Unknown;
  m_kind = kind;
  if (raw || m_staging) {
    m_map.SetRaw(m_size, m_sector);
  } else if (uint32_t rc = m_map.Load(dev)) {
    return Finish(rc);
  }
  m_flags = m_map.raw() ? uint32_t{MOVE_RAW} : 0u;
  if (m_staging) m_flags |= MOVE_STAGING;
  m_fingerprint = m_map.Fingerprint();
  if (PlanPosition(dev, kind)) m_flags |= MOVE_FIX_POSITION;
  Trace("omvl: move of %s volume (%llu bytes) by %lld bytes, %s, chunks of %llu%s\n",
        KindName(kind), static_cast<unsigned long long>(m_size), static_cast<long long>(m_shift),
        m_map.raw() ? "every sector" : "used clusters", static_cast<unsigned long long>(m_chunk),
        m_staging ? " staged" : "");

  if (uint32_t rc = ReadHead(&m_headCrc)) return Finish(rc);
  if (uint32_t rc = BeginRecord()) return Finish(rc);
  return Finish(Run());
}

// The driver of a volume that moves with its tail cut off, found by its
// signature alone: at the new place, until the driver has finished, the
// volume may still give itself its old size, larger than the block.
const FsDriver* Mover::CutDriver(BlockDev& dev) const {
  for (const FsDriver* d : Drivers()) {
    if (!d->PrepareTailCut || !d->FinishTailCut || !d->Examine) continue;
    FsFinding finding;
    if (d->Examine(dev, &finding) == m_kind && m_kind != FsKind::Unknown) return d;
  }
  return nullptr;
}

TailCut Mover::CutParams() const {
  TailCut cut;
  cut.oldBytes = m_size;
  cut.newBytes = m_cutBytes;
  cut.shiftBytes = static_cast<uint64_t>(m_shift);
  cut.clusters = m_clusters;
  cut.kept = m_kept;
  return cut;
}

// What a move with a cut needs before it writes: a record to keep (the
// move cannot be undone once begun), chunks that need no staging, a
// driver that cuts, and an allocation to follow. Anything else is
// refused before a byte is written.
uint32_t Mover::CutSetup(int64_t shiftSectors, uint64_t newSectors, BlockDev& dev) {
  if (shiftSectors <= 0 || !newSectors || shiftSectors > INT64_MAX / m_sector ||
      newSectors > m_size / m_sector)
    return OMVL::OMVL_E_BAD_PARAMETER;
  m_shift = shiftSectors * static_cast<int64_t>(m_sector);
  m_cutBytes = newSectors * m_sector;
  if (m_cutBytes > m_size - std::min<uint64_t>(m_size, static_cast<uint64_t>(m_shift)))
    return OMVL::OMVL_E_BAD_PARAMETER;
  m_ascending = false;
  m_cut = true;
  if (!m_saver) return OMVL::OMVL_E_NOT_SUPPORTED;
  if (uint32_t rc = PlanChunks()) return rc;
  if (m_staging) return OMVL::OMVL_E_NOT_SUPPORTED;
  const Recognition found = Recognise(dev);
  if (found.status || !found.driver) return OMVL::OMVL_E_NOT_SUPPORTED;
  m_kind = found.kind;
  if (!CutDriver(dev)) return OMVL::OMVL_E_NOT_SUPPORTED;
  if (uint32_t rc = m_map.Load(dev)) return rc;
  if (m_map.raw() || m_shift % m_map.clusterSize() != 0) return OMVL::OMVL_E_NOT_SUPPORTED;
  return 0;
}

// The tail's plan, from the allocation the map holds; it must place all of
// the tail (the driver moved the rest out before the record).
uint32_t Mover::PlanCut() {
  if (m_map.raw() || m_map.clusters() != m_clusters || m_shift % m_map.clusterSize() != 0 ||
      m_map.firstCluster() < 0 ||
      static_cast<uint64_t>(m_map.firstCluster()) + m_kept * m_map.clusterSize() != m_copyEnd)
    return OMVL::OMVL_E_BAD_STATE;
  const uint64_t shiftClusters = static_cast<uint64_t>(m_shift) / m_map.clusterSize();
  m_plan = PlanTail(m_map.bits(), m_clusters, m_kept, shiftClusters);
  if (!m_plan.unplaced.empty()) {
    Trace("omvl: %zu runs of the tail found no place\n", m_plan.unplaced.size());
    return OMVL::OMVL_E_BAD_STATE;
  }
  // The bands as the record keeps them; a plan made again after a restart
  // must have the bands the record gave the view it was read through.
  uint64_t bandBytes = 0, bandPhases = 0;
  if (m_plan.phases > 1) {
    // Bands are counted from cluster 0 and the record holds 4 bits a band.
    if (m_map.firstCluster() != 0 || m_plan.bandPhase.size() > kMostCutBands || m_plan.phases > 16)
      return OMVL::OMVL_E_BAD_STATE;
    bandBytes = m_plan.band * m_map.clusterSize();
    for (size_t b = 0; b < m_plan.bandPhase.size(); ++b)
      bandPhases |= uint64_t{m_plan.bandPhase[b]} << (4 * b);
  }
  if (m_begun && (bandBytes != m_bandBytes || bandPhases != m_bandPhases)) {
    Trace("omvl: the tail's plan has other phases than the move's record\n");
    return OMVL::OMVL_E_BAD_STATE;
  }
  m_bandBytes = bandBytes;
  m_bandPhases = bandPhases;
  if (m_phase >= m_plan.phases) return OMVL::OMVL_E_BAD_STATE;
  m_map.SetBarriers(m_plan.Claimed());
  return 0;
}

// The placements written before the phase: each read from the tail and
// written to where the moved volume gives its new cluster, all made
// durable before the record says so, and the record before any chunk of
// the phase lands on their sources. Reads run ahead of the writes, which
// never land on a source: every target lies where the old volume has
// nothing, or what it had there moved in a phase before.
uint32_t Mover::PlaceTail() {
  const uint64_t cs = m_map.clusterSize();
  const uint64_t first = static_cast<uint64_t>(m_map.firstCluster());
  // The written placements in pieces of at most a chunk, as (source,
  // target) byte offsets in the volume's numbering.
  struct Piece {
    uint64_t from, to, len;
  };
  std::vector<Piece> pieces;
  for (const TailPlacement& p : m_plan.placements) {
    if (m_plan.Stays(p) || p.phase != m_phase) continue;
    for (uint64_t done = 0; done < p.count * cs; done += m_chunk)
      pieces.push_back({first + p.from * cs + done, first + p.to * cs + done,
                        std::min<uint64_t>(m_chunk, p.count * cs - done)});
  }
  size_t planned = 0;
  ChunkReader reader(m_block, m_chunk, [&](Chunk* c) {
    if (planned == pieces.size()) return false;
    c->a = pieces[planned].from;
    c->b = c->a + pieces[planned].len;
    c->runs.emplace_back(c->a, c->b);
    ++planned;
    return true;
  });
  if (uint32_t rc = reader.Start()) return rc;
  for (const Piece& piece : pieces) {
    Chunk* c = reader.Next();
    if (!c) return OMVL::OMVL_E_BAD_STATE;
    if (c->status) return c->status;
    if (uint32_t rc = WriteTarget(piece.to, c->data, piece.len)) return rc;
    reader.Release(c);
    if (m_msg) m_msg->StepIt(piece.len / m_sector);
  }
  m_cutState |= MOVE_CUT_PLACED;
  return Checkpoint(MOVE_COPYING);
}

// The moved volume takes its new size and names the tail's clusters
// where the plan put them.
uint32_t Mover::FinishCut() {
  OffsetBlock moved(m_block, m_shift / static_cast<int64_t>(m_sector), m_cutBytes / m_sector,
                    false);
  BlockDev dev(&moved);
  const FsDriver* d = CutDriver(dev);
  if (!d) return OMVL::OMVL_E_UNKNOWN_FS;
  Progress progress{m_msg};
  if (uint32_t rc = d->FinishTailCut(dev, CutParams(), &progress)) {
    Trace("omvl: the moved volume could not take its new size (0x%x)\n", rc);
    return rc;
  }
  return m_block->Flush();
}

uint32_t Mover::MoveCut(int64_t shiftSectors, uint64_t newSectors) {
  if (uint32_t rc = Setup()) return rc;
  BlockDev dev(m_block);
  if (uint32_t rc = CutSetup(shiftSectors, newSectors, dev)) return rc;
  if (uint32_t rc = StartSaver()) return Finish(rc);
  // What the plan cannot place moves out the file system's own way, the
  // volume whole at every step; nothing of the move is recorded yet.
  TailCut cut = CutParams();
  Progress progress{m_msg};
  if (uint32_t rc = CutDriver(dev)->PrepareTailCut(dev, &cut, &progress)) return Finish(rc);
  // The driver's mounts and maps leave their memory to the heap; it goes
  // back before the copy takes its buffers, so that the move's largest
  // memory is what the copy needs.
  malloc_trim(0);
  m_clusters = cut.clusters;
  m_kept = cut.kept;
  if (m_kept >= m_clusters || cut.newBytes != m_cutBytes) return Finish(OMVL::OMVL_E_BAD_STATE);
  // The allocation as the driver left it is the one the move follows.
  if (uint32_t rc = m_map.Load(dev)) return Finish(rc);
  if (m_map.raw() || m_map.firstCluster() < 0) return Finish(OMVL::OMVL_E_BAD_STATE);
  m_copyEnd = static_cast<uint64_t>(m_map.firstCluster()) + m_kept * m_map.clusterSize();
  if (uint32_t rc = PlanCut()) return Finish(rc);
  m_pos = CopyEnd();
  m_flags = MOVE_CUT;
  m_fingerprint = m_map.Fingerprint();
  if (PlanPosition(dev, m_kind)) m_flags |= MOVE_FIX_POSITION;
  Trace(
      "omvl: move of %s volume (%llu bytes) by %lld bytes, cut to %llu bytes; %llu of its "
      "clusters kept, the tail's %llu in use placed (%llu written), in %u phases\n",
      KindName(m_kind), static_cast<unsigned long long>(m_size), static_cast<long long>(m_shift),
      static_cast<unsigned long long>(m_cutBytes), static_cast<unsigned long long>(m_kept),
      static_cast<unsigned long long>(m_plan.Placed()),
      static_cast<unsigned long long>(m_plan.Written()), m_plan.phases);
  if (uint32_t rc = ReadHead(&m_headCrc)) return Finish(rc);
  if (uint32_t rc = BeginRecord()) return Finish(rc);
  if (m_msg) {
    const uint64_t total = m_map.UsedBytes(0, m_pos) + m_plan.Written() * m_map.clusterSize();
    m_msg->NewProgress(OMVL::PROGRESS_MAIN, total / m_sector, "Moving volume data");
    m_progressStarted = true;
  }
  return Finish(Run());
}

uint32_t Mover::Resume() {
  if (!m_saver) return OMVL::OMVL_E_BAD_PARAMETER;
  m_resuming = true;
  if (uint32_t rc = Setup()) return rc;
  if (!m_saver->IsRunning()) {
    if (uint32_t rc = m_saver->Start()) return rc;
    m_startedSaver = true;
  }
  if (uint32_t rc = LoadMoveRecord(m_saver, &m_rec)) return Finish(rc);
  if (m_rec.sectorSize != m_sector || m_rec.volumeBytes != m_size)
    return Finish(OMVL::OMVL_E_VOLUMES_MISMATCH);
  m_shift = m_rec.shift;
  m_chunk = m_rec.chunkBytes;
  m_flags = m_rec.flags;
  m_fingerprint = m_rec.fingerprint;
  m_kind = static_cast<FsKind>(static_cast<uint32_t>(m_rec.fsKind));
  m_newPosition = m_rec.newPosition;
  m_headCrc = m_rec.headCrc;
  m_pos = m_rec.position;
  m_recorded = m_pos;
  m_ascending = m_shift < 0;
  m_staging = (m_flags & MOVE_STAGING) != 0;
  m_cut = (m_flags & MOVE_CUT) != 0;
  m_begun = m_cut;
  m_cutBytes = m_rec.cutBytes;
  m_clusters = m_rec.cutClusters;
  m_kept = m_rec.cutKept;
  m_copyEnd = m_rec.cutCopyEnd;
  m_cutState = m_rec.cutState;
  m_phase = CutPhase(m_cutState);
  m_bandBytes = m_rec.cutBandBytes;
  m_bandPhases = m_rec.cutBandPhases;
  if (m_shift == 0 || m_shift % static_cast<int64_t>(m_sector) || !m_chunk || m_chunk % m_sector ||
      m_chunk > kMaxChunk || m_pos > m_size || m_pos % m_sector)
    return Finish(OMVL::OMVL_E_BAD_STATE);
  if (m_cut &&
      (m_ascending || m_staging || (m_flags & MOVE_RAW) || !m_cutBytes || m_cutBytes % m_sector ||
       m_cutBytes > m_size - static_cast<uint64_t>(m_shift) || m_kept >= m_clusters ||
       m_copyEnd > m_size || m_copyEnd % m_sector || m_pos > m_copyEnd ||
       (m_cutState & ~CutStateOf(0xFF, true)) ||
       (m_bandBytes &&
        (m_bandBytes % m_sector || m_bandBytes > static_cast<uint64_t>(m_shift) ||
         (static_cast<uint64_t>(m_shift) + m_bandBytes - 1) / m_bandBytes > kMostCutBands)) ||
       (!m_bandBytes && (m_phase || m_bandPhases)) ||
       (!(m_cutState & MOVE_CUT_PLACED) && m_pos != m_copyEnd)))
    return Finish(OMVL::OMVL_E_BAD_STATE);
  Trace("omvl: resuming a move by %lld bytes at %llu, state %u\n", static_cast<long long>(m_shift),
        static_cast<unsigned long long>(m_pos), static_cast<uint32_t>(m_rec.state));
  if (uint32_t rc = CheckHead()) {
    Trace("omvl: the move record does not match the volume (0x%x)\n", rc);
    return Finish(rc);
  }

  switch (static_cast<uint32_t>(m_rec.state)) {
    case MOVE_DONE:
      return Finish(0);
    case MOVE_COPIED:
      if (m_cut)
        if (uint32_t rc = FinishCut()) return Finish(rc);
      if (uint32_t rc = FixPosition())
        Trace("omvl: the moved volume's own position could not be updated (0x%x)\n", rc);
      return Finish(Checkpoint(MOVE_DONE));
    case MOVE_STAGED:
      if (uint32_t rc = WriteStaged()) return Finish(rc);
      break;
    case MOVE_COPYING:
      break;
    default:
      return Finish(OMVL::OMVL_E_BAD_STATE);
  }

  if (m_flags & MOVE_RAW) {
    m_map.SetRaw(m_size, m_sector);
  } else {
    // Read the allocation again from the volume as it stands: the moved
    // part at its new place, the rest at the old. Only an allocation equal
    // to the one the move began with is trusted; otherwise every remaining
    // sector is copied.
    const int64_t shift = m_shift / static_cast<int64_t>(m_sector);
    std::unique_ptr<MergedView> view;
    if (m_cut)
      view = std::make_unique<MergedView>(
          m_block, shift, m_size / m_sector,
          [this](uint64_t block, uint64_t* stop) { return CutMovedBlock(block, stop); });
    else
      view = std::make_unique<MergedView>(m_block, shift, m_size / m_sector, m_pos / m_sector,
                                          m_ascending);
    BlockDev vdev(view.get());
    if (uint32_t rc = m_map.Load(vdev)) return Finish(rc);
    if (m_map.raw() || m_map.Fingerprint() != m_fingerprint) {
      if (m_cut) {
        // Data placed ahead of the move lies in what the old volume has
        // free: copying every sector would carry that over it.
        Trace("omvl: allocation not confirmed after the restart; the cut move stops\n");
        return Finish(OMVL::OMVL_E_BAD_STATE);
      }
      Trace("omvl: allocation not confirmed after the restart; copying every remaining sector\n");
      m_map.SetRaw(m_size, m_sector);
    }
  }
  // A phase's placements come before its first chunk: a record without
  // them is at the phase's start (checked above), and the run places them.
  if (m_cut)
    if (uint32_t rc = PlanCut()) return Finish(rc);
  uint32_t rc = Run();
  if (rc)
    Trace("omvl: resumed move failed at %llu (0x%x)\n", static_cast<unsigned long long>(m_pos), rc);
  return Finish(rc);
}

}  // namespace
}  // namespace omvl

namespace OMVL {

uint32_t ITE_MoveFs(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/, CTime* /*time*/,
                    int64_t shift, uint32_t flags, IMessage* msg, IRestartSaver* saver,
                    IUThread* /*thread*/) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::Mover mover(block, msg, saver);
    // Any non-zero switch asks for every sector, one to one.
    return mover.Move(shift, flags != 0);
  });
}

uint32_t ITE_MoveCutFs(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                       CTime* /*time*/, int64_t shift, uint64_t newSize, IMessage* msg,
                       IRestartSaver* saver, IUThread* /*thread*/) {
  if (!block) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::Mover mover(block, msg, saver);
    return mover.MoveCut(shift, newSize);
  });
}

uint32_t ITE_RestartMoveFs(CRWBlock* block, CMemoryManager* /*mm*/, CStrings* /*strings*/,
                           CTime* /*time*/, IMessage* msg, IRestartSaver* saver,
                           IUThread* /*thread*/) {
  if (!block || !saver) return OMVL_E_BAD_PARAMETER;
  return omvl::Guarded([&]() -> uint32_t {
    CRWBlock::CBlockSize sectors(block, block->GetSectorSize());
    omvl::Mover mover(block, msg, saver);
    return mover.Resume();
  });
}

}  // namespace OMVL
