// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the hive engine: the input is a hive file. It is opened,
// checked, walked (keys, values and their data), changed a little (a key
// added with values in each form, a value deleted, a key deleted) and
// written back. What must hold besides not crashing: a hive that opened
// writable and passed the deep check, and that took every change, is
// written back into a hive that opens writable and passes the deep check
// again.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/reg/src/regapi.h"
#include "engine/reg/testing/fuzzhost.h"

using namespace REGNT;

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "reg_fuzz: %s\n", what);
  std::abort();
}

// Reads every byte handed out, so that a pointer past its cell shows.
uint32_t Touch(const void* data, uint32_t size) {
  uint32_t sum = 0;
  const auto* b = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < size; ++i) sum += b[i];
  return sum;
}

void Walk(HREG hive, HREGKEY key, int depth, int* budget) {
  for (uint32_t i = 0; *budget > 0; ++i, --*budget) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0, size = 0;
    void* data = nullptr;
    t_RegType type = REG_NONE;
    if (EnumRegValue(hive, key, i, &name, &wide, &length, &data, &size, &type) != 0) break;
    Touch(name, wide ? 2 * length : length);
    if (data) Touch(data, size);
    void* again = nullptr;
    if (QueryRegValue(hive, key, name, wide, length, &again, &size, &type) == 0 && again)
      Touch(again, size);
  }
  for (uint32_t i = 0; *budget > 0; ++i, --*budget) {
    const void* name = nullptr;
    bool wide = false;
    uint32_t length = 0;
    HREGKEY sub = nullptr;
    if (EnumRegKey(hive, key, i, &name, &wide, &length, &sub) != 0) break;
    Touch(name, wide ? 2 * length : length);
    HREGKEY found = nullptr;
    OpenRegKey(hive, key, name, wide, length, &found);
    if (depth < 4) Walk(hive, sub, depth + 1, budget);
  }
}

// The change; true when every step took.
bool Change(HREG hive) {
  bool all = true;
  HREGKEY root = nullptr;
  if (OpenRegKey(hive, nullptr, "", false, 0, &root) != 0) return false;
  HREGKEY key = nullptr;
  all &= AddRegKey(hive, root, "vx-fuzz", false, 7, &key) == 0;
  if (!key) return false;
  const uint8_t small[4] = {1, 2, 3, 4};
  static uint8_t big[17000];
  const char16_t wide[] = u"Ключ";
  all &= SetValue(hive, key, "small", false, 5, REG_DWORD, small, 4) == 0;
  all &= SetValue(hive, key, wide, true, 4, REG_BINARY, big, 40) == 0;
  all &= SetValue(hive, key, "big", false, 3, REG_BINARY, big, sizeof big) == 0;
  all &= SetValue(hive, key, "small", false, 5, REG_BINARY, big, 9) == 0;
  all &= DelRegValue(hive, key, "big", false, 3) == 0;
  HREGKEY gone = nullptr;
  all &= AddRegKey(hive, root, "vx-gone", false, 7, &gone) == 0;
  if (gone) all &= DelRegKey(hive, gone) == 0;
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzHost host(data, size);
  HREG hive = nullptr;
  if (RegInit(&host, &hive, false) != 0) return 0;
  RegStatus status{};
  const bool sound = CheckReg(hive, &status) == 0;
  int budget = 2000;
  HREGKEY root = nullptr;
  if (OpenRegKey(hive, nullptr, "", false, 0, &root) == 0) Walk(hive, root, 0, &budget);
  IsRegNTServer(hive);
  const bool writable = !hive->IsReadOnly();
  const bool changed = Change(hive);
  const bool flushed = FlushReg(hive) == 0;
  RegClose(hive);
  if (!(sound && writable && changed && flushed)) return 0;

  FuzzHost again(host.image.data(), host.image.size());
  HREG reopened = nullptr;
  if (RegInit(&again, &reopened, false) != 0) Fail("a written hive does not open");
  if (reopened->IsReadOnly()) Fail("a written hive opens read-only");
  if (CheckReg(reopened, nullptr) != 0) Fail("a written hive fails the deep check");
  RegClose(reopened);
  return 0;
}
