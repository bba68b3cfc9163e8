// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the block dedup store's base file: the input is the file.
// What parses is written again and must parse to the same map.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/stub1/dedup/dedupbasefile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (4u << 20)) return 0;
  DEDUP::DedupBase base;
  if (DEDUP::ParseDedupBase(data, size, &base) != JRV_OK) return 0;
  const std::vector<uint8_t> again = DEDUP::SerializeDedupBase(base);
  DEDUP::DedupBase back;
  if (DEDUP::ParseDedupBase(again.data(), again.size(), &back) != JRV_OK ||
      back.blocks.size() != base.blocks.size() || back.names != base.names)
    std::abort();
  return 0;
}
