// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzz target of the tagged index file: the input is the file. It is opened
// for reading and for writing; every record of the tags the backups use is
// found and read, one is rewritten in place and one appended, and the file
// is opened again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "compat/omvl/fuzz/fuzzservices.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/services/omvl_rwblock.h"

namespace {

class FuzzBlock final : public OMVL::CRWBlock {
 public:
  std::vector<uint8_t> data;
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    const uint64_t at = first * 512, bytes = uint64_t{count} * 512;
    if (at > data.size() || bytes > data.size() - at) return OMVL::OMVL_E_READ_DATA;
    std::memcpy(buffer, data.data() + at, bytes);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    const uint64_t at = first * 512, bytes = uint64_t{count} * 512;
    if (at > (64u << 20) || bytes > (64u << 20)) return OMVL::OMVL_E_WRITE;
    if (data.size() < at + bytes) data.resize(at + bytes);
    std::memcpy(data.data() + at, buffer, bytes);
    return 0;
  }
  uint32_t GetBlockSize() override { return 512; }
  void SetBlockSize(uint32_t) override {}
  uint64_t GetNumberOfBlocks() override { return data.size() / 512; }
};

void Walk(OMVL::CIndexFile* index, bool rewrite) {
  uint64_t offset = 0;
  index->Verify(&offset);
  for (const char* tag : {"Prt:", "Sig:"}) {
    index->Rewind();
    uint32_t length = 0;
    while (index->FindNext(tag, &length) == 0) {
      std::vector<uint8_t> record(length);
      uint32_t read = 0;
      if (index->Read(record.data(), length, &read) == 0 && rewrite && length > 4) {
        record[length - 1] ^= 0x5A;
        index->Rewrite(record.data(), length, nullptr);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  FuzzBlock block;
  block.data.assign(data, data + size - size % 512);
  if (OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(omvlfuzz::Memory(), &block, 0)) {
    Walk(index, false);
    index->Release();
  }
  if (OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(omvlfuzz::Memory(), &block, 2)) {
    Walk(index, true);
    const char record[] = "Sig:appended";
    index->Append(record, sizeof record, 1, nullptr);
    index->Release();
  }
  if (OMVL::CIndexFile* index = OMVL::ITE_GetIndexFile(omvlfuzz::Memory(), &block, 0)) {
    Walk(index, false);
    index->Release();
  }
  return 0;
}
