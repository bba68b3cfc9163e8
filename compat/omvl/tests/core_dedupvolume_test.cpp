// SPDX-License-Identifier: GPL-2.0-or-later
// The service registry and the block-wise copy of a volume into a dedup
// service: the volume arrives whole, cut at the service's block size, each
// block named by its length only (the service adds the checksums), the
// last one short; other modes and a registry without the service are
// refused; with a message service the copy is followed by the volume's
// blocks and stops, between runs, when the caller asks. The archive of a
// volume over a store that holds some of its blocks: the refused ones
// land in the archive at their place, the index lists all, and the
// restore from archive and store gives the volume back; one damaged byte
// of a stored block fails the restore and the query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compat/omvl/omvl_dedupindex.h"
#include "compat/omvl/omvl_fs.h"
#include "compat/omvl/omvl_indexfile.h"
#include "compat/omvl/omvl_message.h"
#include "compat/omvl/services/omvl_dedup.h"
#include "compat/omvl/services/omvl_errors.h"
#include "compat/omvl/services/omvl_interface.h"
#include "compat/omvl/testing/memoryblock.h"
#include "compat/omvl/tests/testutil.h"
#include "prim/byteorder.h"
#include "prim/crc32.h"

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

// A reading store in memory: blocks keyed by their length and CRC-32,
// which it fills as the engine's store does; unknown blocks are refused.
class HoldingDedup final : public IFileBlockDedupServer {
 public:
  static constexpr uint32_t kBlock = 4096;
  uint32_t GetBlockSize() override { return kBlock; }
  uint32_t GetMinDedupSize() override { return kBlock; }
  static uint64_t Key(const BlockID& id) {
    return uint64_t{le::get<uint32_t>(id.bytes + BLOCKID_CRC_AT)} << 16 |
           (le::get<uint16_t>(id.bytes + BLOCKID_SECTORS_AT) & BLOCKID_SECTORS_MASK);
  }
  void Hold(const uint8_t* data, uint32_t bytes) {
    BlockID id{};
    le::put<uint16_t>(id.bytes + BLOCKID_SECTORS_AT, static_cast<uint16_t>(bytes / 512));
    le::put<uint32_t>(id.bytes + BLOCKID_CRC_AT, crc32::Compute(data, bytes));
    held[Key(id)].assign(data, data + bytes);
  }
  uint32_t PutBlocks(BlockID* ids, uint32_t count, const void* data) override {
    for (uint32_t i = 0; i < count; ++i) {
      const auto* p = static_cast<const uint8_t*>(data) + size_t{i} * kBlock;
      le::put<uint32_t>(ids[i].bytes + BLOCKID_CRC_AT, crc32::Compute(p, DedupBlockBytes(ids[i])));
      if (!held.count(Key(ids[i]))) return OMVL_E_NO_MORE_ENTRIES;
    }
    return 0;
  }
  uint32_t GetBlocks(const BlockID* ids, uint32_t count, void* data) override {
    for (uint32_t i = 0; i < count; ++i) {
      const auto found = held.find(Key(ids[i]));
      if (found == held.end()) return OMVL_E_NOT_FOUND;
      std::memcpy(static_cast<uint8_t*>(data) + size_t{i} * kBlock, found->second.data(),
                  found->second.size());
    }
    return 0;
  }
  uint32_t QueryBlocks(const BlockID*, uint32_t) override { return 0; }
  uint32_t GetDedupList(uint8_t*, void**) override { return 0; }
  uint32_t GetExcludeList(uint8_t*, void**) override { return 0; }
  uint32_t FreeList(void*) override { return 0; }
  std::map<uint64_t, std::vector<uint8_t>> held;
};

