// SPDX-License-Identifier: GPL-2.0-or-later
// The registry host of the fuzz targets that open a hive from their input
// (the hive engine's own and the BCD store editor's): the input as the
// file, blocks bounded as a real host bounds them.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/reg/src/regapi.h"

namespace REGNT {

// A host over the input; it refuses blocks beyond what a hive of this
// size can need, as a real host refuses what it cannot give.
class FuzzHost final : public RegApi {
 public:
  FuzzHost(const uint8_t* data, size_t size) : image(data, data + size) {}
  void* Malloc(uint32_t size) override {
    if (size > kLargestBlock || live + size > kLargestTotal) return nullptr;
    void* p = std::malloc(size ? size + sizeof(uint64_t) : sizeof(uint64_t));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    live += size;
    return static_cast<uint8_t*>(p) + sizeof(uint64_t);
  }
  void Free(void* block) override {
    if (!block) return;
    uint8_t* p = static_cast<uint8_t*>(block) - sizeof(uint64_t);
    uint32_t size = 0;
    std::memcpy(&size, p, sizeof size);
    live -= size;
    std::free(p);
  }
  uint32_t Read(uint32_t offset, void* buffer, uint32_t size) override {
    if (uint64_t{offset} + size > image.size()) return kFailed;
    std::memcpy(buffer, image.data() + offset, size);
    return 0;
  }
  uint32_t Write(uint32_t offset, const void* buffer, uint32_t size) override {
    if (uint64_t{offset} + size > kLargestTotal) return kFailed;
    if (uint64_t{offset} + size > image.size()) image.resize(uint64_t{offset} + size);
    std::memcpy(image.data() + offset, buffer, size);
    return 0;
  }
  uint32_t SetSize(uint32_t size) override {
    if (size > kLargestTotal) return kFailed;
    image.resize(size);
    return 0;
  }
  void Trace(uint32_t, const char* format, ...) override {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
  }

  static constexpr uint32_t kFailed = 0x5EAD;
  static constexpr uint64_t kLargestBlock = 16u << 20;
  static constexpr uint64_t kLargestTotal = 64u << 20;
  std::vector<uint8_t> image;
  uint64_t live = 0;
};

}  // namespace REGNT
