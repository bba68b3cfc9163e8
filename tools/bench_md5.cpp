// SPDX-License-Identifier: GPL-2.0-or-later
// MD5 over more than 4 GiB in one computation, where the message length in
// the padding no longer fits 32 bits. Writes the message it hashes to
// stdout (for md5sum to hash the same bytes) and its own digest and hashing
// time to stderr. tools/bench_md5.sh runs it; it is no test.
// Usage: vantryx-bench-md5 [MiB]   (default 4099: 4 GiB and 3 MiB, plus 77 bytes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/platform/hash/hash_md5.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr uint32_t kTail = 77;

// Bytes that differ from chunk to chunk: the chunk's number, then a
// linear congruential sequence.
void Fill(std::vector<uint8_t>* chunk, uint64_t number) {
  uint32_t x = static_cast<uint32_t>(number) * 2654435761u + 1;
  for (auto& b : *chunk) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  std::memcpy(chunk->data(), &number, sizeof number);
}

bool WriteOut(const uint8_t* data, size_t size) {
  return std::fwrite(data, 1, size, stdout) == size;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4099;
  std::vector<uint8_t> chunk(kChunk);
  OMVL_Md5 md5;
  md5.Init();
  std::chrono::steady_clock::duration hashing{};
  for (uint64_t i = 0; i < mib; ++i) {
    Fill(&chunk, i);
    const auto start = std::chrono::steady_clock::now();
    const int rc = md5.AddBuff(chunk.data(), kChunk, false);
    hashing += std::chrono::steady_clock::now() - start;
    if (rc != 0 || !WriteOut(chunk.data(), kChunk)) {
      std::fprintf(stderr, "failed at MiB %llu\n", static_cast<unsigned long long>(i));
      return 2;
    }
  }
  Fill(&chunk, mib);
  if (md5.AddBuff(chunk.data(), kTail, true) != 0 || !WriteOut(chunk.data(), kTail) ||
      std::fflush(stdout) != 0)
    return 2;
  uint8_t digest[16];
  if (md5.get(digest) != 0) return 2;
  for (uint8_t b : digest) std::fprintf(stderr, "%02x", b);
  const double seconds = std::chrono::duration<double>(hashing).count();
  std::fprintf(stderr, " %llu %.3f\n", static_cast<unsigned long long>(mib * kChunk + kTail),
               seconds);
  return 0;
}
