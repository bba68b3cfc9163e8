// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the container's records: the input is a part file. Its
// header is checked, its references walked with their strings, then its
// blocks are laid out one after the other and every piece decoded into the
// capacity its block header allows (at most 1 MiB), with the check value
// compared. Every size comes from the input; the sanitizer watches each
// read and write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "polder/imgblk.h"
#include "polder/imgchunk.h"
#include "polder/imghdr.h"
#include "polder/imgref.h"

namespace {

using namespace polder;  // NOLINT(google-build-using-namespace)

constexpr uint32_t kMaxPiece = 1u << 20;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "polder_records_fuzz: %s\n", what);
  std::abort();
}

void WalkReferences(std::vector<uint8_t>& header) {
  auto& h = *reinterpret_cast<IMGHDR*>(header.data());
  RefWalker walk(h.GetRefArea(), h.GetRefSize(), h.ref_count);
  const uint8_t* record = nullptr;
  size_t size = 0;
  size_t chars = 0;
  while (walk.Next(&record, &size)) {
    const RefStrings s = GetRefStrings(record, size);
    chars += s.first.size() + s.fileName.size() + s.indexName.size();
    if (chars > header.size() * 3) Fail("strings longer than their records");
  }
}

void DecodePiece(const uint8_t* block, const BlockPiece& piece, uint32_t capacity, const imgblk_& h,
                 bool payload) {
  if (!piece.present) return;
  std::vector<uint8_t> out(capacity);
  uint32_t length = 0;
  if (piece.chunk) {
    if (DecodeChunk(piece.code, block + piece.offset, piece.length, out.data(), capacity,
                    &length) != JRV_OK)
      return;
  } else {
    if (piece.length > capacity) return;
    length = piece.length;
    if (length != 0) std::memcpy(out.data(), block + piece.offset, length);
  }
  if (length > capacity) Fail("decoded past the capacity");
  if (payload) (void)PayloadCrcMatches(h, out.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (CheckHeader(data, size) != JRV_OK) return 0;
  std::vector<uint8_t> header(data, data + le::u32(data + 12));
  WalkReferences(header);
  const auto& h = *reinterpret_cast<const IMGHDR*>(header.data());
  const BlockContext ctx{h.ChunkHeaderSize(), h.IsImageIncrement()};
  uint64_t at = h.header_size;
  for (int blocks = 0; blocks < 256 && at < size; ++blocks) {
    imgblk_ b{};
    if (ReadBlockHeader(data + at, size - at, &b) != JRV_OK) break;
    BlockLayout layout;
    if (LayOutBlock(b, data + at, size - at, ctx, &layout) != JRV_OK) break;
    if (layout.size < kBlockHeaderBytes || layout.size > size - at) Fail("block past the input");
    const uint32_t bitmapBytes = GetBitmapSize(b.clusters);
    DecodePiece(data + at, layout.bitmap, bitmapBytes < kMaxPiece ? bitmapBytes : kMaxPiece, b,
                false);
    DecodePiece(data + at, layout.extBitmap, bitmapBytes < kMaxPiece ? bitmapBytes : kMaxPiece, b,
                false);
    DecodePiece(data + at, layout.payload,
                b.data_size < kMaxPiece ? uint32_t{b.data_size} : kMaxPiece, b, true);
    if (b.clusters == 0 && (b.Type() == BlockType::kEnd || b.Type() == BlockType::kFailedEnd))
      break;
    at += layout.size;
  }
  return 0;
}
