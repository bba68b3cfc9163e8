// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/imgblk.h"

#include <cstring>

#include "polder/imgchunk.h"

namespace polder {

// Reads a block's header, then works out where its bitmaps and payload lie. The header is copied
// out, so `bytes` needs no alignment, and `out` is overwritten even when the signature test fails.
// LayOutBlock moves one offset, `at`, over the pieces in disk order, and RawPiece and ChunkPiece
// advance it only past bytes that fit within `available`.
JRV_STATUS ReadBlockHeader(const uint8_t* bytes, size_t length, imgblk_* out) {
  if (bytes == nullptr || length < kBlockHeaderBytes) return JRV_E_SYSTEM;
  std::memcpy(out, bytes, kBlockHeaderBytes);
  if (!out->HasSignature()) return JRV_E_SYSTEM;
  if (out->cluster_sectors == 0 && out->cluster_sectors8 == 0) out->cluster_sectors = 1;
  return JRV_OK;
}

namespace {

// A raw piece of `length` bytes at `*at`.
JRV_STATUS RawPiece(uint64_t* at, uint64_t length, uint64_t available, BlockPiece* piece) {
  // Subtracting keeps a huge length from wrapping the sum. It relies on `*at` never passing
  // `available`, which LayOutBlock ensures by first requiring the 95 header bytes.
  if (length > available - *at) return JRV_E_SYSTEM;
  piece->present = true;
  piece->offset = *at;
  piece->length = static_cast<uint32_t>(length);
  *at += length;
  return JRV_OK;
}

// A chunk at `*at`: its header, then its stored bytes.
JRV_STATUS ChunkPiece(const uint8_t* block, uint64_t* at, uint64_t available, uint32_t headerSize,
                      BlockPiece* piece) {
  ChunkHeader ch;
  if (available - *at < headerSize) return JRV_E_SYSTEM;
  ReadChunkHeader(block + *at, &ch);
  *at += headerSize;
  if (RawPiece(at, ch.storedLen, available, piece) != JRV_OK) return JRV_E_SYSTEM;
  piece->chunk = true;
  piece->code = ch.code;
  return JRV_OK;
}

}  // namespace

JRV_STATUS LayOutBlock(const imgblk_& h, const uint8_t* block, uint64_t available,
                       const BlockContext& ctx, BlockLayout* out) {
  *out = BlockLayout{};
  if (available < kBlockHeaderBytes) return JRV_E_SYSTEM;
  if (ctx.chunkHeaderSize != kChunkHeaderBytes && ctx.chunkHeaderSize != kOldChunkHeaderBytes)
    return JRV_E_SYSTEM;
  uint64_t at = kBlockHeaderBytes;
  if (h.Type() == BlockType::kFiller) {
    if (RawPiece(&at, h.data_size, available, &out->payload) != JRV_OK) return JRV_E_SYSTEM;
    out->size = at;
    return JRV_OK;
  }
  // A delta block without bitmap has no body at all.
  if (h.IsDelta() && !h.IsBitmap()) {
    out->size = at;
    return JRV_OK;
  }
  // A compressed flag on a block of no clusters is ignored, and its payload is laid out raw.
  const bool chunks = h.IsCompressed() && h.clusters != 0;
  // `rawLength` counts only for raw pieces; a chunk's length comes from its own header. Raw
  // example: 20 clusters and 100 data bytes put a 3-byte bitmap at 95 and the payload at 98, for a
  // size of 198.
  auto piece = [&](uint64_t rawLength, BlockPiece* p) {
    return chunks ? ChunkPiece(block, &at, available, ctx.chunkHeaderSize, p)
                  : RawPiece(&at, rawLength, available, p);
  };
  if (h.IsBitmap()) {
    if (piece(GetBitmapSize(h.clusters), &out->bitmap) != JRV_OK) return JRV_E_SYSTEM;
    // Outside an increment the flag takes no space: the payload directly follows the first bitmap.
    if (h.IsExtBitmap() && ctx.increment &&
        piece(GetBitmapSize(h.clusters), &out->extBitmap) != JRV_OK)
      return JRV_E_SYSTEM;
  }
  if (piece(h.data_size, &out->payload) != JRV_OK) return JRV_E_SYSTEM;
  out->size = at;
  return JRV_OK;
}

}  // namespace polder
