// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of a backup's index file: the input is the file. It is
// opened for reading and the engine's records are taken from it as a
// reader does (UID check, merge list and its walks, the backup info block
// in whichever layout it is, by the merge list and by GUID, and every
// getter); then opened for writing, where the merge list and an edited
// block are written back and the file is read once more.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_rwblock.h"
#include "compat/omvl/services/omvl_services.h"
#include "compat/omvl/testing/memoryblock.h"
#include "engine/backupindex/backupindexblock.h"

using namespace StubBackupInfoIndex;

namespace {

class HeapMemory final : public OMVL::CMemoryManager {
 public:
  void* Malloc(size_t len) override { return std::malloc(len ? len : 1); }
  void Free(void* mem) override { std::free(mem); }
};

// Every getter of the loaded block, and a few edits in memory.
void Touch(CBackupIndexBlock& b) {
  volatile size_t sink = 0;
  for (const char* p : {b.GetArchivePath(), b.GetBaseIndex(), b.GetParentIndex()})
    if (p) sink = sink + std::strlen(p);
  using Getter = const uint8_t* (CBackupIndexBlock::*)(uint32_t*);
  for (Getter get : {&CBackupIndexBlock::GetExcludes, &CBackupIndexBlock::GetVssWriters,
                     &CBackupIndexBlock::GetAdditionalData}) {
    uint32_t length = 0;
    const uint8_t* p = (b.*get)(&length);
    if (p && length) sink = sink + p[0] + p[length - 1];
  }
  if (IBackupInfoBlock* info = b.GetInfoBlock()) {
    const uint32_t children = info->Children() < 64 ? info->Children() : 64;
    for (uint32_t i = 0; i <= children; ++i) {
      std::unique_ptr<_STUB_FILE_INFO> child(info->GetChildIndexFileInfo(i));
      if (child) sink = sink + std::strlen(child->path);
    }
    std::unique_ptr<_STUB_FILE_INFO> parent(info->GetPrevIndexFileInfo());
    if (parent) sink = sink + std::strlen(parent->path);
  }
  b.GetOndiskPartNumber();
  b.GetArchiveMergedPartNumber();
  b.AddChildIndex("/fuzz/child.qfi");
  b.DeleteChildIndex("/fuzz/child.qfi");
  b.SetArchivePath("/fuzz/archive.qbf");
  b.AddStrings("comment", &b);
}

void Walks(CBackupIndexBlock& b) {
  ARCHIV_GUID parent{}, guid{};
  b.GetArchiveGuid(parent);
  b.GetMergedNumber();
  for (int steps = 0; steps < 64 && b.GetFirstMergedGuid(parent, guid) == JRV_OK; ++steps)
    if (b.GetNextMergedGuid(parent, guid) != JRV_OK) break;
  if (b.GetLastMergedGuid(ARCHIV_GUID{}, guid) == JRV_OK) b.GetPrevMergedGuid(ARCHIV_GUID{}, guid);
}

void ReadAll(OMVL::CIndexFile* index) {
  CBackupIndexBlock b(index);
  b.CheckBackupUUID();
  b.CreateMergeBlock(0);
  Walks(b);
  if (b.Load() == JRV_OK) Touch(b);
  ARCHIV_GUID guid{};
  guid.low = 1;
  if (b.Load(&guid) == JRV_OK) Touch(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  static HeapMemory memory;
  std::vector<uint8_t> bytes(data, data + size - size % 512);
  omvltest::GrowingMemoryBlock block(bytes);
  block.maxBytes = 8u << 20;
  if (OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(&memory, &block, 0)) {
    ReadAll(index);
    index->Release();
  }
  if (OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(&memory, &block, 2)) {
    CBackupIndexBlock b(index);
    b.WriteBackupUUID();
    if (b.CreateMergeBlock(1) == JRV_OK) {
      b.AddMergedArchiveEx("/fuzz/merged.qbf", ARCHIV_GUID{}, ARCHIV_GUID{}, 0);
      b.WriteMergeBlock();
    }
    if (b.Load() == JRV_OK) b.Save();
    index->Release();
  }
  if (OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(&memory, &block, 0)) {
    ReadAll(index);
    index->Release();
  }
  return 0;
}
