// SPDX-License-Identifier: GPL-2.0-or-later
// Blocks in sequence: writing one (packing, check value, compression,
// encipherment, part switching) and reading them back (following part
// switches, deciphering, decoding, checking, unpacking).
//
// Every piece is enciphered on its own, with the keystream of its place
// (piececipher.h), so a reader reads exactly the writer's pieces. A block read from a file is
// bounded before it is used: its payload must fit its clusters, a chunk
// must lie inside the file and decodes into no more than its block holds.
#include <algorithm>
#include <cstring>
#include <new>

#include "polder/cnafile.h"
#include "polder/hdarchive.h"

namespace polder {
namespace {

// WriteEmptyArchBlock writes its zeros in pieces of at most this size, so a filler body of 2.5 MiB
// takes three writes: 1 MiB, 1 MiB and 512 KiB.
constexpr uint32_t kFillerPieceBytes = 1u << 20;
// The largest payload a block may claim: blocks are cluster groups of a
// few MiB; more is damage, not data, and is never allocated.
constexpr uint64_t kMaxBlockPayload = 256u << 20;

// Decides which file statuses reach the caller unchanged; WriteData and ReadData fold the rest
// into JRV_E_SYSTEM. Both ranges include their ends, so 0x10001 passes and 0x10000 does not.
bool BlockStatusPassesAsIs(uint32_t st) {
  return (st >= 0x10001 && st <= 0x1FFFF) || (st >= 0xA0000101u && st <= 0xA00001FEu);
}

// The buffer only ever grows, so its size() may exceed what the current block needs and the valid
// length has to be kept elsewhere, as m_PayloadLength does for m_Pack. False means the request is
// over twice kMaxBlockPayload (512 MiB) or memory ran out.
bool Grow(std::vector<uint8_t>* buffer, uint64_t needed) {
  if (needed > kMaxBlockPayload * 2) return false;
  if (buffer->size() >= needed) return true;
  try {
    buffer->resize(static_cast<size_t>(needed));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Cluster i is bit i % 8 of byte i / 8, lowest bit first. Bits past `clusters` are ignored: a byte
// 0x0D with 3 clusters counts 2, because bit 3 lies outside.
uint32_t CountSetBits(const uint8_t* bitmap, uint32_t clusters) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < clusters; ++i) n += (bitmap[i / 8] >> (i % 8)) & 1u;
  return n;
}

}  // namespace

// ---------------------------------------------------------------- writing

JRV_STATUS CHDArchive::WriteData(const uint8_t* bytes, uint32_t length) {
  CNAFile* f = CurrentFile();
  if (f == nullptr) return JRV_E_SYSTEM;
  const uint8_t* out = bytes;
  if (m_bEncrypted && length != 0) {
    if (!Grow(&m_Cipher, length)) return JRV_E_NO_MEMORY;
    // The input is const and may be the caller's own data, so it is enciphered in a copy.
    std::memcpy(m_Cipher.data(), bytes, length);
    // The place is the file pointer before the write. ReadData takes the same offset before its
    // read, so the pointer must already stand where the bytes will go.
    m_Keys.Apply(m_Cipher.data(), length, PlaceInPart(f->GetFilePointer()), 0);
    out = m_Cipher.data();
  }
  const uint32_t st = f->WriteFile(out, length);
  if (st == 0) return JRV_OK;
  return BlockStatusPassesAsIs(st) ? static_cast<JRV_STATUS>(st) : JRV_E_SYSTEM;
}

// A chunk is two pieces, its header and its stored bytes, each written by its own WriteData call;
// ReadCompressedData reads them back in the same two steps. An empty input may be null and still
// produces a chunk header.
JRV_STATUS CHDArchive::WriteCompressedData(const uint8_t* bytes, uint32_t length) {
  if (bytes == nullptr && length != 0) return JRV_E_ARCHIVE_BAD_PARAM;
  if (!Grow(&m_Compress, MaxChunkBytes(length))) return JRV_E_NO_MEMORY;
  uint32_t stored = 0;
  uint32_t code = 0;
  if (JRV_STATUS st =
          EncodeChunk(m_Params->Method, bytes, length, m_Compress.data(), &stored, &code);
      st != JRV_OK)
    return st;
  // The stored length and the code fill the first 8 bytes and the rest stays zero. m_ChunkHdrSize
  // bytes are written from this array, so that size must not exceed kOldChunkHeaderBytes.
  uint8_t header[kOldChunkHeaderBytes] = {};
  le::put<uint32_t>(header, stored);
  le::put<uint32_t>(header + 4, code);
  if (JRV_STATUS st = WriteData(header, m_ChunkHdrSize); st != JRV_OK) return st;
  return WriteData(m_Compress.data(), stored);
}

// Writes one block at *position: header, then bitmap, extended bitmap and payload as far as the
// block has them. Sizes, flags and check value are settled in *h first, because the header goes
// out before the body. *position moves past the block only on success.
JRV_STATUS CHDArchive::WriteArchBlock(uint64_t* position, imgblk_* h, const uint8_t* bitmap,
                                      const uint8_t* extBitmap, const uint8_t* data, bool pack) {
  if (position == nullptr || *position == 0 || h == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  if (h->clusters != 0 && data == nullptr && !h->IsDelta()) return JRV_E_ARCHIVE_BAD_PARAM;
  CNAFile* f = CurrentFile();
  if (f == nullptr || f->SetFilePointer(*position) != 0) return JRV_E_SYSTEM;
  h->kind_flags |= kBlk64BitStart;
  h->signature[0] = 'Q';
  h->signature[1] = 'B';
  // A block without a cluster size counts as having one-sector clusters, which keeps the byte
  // sizes below from becoming 0.
  if (h->cluster_sectors == 0 && h->cluster_sectors8 == 0) h->cluster_sectors = 1;
  if (h->IsCompressed()) h->method = m_Params->Method;
  const uint64_t clusterBytes = uint64_t{h->GetClusterSize()} * m_pHeader->GetSectorSize();
  const bool withBitmap = (h->kind_flags & kBlkBitmap) != 0;
  const uint8_t* payload = data;
  if (!withBitmap) {
    // Without a bitmap all clusters are stored: 16 clusters of 8 sectors of 512 bytes give a
    // data_size of 65536. A block of no clusters that is not a delta keeps the data_size its
    // caller set.
    if (h->clusters != 0 && !h->IsDelta()) {
      const uint64_t size = h->clusters * clusterBytes;
      if (size > kMaxBlockPayload) return JRV_E_ARCHIVE_BAD_PARAM;
      h->data_size = static_cast<uint32_t>(size);
    } else if (h->IsDelta()) {
      h->data_size = 0;
    }
  } else if (h->clusters != 0) {
    if (bitmap == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
    // With a bitmap only the set clusters count: 5 bits set out of 16 clusters of 4096 bytes give
    // a data_size of 20480.
    const uint32_t k = CountSetBits(bitmap, h->clusters);
    const uint64_t size = k * clusterBytes;
    if (size > kMaxBlockPayload) return JRV_E_ARCHIVE_BAD_PARAM;
    h->data_size = static_cast<uint32_t>(size);
    // When packing, `data` holds every cluster at its own place and the set ones are moved
    // together in m_Pack. Without packing `data` is written as it stands, so its set clusters must
    // already lie back to back.
    if (k != 0 && pack) {
      if (data == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
      if (!Grow(&m_Pack, size)) return JRV_E_NO_MEMORY;
      uint64_t o = 0;
      for (uint32_t i = 0; i < h->clusters; ++i)
        if ((bitmap[i / 8] >> (i % 8)) & 1u) {
          std::memcpy(m_Pack.data() + o, data + i * clusterBytes, clusterBytes);
          o += clusterBytes;
        }
      payload = m_Pack.data();
    }
    // The reader looks for a second bitmap by this flag in an increment, so the flag has to agree
    // with what is written below, whatever the caller passed in.
    if (extBitmap != nullptr && m_pHeader->IsImageIncrement())
      h->kind_flags |= kBlkExtBitmap;
    else
      h->kind_flags = static_cast<uint8_t>(h->kind_flags & ~kBlkExtBitmap);
  }
  // The check value covers the packed payload before compression and encipherment, and not the
  // bitmaps. ReadCurrentBlockData therefore checks after decoding.
  if (h->data_size != 0 && m_pSigner && payload != nullptr) {
    _SIGNATURE_DESCRIPTOR sig{};
    m_pSigner->SignBlock(&sig, payload, h->data_size);
    std::memcpy(h->crc, sig.pSignature, sig.length);
  }
  if (h->clusters != 0 && m_pCurPart != nullptr) {
    // The fragment maps a sector range to the block header's offset in the part. The end is
    // exclusive: start 1000 with 16 clusters of 8 sectors ends at 1128. It is added before the
    // first write, so if the map cannot grow nothing of the block is written.
    ImgBlock frag;
    frag.start = h->GetStartSct();
    frag.end = frag.start + uint64_t{h->clusters} * h->GetClusterSize();
    frag.position = *position;
    frag.flags = static_cast<uint8_t>((h->flags2 & (kBlkNotCompared | kBlkDelta)) |
                                      (h->kind_flags & kBlkBitmap));
    if (m_pCurPart->addFragment(frag) != JRV_OK) return JRV_E_NO_MEMORY;
  }
  JRV_STATUS st = WriteData(reinterpret_cast<const uint8_t*>(h), kBlockHeaderBytes);
  // A delta block without a bitmap is its header alone.
  if (st == JRV_OK && !(h->IsDelta() && !withBitmap)) {
    // The body of a block without clusters is written plain even when the block is marked
    // compressed; the reading side makes the same exception.
    if (h->clusters == 0) {
      if (data != nullptr) st = WriteData(data, h->data_size);
    } else {
      // Bitmap, extended bitmap and payload each become a chunk of their own in a compressed
      // block, so each can be read and bounded separately.
      auto piece = [this, h](const uint8_t* b, uint32_t n) {
        return h->IsCompressed() ? WriteCompressedData(b, n) : WriteData(b, n);
      };
      if (withBitmap) {
        st = piece(bitmap, GetBitmapSize(h->clusters));
        if (st == JRV_OK && (h->kind_flags & kBlkExtBitmap) != 0)
          st = piece(extBitmap, GetBitmapSize(h->clusters));
      }
      // This runs for an empty payload too. In a compressed block whose bitmap has no bit set it
      // writes an empty chunk, which GetBlockDataSize and ReadCurrentBlockData count on finding.
      if (st == JRV_OK) st = piece(payload, h->data_size);
    }
  }
  if (st != JRV_OK) return st;
  *position = f->GetFilePointer();
  return JRV_OK;
}

// Fills exactly `size` bytes, block header included, with a block that ReadNextBlockHeader steps
// over. `size` must cover at least the header, and the remainder must fit the 32-bit data_size.
JRV_STATUS CHDArchive::WriteEmptyArchBlock(uint64_t* position, uint64_t size) {
  if (size < kBlockHeaderBytes || size - kBlockHeaderBytes > 0xFFFFFFFFu)
    return JRV_E_ARCHIVE_BAD_PARAM;
  CNAFile* f = CurrentFile();
  if (f == nullptr || f->SetFilePointer(*position) != 0) return JRV_E_SYSTEM;
  imgblk_ h{};
  h.signature[0] = 'Q';
  h.signature[1] = 'B';
  h.kind_flags = kBlk64BitStart;
  h.SetType(BlockType::kFiller);
  h.data_size = static_cast<uint32_t>(size - kBlockHeaderBytes);
  JRV_STATUS st = WriteData(reinterpret_cast<const uint8_t*>(&h), kBlockHeaderBytes);
  if (st != JRV_OK) return st;
  std::vector<uint8_t> fill;
  uint64_t left = h.data_size;
  try {
    fill.assign(static_cast<size_t>(std::min<uint64_t>(left, kFillerPieceBytes)), 0);
  } catch (const std::bad_alloc&) {
    return JRV_E_NO_MEMORY;
  }
  // One zeroed buffer serves all pieces, the last of which may be shorter. The loop ends at the
  // first failed write, and that status is returned.
  while (left != 0 && st == JRV_OK) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, kFillerPieceBytes));
    st = WriteData(fill.data(), n);
    left -= n;
  }
  *position = f->GetFilePointer();
  return st;
}

// Counts the clusters to be stored, moves to a new part if the block needs one, writes at the
// part's m_WritePos and then widens the part's sector range. Everything after the move works on
// the new m_pCurPart.
JRV_STATUS CHDArchive::WriteBlock(imgblk_* h, const uint8_t* bitmap, const uint8_t* extBitmap,
                                  const uint8_t* data, uint32_t* countOut) {
  AutoMutex lock(m_pMutex.get());
  if (h == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  if (!m_bOpened || m_pCurPart == nullptr) return JRV_E_SYSTEM;
  m_bDirty = true;
  const bool withBitmap = (h->kind_flags & kBlkBitmap) != 0;
  uint32_t n = 0;
  if (h->IsDelta() && !withBitmap)
    n = 0;
  else if (!withBitmap)
    n = h->clusters;
  else if (bitmap == nullptr)
    return JRV_E_ARCHIVE_BAD_PARAM;
  else
    n = CountSetBits(bitmap, h->clusters);
  const uint32_t reported = (m_pHeader->options & kOptionCountStoredOnly) != 0 ? n : 0;
  if (h->cluster_sectors == 0 && h->cluster_sectors8 == 0) h->cluster_sectors = 1;
  const uint64_t c = uint64_t{h->cluster_sectors} * m_pHeader->GetSectorSize();
  MOVE_ACTION action = MOVE_WRITE_NEXT;
  // Any status but JRV_OK means that the block goes into a new part, and `action` then tells
  // MoveToNextPart which kind of move to make. The size passed is that of the stored clusters
  // before compression.
  if (NeedsNewPart(*h, n * c, &action) != JRV_OK) {
    if (JRV_STATUS st = MoveToNextPart(action, nullptr, nullptr); st != JRV_OK) return st;
    // Both ends start at this block's first sector, so the new part's range is empty until the end
    // is raised after the write.
    if (m_pHeader->CanUpdateStartSector())
      m_pCurPart->m_FirstSector = m_pCurPart->m_EndSector = h->GetStartSct();
  }
  m_pCurPart->m_SectorsWritten += h->clusters * h->cluster_sectors;
  // The flag has to be cleared before WriteArchBlock, which chooses between chunks and plain
  // pieces by it.
  if (IsOpticalKind(OwnKind()) && CurrentFile()->GetMediaSize() > CurrentFile()->GetFileSize())
    h->kind_flags = static_cast<uint8_t>(h->kind_flags & ~kBlkCompressed);
  uint64_t pos = m_pCurPart->m_WritePos;
  // The write works on a copy of the position. If it fails, m_WritePos still points at the start
  // of this block and the next block written to the part goes there.
  if (JRV_STATUS st = WriteArchBlock(&pos, h, bitmap, extBitmap, data, true); st != JRV_OK)
    return st;
  m_pCurPart->m_WritePos = pos;
  const uint64_t end = h->GetStartSct() + uint64_t{h->clusters} * h->cluster_sectors;
  if (m_pHeader->CanUpdateStartSector() && end > m_pCurPart->m_EndSector)
    m_pCurPart->m_EndSector = end;
  // With kOptionCountStoredOnly a block of 16 clusters with 5 bits set reports 5, without it 16. A
  // count of 0 is replaced by the block's cluster number.
  if (countOut != nullptr) *countOut = reported != 0 ? reported : h->clusters;
  return JRV_OK;
}

JRV_STATUS CHDArchive::SequenceWriteBlock(imgblk_* h, const uint8_t* bitmap, const uint8_t* data,
                                          uint32_t* countOut) {
  if (h == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  h->kind_flags |= kBlk64BitStart;
  // A delta mark left in by the caller would make WriteBlock store a block without a bitmap as a
  // bare header and drop its data.
  h->flags2 = static_cast<uint8_t>(h->flags2 & ~kBlkDelta);
  // Writing through a base into its increment compares with the base.
  if (m_pChild != nullptr) return IncrementWriteBlock(h, bitmap, data, countOut);
  return WriteBlock(h, bitmap, nullptr, data, countOut);
}

// ---------------------------------------------------------------- reading

JRV_STATUS CHDArchive::ReadData(uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr && length != 0) return JRV_E_ARCHIVE_BAD_PARAM;
  CNAFile* f = CurrentFile();
  if (f == nullptr) return JRV_E_SYSTEM;
  if (length == 0) return JRV_OK;
  // Taken before the read, which moves the pointer; the keystream belongs to the offset where the
  // piece starts.
  const uint64_t at = f->GetFilePointer();
  const uint32_t st = f->ReadFile(buffer, length);
  // A cancelled read gets a status of its own, so that callers can tell it from a file error.
  if (st == NAFILE_ABORTED) return JRV_E_BROKEN_BY_USER;
  if (st != 0) return BlockStatusPassesAsIs(st) ? static_cast<JRV_STATUS>(st) : JRV_E_SYSTEM;
  if (m_bEncrypted) m_Keys.Apply(buffer, length, PlaceInPart(at), 0);
  return JRV_OK;
}

// Reads the chunk header, then the stored bytes, and puts at most `capacity` decoded bytes into
// `buffer`. *lengthOut may be less than `capacity`, so the caller has to compare it with the
// length it expects.
JRV_STATUS CHDArchive::ReadCompressedData(uint8_t* buffer, uint32_t capacity, uint32_t* lengthOut) {
  if (buffer == nullptr && capacity != 0) return JRV_E_ARCHIVE_BAD_PARAM;
  uint8_t header[kOldChunkHeaderBytes] = {};
  if (JRV_STATUS st = ReadData(header, m_ChunkHdrSize); st != JRV_OK) return st;
  ChunkHeader ch;
  ReadChunkHeader(header, &ch);
  CNAFile* f = CurrentFile();
  const uint64_t at = f->GetFilePointer();
  const uint64_t size = f->GetFileSize();
  // Testing `at` first keeps the unsigned subtraction from wrapping. In a file of 1000 bytes with
  // the pointer at 900, a stored length of 100 is accepted and 101 refused.
  if (at > size || ch.storedLen > size - at) return JRV_E_INVALID_ARCHIVE;
  // A stored chunk is read straight into the caller's buffer with no decoder to limit it, so its
  // length is checked against the capacity here.
  if (ch.code == static_cast<uint32_t>(ChunkCode::kStored)) {
    if (ch.storedLen > capacity) return JRV_E_INVALID_ARCHIVE;
    *lengthOut = ch.storedLen;
    return ReadData(buffer, ch.storedLen);
  }
  if (!Grow(&m_Compress, ch.storedLen)) return JRV_E_INVALID_ARCHIVE;
  if (JRV_STATUS st = ReadData(m_Compress.data(), ch.storedLen); st != JRV_OK) return st;
  return DecodeChunk(ch.code, m_Compress.data(), ch.storedLen, buffer, capacity, lengthOut);
}

// A plain piece carries no length of its own: exactly `capacity` bytes are read and reported. A
// chunk reports what it decoded to.
JRV_STATUS CHDArchive::ReadPiece(uint8_t* buffer, uint32_t capacity, bool chunk,
                                 uint32_t* lengthOut) {
  if (chunk) return ReadCompressedData(buffer, capacity, lengthOut);
  *lengthOut = capacity;
  return ReadData(buffer, capacity);
}

// Gives the block's whole length in the file, header included, which is the step to the next
// block. The file pointer must stand right after the block header, and for a compressed block it
// is moved on.
JRV_STATUS CHDArchive::GetBlockDataSize(const imgblk_& h, uint64_t* size) {
  CNAFile* f = CurrentFile();
  if (f == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  const bool ext = h.IsExtBitmap() && m_pHeader->IsImageIncrement();
  const uint64_t bitmapBytes = h.IsBitmap() ? GetBitmapSize(h.clusters) : 0;
  if (h.IsDelta() && !h.IsBitmap()) {
    *size = kBlockHeaderBytes;
    return JRV_OK;
  }
  // Here the block header alone gives the length. Without a bitmap bitmapBytes is 0, so an
  // extended-bitmap flag on its own adds nothing.
  if (h.Type() == BlockType::kFiller || !h.IsCompressed() || h.clusters == 0) {
    *size = kBlockHeaderBytes + uint64_t{h.data_size} + bitmapBytes * (ext ? 2 : 1);
    return JRV_OK;
  }
  uint64_t total = kBlockHeaderBytes;
  const int pieces = (h.IsBitmap() ? 1 : 0) + (ext ? 1 : 0) + 1;
  // The block header does not hold the compressed lengths, so each chunk header is read and its
  // body skipped undecoded. A bitmap chunk of 10 bytes and a payload chunk of 3000 give
  // kBlockHeaderBytes + 2 * m_ChunkHdrSize + 3010.
  for (int i = 0; i < pieces; ++i) {
    uint8_t header[kOldChunkHeaderBytes] = {};
    if (JRV_STATUS st = ReadData(header, m_ChunkHdrSize); st != JRV_OK) return st;
    ChunkHeader ch;
    ReadChunkHeader(header, &ch);
    total += m_ChunkHdrSize + uint64_t{ch.storedLen};
    if (f->SetFilePointer(f->GetFilePointer() + ch.storedLen) != 0) return JRV_E_SYSTEM;
  }
  *size = total;
  return JRV_OK;
}

// Reads the header at `position` and works out the step to the block after it. The file pointer
// may end up past the body, so whoever reads the body has to seek again.
JRV_STATUS CHDArchive::ReadBlockHeaderRaw(uint64_t position, imgblk_* out, uint64_t* step) {
  CNAFile* f = CurrentFile();
  if (f == nullptr || f->SetFilePointer(position) != 0) return JRV_E_SYSTEM;
  uint8_t bytes[kBlockHeaderBytes];
  if (JRV_STATUS st = ReadData(bytes, sizeof bytes); st != JRV_OK) return st;
  if (ReadBlockHeader(bytes, sizeof bytes, out) != JRV_OK) return JRV_E_SYSTEM;
  if (out->Type() == BlockType::kFiller) {
    *step = kBlockHeaderBytes + uint64_t{out->data_size};
    return JRV_OK;
  }
  return GetBlockDataSize(*out, step);
}

// Advances to the next block that matters to the caller: fillers are passed over, a part switch is
// followed into the next part, and the end blocks become statuses. The body of the block found is
// left for ReadCurrentBlockData.
JRV_STATUS CHDArchive::ReadNextBlockHeader() {
  AutoMutex lock(m_pMutex.get());
  if (!m_bOpened) return JRV_E_SYSTEM;
  for (;;) {
    do {
      m_CurBlockPos += m_CurBlockStep;
      // The step is used up once added. If reading the header fails, a repeated call tries the
      // same position again instead of skipping ahead.
      m_CurBlockStep = 0;
      if (JRV_STATUS st = ReadBlockHeaderRaw(m_CurBlockPos, &m_CurBlock, &m_CurBlockStep);
          st != JRV_OK)
        return st;
    } while (m_CurBlock.Type() == BlockType::kFiller);
    // A block with clusters is returned whatever its type; the types below are looked at only when
    // there are none.
    if (m_CurBlock.clusters != 0) return JRV_OK;
    switch (m_CurBlock.Type()) {
      case BlockType::kEnd:
        return JRV_E_END_OF_ARCHIVE;
      case BlockType::kFailedEnd:
        return JRV_E_ARCHIVE_ABORTED;
      case BlockType::kPartSwitch: {
        if (JRV_STATUS st = ReadCurrentBlockData(nullptr); st != JRV_OK) return st;
        // The reference is copied out because m_Pack is reused by later block reads. Only
        // m_PayloadLength bytes of it belong to this block, since m_Pack may be larger from an
        // earlier one.
        std::vector<uint8_t> next(m_Pack.begin(), m_Pack.begin() + m_PayloadLength);
        const auto* ref = reinterpret_cast<const imgref_*>(next.data());
        // The length test comes first, so that ref->size is read only when the fixed part of the
        // reference is really there.
        if (next.size() < kRefFixedBytes || ref->size > next.size()) return JRV_E_INVALID_ARCHIVE;
        if (JRV_STATUS st = MoveToNextPart(MOVE_READ_NEXT, nullptr, ref); st != JRV_OK) return st;
        // The new part's first block is read as any other: it may be a
        // filler or close the part at once.
        m_CurBlockPos = GetFirstBlockOffSet();
        // With a step of 0 the addition at the top of the loop leaves the position on the new
        // part's first block.
        m_CurBlockStep = 0;
        continue;
      }
      default:
        return JRV_OK;
    }
  }
}

// Reads the body of m_CurBlock into m_Bitmap, m_ExtBitmap and m_Pack, in the order WriteArchBlock
// wrote them. It seeks for itself, because finding the step may have moved the file pointer over
// the chunks.
JRV_STATUS CHDArchive::ReadCurrentBlockData(imgblk_* headerOut) {
  CNAFile* f = CurrentFile();
  if (f == nullptr || f->SetFilePointer(m_CurBlockPos + kBlockHeaderBytes) != 0)
    return JRV_E_SYSTEM;
  const imgblk_& h = m_CurBlock;
  // Cleared first, so that an early return does not leave the previous block's length behind for
  // TranslateCurrentBlockData.
  m_PayloadLength = 0;
  if (h.Type() == BlockType::kFiller) return JRV_OK;
  if (h.IsDelta() && !h.IsBitmap() && h.data_size == 0) {
    if (headerOut != nullptr) *headerOut = h;
    return JRV_OK;
  }
  const uint64_t clusterBytes = uint64_t{h.GetClusterSize()} * m_pHeader->GetSectorSize();
  // The caller's buffer holds one buffer of the archive (GetBufSizeBytes),
  // the largest block it writes: a block claiming more clusters is damage
  // and would be unpacked past that buffer.
  const uint64_t bufBytes = m_pHeader->GetBufSizeBytes();
  if (h.clusters != 0 && bufBytes != 0 && h.clusters * clusterBytes > bufBytes)
    return JRV_E_INVALID_ARCHIVE;
  const bool chunks = h.IsCompressed() && h.clusters != 0;
  uint64_t size = h.data_size;
  uint32_t got = 0;
  if (h.IsBitmap()) {
    const uint32_t bytes = GetBitmapSize(h.clusters);
    if (!Grow(&m_Bitmap, bytes)) return JRV_E_INVALID_ARCHIVE;
    if (JRV_STATUS st = ReadPiece(m_Bitmap.data(), bytes, chunks, &got); st != JRV_OK) return st;
    if (got != bytes) return JRV_E_INVALID_ARCHIVE;
    // For a bitmap block the expected payload follows from the bits set, not from data_size: 5
    // bits and clusters of 4096 bytes require 20480 bytes. That matches the clusters
    // TranslateCurrentBlockData will take out of m_Pack.
    size = CountSetBits(m_Bitmap.data(), h.clusters) * clusterBytes;
    if (h.IsExtBitmap() && m_pHeader->IsImageIncrement()) {
      if (!Grow(&m_ExtBitmap, bytes)) return JRV_E_INVALID_ARCHIVE;
      if (JRV_STATUS st = ReadPiece(m_ExtBitmap.data(), bytes, chunks, &got); st != JRV_OK)
        return st;
      if (got != bytes) return JRV_E_INVALID_ARCHIVE;
    }
  } else if (h.clusters != 0 && size > h.clusters * clusterBytes) {
    // More payload than the block's clusters hold would run past the
    // caller's buffer.
    return JRV_E_INVALID_ARCHIVE;
  }
  // Blocks without clusters have no cluster size to bound their body, so it is held to 65535
  // bytes.
  if (size > kMaxBlockPayload || (h.clusters == 0 && size > 0xFFFF)) return JRV_E_INVALID_ARCHIVE;
  // A data block's payload reaches the caller's buffer whole.
  if (h.Type() == BlockType::kData && bufBytes != 0 && size > bufBytes)
    return JRV_E_INVALID_ARCHIVE;
  if (!Grow(&m_Pack, size)) return JRV_E_INVALID_ARCHIVE;
  const auto capacity = static_cast<uint32_t>(size);
  if (JRV_STATUS st = ReadPiece(m_Pack.data(), capacity, chunks, &got); st != JRV_OK) return st;
  // A chunk may decode to less than its capacity. Accepting that would leave old bytes of m_Pack
  // to be taken for data.
  if (got != capacity) return JRV_E_INVALID_ARCHIVE;
  m_PayloadLength = got;
  // Every block is checked, also once the reader said to read on without
  // asking: the damage is counted, so that the read still ends saying so.
  if (h.clusters != 0 && m_pSigner && got != 0) {
    const _SIGNATURE_DESCRIPTOR sig{h.crc, 4};
    if (m_pSigner->CheckSignature(&sig, m_Pack.data(), got) != JRV_OK) {
      // The damaged range is given in sectors with an exclusive end, and is noted before the
      // reader is asked, so it counts whatever the answer.
      m_Damage.Note(h.GetStartSct(), h.GetStartSct() + uint64_t{h.clusters} * h.GetClusterSize());
      if (!m_bIgnoreBadCrc) {
        // The handler gets a copy, so it cannot change m_CurBlock, whose sizes are still needed to
        // unpack the block.
        imgblk_ copy = h;
        const int32_t answer = Event(ArchEvent::kBadCrc, &copy);
        // This answer stops the questions for later blocks as well. Any answer other than abort
        // lets the read go on with the payload as it was decoded.
        if (answer == kBadCrcIgnoreAll) m_bIgnoreBadCrc = true;
        if (answer == kBadCrcAbort) return JRV_E_BROKEN_BY_USER;
      }
    }
  }
  if (headerOut != nullptr) *headerOut = h;
  return JRV_OK;
}

// Spreads the packed payload over the caller's buffer, each cluster at its own place. It relies on
// ReadCurrentBlockData having succeeded for the same block, as the copies are not bounded again
// here.
JRV_STATUS CHDArchive::TranslateCurrentBlockData(imgblk_* headerOut, uint8_t** bitmapOut,
                                                 uint8_t* data, uint32_t* countOut) {
  const imgblk_& h = m_CurBlock;
  // A bare delta block has nothing to copy; `data` and *countOut stay as they were.
  if (h.IsDelta() && !h.IsBitmap() && h.data_size == 0) {
    if (bitmapOut != nullptr) *bitmapOut = nullptr;
    if (headerOut != nullptr) *headerOut = h;
    return JRV_OK;
  }
  if (data != nullptr) {
    if (!h.IsBitmap()) {
      // An empty payload has no buffer behind it: nothing to copy.
      if (m_PayloadLength != 0) std::memcpy(data, m_Pack.data(), m_PayloadLength);
      if (countOut != nullptr) *countOut = h.clusters;
    } else {
      const uint64_t c = uint64_t{h.GetClusterSize()} * m_pHeader->GetSectorSize();
      // In a full image a cluster missing from the bitmap reads as zeros. In an increment its
      // place in `data` is left untouched, and the bitmap tells the caller which clusters are
      // there.
      const bool zeroFill = !m_pHeader->IsImageIncrement();
      uint64_t from = 0;
      uint32_t set = 0;
      for (uint32_t i = 0; i < h.clusters; ++i) {
        // With bitmap 0x05 and 3 clusters in a full image, cluster 0 comes from the start of
        // m_Pack, cluster 1 is zeroed and cluster 2 comes from offset c.
        if ((m_Bitmap[i / 8] >> (i % 8)) & 1u) {
          std::memcpy(data + i * c, m_Pack.data() + from, c);
          from += c;
          ++set;
        } else if (zeroFill) {
          std::memset(data + i * c, 0, c);
        }
      }
      if (countOut != nullptr) *countOut = set;
    }
  }
  if (headerOut != nullptr) *headerOut = h;
  // The bitmap handed out is the archive's own buffer and holds only until the next block is read.
  if (bitmapOut != nullptr) *bitmapOut = h.IsBitmap() ? m_Bitmap.data() : nullptr;
  return JRV_OK;
}

// The three steps depend on each other through m_CurBlock and the buffers, so they have to run in
// this order for each block.
JRV_STATUS CHDArchive::ReadNextBlock(imgblk_* headerOut, uint8_t* data, uint32_t* countOut) {
  if (JRV_STATUS st = ReadNextBlockHeader(); st != JRV_OK) return st;
  if (JRV_STATUS st = ReadCurrentBlockData(nullptr); st != JRV_OK) return st;
  return TranslateCurrentBlockData(headerOut, nullptr, data, countOut);
}

JRV_STATUS CHDArchive::SequenceReadBlock(imgblk_* headerOut, uint8_t** bitmapOut, uint8_t* data,
                                         uint32_t* countOut) {
  if (headerOut == nullptr || data == nullptr) return JRV_E_ARCHIVE_BAD_PARAM;
  // Reading an increment through its base completes it from the base; an
  // increment hands its reads to its base until it reads its own blocks.
  if (m_pChild != nullptr) return SequenceIncrementRead(headerOut, bitmapOut, data, countOut);
  // The base has its m_pChild set, so the call goes on to its SequenceIncrementRead. With
  // m_bReadSelf set the increment reads its own blocks instead of handing the call back to the
  // base.
  if (m_pBase != nullptr && !m_bReadSelf && m_pBase->m_pChild == this)
    return m_pBase->SequenceReadBlock(headerOut, bitmapOut, data, countOut);
  if (JRV_STATUS st = ReadNextBlock(headerOut, data, countOut); st != JRV_OK) return st;
  if (bitmapOut != nullptr) *bitmapOut = m_CurBlock.IsBitmap() ? m_Bitmap.data() : nullptr;
  CNAFile* f = CurrentFile();
  const uint64_t total = f ? f->GetFileSize() : 0;
  if (total != 0) {
    // The percentage is the block's start within the current part's file, so it begins again with
    // each part: position 300 in a file of 1200 bytes gives 25.
    auto percent = static_cast<int32_t>(m_CurBlockPos * 100 / total);
    Event(ArchEvent::kReadProgress, nullptr, &percent);
  }
  return JRV_OK;
}

}  // namespace polder
