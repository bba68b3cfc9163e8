// SPDX-License-Identifier: GPL-2.0-or-later
// Moving the data of NTFS attributes to other clusters of the same volume,
// for the shrink (out of the part cut off) and the defragmentation (into
// one run). The relocator decides where data goes; the moves here keep
// the order that leaves the volume whole at every cut: new clusters marked
// in use, the data copied and flushed, then the records name the copies
// and are flushed, and only then are the old clusters freed.
#include "compat/omvl/src/ntfs/ntfs_relocate.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/src/blockdev.h"
#include "compat/omvl/src/core/chunkreader.h"
#include "compat/omvl/src/core/trace.h"
#include "compat/omvl/src/ntfs/ntfs_boot.h"
#include "compat/omvl/src/ntfs/ntfs_handles.h"
#include "compat/omvl/src/ntfs/ntfs_volume.h"

namespace omvl {

using namespace OMVL;

namespace {

// The pieces of a list of moves in order: each move in pieces of at most
// `perPiece` clusters.
class RelocatePieces {
 public:
  RelocatePieces(const std::vector<NtfsMove>& moves, uint64_t perPiece)
      : m_moves(moves), m_per(perPiece) {}
  // The next piece's source, target and length in clusters; false after
  // the last.
  bool Next(LCN* from, LCN* to, uint64_t* n) {
    while (m_index < m_moves.size() && m_done >= m_moves[m_index].length) {
      ++m_index;
      m_done = 0;
    }
    if (m_index == m_moves.size()) return false;
    const NtfsMove& m = m_moves[m_index];
    *n = std::min<uint64_t>(m_per, static_cast<uint64_t>(m.length - m_done));
    *from = m.from + m_done;
    *to = m.to + m_done;
    m_done += static_cast<s64>(*n);
    return true;
  }

