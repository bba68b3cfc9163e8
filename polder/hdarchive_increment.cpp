// SPDX-License-Identifier: GPL-2.0-or-later
// Increments: the archive a base writes into by comparison and reads back
// by merging. Every call here runs on the base, with the increment attached
// as its child (SetChild).
//
// The base is only read: comparing loads the base's blocks through its
// fragment map and never writes to its parts, so a cut while an increment
// is written leaves the base as it was and the increment readable up to its
// last closed part.
//
// What the base holds is untrusted as any container is: a block loaded for
// a fragment must be the block the fragment names, with the increment's
// cluster size, and clusters are compared or copied only inside it.
#include <algorithm>
#include <cstring>
#include <new>

#include "polder/cnafile.h"
#include "polder/hdarchive.h"

namespace polder {
namespace {

bool Bit(const uint8_t* bitmap, uint64_t i) { return ((bitmap[i / 8] >> (i % 8)) & 1u) != 0; }
void ClearBit(uint8_t* bitmap, uint64_t i) {
  bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] & ~(1u << (i % 8)));
}
void SetBit(uint8_t* bitmap, uint64_t i) {
  bitmap[i / 8] = static_cast<uint8_t>(bitmap[i / 8] | (1u << (i % 8)));
}

// Copies `count` bits of `from` starting at bit `first` to the start of
// `to`; all set when there is no `from`.
void ExtractBitmap(const uint8_t* from, uint64_t first, uint64_t count, uint8_t* to) {
  std::memset(to, 0, static_cast<size_t>((count + 7) / 8));
  for (uint64_t i = 0; i < count; ++i)
    if (from == nullptr || Bit(from, first + i)) SetBit(to, i);
}

bool AnyBit(const uint8_t* bitmap, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    if (Bit(bitmap, i)) return true;
  return false;
}

uint32_t CountBits(const uint8_t* bitmap, uint32_t count) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) n += Bit(bitmap, i) ? 1 : 0;
  return n;
}

