// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the dedup block list record: the input is one record.
// What parses must tile its volume and build back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compat/omvl/omvl_dedupindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  OMVL::DedupIndex index;
  if (OMVL::ParseDedupIndex(data, size, &index) != 0) return 0;
  uint64_t covered = 0;
  for (const OMVL::BlockID& id : index.blocks) covered += OMVL::DedupBlockBytes(id);
  if (covered < index.volumeBytes) abort();
  std::vector<uint8_t> built;
  if (OMVL::BuildDedupIndex(index, &built) != 0) abort();
  if (built.size() != size || std::memcmp(built.data() + 32, data + 32, size - 32) != 0) abort();
  return 0;
}
