// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the BCD store editor: the input is a store (a hive). It
// is walked with a callback that changes the records it is shown, asked
// whether partitions are in it, retargeted, given an entry, cleaned of a
// partition's entries and dumped, each operation opening and closing the
// store as the engine does. What must hold: no crash, no read or write
// outside the hive, and every store the editor wrote opens again.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/boot/bcdexternal.h"
#include "engine/reg/src/regapi.h"

using namespace REGNT;

namespace {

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

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bcd_fuzz: %s\n", what);
  std::abort();
}

int Touch(BcdDevice* device, void*) {
  // Every record shown lies inside its value: writing it whole is safe.
  device->reserved72[0] ^= 1;
  return 1;
}

const char* Store(FuzzHost& host) { return reinterpret_cast<const char*>(static_cast<RegApi*>(&host)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHost host(data, size);
  uint32_t changed = 0;
  if (BCD_External_EnumerateBootDevices(Store(host), Touch, nullptr, &changed, nullptr) != 0) return 0;
  int exists = 0;
  const _GUID disk{}, part{};
  BCD_External_IsMbrPartitionInBcd(Store(host), 0x2C8F1A37, 0x100000, 3, &exists);
  BCD_External_IsGptPartitionInBcd(Store(host), &disk, &part, 0, &exists);
  uint32_t updated = 0;
  BCD_External_UpdateMbrPartitionInBcd(Store(host), 0x2C8F1A37, 1, 0x100000, 0x200000, &updated, nullptr);
  BCD_External_AddMbrPartitionInBcd(Store(host), 1, 0x300000, 3);
  BCD_External_RemoveMbrPartitionInBcd(Store(host), 1, 0x200000);
  BCD_External_TraceBcd(Store(host));
  HREG hive = nullptr;
  if (RegInit(&host, &hive, true) != 0) Fail("a store the editor wrote does not open");
  RegClose(hive);
  return 0;
}
