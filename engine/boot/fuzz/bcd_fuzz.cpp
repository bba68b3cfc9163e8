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
#include "engine/reg/testing/fuzzhost.h"

using namespace REGNT;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bcd_fuzz: %s\n", what);
  std::abort();
}

int Touch(BcdDevice* device, void*) {
  // Every record shown lies inside its value: writing it whole is safe.
  device->reserved72[0] ^= 1;
  return 1;
}

const char* Store(FuzzHost& host) {
  return reinterpret_cast<const char*>(static_cast<RegApi*>(&host));
}

}  // namespace

// The editor prints every failing step on standard output, as the engine
// does for its callers; over millions of damaged stores that is only
// noise, so the target's standard output goes nowhere (libFuzzer reports
// on standard error).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) Fail("standard output cannot be silenced");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHost host(data, size);
  uint32_t changed = 0;
  if (BCD_External_EnumerateBootDevices(Store(host), Touch, nullptr, &changed, nullptr) != 0)
    return 0;
  int exists = 0;
  const _GUID disk{}, part{};
  BCD_External_IsMbrPartitionInBcd(Store(host), 0x2C8F1A37, 0x100000, 3, &exists);
  BCD_External_IsGptPartitionInBcd(Store(host), &disk, &part, 0, &exists);
  uint32_t updated = 0;
  BCD_External_UpdateMbrPartitionInBcd(Store(host), 0x2C8F1A37, 1, 0x100000, 0x200000, &updated,
                                       nullptr);
  BCD_External_AddMbrPartitionInBcd(Store(host), 1, 0x300000, 3);
  BCD_External_RemoveMbrPartitionInBcd(Store(host), 1, 0x200000);
  BCD_External_TraceBcd(Store(host));
  HREG hive = nullptr;
  if (RegInit(&host, &hive, true) != 0) Fail("a store the editor wrote does not open");
  RegClose(hive);
  return 0;
}
