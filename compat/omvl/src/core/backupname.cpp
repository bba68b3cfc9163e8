// SPDX-License-Identifier: GPL-2.0-or-later
#include "compat/omvl/src/core/backupname.h"

#include <cstring>

#include "prim/byteorder.h"

namespace omvl {
namespace {

constexpr char kBackupName[] = "BKFS    ";
constexpr char kNtfsName[] = "NTFS    ";
constexpr size_t kNameAt = 3;
constexpr size_t kSumAt = 80;
constexpr size_t kSummedWords = 20;

// The sum covers bytes 0 to 79, the name among them, and stops just before its own place at 80; it
// wraps at 32 bits.
uint32_t SumOfWords(const uint8_t* sector) {
  uint32_t sum = 0;
  for (size_t i = 0; i < kSummedWords; ++i) sum += le::u32(sector + 4 * i);
  return sum;
}

}  // namespace

bool IsBackupNamed(const uint8_t* sector) {
  return std::memcmp(sector + kNameAt, kBackupName, 8) == 0 &&
         le::u32(sector + kSumAt) == SumOfWords(sector);
}

bool ShowBackupNamedAsNtfs(uint8_t* sector) {
  if (!IsBackupNamed(sector)) return false;
  std::memcpy(sector + kNameAt, kNtfsName, 8);
  return true;
}

void KeepBackupName(uint8_t* sector) {
  // The name goes in first because bytes 3 to 10 lie inside the summed words: a sum taken before
  // it would fail IsBackupNamed.
  std::memcpy(sector + kNameAt, kBackupName, 8);
  le::put<uint32_t>(sector + kSumAt, SumOfWords(sector));
}

}  // namespace omvl
