// SPDX-License-Identifier: GPL-2.0-or-later
// The boot manager's bytes as read back from a disk the fuzzer spoils.
// Input: an option block (289 bytes), then an MBR sector (512), then the
// start of a main-program image (the rest, zero-padded to 20,480 bytes).
// Besides crashes it checks that the alternate block found lies inside the
// image, that settings written and read back agree, that the checksum
// ignores the table and the checksum words, and that the option flags
// applied read back as set.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/boot/bootmanimage.h"
#include "prim/byteorder.h"

using namespace bootman;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  _BOOTMANAGER_OPTIONS options{};
  uint8_t sector[kMbrBytes] = {};
  std::vector<uint8_t> image(kBootProgramBytes, 0);
  const size_t take = std::min(size, sizeof options);
  std::memcpy(&options, data, take);
  data += take;
  size -= take;
  const size_t mbr = std::min(size, sizeof sector);
  std::memcpy(sector, data, mbr);
  data += mbr;
  size -= mbr;
  std::memcpy(image.data(), data, std::min(size, image.size()));

  if (uint8_t* block = Get_BOOTMAN_ALT_PARAMS_location(image.data())) {
    if (block < image.data() + 8 || block + kAltBlockBytes > image.data() + image.size()) abort();
    if (std::memcmp(block - 8, kAltMarker, 8) != 0) abort();
    __BOOTMAN_ALT_PARAMS read{};
    GetAltParams(block, &read);
    PutAltParams(block, options.AltParams);
    GetAltParams(block, &read);
    const uint16_t ticks = static_cast<uint16_t>(uint32_t{options.AltParams.AltSec} * 18u);
    if (read.AltSec != ticks / 18 || read.AltKey != options.AltParams.AltKey ||
        read.AltShift != options.AltParams.AltShift)
      abort();
  }

  const uint32_t sum = MBRCheckSum(sector);
  uint8_t other[kMbrBytes];
  std::memcpy(other, sector, sizeof other);
  std::memset(other + kMbrCheckSum, 0xA5, 8);
  std::memset(other + kPartitionTable, 0x5A, kPartitionTableBytes);
  if (MBRCheckSum(other) != sum) abort();
  le::put<uint32_t>(sector + kBmSignature, kBmSignatureValue);
  le::put<uint32_t>(sector + kMbrCheckSum, MBRCheckSum(sector));
  if (!HasBootManager(sector)) abort();

  uint16_t flags = le::u16(sector + kBmFlags);
  InitBootManFlags(options, flags);
  _BOOTMANAGER_OPTIONS back{};
  GetBootManFlags(flags, &back);
  const std::pair<int32_t, int32_t> pairs[] = {
      {options.Opt0002, back.Opt0002}, {options.Opt0010, back.Opt0010},
      {options.Opt0004, back.Opt0004}, {options.Opt0020, back.Opt0020},
      {options.Opt0001, back.Opt0001}, {options.Opt0040, back.Opt0040},
      {options.Opt0400, back.Opt0400},
  };
  for (const auto& [asked, got] : pairs)
    if ((asked == BM_OPTION_SET || asked == BM_OPTION_CLEAR) && asked != got) abort();
  return 0;
}
