// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the checks of an export request (871) of an archive kept
// in virtual disk containers: the block as a caller hands it over, of any
// length, item count and names. Every item a passed block counts is read
// to its last byte, so a count that reaches past the block shows, and a
// burn's index name is always a plain file name.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_vdarcrearrange.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_rearrange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly the input's length: reads past it are
  // caught.
  std::vector<uint8_t> block(data, data + size);
  const auto length = static_cast<uint32_t>(block.size());
  auto* request = reinterpret_cast<_REARRANGE_VIRTUAL_DRIVES_ARCHIVE_INFO*>(block.data());
  if (VD_ArcSupp::VD_ArcSupp_CheckRearrangeRequest(request, length) != JRV_OK) return 0;
  const auto* items =
      reinterpret_cast<const _VIRTUAL_DRIVES_ARCHIVE_ITEM*>(block.data() + sizeof *request);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < request->itemCount; ++i) {
    _VIRTUAL_DRIVES_ARCHIVE_ITEM item;
    std::memcpy(&item, &items[i], sizeof item);
    sum += item.flags + static_cast<uint64_t>(item.size);
  }
  volatile uint64_t sink = sum;
  (void)sink;
  char name[64];
  if (VD_ArcSupp::VD_ArcSupp_BurnIndexName(request, name, sizeof name)) {
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strcmp(name, "..") == 0)
      __builtin_trap();
  }
  return 0;
}