 private:
  const std::vector<NtfsMove>& m_moves;
  uint64_t m_per;
  size_t m_index = 0;
  s64 m_done = 0;
};

// Clusters are copied in pieces of up to this many bytes.
constexpr uint64_t kRelocatePieceBytes = 8u << 20;

}  // namespace

// The next pieces are read while one is written (chunkreader.h). That
// order is safe: every target is a cluster the volume had free before the
// move and no source is, so no write lands where a read is still to come.
uint32_t NtfsCopyClusters(BlockDev& dev, uint32_t clusterSize, const std::vector<NtfsMove>& moves) {
  const uint64_t perPiece = std::max<uint64_t>(1, kRelocatePieceBytes / clusterSize);
  RelocatePieces planned(moves, perPiece);
  ChunkReader reader(dev.block(), perPiece * clusterSize, [&](Chunk* c) {
    LCN from, to;
    uint64_t n;
    if (!planned.Next(&from, &to, &n)) return false;
    c->a = static_cast<uint64_t>(from) * clusterSize;
    c->b = c->a + n * clusterSize;
    c->runs.emplace_back(c->a, c->b);
    return true;
  });
  if (uint32_t rc = reader.Start()) return rc;
  RelocatePieces written(moves, perPiece);
  while (Chunk* c = reader.Next()) {
    if (c->status) return c->status;
    LCN from, to;
    uint64_t n;
    if (!written.Next(&from, &to, &n)) return OMVL_E_BAD_STATE;
    if (uint32_t rc = dev.write(static_cast<uint64_t>(to) * clusterSize, c->data,
                                static_cast<size_t>(c->b - c->a)))
      return rc;
    reader.Release(c);
  }
  return 0;
}

// A runlist as a vector without its terminator, and back.
std::vector<runlist_element> NtfsRunsOf(const runlist_element* rl, runlist_element* terminator) {
  std::vector<runlist_element> v;
  for (; rl->length; ++rl) v.push_back(*rl);
  *terminator = *rl;
  return v;
}

runlist_element* NtfsToRunlist(const std::vector<runlist_element>& v, runlist_element terminator) {
  // Neighbours that continue each other become one run.
  std::vector<runlist_element> merged;
  for (const runlist_element& r : v) {
    if (!merged.empty()) {
      runlist_element& last = merged.back();
      const bool bothHoles = last.lcn == LCN_HOLE && r.lcn == LCN_HOLE;
      const bool contiguous = last.lcn >= 0 && r.lcn == last.lcn + last.length;
      if ((bothHoles || contiguous) && last.vcn + last.length == r.vcn) {
        last.length += r.length;
        continue;
      }
    }
    merged.push_back(r);
  }
  auto* rl = static_cast<runlist_element*>(malloc((merged.size() + 1) * sizeof(runlist_element)));
  if (!rl) return nullptr;
  std::copy(merged.begin(), merged.end(), rl);
  if (!merged.empty()) terminator.vcn = merged.back().vcn + merged.back().length;
  rl[merged.size()] = terminator;
  return rl;
}

// Applies moves (by VCN) to a runlist: the parts of runs they cover take
// their new clusters. Both are in VCN order, so one pass does.
std::vector<runlist_element> NtfsRemap(const std::vector<runlist_element>& runs,
                                       std::vector<NtfsMove> moves) {
  std::sort(moves.begin(), moves.end(),
            [](const NtfsMove& a, const NtfsMove& b) { return a.vcn < b.vcn; });
  std::vector<runlist_element> out;
  size_t k = 0;
  for (const runlist_element& r : runs) {
    if (r.lcn < 0) {
      out.push_back(r);
      continue;
    }
    VCN v = r.vcn;
    const VCN end = r.vcn + r.length;
    while (v < end) {
      while (k < moves.size() && moves[k].vcn + moves[k].length <= v) ++k;
      if (k < moves.size() && moves[k].vcn <= v) {
        const NtfsMove& m = moves[k];
        const VCN stop = std::min(end, m.vcn + m.length);
        out.push_back({v, m.to + (v - m.vcn), stop - v});
        v = stop;
      } else {
        const VCN next = k < moves.size() ? std::min(end, moves[k].vcn) : end;
        out.push_back({v, r.lcn + (v - r.vcn), next - v});
        v = next;
      }
    }
  }
  return out;
}

uint32_t NtfsRewriteMappingPairs(ntfs_volume* vol, MFT_RECORD* m, ATTR_RECORD* a,
                                 const runlist_element* runs, VCN lowest) {
  const int mpSize = ntfs_get_size_for_mapping_pairs(vol, runs, lowest, INT_MAX);
  const uint32_t mpOff = le16_to_cpu(a->mapping_pairs_offset);
  if (mpSize < 0) return OMVL_E_BAD_STATE;
  const uint32_t need = (mpOff + static_cast<uint32_t>(mpSize) + 7) & ~7u;
  if (need > le32_to_cpu(a->length) && ntfs_attr_record_resize(m, a, need)) return OMVL_E_NO_SPACE;
  std::memset(reinterpret_cast<uint8_t*>(a) + mpOff, 0, le32_to_cpu(a->length) - mpOff);
  if (ntfs_mapping_pairs_build(vol, reinterpret_cast<uint8_t*>(a) + mpOff,
                               static_cast<int>(le32_to_cpu(a->length) - mpOff), runs, lowest,
                               nullptr))
    return OMVL_E_BAD_STATE;
  return 0;
}

std::u16string NtfsAttrName(const ATTR_RECORD* a) {
  std::u16string name(a->name_length, u'\0');
  const auto* p = reinterpret_cast<const ntfschar*>(reinterpret_cast<const uint8_t*>(a) +
                                                    le16_to_cpu(a->name_offset));
  for (size_t i = 0; i < name.size(); ++i) name[i] = le16_to_cpu(p[i]);
  return name;
}

bool NtfsIsBadClusterList(uint64_t base, const ATTR_RECORD* a) {
  static const char16_t kBad[] = u"$Bad";
  return base == FILE_BadClus && a->type == AT_DATA && NtfsAttrName(a) == kBad;
}

bool NtfsHeldByLibrary(uint64_t base) {
  return base == FILE_MFT || base == FILE_MFTMirr || base == FILE_Volume || base == FILE_Bitmap;
}
uint32_t NtfsMoveThroughLibrary(NtfsRelocator& relocator, ntfs_volume* vol, BlockDev& dev,
                                const std::vector<NtfsBaseAttrs>& batch) {
  struct Planned {
    NtfsAttrHandle na;
    std::vector<NtfsMove> moves;
  };
  // Its attributes are closed before the inode (members go in reverse).
  struct Open {
    NtfsInodeHandle ni;
    std::vector<Planned> planned;
  };
  std::vector<Open> open;
  uint32_t rc = 0;
  for (const NtfsBaseAttrs& item : batch) {
    NtfsInodeHandle ni(ntfs_inode_open(vol, item.base));
    if (!ni) {
      rc = NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
      break;
    }
    open.push_back({std::move(ni), {}});
    for (const NtfsAttrKey& key : item.attrs) {
      std::vector<ntfschar> name(key.name.begin(), key.name.end());
      for (auto& c : name) c = cpu_to_le16(c);
      NtfsAttrHandle na(ntfs_attr_open(open.back().ni.get(), key.type,
                                       name.empty() ? AT_UNNAMED : name.data(),
                                       static_cast<u32>(name.size())));
      if (!na || ntfs_attr_map_whole_runlist(na.get())) {
        rc = NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
        break;
      }
      runlist_element term;
      const std::vector<runlist_element> runs = NtfsRunsOf(na->rl, &term);
      std::vector<NtfsMove> moves;
      if ((rc = relocator.Plan(runs, false, &moves))) break;
      open.back().planned.push_back({std::move(na), std::move(moves)});
    }
    if (rc) break;
  }
  // The data reaches its new place before any runlist points there.
  for (const Open& o : open)
    for (const Planned& p : o.planned)
      if (!rc) rc = relocator.Copy(p.moves);
  if (!rc) rc = dev.flush();
  std::vector<NtfsMove> old;
  for (Open& o : open) {
    for (Planned& p : o.planned) {
      bool tried = false;
      if (!rc) {
        runlist_element term;
        const std::vector<runlist_element> runs = NtfsRunsOf(p.na->rl, &term);
        runlist_element* rl = NtfsToRunlist(NtfsRemap(runs, p.moves), term);
        if (!rl) {
          rc = OMVL_E_NO_MEMORY;
        } else {
          free(p.na->rl);
          p.na->rl = rl;
          tried = true;
          if (ntfs_attr_update_mapping_pairs(p.na.get(), 0))
            rc = NtfsErrnoToStatus(errno, OMVL_E_WRITE);
          else
            old.insert(old.end(), p.moves.begin(), p.moves.end());
        }
      }
      // New clusters that no record can name are given back. Those of an
      // update that failed half-way may be named by what it left in the
      // record: they stay marked, and a later shrink or defragmentation frees
      // them if unowned.
      if (!tried) relocator.Abandon(p.moves);
    }
    o.planned.clear();
    // The records are written as the inode closes.
    if (uint32_t closed = o.ni.Close(); closed && !rc) rc = closed;
  }
  if (rc) return rc;
  if (uint32_t f = dev.flush()) return f;
  return relocator.FreeOld(old);
}

namespace {

// The records of the volume's own tables ($MFT, $MFTMirr, $Bitmap, and
// attribute lists): their runlists are rewritten in the records, and the
// library's open copies of the runlists follow. Per record: each
// attribute's data is copied and flushed before the record names its new
// place, the record is written and flushed (with the boot sector when
// $MFT or its mirror now begin elsewhere), and only then are the old
// clusters freed.
class RecordMover {
 public:
  RecordMover(NtfsRelocator& relocator, ntfs_volume* vol, BlockDev& dev)
      : relocator_(relocator),
        vol_(vol),
        dev_(dev),
        buf_(vol->mft_record_size),
        m_(reinterpret_cast<MFT_RECORD*>(buf_.data())) {}

