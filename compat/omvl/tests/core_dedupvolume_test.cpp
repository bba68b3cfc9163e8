// SPDX-License-Identifier: GPL-2.0-or-later
// The service registry and the block-wise copy of a volume into a dedup
// service: the volume arrives whole, cut at the service's block size, each
// block named by its length only (the service adds the checksums), the
// last one short; other modes and a registry without the service are
// refused; with a message service the copy is followed by the volume's
// blocks and stops, between runs, when the caller asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_message.h"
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

// The caller's side of the copy's progress: positions as they come, and a
// stop asked at the break check of a given number (0: never).
class FollowingMessages final : public IMessage {
 public:
  explicit FollowingMessages(uint32_t stopAtCheck) : stopAt(stopAtCheck) {}
  uint32_t OpenBar(const char*, ...) override { return 1; }
  uint32_t CloseBar() override { return 1; }
  uint32_t NewProgress(uint32_t flags, const uint64_t& max, const char*, ...) override {
    main = (flags & PROGRESS_MAIN) != 0;
    maximum = max;
    ++progresses;
    return 0;
  }
  uint64_t GetMax() override { return maximum; }
  void SetPos(const uint64_t& position) override { positions.push_back(position); }
  uint64_t GetPos() override { return positions.empty() ? 0 : positions.back(); }
  void StepIt(const uint64_t&) override {}
  uint32_t GetPercent() override { return 0; }
  uint32_t PutMessage(MsgType, const char*, ...) override { return 0; }
  uint32_t MessageBox(uint32_t, const char*, ...) override { return 0; }
  uint32_t SyncRequest(uint32_t, void*) override { return 0; }
  bool IsBreak(bool) override { return ++checks == stopAt; }

  uint32_t stopAt, checks = 0, progresses = 0;
  bool main = false;
  uint64_t maximum = 0;
  std::vector<uint64_t> positions;
};

TEST(DedupVolume, TheCopyIsFollowedByTheVolumesBlocksAndStopsWhenAsked) {
  // 40 blocks of the service's size and a short one: three runs of 16.
  std::vector<uint8_t> bytes(4096 * 40 + 512);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 4096);
  const uint64_t sectors = bytes.size() / 512;
  const struct {
    uint32_t stopAt;
    uint32_t want;
    std::vector<uint64_t> positions;  // in the volume's 512-byte blocks
    size_t blocks;                    // handed to the service
  } cases[] = {
      {0, 0, {16 * 8, 32 * 8, sectors}, 41},
      {1, OMVL_E_BROKEN_BY_USER, {}, 0},
      {3, OMVL_E_BROKEN_BY_USER, {16 * 8, 32 * 8}, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("a stop at check " + std::to_string(c.stopAt));
    omvltest::GrowingMemoryBlock volume(bytes);
    RecordingDedup server;
    FollowingMessages messages(c.stopAt);
    IInterface* services = ITE_CreateIInterface(nullptr);
    ASSERT_NE(services, nullptr);
    ASSERT_EQ(
        services->SetInterface(SERVICE_ID_DEDUP, static_cast<IFileBlockDedupServer*>(&server)), 0u);
    ASSERT_EQ(services->SetInterface(SERVICE_ID_MESSAGE, static_cast<IMessage*>(&messages)), 0u);
    EXPECT_EQ(
        ITE_FBDedupVolume(&volume, nullptr, nullptr, nullptr, nullptr, 0, services, 2, nullptr),
        c.want);
    services->Release();
    EXPECT_EQ(messages.progresses, 1u);
    EXPECT_TRUE(messages.main);
    EXPECT_EQ(messages.maximum, sectors);
    EXPECT_EQ(messages.positions, c.positions);
    EXPECT_EQ(server.lengths.size(), c.blocks);
    EXPECT_TRUE(std::equal(server.got.begin(), server.got.end(), bytes.begin()));
  }
}

}  // namespace
