// SPDX-License-Identifier: GPL-2.0-or-later
// The statement writers over any stored block: the first byte picks the
// action, the rest is its block. A writer reads only inside the block
// (the machine description's offsets, lists and names included) and
// answers; nothing it is given may crash it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_script.h"
#include "engine/stub1/scripts/genscript.h"

namespace {

constexpr int32_t kCodes[] = {152, 269, 350, 351, 352, 354, 358, 362, 368, 369,
                              542, 544, 770, 771, 776, 777, 778, 779, 780};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  // A copy of its own, so that a read past the block is caught.
  std::vector<uint8_t> block(data + 1, data + size);
  std::vector<uint8_t> request(kGenerateScriptPathAt + 1, 0);
  auto* r = reinterpret_cast<_STUB1_GENERATE_SCRIPT*>(request.data());
  r->size = static_cast<uint32_t>(request.size());
  r->flags = GENSCRIPT_SELECT_DISK_BY_ID;
  // No file is opened: the writers read their blocks all the same.
  CGenScript g(nullptr, r, static_cast<uint32_t>(request.size()));
  g.PutInScript(code, block.empty() ? nullptr : block.data(), static_cast<uint32_t>(block.size()),
                0, 0, 0);
  return 0;
}