  uint32_t Run(const std::vector<uint64_t>& records) {
    uint32_t rc = 0;
    for (size_t i = 0; i < records.size() && !rc; ++i) rc = MoveRecord(records[i]);
    return rc;
  }

 private:
  uint32_t MoveRecord(uint64_t mftNo);
  uint32_t MoveAttribute(ATTR_RECORD* a);
  uint32_t WriteMappingPairs(ATTR_RECORD* a, runlist_element* nrl, VCN lowest,
                             const std::vector<NtfsMove>& moves);
  uint32_t FollowInLibrary(const ATTR_RECORD* a, const std::vector<NtfsMove>& moves);
  uint32_t PointBootAtTables();
  uint32_t WritePlainRecord();
  uint32_t WriteMirroredRecord();
  uint32_t PutRecordIn(ntfs_attr* table);

  NtfsRelocator& relocator_;
  ntfs_volume* vol_;
  BlockDev& dev_;
  std::vector<uint8_t> buf_;  // the record being moved
  MFT_RECORD* m_;
  // Of the record being moved.
  uint64_t mftNo_ = 0, base_ = 0;
  std::vector<NtfsMove> freed_;
  bool mftStartMoved_ = false, mirrorMoved_ = false, mirrorDataMoved_ = false;
};

uint32_t RecordMover::MoveRecord(uint64_t mftNo) {
  if (ntfs_mft_record_read(vol_, mftNo, m_)) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  mftNo_ = mftNo;
  base_ = m_->base_mft_record ? MREF_LE(m_->base_mft_record) : mftNo;
  freed_.clear();
  mftStartMoved_ = mirrorMoved_ = mirrorDataMoved_ = false;
  uint32_t off = le16_to_cpu(m_->attrs_offset);
  while (off + 8 <= le32_to_cpu(m_->bytes_in_use)) {
    auto* a = reinterpret_cast<ATTR_RECORD*>(buf_.data() + off);
    if (a->type == AT_END) break;
    if (a->non_resident && !NtfsIsBadClusterList(base_, a))
      if (uint32_t rc = MoveAttribute(a)) return rc;
    off += le32_to_cpu(a->length);
  }
  if (freed_.empty()) return 0;
  const uint32_t rc = mftNo < static_cast<uint64_t>(vol_->mftmirr_size) ? WriteMirroredRecord()
                                                                        : WritePlainRecord();
  if (rc) return rc;
  return relocator_.FreeOld(freed_);
}

uint32_t RecordMover::WritePlainRecord() {
  if (ntfs_mft_record_write(vol_, mftNo_, m_)) return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return dev_.flush();
}

// The moved record into one of the two tables that hold it ($MFT, or
// $MFTMirr, which copies $MFT's first records), through that table's
// runlist as the library now has it.
uint32_t RecordMover::PutRecordIn(ntfs_attr* table) {
  std::vector<uint8_t> copy(buf_);
  const s64 size = vol_->mft_record_size;
  if (ntfs_attr_mst_pwrite(table, static_cast<s64>(mftNo_) * size, 1, static_cast<u32>(size),
                           copy.data()) != 1)
    return NtfsErrnoToStatus(errno, OMVL_E_WRITE);
  return 0;
}

// A record that $MFTMirr copies lies in two places, and where $MFT or the
// mirror begin elsewhere the boot sector (and its copy) names them too: no
// order of writes makes those places one. A mount (and ntfsfix) compares
// them, so the writes are ordered so that each difference a cut can leave
// is closed by the very next write, and by the next mount of ours
// (NtfsVolume::RepairMirror, PointBootAtMirror):
//   - the mirror moved ($MFTMirr's own record): the new mirror takes the
//     record first and is flushed, while nothing names it yet; then $MFT's
//     copy, the boot sector's pointer at once after it, then its copy;
//   - $MFT begins elsewhere (record 0): the record goes to the new $MFT,
//     flushed, while the boot sector still names the old one, whole; then
//     the mirror, the boot sector at once after it, then its copy;
//   - otherwise $MFT's copy and the mirror's at once after it.
uint32_t RecordMover::WriteMirroredRecord() {
  const bool bootMoves = mftStartMoved_ || mirrorMoved_;
  if (mirrorDataMoved_) {
    if (uint32_t rc = PutRecordIn(vol_->mftmirr_na)) return rc;
    if (uint32_t rc = dev_.flush()) return rc;
  }
  if (uint32_t rc = PutRecordIn(vol_->mft_na)) return rc;
  if (mftStartMoved_)
    if (uint32_t rc = dev_.flush()) return rc;
  if (!mirrorDataMoved_)
    if (uint32_t rc = PutRecordIn(vol_->mftmirr_na)) return rc;
  if (bootMoves) return PointBootAtTables();
  return dev_.flush();
}

// One non-resident attribute of the record: its clusters beyond the new
// end are copied below it, and its mapping pairs in the record (and the
// library's runlist of it) name the copies.
uint32_t RecordMover::MoveAttribute(ATTR_RECORD* a) {
  runlist_element* rl = ntfs_mapping_pairs_decompress(vol_, a, nullptr);
  if (!rl) return OMVL_E_BAD_STATE;
  runlist_element term;
  std::vector<runlist_element> runs = NtfsRunsOf(rl, &term);
  free(rl);
  const VCN lowest = sle64_to_cpu(a->lowest_vcn);
  // The leading unmapped piece of a later extent is not ours.
  std::vector<runlist_element> own;
  for (const runlist_element& r : runs)
    if (r.vcn >= lowest) own.push_back(r);
  const bool isMftData = base_ == FILE_MFT && a->type == AT_DATA;
  std::vector<NtfsMove> moves;
  uint32_t rc = relocator_.Plan(own, isMftData, &moves);
  if (rc || moves.empty()) return rc;
  if ((rc = relocator_.Copy(moves)) || (rc = dev_.flush())) {
    relocator_.Abandon(moves);
    return rc;
  }
  runlist_element* nrl = NtfsToRunlist(NtfsRemap(own, moves), term);
  if (!nrl) return OMVL_E_NO_MEMORY;
  rc = WriteMappingPairs(a, nrl, lowest, moves);
  free(nrl);
  if (rc) return rc;
  if ((rc = FollowInLibrary(a, moves))) return rc;
  for (const NtfsMove& mv : moves) {
    if (isMftData && mv.vcn == 0) mftStartMoved_ = true;
    if (base_ == FILE_MFTMirr && a->type == AT_DATA && mv.vcn == 0) mirrorMoved_ = true;
  }
  if (base_ == FILE_MFTMirr && a->type == AT_DATA) mirrorDataMoved_ = true;
  freed_.insert(freed_.end(), moves.begin(), moves.end());
  return 0;
}

// The new mapping pairs, in the record (in memory: the record is written
// once all its attributes have moved).
uint32_t RecordMover::WriteMappingPairs(ATTR_RECORD* a, runlist_element* nrl, VCN lowest,
                                        const std::vector<NtfsMove>& moves) {
  const uint32_t rc = NtfsRewriteMappingPairs(vol_, m_, a, nrl, lowest);
  if (rc == OMVL_E_NO_SPACE) {
    relocator_.Abandon(moves);
    Trace("ntfs: the runlist of record %llu does not fit after relocation\n",
          static_cast<unsigned long long>(mftNo_));
  }
  return rc;
}

// The library's own view of the runlist moves now, so that the record
// itself is written where its table now lives.
uint32_t RecordMover::FollowInLibrary(const ATTR_RECORD* a, const std::vector<NtfsMove>& moves) {
  ntfs_attr* live = nullptr;
  if (base_ == FILE_MFT && a->type == AT_DATA)
    live = vol_->mft_na;
  else if (base_ == FILE_MFT && a->type == AT_BITMAP)
    live = vol_->mftbmp_na;
  else if (base_ == FILE_MFTMirr && a->type == AT_DATA)
    live = vol_->mftmirr_na;
  else if (base_ == FILE_Bitmap && a->type == AT_DATA)
    live = vol_->lcnbmp_na;
  if (!live) return 0;
  if (ntfs_attr_map_whole_runlist(live)) return NtfsErrnoToStatus(errno, OMVL_E_READ_DATA);
  runlist_element lterm;
  const std::vector<runlist_element> lruns = NtfsRunsOf(live->rl, &lterm);
  runlist_element* lrl = NtfsToRunlist(NtfsRemap(lruns, moves), lterm);
  if (!lrl) return OMVL_E_NO_MEMORY;
  free(live->rl);
  live->rl = lrl;
  return 0;
}

// The boot sector names where $MFT and its mirror begin.
uint32_t RecordMover::PointBootAtTables() {
  NtfsBootInfo boot;
  if (uint32_t rc = NtfsReadBoot(dev_, &boot)) return rc;
  NTFS_BOOT_SECTOR raw = boot.raw;
  if (mftStartMoved_) {
    const LCN lcn = ntfs_rl_vcn_to_lcn(vol_->mft_na->rl, 0);
    raw.mft_lcn = cpu_to_sle64(lcn);
    vol_->mft_lcn = lcn;
  }
  if (mirrorMoved_) {
    const LCN lcn = ntfs_rl_vcn_to_lcn(vol_->mftmirr_na->rl, 0);
    raw.mftmirr_lcn = cpu_to_sle64(lcn);
    vol_->mftmirr_lcn = lcn;
  }
  return NtfsWriteBoot(dev_, raw, boot.sectors, NtfsBootOrder::BootFirst);
}

}  // namespace

uint32_t NtfsMoveRecords(NtfsRelocator& relocator, ntfs_volume* vol, BlockDev& dev,
                         const std::vector<uint64_t>& records) {
  return RecordMover(relocator, vol, dev).Run(records);
}

}  // namespace omvl
