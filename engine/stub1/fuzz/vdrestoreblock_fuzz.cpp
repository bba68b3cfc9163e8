// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the layout of a restore request from virtual containers:
// the block as a caller or a stored action hands it over, of any length
// and counts. Every item, target and changed-partitions entry the layout
// accepts is read to its last byte, so a count that reaches past the
// block shows; the changed-partitions array is also written.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/api/actblocks_backup.h"
#include "engine/stub1/vdarcsupp/vdarcsupp_restoretargets.h"

namespace {

uint64_t Touch(const void* at, size_t bytes) {
  std::vector<uint8_t> copy(bytes);
  std::memcpy(copy.data(), at, bytes);
  return bytes ? copy.front() + copy.back() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace VD_ArcSupp;
  // A private copy of exactly the input's length: reads past it are
  // caught.
  std::vector<uint8_t> block(data, data + size);
  uint64_t sum = 0;
  for (RestoreChangedArray mode : {RestoreChangedArray::Ignore, RestoreChangedArray::Check}) {
    RestoreBlockView v;
    if (VD_ArcSupp_ReadRestoreBlock(block.data(), block.size(), mode, &v) != JRV_OK) continue;
    for (uint32_t i = 0; i < v.itemCount; ++i) sum += Touch(&v.items[i], sizeof v.items[i]);
    for (uint32_t i = 0; i < v.targetCount; ++i) sum += Touch(&v.targets[i], sizeof v.targets[i]);
    if (v.changedCapacity) {
      sum += Touch(v.changed, v.changedCapacity * kRestoreChangedEntrySize);
      std::memset(v.changed, 0xA5, v.changedCapacity * kRestoreChangedEntrySize);
    }
  }
  volatile uint64_t sink = sum;
  (void)sink;
  return 0;
}
