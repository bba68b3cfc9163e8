// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/boot/bootmanimage.h"

#include <cstring>

#include "prim/byteorder.h"

namespace bootman {

namespace {

// The tri-state fields and the flag bit each reaches, in the order the
// options apply them.
struct FlagField {
  le::I32 _BOOTMANAGER_OPTIONS::*field;
  uint16_t bit;
};
constexpr FlagField kFlagFields[] = {
    {&_BOOTMANAGER_OPTIONS::Opt0002, 0x0002}, {&_BOOTMANAGER_OPTIONS::Opt0010, 0x0010},
    {&_BOOTMANAGER_OPTIONS::Opt0004, 0x0004}, {&_BOOTMANAGER_OPTIONS::Opt0020, 0x0020},
    {&_BOOTMANAGER_OPTIONS::Opt0001, 0x0001}, {&_BOOTMANAGER_OPTIONS::Opt0040, 0x0040},
    {&_BOOTMANAGER_OPTIONS::Opt0400, 0x0400},
};

// The last place a marker is looked for, as the boot manager's own
// programs were laid out: one byte short of the image's end.
constexpr size_t kAltLastStart = 20386;
static_assert(kAltLastStart + sizeof kAltMarker + kAltBlockBytes < kBootProgramBytes);

}  // namespace

uint32_t SectorsFor(size_t bytes, uint32_t sectorSize) {
  if (sectorSize == 0) sectorSize = 512;
  return static_cast<uint32_t>((bytes + sectorSize - 1) / sectorSize);
}

uint32_t MBRCheckSum(const uint8_t* sector) {
  uint8_t copy[kMbrBytes];
  std::memcpy(copy, sector, kMbrBytes);
  std::memset(copy + kMbrCheckSum, 0, 8);
  std::memset(copy + kPartitionTable, 0, kPartitionTableBytes);
  uint32_t sum = 0;
  for (size_t i = 0; i < kMbrBytes; i += 4) {
    sum += le::u32(copy + i);
    sum = (sum << 1) | (sum >> 31);
  }
  return sum;
}

bool HasBootManager(const uint8_t* sector) {
  return le::u32(sector + kBmSignature) == kBmSignatureValue &&
         le::u32(sector + kMbrCheckSum) == MBRCheckSum(sector);
}

const uint8_t* Get_BOOTMAN_ALT_PARAMS_location(const uint8_t* image) {
  for (size_t i = 0; i <= kAltLastStart; ++i)
    if (std::memcmp(image + i, kAltMarker, sizeof kAltMarker) == 0)
      return image + i + sizeof kAltMarker;
  return nullptr;
}

uint8_t* Get_BOOTMAN_ALT_PARAMS_location(uint8_t* image) {
  return const_cast<uint8_t*>(Get_BOOTMAN_ALT_PARAMS_location(static_cast<const uint8_t*>(image)));
}

void PutAltParams(uint8_t* block, const __BOOTMAN_ALT_PARAMS& params) {
  // The program counts BIOS timer ticks in 16 bits: a long wait wraps.
  le::put<uint16_t>(block, static_cast<uint16_t>(uint32_t{params.AltSec} * kTicksPerSecond));
  le::put<uint16_t>(block + 2, params.AltShift);
  block[4] = params.AltKey;
  std::memset(block + 5, 0, kAltMessageBytes);
  if (params.AltMes[0] != 0) std::memcpy(block + 5, params.AltMes, kAltMessageBytes);
}

void GetAltParams(const uint8_t* block, __BOOTMAN_ALT_PARAMS* params) {
  params->AltSec = static_cast<uint16_t>(le::u16(block) / kTicksPerSecond);
  params->AltShift = le::u16(block + 2);
  params->AltKey = block[4];
  std::memset(params->AltMes, 0, kAltMessageBytes);
  if (block[5] != 0) std::memcpy(params->AltMes, block + 5, kAltMessageBytes);
}

void InitBootManFlags(const _BOOTMANAGER_OPTIONS& options, uint16_t& flags) {
  for (const FlagField& f : kFlagFields) {
    const int32_t v = options.*f.field;
    if (v == BM_OPTION_SET) flags = static_cast<uint16_t>(flags | f.bit);
    if (v == BM_OPTION_CLEAR) flags = static_cast<uint16_t>(flags & ~f.bit);
  }
}

void GetBootManFlags(uint16_t flags, _BOOTMANAGER_OPTIONS* options) {
  for (const FlagField& f : kFlagFields)
    options->*f.field = (flags & f.bit) ? BM_OPTION_SET : BM_OPTION_CLEAR;
}

}  // namespace bootman
