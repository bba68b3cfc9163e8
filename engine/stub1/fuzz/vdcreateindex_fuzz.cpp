// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the request block of action 870 (an index for existing
// containers): the block as a caller hands it over, of any length and
// locator count. Every locator the walk accepts is read to its last
// byte, and the container paths and the index path are taken from them
// as the action takes them, so a count or a path that reaches past the
// block shows.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_vdarcindex.h"
#include "engine/stub1/vdarc/vdarcnaming.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_createindex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A private copy of exactly the input's length: reads past it are
  // caught.
  std::vector<uint8_t> block(data, data + size);
  const _VIRTUAL_DRIVE_LOCATOR* locators = nullptr;
  uint32_t count = 0;
  if (VD_ArcSupp::VD_ArcSupp_GetCreateIndexLocators(block.data(), block.size(), &locators,
                                                    &count) != JRV_OK)
    return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    _VIRTUAL_DRIVE_LOCATOR locator;
    std::memcpy(&locator, &locators[i], sizeof locator);
    sum += static_cast<uint32_t>(locator.kind) + locator.raw[sizeof locator.raw - 1];
  }
  volatile uint64_t sink = sum;
  (void)sink;
  VD_ArcCore::RecordList<char> paths;
  uint32_t last = 0;
  VD_ArcSupp::CreateIndexRefusal refused;
  if (VD_ArcSupp::VD_ArcSupp_GetCreateIndexPaths(locators, count, &paths, &last, &refused) !=
          JRV_OK ||
      paths.isEmpty())
    return 0;
  const auto* request =
      reinterpret_cast<const _CREATE_VIRTUAL_DRIVES_ARCHIVE_INDEX_INFO*>(block.data());
  char name[sizeof request->name] = {};
  std::memcpy(name, request->name, sizeof name - 1);
  char index[VD_ArcSupp::kVDArcPathBytes] = {};
  VD_ArcSupp::VD_ArcSupp_FormatCreateIndexPath(paths.end().get(), name, index);
  return 0;
}
