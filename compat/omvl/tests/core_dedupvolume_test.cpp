// SPDX-License-Identifier: GPL-2.0-or-later
// The service registry and the block-wise copy of a volume into a dedup
// service: the volume arrives whole, cut at the service's block size, each
// block named by its length only (the service adds the checksums), the
// last one short; other modes and a registry without the service are
// refused.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/services/omvl_dedup.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_interface.h"
#include "compat/omvl/testing/memoryblock.h"
#include "prim/byteorder.h"

namespace {

using namespace OMVL;

class RecordingDedup final : public IFileBlockDedupServer {
 public:
  uint32_t GetBlockSize() override { return 4096; }
  uint32_t GetMinDedupSize() override { return 4096; }
  uint32_t PutBlocks(BlockID* ids, uint32_t count, const void* data) override {
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t units = le::get<uint16_t>(ids[i].bytes + BLOCKID_SECTORS_AT);
      lengths.push_back(units * 512);
      const auto* p = static_cast<const uint8_t*>(data) + size_t{i} * 4096;
      got.insert(got.end(), p, p + units * 512);
      BlockID bare{};
      le::put<uint16_t>(bare.bytes + BLOCKID_SECTORS_AT, static_cast<uint16_t>(units));
      EXPECT_EQ(std::memcmp(&bare, &ids[i], sizeof bare), 0);
    }
    return 0;
  }
  uint32_t GetBlocks(const BlockID*, uint32_t, void*) override { return 0; }
  uint32_t QueryBlocks(const BlockID*, uint32_t) override { return 0; }
  uint32_t GetDedupList(uint8_t*, void**) override { return 0; }
  uint32_t GetExcludeList(uint8_t*, void**) override { return 0; }
  uint32_t FreeList(void*) override { return 0; }
  std::vector<uint32_t> lengths;
  std::vector<uint8_t> got;
};

TEST(DedupVolume, TheVolumeIsCutAtTheServicesBlockSizeAndArrivesWhole) {
  std::vector<uint8_t> bytes(4096 * 20 + 1536);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  omvltest::GrowingMemoryBlock volume(bytes);
  RecordingDedup server;
  IInterface* services = ITE_CreateIInterface(nullptr);
  ASSERT_NE(services, nullptr);
  EXPECT_EQ(services->QueryInterface(SERVICE_ID_DEDUP), nullptr);
  // Without the service, or in a mode other than storing, nothing is read.
  EXPECT_EQ(ITE_FBDedupVolume(&volume, nullptr, nullptr, nullptr, nullptr, 0, services, 2, nullptr),
            OMVL_E_BAD_PARAMETER);
  ASSERT_EQ(services->SetInterface(SERVICE_ID_DEDUP, static_cast<IFileBlockDedupServer*>(&server)),
            0u);
  EXPECT_EQ(ITE_FBDedupVolume(&volume, nullptr, nullptr, nullptr, nullptr, 0, services, 1, nullptr),
            OMVL_E_NOT_SUPPORTED);
  EXPECT_TRUE(server.lengths.empty());
  ASSERT_EQ(ITE_FBDedupVolume(&volume, nullptr, nullptr, nullptr, nullptr, 0, services, 2, nullptr),
            0u);
  ASSERT_EQ(server.lengths.size(), 21u);
  EXPECT_EQ(server.lengths.back(), 1536u);
  EXPECT_EQ(server.got, bytes);
  services->Release();
}

}  // namespace
