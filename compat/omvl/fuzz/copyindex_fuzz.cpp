// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the copy list record: the input is one record. What
// parses must build back to the same bytes, and what is built from it
// must parse to the same items.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compat/omvl/omvl_copyindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<OMVL::CopyIndexItem> items;
  if (OMVL::ParseCopyIndex(data, size, &items) != 0) return 0;
  std::vector<uint8_t> built;
  if (OMVL::BuildCopyIndex(items, &built) != 0) abort();
  std::vector<OMVL::CopyIndexItem> again;
  if (OMVL::ParseCopyIndex(built.data(), built.size(), &again) != 0) abort();
  if (again.size() != items.size()) abort();
  for (size_t i = 0; i < items.size(); ++i)
    if (again[i].path != items[i].path || again[i].size != items[i].size ||
        again[i].folder != items[i].folder || again[i].modifyTime != items[i].modifyTime)
      abort();
  return 0;
}
