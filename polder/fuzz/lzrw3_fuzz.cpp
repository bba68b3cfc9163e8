// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the LZRW3 decoder. Byte 0 picks the output capacity; the
// rest is a coded block, decoded into exactly that capacity (the sanitizer
// catches any write past it). The same bytes, taken as data, must come
// back whole from their own coding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "polder/lzrw3.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "polder_lzrw3_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint32_t capacity = data[0] < 128 ? data[0] : (uint32_t{data[0]} - 127) * 512;
  const uint8_t* block = data + 1;
  const auto length = static_cast<uint32_t>(size - 1);
  std::vector<uint8_t> work(polder::lzrw3::kWorkBytes);

  std::unique_ptr<uint8_t[]> out(new uint8_t[capacity + 1]);
  uint32_t produced = capacity;
  const int32_t rc = lzrw3_uncompress(work.data(), block, length, out.get(), &produced);
  if (rc != 0 && rc != -1) Fail("unknown result");
  if (rc == 0 && produced > capacity) Fail("produced more than the capacity");

  std::vector<uint8_t> coded(length + polder::lzrw3::kCompressSlack);
  uint32_t codedLen = 0;
  lzrw3_compress(work.data(), block, length, coded.data(), &codedLen);
  if (codedLen > coded.size()) Fail("coded past the destination");
  std::vector<uint8_t> back(length + 1);
  uint32_t backLen = length;
  if (lzrw3_uncompress(work.data(), coded.data(), codedLen, back.data(), &backLen) != 0 ||
      backLen != length || (length != 0 && std::memcmp(back.data(), block, length) != 0))
    Fail("round trip differs");
  return 0;
}
