// SPDX-License-Identifier: GPL-2.0-or-later
// Compressed chunks: each bitmap and payload of a compressed block is one
// chunk, a header (stored length, coding) and the stored bytes. Decoding
// writes at most the capacity it is given, whatever the chunk says.
#pragma once
#include <cstddef>
#include <cstdint>

#include "mirel/errorcodes.h"
#include "prim/byteorder.h"

namespace polder {

inline constexpr uint32_t kChunkHeaderBytes = 8;
// Archives before the identifier format add one byte, which readers skip.
inline constexpr uint32_t kOldChunkHeaderBytes = 9;

enum class ChunkCode : uint32_t {
  kStored = 0,
  kByteRun = 1,
  kLzrw3 = 2,
  // Any other value: a zlib stream.
};

// The compression methods of the archive parameters.
enum ArchiveMethod : uint8_t {
  kMethodNone = 0,
  kMethodByteRun = 1,
  kMethodLzrw3 = 10,
  // Any other value: the zlib compression level.
};

#pragma pack(push, 1)
struct ChunkHeaderRecord {
  le::U32 stored_len;  // bytes after the chunk header
  le::U32 chunk_code;
};
#pragma pack(pop)
static_assert(sizeof(ChunkHeaderRecord) == kChunkHeaderBytes);

struct ChunkHeader {
  uint32_t storedLen = 0;
  uint32_t code = 0;
};
inline void ReadChunkHeader(const uint8_t* bytes, ChunkHeader* out) {
  out->storedLen = le::u32(bytes);
  out->code = le::u32(bytes + 4);
}

// Codes `length` bytes by the archive's method into `out`, which holds
// MaxChunkBytes(length); *outLength and *code describe the stored bytes.
// The chunk is stored as it is whenever coding would not make it smaller.
// JRV_E_NO_MEMORY when a work buffer cannot be had.
inline uint64_t MaxChunkBytes(uint32_t length) {
  return uint64_t{length} + length / 1000 + 1024 + 32;
}
JRV_STATUS EncodeChunk(uint8_t method, const uint8_t* in, uint32_t length, uint8_t* out,
                       uint32_t* outLength, uint32_t* code);

// Decodes the `storedLen` bytes of a chunk of `code` into at most
// `capacity` bytes at `out`; *outLength is the decoded length.
// JRV_E_INVALID_ARCHIVE when a stored, byte-run or LZRW3 chunk does not
// fit or is damaged, JRV_E_INTERNAL when zlib refuses the stream (as
// readers have always reported it).
JRV_STATUS DecodeChunk(uint32_t code, const uint8_t* stored, uint32_t storedLen, uint8_t* out,
                       uint32_t capacity, uint32_t* outLength);

// The byte-run coding of chunks: a run of 2 to 255 equal bytes is the byte
// twice and the count; any other byte is itself. Coding succeeds only when
// the result is shorter than the input (`out` holds `length` bytes and is
// never written past them); decoding fails on output past `capacity` or a
// run without its count.
bool fastCompress(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t* outLength);
bool fastUncompress(const uint8_t* in, uint32_t length, uint8_t* out, uint32_t capacity,
                    uint32_t* outLength);

}  // namespace polder