TEST(DedupArchive, RefusedBlocksLandInTheArchiveAndTheRestoreGivesTheVolumeBack) {
  constexpr uint32_t kBlock = HoldingDedup::kBlock;
  // Ten store blocks and a short one; the store holds the even ones.
  std::vector<uint8_t> bytes(kBlock * 10 + 1024);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 29 + i / kBlock);
  HoldingDedup server;
  for (uint32_t b = 0; b < 10; b += 2) server.Hold(bytes.data() + size_t{b} * kBlock, kBlock);
  IInterface* services = ITE_CreateIInterface(nullptr);
  ASSERT_NE(services, nullptr);
  ASSERT_EQ(services->SetInterface(SERVICE_ID_DEDUP, static_cast<IFileBlockDedupServer*>(&server)),
            0u);
  omvltest::GrowingMemoryBlock volume(bytes);
  std::vector<uint8_t> archived(bytes.size(), 0), indexBytes;
  omvltest::GrowingMemoryBlock archive(archived), indexBlock(indexBytes);
  // An archive without a list to read it by is refused unwritten.
  EXPECT_EQ(
      ITE_FBDedupVolume(&volume, nullptr, nullptr, nullptr, &archive, 0, services, 2, nullptr),
      OMVL_E_BAD_PARAMETER);
  EXPECT_EQ(archived, std::vector<uint8_t>(bytes.size(), 0));
  CIndexFile* index = ITE_GetIndexFile(omvltest::Mm(), &indexBlock, INDEX_MODE_WRITE);
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(ITE_FBDedupVolume(&volume, nullptr, nullptr, index, &archive, 0, services, 2, nullptr),
            0u);
  for (uint32_t b = 0; b <= 10; ++b) {
    SCOPED_TRACE("block " + std::to_string(b));
    const size_t at = size_t{b} * kBlock, n = std::min<size_t>(kBlock, bytes.size() - at);
    const bool held = b % 2 == 0 && b < 10;
    EXPECT_EQ(std::equal(bytes.begin() + at, bytes.begin() + at + n, archived.begin() + at), !held);
  }
  DedupIndex list;
  ASSERT_EQ(index->Rewind(), 0u);
  ASSERT_EQ(ReadNextDedupIndex(index, &list), 0u);
  EXPECT_EQ(list.volumeBytes, bytes.size());
  ASSERT_EQ(list.blocks.size(), 11u);
  EXPECT_FALSE(DedupBlockInVolume(list.blocks[0]));
  EXPECT_TRUE(DedupBlockInVolume(list.blocks[1]));
  EXPECT_EQ(DedupBlockBytes(list.blocks[10]), 1024u);

  std::vector<uint8_t> restored(bytes.size(), 0xEE);
  omvltest::GrowingMemoryBlock target(restored);
  ASSERT_EQ(index->Rewind(), 0u);
  ASSERT_EQ(
      ITE_FBDedupRestoreVolume(&archive, nullptr, index, nullptr, &target, 0, services, 2, nullptr),
      0u);
  EXPECT_EQ(restored, bytes);
  ASSERT_EQ(index->Rewind(), 0u);
  EXPECT_EQ(ITE_FBDedupQueryBlocks(index, services, 2, nullptr, 0, nullptr), 0u);

  // One byte of a stored block changes: neither the restore nor the query
  // takes it for the block the list names.
  server.held.begin()->second[100] ^= 1;
  std::fill(restored.begin(), restored.end(), 0xEE);
  ASSERT_EQ(index->Rewind(), 0u);
  EXPECT_EQ(
      ITE_FBDedupRestoreVolume(&archive, nullptr, index, nullptr, &target, 0, services, 2, nullptr),
      OMVL_E_READ_DATA);
  ASSERT_EQ(index->Rewind(), 0u);
  EXPECT_EQ(ITE_FBDedupQueryBlocks(index, services, 2, nullptr, 0, nullptr), OMVL_E_READ_DATA);
  index->Release();
  // An index without a list names no archive to check or restore.
  std::vector<uint8_t> emptyBytes;
  omvltest::GrowingMemoryBlock emptyBlock(emptyBytes);
  CIndexFile* empty = ITE_GetIndexFile(omvltest::Mm(), &emptyBlock, INDEX_MODE_WRITE);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(ITE_FBDedupQueryBlocks(empty, services, 2, nullptr, 0, nullptr), OMVL_E_NOT_FOUND);
  EXPECT_EQ(
      ITE_FBDedupRestoreVolume(&archive, nullptr, empty, nullptr, &target, 0, services, 2, nullptr),
      OMVL_E_NOT_FOUND);
  empty->Release();
  services->Release();
}

}  // namespace
