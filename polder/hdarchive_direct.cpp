// SPDX-License-Identifier: GPL-2.0-or-later
// Direct access: the fragment map that turns the block stream into access
// by sector, built by scanning every part or loaded from the map stream an
// earlier run saved, and sector reads through it.
//
// A saved map comes from a file: its identifier must be this archive's,
// every part it names is opened and checked as a part of this archive, and
// a block it points at is read and bounded as any block is.
#include <algorithm>
#include <cstring>
#include <new>

#include "polder/cnafile.h"
#include "polder/hdarchive.h"

namespace polder {
namespace {

// Two routes fill the parts' fragment lists, DirectAccessInit from block headers and
// DirectAccessLoadQFM from a saved stream, and both finish in DirectAccessReady, which sets the
// flag that sector access requires. ReadWriteSectorsFull then picks a path: one-to-one archives go
// straight to file offsets, others through ReadArchSect, which has ReadBlockEx load the covering
// block and TranslateDataBlock or ReadDeltaSectors copy out of it. These steps share the current
// part, current block, payload buffer and bitmap, so a block must be loaded before it is
// translated, and sector access runs under the archive's mutex.
constexpr char kQfmMagic[4] = {'Q', 'f', 'm', '0'};
constexpr uint32_t kQfmVersion = 1;

// A little-endian stream written into one buffer.
class Out {
 public:
  void U32(uint32_t v) { Put(&v, 4); }
  void U64(uint64_t v) { Put(&v, 8); }
  // The narrow form keeps the low 32 bits, so writer and reader must agree on the width; both take
  // it from the header's Is64bit().
  void Sector(uint64_t v, bool wide) { wide ? U64(v) : U32(static_cast<uint32_t>(v)); }
  void U8(uint8_t v) { Put(&v, 1); }
  void Put(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
  std::vector<uint8_t> bytes;
};

bool ReadExact(CNAFile* f, void* buffer, uint32_t length) {
  return f->ReadFile(buffer, length) == 0;
}

}  // namespace

// Shared gate for scanning, saving and loading. The shift is tested before it is used because
// shifting a 32-bit value by 32 or more is undefined. The block size must be exactly the power of
// two the shift names: a shift of 8 demands buf_sectors of 256.
JRV_STATUS CHDArchive::DirectPreconditions() const {
  if (m_pHeader == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  if (m_BufShift >= 32 || m_pHeader->buf_sectors != (1u << m_BufShift)) return JRV_E_DENIED;
  if (!m_bOpened) return JRV_E_SYSTEM;
  return JRV_OK;
}

// Rebuilds the current part's fragment list by walking its block headers from the first block. On
// success nextRef holds the payload of the part-switch block that ended the walk, or is empty if
// an end block did; the caller uses that to find the next part.
JRV_STATUS CHDArchive::IterateFragment(std::vector<uint8_t>* nextRef) {
  nextRef->clear();
  m_pCurPart->clearFragmentsList();
  CNAFile* f = CurrentFile();
  // With no file the size counts as 0, so the bounds test below rejects whatever step a block
  // claims.
  const uint64_t fileSize = f ? f->GetFileSize() : 0;
  uint64_t at = GetFirstBlockOffSet();
  for (;;) {
    imgblk_ h{};
    uint64_t step = 0;
    if (JRV_STATUS st = ReadBlockHeaderRaw(at, &h, &step); st != JRV_OK) return st;
    const BlockType type = h.Type();
    if (type == BlockType::kEnd || type == BlockType::kFailedEnd) return JRV_OK;
    if (type == BlockType::kPartSwitch) {
      // ReadCurrentBlockData works on the current-block members, so the header found by the scan
      // is installed there before the payload is read.
      m_CurBlock = h;
      m_CurBlockPos = at;
      m_CurBlockStep = step;
      if (JRV_STATUS st = ReadCurrentBlockData(nullptr); st != JRV_OK) return st;
      try {
        nextRef->assign(m_Pack.begin(), m_Pack.begin() + m_PayloadLength);
      } catch (const std::bad_alloc&) {
        return JRV_E_NO_MEMORY;
      }
      return JRV_OK;
    }
    // Fillers and blocks without clusters cover no sectors and stay out of the map, but their step
    // is still followed to reach the next header.
    if (type != BlockType::kFiller && h.clusters != 0) {
      ImgBlock frag;
      frag.start = h.GetStartSct();
      // The end is exclusive, and the product is widened to 64 bits before multiplying. A block at
      // sector 1000 with 4 clusters of 8 sectors covers 1000 up to, but not including, 1032.
      frag.end = frag.start + uint64_t{h.clusters} * h.GetClusterSize();
      frag.position = at;
      frag.flags = static_cast<uint8_t>((h.flags2 & (kBlkNotCompared | kBlkDelta)) |
                                        (h.kind_flags & kBlkBitmap));
      if (m_pCurPart->addFragment(frag) != JRV_OK) return JRV_E_NO_MEMORY;
    }
    // A block that claims to end before it starts, or past its part,
    // ends the scan as damage.
    if (step == 0 || step > fileSize || at > fileSize - step) return JRV_E_INVALID_ARCHIVE;
    at += step;
  }
}

// Scans one part per round, then moves on with the reference that part ended in. Running out of
// parts is the successful end, so JRV_E_END_OF_ARCHIVE is the one status that leads to
// DirectAccessReady. Once the map is ready, a repeated call returns at once.
JRV_STATUS CHDArchive::DirectAccessInit() {
  if (m_bDirectReady) return JRV_OK;
  if (JRV_STATUS st = DirectPreconditions(); st != JRV_OK) return st;
  JRV_STATUS st = JRV_OK;
  if (m_pCurPart != m_pFirstPart &&
      (st = MoveToNextPart(MOVE_READ_PART, m_pFirstPart, nullptr)) != JRV_OK)
    return st;
  std::vector<uint8_t> next;
  for (;;) {
    if ((st = IterateFragment(&next)) != JRV_OK) break;
    // The payload must hold the fixed fields before it is viewed as a reference, and the size the
    // reference states must then fit in the bytes really read. A shorter or empty payload is
    // passed on as null.
    const auto* ref =
        next.size() >= kRefFixedBytes ? reinterpret_cast<const imgref_*>(next.data()) : nullptr;
    if (ref != nullptr && ref->size > next.size()) return JRV_E_INVALID_ARCHIVE;
    if ((st = MoveToNextPart(MOVE_READ_NEXT, nullptr, ref)) != JRV_OK) break;
  }
  if (st != JRV_E_END_OF_ARCHIVE) return st;
  return DirectAccessReady();
}

// The scan or the map left the last part current: sequential reading
// starts again from the first part's first block.
JRV_STATUS CHDArchive::DirectAccessReady() {
  if (m_pCurPart != m_pFirstPart)
    if (JRV_STATUS st = MoveToNextPart(MOVE_READ_PART, m_pFirstPart, nullptr); st != JRV_OK)
      return st;
  // Set after the move back has succeeded, so a failure there leaves the archive not ready for
  // direct access.
  m_bDirectReady = true;
  ResetSequenceReadWrite();
  return JRV_OK;
}

// ---------------------------------------------------------------- the map stream

JRV_STATUS CHDArchive::SavePartMap(CNAFile* file, const ArchPart& part, bool wide) {
  Out o;
  try {
    o.Sector(part.m_FirstSector, wide);
    o.Sector(part.m_EndSector, wide);
    o.U32(part.m_SectorsWritten);
    o.U32(part.m_Shift);
    // Empty buckets are written too, as a zero count: a bucket's number is known to the loader
    // only by its place in the stream.
    for (uint32_t b = 0; b < kFragmentBuckets; ++b) {
      const auto& line = part.Bucket(b);
      o.U32(static_cast<uint32_t>(line.size()));
      for (const ImgBlock& f : line) {
        o.Sector(f.start, wide);
        o.Sector(f.end, wide);
        o.U64(f.position);
        o.U8(f.flags);
      }
    }
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  const uint32_t st = file->WriteFile(o.bytes.data(), static_cast<uint32_t>(o.bytes.size()));
  return st == 0 ? JRV_OK : static_cast<JRV_STATUS>(st);
}

JRV_STATUS CHDArchive::DirectAccessSaveQFM(CNAFile* file) {
  if (JRV_STATUS st = DirectPreconditions(); st != JRV_OK) return st;
  if (file == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  const bool wide = m_pHeader->Is64bit();
  Out head;
  // The head is 20 bytes: magic, version, two identifier halves and the part count, 4 bytes
  // apiece. The loader reads it in pieces of 4, 4 and 12.
  head.Put(kQfmMagic, 4);
  head.U32(kQfmVersion);
  head.U32(m_pHeader->guid_low);
  head.U32(m_pHeader->guid_high);
  head.U32(static_cast<uint32_t>(m_Parts.Count()));
  if (uint32_t st = file->WriteFile(head.bytes.data(), static_cast<uint32_t>(head.bytes.size()));
      st != 0)
    return static_cast<JRV_STATUS>(st);
  for (size_t i = 0; i < m_Parts.Count(); ++i) {
    if (JRV_STATUS st = SavePartMap(file, *m_Parts.At(i), wide); st != JRV_OK) return st;
    uint32_t st = 0;
    // After a part's map comes the reference that leads to the following part. The last part has
    // none, and zero bytes stand in its place; the loader takes a zero length as the end.
    if (i + 1 < m_Parts.Count()) {
      const imgref_* ref = m_Parts.At(i + 1)->m_pRef;
      if (ref == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
      st = file->WriteFile(ref, ref->size);
    } else {
      const uint8_t zero[4] = {};
      st = file->WriteFile(zero, sizeof zero);
    }
    if (st != 0) return static_cast<JRV_STATUS>(st);
  }
  return JRV_OK;
}

JRV_STATUS CHDArchive::LoadPartMap(CNAFile* file, ArchPart* part, bool wide) {
  const uint32_t w = wide ? 8 : 4;
  // Both start at zero because a narrow stream fills just the first 4 of the 8 bytes; the
  // little-endian decode below then yields the 32-bit value.
  uint64_t first = 0;
  uint64_t end = 0;
  uint32_t fields[2] = {};
  if (!ReadExact(file, &first, w) || !ReadExact(file, &end, w) || !ReadExact(file, fields, 8))
    return JRV_E_SYSTEM;
  part->m_FirstSector = le::u64(reinterpret_cast<const uint8_t*>(&first));
  part->m_EndSector = le::u64(reinterpret_cast<const uint8_t*>(&end));
  part->m_SectorsWritten = fields[0];
  // Buckets are found by this archive's shift, whatever the stream says.
  part->m_Shift = m_BufShift;
  // Emptied first so that loaded fragments do not join ones left by an earlier scan of this part.
  part->clearFragmentsList();
  const uint64_t fileSize = file->GetFileSize();
  for (uint32_t b = 0; b < kFragmentBuckets; ++b) {
    uint32_t count = 0;
    if (!ReadExact(file, &count, 4)) return JRV_E_SYSTEM;
    // More fragments than the stream holds bytes for is damage.
    if (uint64_t{count} * (2 * w + 9) > fileSize) return JRV_E_SYSTEM;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t rec[25] = {};
      if (!ReadExact(file, rec, 2 * w + 9)) return JRV_E_SYSTEM;
      ImgBlock f;
      // Offsets within a record are start 0, end 8, position 16, flags 24 when wide, and 0, 4, 8,
      // 16 when narrow.
      f.start = wide ? le::u64(rec) : le::u32(rec);
      f.end = wide ? le::u64(rec + 8) : le::u32(rec + 4);
      f.position = le::u64(rec + 2 * w);
      f.flags = rec[2 * w + 8];
      if (f.end < f.start) return JRV_E_INVALID_ARCHIVE;
      if (JRV_STATUS st = part->AppendFragment(b, f); st != JRV_OK) return st;
    }
  }
  return JRV_OK;
}

// Checks the head before touching the parts, then alternates between filling the current part's
// map and following the stored reference to the next part. The current part is moved back to the
// first one beforehand, as the stream lists parts from there.
JRV_STATUS CHDArchive::DirectAccessLoadQFM(CNAFile* file) {
  if (m_bDirectReady) return JRV_OK;
  if (JRV_STATUS st = DirectPreconditions(); st != JRV_OK) return st;
  if (file == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  char magic[4] = {};
  if (!ReadExact(file, magic, 4)) return JRV_E_SYSTEM;
  // The last three characters are compared before the first, so two failures can be told apart: a
  // stream with a different ending is no map, while one differing just in the first character is a
  // map of another kind.
  if (std::memcmp(magic + 1, kQfmMagic + 1, 3) != 0) return JRV_E_QFM_NOT_A_MAP;
  if (magic[0] != kQfmMagic[0]) return JRV_E_QFM_OTHER_KIND;
  uint8_t fields[16] = {};
  if (!ReadExact(file, fields, 4)) return JRV_E_SYSTEM;
  // The version is judged before the remaining head fields are read, since their layout depends on
  // it.
  if (le::u32(fields) >= 2) return JRV_E_QFM_VERSION;
  if (!ReadExact(file, fields, 12)) return JRV_E_SYSTEM;
  if (le::u32(fields) != m_pHeader->guid_low || le::u32(fields + 4) != m_pHeader->guid_high)
    return JRV_E_QFM_OTHER_ARCHIVE;
  const uint32_t parts = le::u32(fields + 8);
  JRV_STATUS st = JRV_OK;
  if (m_pCurPart != m_pFirstPart &&
      (st = MoveToNextPart(MOVE_READ_PART, m_pFirstPart, nullptr)) != JRV_OK)
    return st;
  const bool wide = m_pHeader->Is64bit();
  for (uint32_t i = 0; i < parts && st == JRV_OK; ++i) {
    if ((st = LoadPartMap(file, m_pCurPart, wide)) != JRV_OK) return st;
    // The reference begins with its own 2-byte length. The position is kept so that, once the
    // length is known, the file can be wound back and the whole record read in one piece, length
    // included.
    const uint64_t at = file->GetFilePointer();
    uint8_t length[2] = {};
    if (!ReadExact(file, length, 2)) return JRV_E_SYSTEM;
    const uint16_t size = le::u16(length);
    if (size == 0) {
      st = JRV_E_END_OF_ARCHIVE;
      break;
    }
    // A reference shorter than its fixed fields would be read past its end through the imgref_
    // view.
    if (size < kRefFixedBytes) return JRV_E_INVALID_ARCHIVE;
    std::vector<uint8_t> ref;
    try {
      ref.assign(size, 0);
    } catch (const std::bad_alloc&) {
      return JRV_E_NO_MEMORY;
    }
    if (file->SetFilePointer(at) != 0 || !ReadExact(file, ref.data(), size)) return JRV_E_SYSTEM;
    // On success the next part becomes current, and the next round of the loop loads its map into
    // it.
    st = MoveToNextPart(MOVE_READ_NEXT, nullptr, reinterpret_cast<const imgref_*>(ref.data()));
  }
  if (st != JRV_E_END_OF_ARCHIVE) return st;
  return DirectAccessReady();
}

// ---------------------------------------------------------------- sectors

JRV_STATUS CHDArchive::ReadBlockEx(uint64_t sector, uint32_t count, uint64_t* rangeStart,
                                   uint32_t* rangeCount) {
  if (!m_bOpened || !m_bDirectReady) return JRV_E_SYSTEM;
  ArchPart* part = nullptr;
  const ImgBlock* frag = nullptr;
  if (!m_Parts.findFragment(sector, count, &part, &frag)) return JRV_E_ARCHIVE_NO_FRAGMENT;
  // A fragment may begin after the requested sector. Asked for 50 sectors from 100 with a fragment
  // of 120 to 300, the range starts at 120 and holds min(150 - 120, 180) = 30 sectors.
  if (frag->start <= sector) {
    *rangeStart = sector;
    *rangeCount = static_cast<uint32_t>(std::min<uint64_t>(count, frag->end - sector));
  } else {
    *rangeStart = frag->start;
    *rangeCount = static_cast<uint32_t>(
        std::min<uint64_t>(sector + count - frag->start, frag->end - frag->start));
  }
  const uint64_t position = frag->position;
  bool switched = false;
  if (part != m_pCurPart) {
    if (JRV_STATUS st = MoveToNextPart(MOVE_READ_PART, part, nullptr); st != JRV_OK) {
      part->DropFile();
      return st;
    }
    // Positions are offsets within one part, so an equal position after a switch is a different
    // block and must not count as already loaded.
    switched = true;
  }
  // The block is still in memory from the previous read, which spares a second read and decode
  // when a request continues inside it.
  if (position == m_CurBlockPos && !switched && m_PayloadLength != 0) return JRV_OK;
  m_CurBlockPos = position;
  m_CurBlockStep = 0;
  if (JRV_STATUS st = ReadBlockHeaderRaw(m_CurBlockPos, &m_CurBlock, &m_CurBlockStep); st != JRV_OK)
    return st;
  return ReadCurrentBlockData(nullptr);
}

// Copies between the caller's buffer and the loaded block's payload: direction 0 reads from the
// payload, 1 writes into it, in memory alone. The request must lie wholly within the block.
// Without a bitmap the sector offset maps directly to a payload offset; with one, stored clusters
// are packed together and must be counted.
JRV_STATUS CHDArchive::TranslateDataBlock(uint64_t sector, uint32_t count, uint8_t* buffer,
                                          int32_t direction) {
  const imgblk_& h = m_CurBlock;
  const uint64_t start = h.GetStartSct();
  const uint32_t c = h.GetClusterSize();
  const uint64_t end = start + uint64_t{h.clusters} * c;
  if (buffer == nullptr || count == 0 || m_PayloadLength == 0 || sector < start ||
      sector + count > end || (direction != 0 && direction != 1))
    return JRV_E_ARCHIVE_BAD_PARAM;
  const uint64_t s = m_pHeader->GetSectorSize();
  const uint64_t g = sector - start;
  auto copy = [&](uint64_t stored, uint8_t* at, uint64_t sectors) -> JRV_STATUS {
    const uint64_t bytes = sectors * s;
    // The header's geometry may promise more sectors than the payload holds, so the bound is
    // tested against the payload itself.
    if (stored + bytes > m_PayloadLength) return JRV_E_INVALID_ARCHIVE;
    if (direction == 0)
      std::memcpy(at, m_Pack.data() + stored, bytes);
    else
      std::memcpy(m_Pack.data() + stored, at, bytes);
    return JRV_OK;
  };
  if (!h.IsBitmap()) return copy(g * s, buffer, count);
  const uint64_t first = g / c;
  const uint64_t last = (g + count - 1) / c;
  // The bitmap must have a bit for the last cluster touched, or the lookups below would run past
  // it.
  if (m_Bitmap.size() * 8 <= last) return JRV_E_ARCHIVE_BAD_PARAM;
  auto bit = [this](uint64_t i) { return ((m_Bitmap[i / 8] >> (i % 8)) & 1u) != 0; };
  uint64_t storedClusters = 0;
  // Stored clusters before the request decide where its data begins. With 8-sector clusters,
  // clusters 0, 2 and 3 stored, and 10 sectors wanted from offset 18, one stored cluster precedes
  // cluster 2: six sectors come from payload sector 10, then four from payload sector 16.
  for (uint64_t i = 0; i < first; ++i) storedClusters += bit(i) ? 1 : 0;
  uint64_t remaining = count;
  uint64_t done = 0;
  for (uint64_t i = first; i <= last && remaining != 0; ++i) {
    const uint64_t inCluster = i == first ? g % c : 0;
    const uint64_t piece = std::min<uint64_t>(c - inCluster, remaining);
    if (bit(i)) {
      if (JRV_STATUS st = copy((storedClusters * c + inCluster) * s, buffer + done * s, piece);
          st != JRV_OK)
        return st;
      ++storedClusters;
    } else if (direction == 0) {
      // A cluster the block does not store was free on the source: it
      // reads as zeros, whatever the caller's buffer held.
      std::memset(buffer + done * s, 0, piece * s);
    }
    done += piece;
    remaining -= piece;
  }
  return JRV_OK;
}

// Fills the buffer block by block; the caller holds the lock. Uncovered sectors leave their part
// of the buffer untouched, and a request that meets no block at all returns
// JRV_E_ARCHIVE_NO_FRAGMENT.
JRV_STATUS CHDArchive::ReadArchSect(uint64_t sector, uint32_t count, uint8_t* buffer) {
  const uint64_t s = m_pHeader->GetSectorSize();
  bool first = true;
  while (count != 0) {
    uint64_t rs = 0;
    uint32_t rc = 0;
    JRV_STATUS st = ReadBlockEx(sector, count, &rs, &rc);
    // Sectors no block covers past the first ones stay as they are.
    if (st == JRV_E_ARCHIVE_NO_FRAGMENT && !first) return JRV_OK;
    if (st != JRV_OK) return st;
    if (rc == 0) return JRV_E_INVALID_ARCHIVE;
    // A delta block's clusters it does not store are its base's.
    if (m_CurBlock.IsDelta() && (m_CurBlock.flags2 & kBlkNotCompared) == 0)
      st = ReadDeltaSectors(sector, rs, rc, buffer);
    else
      st = TranslateDataBlock(rs, rc, buffer + (rs - sector) * s, 0);
    if (st != JRV_OK) return st;
    // The advance covers any gap before the range as well. From sector 100 with a range of 20
    // sectors at 120, the buffer moves on by 40 sectors and reading resumes at 140.
    const uint64_t next = rs + rc;
    buffer += (next - sector) * s;
    count -= static_cast<uint32_t>(next - sector);
    sector = next;
    first = false;
  }
  return JRV_OK;
}

// Goes through the base's public read path, so a base that is itself a delta resolves its missing
// clusters from its own base in turn, under its own lock.
JRV_STATUS CHDArchive::ReadBaseSectors(uint64_t sector, uint32_t count, uint8_t* buffer) {
  if (m_pBase == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  // In a chain the caller prepared the base it reads through; that base's
  // own base is reached only here, by direct reads, and is mapped on first
  // use.
  if (!m_pBase->m_bDirectReady)
    if (JRV_STATUS st = m_pBase->DirectAccessInit(); st != JRV_OK) return st;
  const JRV_STATUS st = m_pBase->ReadWriteSectorsFull(0, sector, count, buffer, nullptr);
  // Sectors the base does not hold either stay as the caller had them.
  return st == JRV_E_ARCHIVE_NO_FRAGMENT ? JRV_OK : st;
}

// Reads `count` sectors from `first` of the current delta block into
// `buffer`, which holds the sectors from `sector` on: the base's sectors,
// then the clusters the block stores over them.
JRV_STATUS CHDArchive::ReadDeltaSectors(uint64_t sector, uint64_t first, uint32_t count,
                                        uint8_t* buffer) {
  const imgblk_& h = m_CurBlock;
  const uint64_t ss = m_pHeader->GetSectorSize();
  const uint32_t cs = h.GetClusterSize();
  const uint64_t start = h.GetStartSct();
  const uint64_t end = start + uint64_t{h.clusters} * cs;
  if (m_pBase == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  // The range must lie inside the block and not before the buffer's first sector; otherwise the
  // target offset below would wrap.
  if (first < start || first + count > end || first < sector) return JRV_E_INVALID_ARCHIVE;
  uint8_t* target = buffer + (first - sector) * ss;
  if (!h.IsBitmap()) return ReadBaseSectors(first, count, target);
  const uint64_t bytes = uint64_t{count} * ss;
  if (bytes > 0xFFFFFFFFu) return JRV_E_ARCHIVE_BAD_PARAM;
  try {
    // Despite its name, this buffer receives the delta block's own clusters; the base's sectors go
    // straight to the caller. It grows when needed and is kept for later calls.
    if (m_BaseBlock.size() < bytes) m_BaseBlock.resize(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  // The block's own clusters first: reading the base may not disturb them,
  // but the base's read comes from another archive's buffers.
  if (m_PayloadLength != 0)
    if (JRV_STATUS st = TranslateDataBlock(first, count, m_BaseBlock.data(), 0); st != JRV_OK)
      return st;
  if (JRV_STATUS st = ReadBaseSectors(first, count, target); st != JRV_OK) return st;
  // Walks the range cluster by cluster and lays just the stored ones over the base's data. The
  // bitmap test matters because TranslateDataBlock wrote zeros for clusters not stored, and
  // copying those would wipe out base sectors.
  for (uint64_t x = first; x < first + count;) {
    const uint64_t i = (x - start) / cs;
    const uint64_t piece = std::min<uint64_t>(cs - (x - start) % cs, first + count - x);
    if (((m_Bitmap[i / 8] >> (i % 8)) & 1u) != 0)
      std::memcpy(target + (x - first) * ss, m_BaseBlock.data() + (x - first) * ss, piece * ss);
    x += piece;
  }
  return JRV_OK;
}

// Reads or writes sectors in place, without loading a block: in a one-to-one archive a sector's
// file offset follows from its fragment's position. It takes the lock itself, so its caller must
// not rely on having done so.
JRV_STATUS CHDArchive::ReadWriteArchSectOne2One(int32_t direction, uint64_t sector, uint32_t count,
                                                uint8_t* buffer) {
  AutoMutex lock(m_pMutex.get());
  if (!m_bOpened || !m_bDirectReady) return JRV_E_SYSTEM;
  const uint64_t s = m_pHeader->GetSectorSize();
  while (count != 0) {
    ArchPart* part = nullptr;
    const ImgBlock* frag = nullptr;
    if (!m_Parts.findFragment(sector, count, &part, &frag)) return JRV_E_ARCHIVE_NO_FRAGMENT;
    // Unlike the block path, a gap before the fragment is an error here rather than sectors left
    // alone.
    if (frag->start > sector) return JRV_E_DENIED;
    if (part != m_pCurPart) {
      if (JRV_STATUS st = MoveToNextPart(MOVE_READ_PART, part, nullptr); st != JRV_OK) return st;
    }
    // The piece stops at the fragment's end. With a fragment of 1000 to 1100, 512-byte sectors and
    // 200 wanted from 1010, n is 90, r is 5120 and bytes is 46080; the next round starts at 1100.
    const uint64_t n = std::min<uint64_t>(count, frag->end - sector);
    const uint64_t r = (sector - frag->start) * s;
    const uint64_t bytes = n * s;
    if (bytes > 0xFFFFFFFFu) return JRV_E_ARCHIVE_BAD_PARAM;
    CNAFile* f = CurrentFile();
    if (f == nullptr || f->SetFilePointer(frag->position + kBlockHeaderBytes + r) != 0)
      return JRV_E_SYSTEM;
    // The sectors stand r bytes into the block's payload, one piece.
    const PiecePlace payload = PlaceInPart(frag->position + kBlockHeaderBytes);
    uint32_t st = 0;
    if (direction == 1) {
      const uint8_t* out = buffer;
      // Encryption works in place, so it is done on a copy and the caller's buffer keeps its plain
      // data.
      if (m_bEncrypted) {
        if (m_Cipher.size() < bytes) m_Cipher.resize(bytes);
        std::memcpy(m_Cipher.data(), buffer, bytes);
        // The key stream needs both the payload's place and the offset r within it, so that a
        // piece from the middle matches what a read of the same sectors applies.
        m_Keys.Apply(m_Cipher.data(), static_cast<uint32_t>(bytes), payload,
                     static_cast<uint32_t>(r));
        out = m_Cipher.data();
      }
      st = f->WriteFile(out, static_cast<uint32_t>(bytes));
    } else {
      st = f->ReadFile(buffer, static_cast<uint32_t>(bytes));
      if (st == 0 && m_bEncrypted)
        m_Keys.Apply(buffer, static_cast<uint32_t>(bytes), payload, static_cast<uint32_t>(r));
    }
    if (st != 0) return static_cast<JRV_STATUS>(st);
    buffer += bytes;
    sector += n;
    count -= static_cast<uint32_t>(n);
  }
  return JRV_OK;
}

// Entry point for sector access. Compression rules out the one-to-one path even when that flag is
// set, because stored bytes then no longer line up with sectors.
JRV_STATUS CHDArchive::ReadWriteSectorsFull(int32_t write, uint64_t sector, uint32_t count,
                                            uint8_t* buffer, uint32_t* countOut) {
  uint32_t done = 0;
  uint32_t* out = countOut != nullptr ? countOut : &done;
  if (m_pHeader == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  const bool oneToOne =
      (m_pHeader->flags & kHdrOneToOne) != 0 && (m_pHeader->flags & kHdrCompressed) == 0;
  if (oneToOne) {
    if (write != 0 && write != 1) return JRV_E_ARCHIVE_BAD_PARAM;
    *out = count;
    return ReadWriteArchSectOne2One(write, sector, count, buffer);
  }
  *out = 0;
  if (count == 0) return JRV_OK;
  if (buffer == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  if (write == 0) {
    // Held across the whole request, as ReadArchSect keeps its working block in members that
    // another reader would replace.
    AutoMutex lock(m_pMutex.get());
    const JRV_STATUS st = ReadArchSect(sector, count, buffer);
    if (st == JRV_OK) *out = count;
    return st;
  }
  // Sectors inside stored blocks are not rewritten on the block path.
  return write == 1 ? JRV_E_DENIED : JRV_E_ARCHIVE_BAD_PARAM;
}

}  // namespace polder
