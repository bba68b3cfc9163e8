// SPDX-License-Identifier: GPL-2.0-or-later
#include "polder/imgchunk.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>

#include "polder/lzrw3.h"

namespace polder {

// Codes and decodes single chunks. EncodeChunk chooses a coding by method and returns a code that
// DecodeChunk later uses to choose the decoder; a coding that does not shorten the chunk gives way
// to a plain copy. The byte-run pair here writes a lone byte as itself and a run of 2 to 255 as
// the byte twice and a count, so "aaaab" becomes a, a, 4, b.
bool fastCompress(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength) {
  uint32_t o = 0;
  uint32_t i = 0;
  while (i < length) {
    uint32_t run = 1;
    while (run < 255 && i + run < length && in[i + run] == in[i]) ++run;
    // Even a run of two takes three bytes, because the decoder reads two equal neighbours as the
    // start of a run and expects a count next.
    const uint32_t item = run >= 2 ? 3 : 1;
    // Give up before the output would reach the input's length.
    if (uint64_t{o} + item >= length) return false;
    out[o++] = in[i];
    if (run >= 2) {
      out[o++] = in[i];
      out[o++] = static_cast<uint8_t>(run);
    }
    i += run;
  }
  // Empty input skips the loop and can't get shorter, so it is refused here and EncodeChunk stores
  // it as zero bytes.
  if (length == 0) return false;
  *outLength = o;
  return true;
}

bool fastUncompress(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t capacity,
                    uint32_t* outLength) {
  uint32_t o = 0;
  uint32_t i = 0;
  while (i < length) {
    if (i + 1 < length && in[i] == in[i + 1]) {
      if (i + 2 >= length) return false;  // a run without its count
      const uint32_t count = in[i + 2];
      // `o` never exceeds `capacity`, so the subtraction can't wrap, and the run is checked before
      // any of it is written.
      if (count > capacity - o) return false;
      // A run of none may come with no output buffer at all.
      if (count != 0) std::memset(out + o, in[i], count);
      o += count;
      i += 3;
    } else {
      if (o == capacity) return false;
      out[o++] = in[i++];
    }
  }
  *outLength = o;
  return true;
}

namespace {

void StoreAsIs(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength,
               uint32_t* code) {
  if (length != 0) std::memcpy(out, in, length);
  *outLength = length;
  *code = static_cast<uint32_t>(ChunkCode::kStored);
}

}  // namespace

JRV_STATUS EncodeChunk(uint8_t method, const uint8_t* in, uint32_t length, uint8_t* out,
                       uint32_t* outLength, uint32_t* code) {
  if (method == kMethodNone) {
    StoreAsIs(in, length, out, outLength, code);
    return JRV_OK;
  }
  if (method == kMethodByteRun) {
    if (fastCompress(in, length, out, outLength)) {
      *code = static_cast<uint32_t>(ChunkCode::kByteRun);
    } else {
      // The failed attempt may have written part of `out`; the copy starts again at its beginning.
      // This needs `in` intact, so the two buffers must not overlap.
      StoreAsIs(in, length, out, outLength, code);
    }
    return JRV_OK;
  }
  if (method == kMethodLzrw3) {
    std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[lzrw3::kWorkBytes]);
    if (!work) return JRV_E_NO_MEMORY;
    uint32_t coded = 0;
    lzrw3_compress(work.get(), in, length, out, &coded);
    // The size is compared only after coding, so equal length also falls back to the plain copy.
    if (coded < length) {
      *outLength = coded;
      *code = static_cast<uint32_t>(ChunkCode::kLzrw3);
    } else {
      StoreAsIs(in, length, out, outLength, code);
    }
    return JRV_OK;
  }
  // zlib, the method being the level (a level zlib refuses stores the
  // chunk as it is). Its code is the stored length plus the chunk header,
  // at least 8 and so never one of the other codings' codes.
  uLongf coded = static_cast<uLongf>(length) + length / 1000 + 13;
  // `coded` goes in as the room in `out` and returns as the length written. The caller's buffer
  // must therefore exceed the input: 5018 bytes for a 5000-byte chunk, although at most 5000 are
  // kept.
  const int rc = compress2(out, &coded, in, length, method);
  if (rc == Z_OK && coded < length) {
    *outLength = static_cast<uint32_t>(coded);
    *code = static_cast<uint32_t>(coded) + kChunkHeaderBytes;
  } else {
    StoreAsIs(in, length, out, outLength, code);
  }
  return JRV_OK;
}

JRV_STATUS DecodeChunk(uint32_t code, const uint8_t* stored, uint32_t storedLen, uint8_t* out,
                       uint32_t capacity, uint32_t* outLength) {
  switch (static_cast<ChunkCode>(code)) {
    case ChunkCode::kStored:
      if (storedLen > capacity) return JRV_E_INVALID_ARCHIVE;
      if (storedLen != 0) std::memcpy(out, stored, storedLen);
      *outLength = storedLen;
      return JRV_OK;
    case ChunkCode::kByteRun:
      return fastUncompress(stored, storedLen, out, capacity, outLength) ? JRV_OK
                                                                         : JRV_E_INVALID_ARCHIVE;
    case ChunkCode::kLzrw3: {
      std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[lzrw3::kWorkBytes]);
      if (!work) return JRV_E_NO_MEMORY;
      uint32_t produced = capacity;
      if (lzrw3_uncompress(work.get(), stored, storedLen, out, &produced) != 0)
        return JRV_E_INVALID_ARCHIVE;
      *outLength = produced;
      return JRV_OK;
    }
  }
  uLongf produced = capacity;
  // Any code other than the three named ones arrives here, and its value is not compared with
  // `storedLen`. A zlib failure, including too little room in `out`, gives JRV_E_INTERNAL, where
  // the other codings report bad data as JRV_E_INVALID_ARCHIVE.
  if (uncompress(out, &produced, stored, storedLen) != Z_OK) return JRV_E_INTERNAL;
  *outLength = static_cast<uint32_t>(produced);
  return JRV_OK;
}

}  // namespace polder
