// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the engine's compression service: deflate, LZ4 and RLEP.
// Byte 0 picks the provider (its value mod 4 is the compression type),
// byte 1 the output capacity; the rest is a compressed block, which is
// decompressed into exactly that capacity (the sanitizer catches any
// write past it). The same bytes, taken as data, must also come back
// whole from their own compression (when there are any).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/omvl/services/omvl_compress.h"
#include "engine/platform/compress/compress.h"

namespace {

[[noreturn]] void Fail(uint32_t type, const char* what) {
  std::fprintf(stderr, "decompress_fuzz: type %u: %s\n", type, what);
  std::abort();
}

struct Provider {
  OMVL::ICompress* p = nullptr;
  explicit Provider(uint32_t type) {
    if (OMVL_GetCompressIo()->CreateProvider(type, &p) != 0) p = nullptr;
  }
  ~Provider() {
    if (p) p->Destroy();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t type = data[0] % 4;
  // Capacities around the sizes blocks have: up to 64 KiB.
  const uint32_t capacity = data[1] < 128 ? data[1] : (uint32_t{data[1]} - 127) * 512;
  const uint8_t* block = data + 2;
  const uint32_t length = static_cast<uint32_t>(size - 2);
  Provider provider(type);
  if (!provider.p) Fail(type, "no provider");

  // Exactly `capacity` bytes, so that the sanitizer sees any write past it.
  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity]);
  uint32_t produced = 0;
  const uint32_t rc = provider.p->Decompress(block, length, out.get(), capacity, &produced);
  if (rc == 0 && produced > capacity) Fail(type, "decompressed more than the capacity");

  // The round trip: the block taken as data. An empty block is left out:
  // to the service, nothing decompressed is a failure.
  if (length == 0) return 0;
  const uint32_t room = length + length / 2 + 1024;
  std::vector<uint8_t> packed(room), back(length + 1);
  uint32_t packedLength = 0;
  if (provider.p->Compress(block, length, packed.data(), room, &packedLength) != 0) return 0;
  if (packedLength > room) Fail(type, "compressed more than the capacity");
  uint32_t backLength = 0;
  if (provider.p->Decompress(packed.data(), packedLength, back.data(), length + 1, &backLength) !=
      0)
    Fail(type, "its own output does not decompress");
  if (backLength != length || std::memcmp(back.data(), block, length) != 0)
    Fail(type, "data does not come back whole");
  return 0;
}