bool GrowIncrementBuffer(std::vector<uint8_t>* buffer, uint64_t needed) {
  if (buffer->size() >= needed) return true;
  try {
    buffer->resize(static_cast<size_t>(needed));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The largest block a base may hand over: the same bound its reader
// applies to any block.
constexpr uint64_t kMaxBaseBlockBytes = 256u << 20;

}  // namespace

bool CHDArchive::IsFirstSequenceReadWrite() const {
  return m_CurBlock.signature[0] == 0 && m_CurBlockStep == 0 &&
         m_CurBlockPos == GetFirstBlockOffSet();
}

// Loads the base block `fragment` names into the base-block buffer; the
// base's bitmap of it, or null when every cluster of it is stored.
JRV_STATUS CHDArchive::LoadBaseFragment(ArchPart* part, const ImgBlock& fragment,
                                        const uint8_t** bitmapOut) {
  bool switched = false;
  if (part != m_pCurPart) {
    if (JRV_STATUS st = MoveToNextPart(MOVE_READ_PART, part, nullptr); st != JRV_OK) return st;
    switched = true;
  }
  const bool loaded = fragment.position == m_CurBlockPos && !switched && m_PayloadLength != 0 &&
                      m_CurBlock.HasSignature();
  if (!loaded) {
    m_CurBlockPos = fragment.position;
    m_CurBlockStep = 0;
    if (JRV_STATUS st = ReadBlockHeaderRaw(m_CurBlockPos, &m_CurBlock, &m_CurBlockStep);
        st != JRV_OK)
      return st;
  }
  // A fragment map may come from a file of its own: the block must be the
  // one the fragment names.
  const imgblk_& h = m_CurBlock;
  const uint64_t sectors = uint64_t{h.clusters} * h.GetClusterSize();
  const uint64_t bytes = sectors * m_pHeader->GetSectorSize();
  if (h.Type() != BlockType::kData || h.clusters == 0 || h.GetStartSct() != fragment.start ||
      h.GetStartSct() + sectors != fragment.end || bytes > kMaxBaseBlockBytes || h.IsDelta())
    return JRV_E_INVALID_ARCHIVE;
  if (!loaded)
    if (JRV_STATUS st = ReadCurrentBlockData(nullptr); st != JRV_OK) return st;
  if (!GrowIncrementBuffer(&m_BaseBlock, std::max<uint64_t>(bytes, m_pHeader->GetBufSizeBytes())))
    return JRV_E_NO_MEMORY;
  uint8_t* bitmap = nullptr;
  if (JRV_STATUS st = TranslateCurrentBlockData(nullptr, &bitmap, m_BaseBlock.data(), nullptr);
      st != JRV_OK)
    return st;
  *bitmapOut = bitmap;
  return JRV_OK;
}

// Writes [first, end) of the caller's block into the increment as one
// piece: a copy of the caller's header over that range.
JRV_STATUS CHDArchive::WriteIncrementPiece(const imgblk_& caller, uint64_t first, uint64_t end,
                                           uint8_t pieceFlags2, const uint8_t* bitmap,
                                           const uint8_t* data, uint32_t* countOut) {
  imgblk_ h = caller;
  const uint32_t cs = caller.GetClusterSize();
  h.start_sct32 = 0;
  h.start_sct = first;
  h.clusters = static_cast<uint32_t>((end - first) / cs);
  h.flags2 = static_cast<uint8_t>((h.flags2 & ~kBlkDelta) | pieceFlags2);
  if (bitmap != nullptr)
    h.kind_flags |= kBlkBitmap;
  else
    h.kind_flags = static_cast<uint8_t>(h.kind_flags & ~kBlkBitmap);
  return m_pChild->WriteBlock(&h, bitmap, nullptr, data, countOut);
}

// Reads [first, end) of this base as its chain resolves it (a delta block
// of it completed from its own base) into the chain buffer, over `fill`
// where the chain holds nothing: the half of the buffer `fill` selects.
JRV_STATUS CHDArchive::ReadChainSectors(uint64_t first, uint64_t end, uint8_t fill,
                                        uint8_t** dataOut) {
  const uint64_t bytes = (end - first) * m_pHeader->GetSectorSize();
  if (bytes > kMaxBaseBlockBytes) return JRV_E_INVALID_ARCHIVE;
  if (!GrowIncrementBuffer(&m_ChainBlock, 2 * bytes)) return JRV_E_NO_MEMORY;
  uint8_t* data = m_ChainBlock.data() + (fill != 0 ? bytes : 0);
  std::memset(data, fill, static_cast<size_t>(bytes));
  const JRV_STATUS st = ReadArchSect(first, static_cast<uint32_t>(end - first), data);
  *dataOut = data;
  return st == JRV_E_ARCHIVE_NO_FRAGMENT ? JRV_OK : st;
}

// A fragment of a base that is itself an increment: its clusters are
// compared with what the base's chain resolves them to. A cluster counts
// as held only when two reads over different fills agree, so that a
// cluster no link stores is never taken for one that equals the new data.
JRV_STATUS CHDArchive::DropChainEqualClusters(uint64_t start, uint64_t first, uint64_t end,
                                              uint32_t cs, const uint8_t* data, uint8_t* bitmap) {
  const uint64_t ss = m_pHeader->GetSectorSize();
  uint8_t* zeros = nullptr;
  uint8_t* ones = nullptr;
  if (JRV_STATUS st = ReadChainSectors(first, end, 0x00, &zeros); st != JRV_OK) return st;
  if (JRV_STATUS st = ReadChainSectors(first, end, 0xFF, &ones); st != JRV_OK) return st;
  const uint64_t bytes = cs * ss;
  for (uint64_t c = first; c < end; c += cs) {
    const uint64_t i = (c - start) / cs;
    const uint64_t at = (c - first) * ss;
    if (Bit(bitmap, i) && std::memcmp(zeros + at, ones + at, bytes) == 0 &&
        std::memcmp(data + (c - first) * ss, zeros + at, bytes) == 0)
      ClearBit(bitmap, i);
  }
  return JRV_OK;
}

JRV_STATUS CHDArchive::IncrementWriteBlock(imgblk_* h, const uint8_t* bitmap, const uint8_t* data,
                                           uint32_t* countOut) {
  if (h == nullptr || m_pChild == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  const bool callerBitmap = (h->kind_flags & kBlkBitmap) != 0 && bitmap != nullptr;
  if ((h->flags2 & kBlkNotCompared) != 0 || h->clusters == 0)
    return m_pChild->WriteBlock(h, callerBitmap ? bitmap : nullptr, nullptr, data, countOut);
  if (data == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  AutoMutex lock(m_pMutex.get());
  const uint32_t cs = h->GetClusterSize();
  const uint64_t ss = m_pHeader->GetSectorSize();
  const uint64_t start = h->GetStartSct();
  const uint64_t e = start + uint64_t{h->clusters} * cs;
  if (!GrowIncrementBuffer(&m_OutBitmap, GetBitmapSize(h->clusters))) return JRV_E_NO_MEMORY;
  uint8_t* out = m_OutBitmap.data();
  const uint8_t* from = callerBitmap ? bitmap : nullptr;
  auto at = [&](uint64_t sector) { return data + (sector - start) * ss; };
  auto index = [&](uint64_t sector) { return (sector - start) / cs; };
  uint64_t s = start;
  while (s < e) {
    ArchPart* part = nullptr;
    const ImgBlock* frag = nullptr;
    if (!m_bDirectReady || !m_Parts.findFragment(s, static_cast<uint32_t>(e - s), &part, &frag))
      break;
    const uint64_t lo = std::max(s, frag->start);
    const uint64_t hi = std::min(e, frag->end);
    // A fragment off the block's cluster grid cannot be compared cluster
    // by cluster: what is left is stored in full.
    if (hi <= s || lo >= hi || (lo - start) % cs != 0 || (hi - start) % cs != 0) break;
    const uint64_t n = (hi - s) / cs;
    ExtractBitmap(from, index(s), n, out);
    if ((frag->flags & kFragDelta) != 0 && (frag->flags & kFragNotCompared) == 0) {
      // Itself resolved through a further base: compared with what that
      // chain holds, so that the increment keeps only what changed since
      // this base.
      if (JRV_STATUS st = DropChainEqualClusters(s, lo, hi, cs, at(lo), out); st != JRV_OK)
        return st;
      const bool any = AnyBit(out, n);
      if (JRV_STATUS st =
              WriteIncrementPiece(*h, s, hi, kBlkDelta, any ? out : nullptr, at(s), countOut);
          st != JRV_OK)
        return st;
      s = hi;
      continue;
    }
    if ((frag->flags & kFragNotCompared) != 0) {
      // Not to be compared: stored in full, never as a difference.
      if (JRV_STATUS st = WriteIncrementPiece(*h, s, hi, 0, from ? out : nullptr, at(s), countOut);
          st != JRV_OK)
        return st;
      s = hi;
      continue;
    }
    const uint8_t* baseBitmap = nullptr;
    if (JRV_STATUS st = LoadBaseFragment(part, *frag, &baseBitmap); st != JRV_OK) return st;
    // Clusters of another size are not compared: the piece is stored whole.
    const bool compare = m_CurBlock.GetClusterSize() == cs;
    for (uint64_t c = lo; compare && c < hi; c += cs) {
      const uint64_t i = index(c) - index(s);
      const bool inBase = baseBitmap == nullptr || Bit(baseBitmap, (c - frag->start) / cs);
      if (Bit(out, i) && inBase &&
          std::memcmp(at(c), m_BaseBlock.data() + (c - frag->start) * ss, cs * ss) == 0)
        ClearBit(out, i);
    }
    const bool any = AnyBit(out, n);
    const JRV_STATUS st =
        compare ? WriteIncrementPiece(*h, s, hi, kBlkDelta, any ? out : nullptr, at(s), countOut)
                : WriteIncrementPiece(*h, s, hi, 0, from ? out : nullptr, at(s), countOut);
    if (st != JRV_OK) return st;
    s = hi;
  }
  if (s < e) {
    ExtractBitmap(from, index(s), (e - s) / cs, out);
    return WriteIncrementPiece(*h, s, e, 0, from ? out : nullptr, at(s), countOut);
  }
  return JRV_OK;
}

JRV_STATUS CHDArchive::IncrementReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                          uint32_t* countOut) {
  if (headerOut == nullptr || data == nullptr || m_pChild == nullptr)
    return JRV_E_ARCHIVE_BAD_PARAM;
  CHDArchive* inc = m_pChild;
  if (JRV_STATUS st = inc->ReadNextBlock(headerOut, data, countOut); st != JRV_OK) return st;
  const imgblk_& h = inc->m_CurBlock;
  uint8_t* incBitmap = h.IsBitmap() ? inc->m_Bitmap.data() : nullptr;
  if (bitmapOut != nullptr) *bitmapOut = incBitmap;
  if ((h.flags2 & kBlkNotCompared) != 0 || !h.IsDelta()) return JRV_OK;
  const uint32_t cs = h.GetClusterSize();
  const uint64_t ss = m_pHeader->GetSectorSize();
  const uint64_t bs = h.GetStartSct();
  const uint64_t be = bs + uint64_t{h.clusters} * cs;
  if (incBitmap == nullptr) {
    AutoMutex lock(m_pMutex.get());
    const JRV_STATUS st = ReadArchSect(bs, h.clusters * cs, data);
    return st == JRV_E_ARCHIVE_NO_FRAGMENT ? JRV_OK : st;
  }
  AutoMutex lock(m_pMutex.get());
  ArchPart* part = nullptr;
  const ImgBlock* frag = nullptr;
  if (!m_bDirectReady || !m_Parts.findFragment(bs, static_cast<uint32_t>(be - bs), &part, &frag) ||
      !(frag->start < be && be <= frag->end))
    return JRV_E_ARCHIVE_BASE_OTHER_SOURCE;
  const uint64_t first = std::max(bs, frag->start);
  if ((first - bs) % cs != 0 || (first - frag->start) % cs != 0) return JRV_E_INVALID_ARCHIVE;
  if ((frag->flags & kFragDelta) != 0 && (frag->flags & kFragNotCompared) == 0) {
    // A base that is itself an increment: the clusters this block does not
    // store are what the base's chain holds.
    uint8_t* chain = nullptr;
    if (JRV_STATUS st = ReadChainSectors(first, be, 0x00, &chain); st != JRV_OK) return st;
    for (uint64_t c = first; c < be; c += cs) {
      const uint64_t i = (c - bs) / cs;
      if (Bit(incBitmap, i)) continue;
      std::memcpy(data + (c - bs) * ss, chain + (c - first) * ss, cs * ss);
      if (bitmapOut != nullptr) SetBit(incBitmap, i);
    }
    return JRV_OK;
  }
  const uint8_t* baseBitmap = nullptr;
  if (JRV_STATUS st = LoadBaseFragment(part, *frag, &baseBitmap); st != JRV_OK) return st;
  if (m_CurBlock.GetClusterSize() != cs) return JRV_E_INVALID_ARCHIVE;
  for (uint64_t c = first; c < be; c += cs) {
    const uint64_t i = (c - bs) / cs;
    if (Bit(incBitmap, i)) continue;
    if (baseBitmap != nullptr && !Bit(baseBitmap, (c - frag->start) / cs)) continue;
    std::memcpy(data + (c - bs) * ss, m_BaseBlock.data() + (c - frag->start) * ss, cs * ss);
    if (bitmapOut != nullptr) SetBit(incBitmap, i);
  }
  return JRV_OK;
}

JRV_STATUS CHDArchive::ov_IncrementReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                             uint32_t* countOut) {
  if (headerOut == nullptr || data == nullptr || m_pChild == nullptr)
    return JRV_E_ARCHIVE_BAD_PARAM;
  CHDArchive* inc = m_pChild;
  if (m_CurBlock.Type() == BlockType::kEnd && m_CurBlock.HasSignature()) {
    inc->m_bReadSelf = true;
    return inc->SequenceReadBlock(headerOut, bitmapOut, data, countOut);
  }
  if (inc->m_CurBlock.Type() == BlockType::kEnd && inc->m_CurBlock.HasSignature())
    return JRV_E_ARCHIVE_BAD_PARAM;
  const uint64_t baseStart = m_CurBlock.GetStartSct();
  const uint64_t incStart = inc->m_CurBlock.GetStartSct();
  const bool baseFirst = IsFirstSequenceReadWrite();
  if (incStart <= baseStart || inc->IsFirstSequenceReadWrite())
    if (JRV_STATUS st = inc->ReadNextBlockHeader(); st != JRV_OK) return st;
  JRV_STATUS baseEnd = JRV_OK;
  if (baseStart <= incStart || baseFirst) {
    baseEnd = ReadNextBlockHeader();
    if (baseEnd != JRV_OK && baseEnd != JRV_E_END_OF_ARCHIVE) return baseEnd;
    if (baseEnd == JRV_OK)
      if (JRV_STATUS st = ReadCurrentBlockData(nullptr); st != JRV_OK) return st;
  }
  if (JRV_STATUS st = inc->ReadCurrentBlockData(nullptr); st != JRV_OK) return st;
  if (countOut != nullptr) *countOut = 0;
  const imgblk_& b = m_CurBlock;
  const imgblk_& i = inc->m_CurBlock;
  const bool baseHas = baseEnd == JRV_OK && b.Type() == BlockType::kData && b.clusters != 0;
  if (!baseHas) return inc->TranslateCurrentBlockData(headerOut, bitmapOut, data, countOut);
  const uint64_t bS = b.GetStartSct();
  const uint64_t bE = bS + uint64_t{b.clusters} * b.GetClusterSize();
  const uint64_t iS = i.GetStartSct();
  const uint64_t iE = iS + uint64_t{i.clusters} * i.GetClusterSize();
  if (bS == iS
          ? (b.clusters != i.clusters || b.GetClusterSize() != i.GetClusterSize() || !i.IsBitmap())
          : (iS < bS ? iE > bS : bE > iS))
    return JRV_E_INVALID_ARCHIVE;
  if (bS <= iS) {
    if (JRV_STATUS st = TranslateCurrentBlockData(headerOut, bitmapOut, data, countOut);
        st != JRV_OK)
      return st;
    if (bS < iS) return JRV_OK;
  }
  if (JRV_STATUS st = inc->TranslateCurrentBlockData(headerOut, nullptr, data, countOut);
      st != JRV_OK)
    return st;
  if (bitmapOut != nullptr) *bitmapOut = b.IsExtBitmap() ? m_ExtBitmap.data() : nullptr;
  return JRV_OK;
}

// Dispatch from the sequential calls on a base with an increment attached.
JRV_STATUS CHDArchive::SequenceIncrementRead(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                             uint32_t* countOut) {
  uint8_t* bitmap = nullptr;
  const IMGHDR* ih = m_pChild->m_pHeader;
  const JRV_STATUS st = ih != nullptr && ih->version < kMergedIncrementVersion
                            ? ov_IncrementReadBlock(headerOut, &bitmap, data, countOut)
                            : IncrementReadBlock(headerOut, &bitmap, data, countOut);
  if (st != JRV_OK) return st;
  if (bitmapOut != nullptr) *bitmapOut = bitmap;
  if (countOut != nullptr)
    *countOut = bitmap != nullptr ? CountBits(bitmap, headerOut->clusters) : headerOut->clusters;
  return JRV_OK;
}

}  // namespace polder
