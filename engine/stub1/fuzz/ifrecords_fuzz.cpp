// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the "Prt:" and "Sig:" records of a backup's index file:
// the input is the index file. The records are searched as the incremental
// copy searches them, by start, by GUID halves and by signature.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/testing/memoryblock.h"
#include "engine/stub1/arc/ifstub.h"

namespace {

class IfRecordsHeap final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override { return std::malloc(len ? len : 1); }
  void Free(void* mem) override { std::free(mem); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static IfRecordsHeap memory;
  std::vector<uint8_t> bytes(data, data + size - size % 512);
  omvltest::GrowingMemoryBlock block(bytes);
  block.maxBytes = 8u << 20;
  OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(&memory, &block, 0);
  if (!index) return 0;
  IF_Stub::IB_Part found{};
  IF_Stub::PartRecordMatch byStart{};
  byStart.start = 2048;
  IF_Stub::IF_FindPart(index, byStart, &found);
  IF_Stub::PartRecordMatch byGuid{};
  byGuid.guidLow = 0x1234;
  byGuid.guidHigh = 0x5678;
  IF_Stub::IF_FindPart(index, byGuid, &found);
  IF_Stub::IF_SaveLoadIndexSign(false, index, 0x1122334455667788ull);
  index->Release();
  return 0;
}
