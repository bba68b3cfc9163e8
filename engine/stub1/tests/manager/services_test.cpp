// SPDX-License-Identifier: GPL-2.0-or-later
// The manager's process-wide services: custom lists, memory handed out in
// output blocks, bad-block maps, the kernel partition list, and the
// handle rewriting of stored actions whose blocks carry item lists.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/platform/bios/blkpglist.h"
#include "engine/platform/disks/badblocks.h"
#include "engine/platform/rwblocks/jrvrwblock.h"
#include "engine/stub1/records/storedaction.h"
#include "engine/stub1/services/badblockslot.h"
#include "engine/stub1/services/customliststore.h"
#include "engine/stub1/tests/model_fixture.h"

namespace {

using vxtest::ModelTest;

std::vector<uint8_t> ListBlock(uint64_t id, const std::string& data, uint32_t claimed = 0) {
  std::vector<uint8_t> b(16 + data.size(), 0);
  const uint32_t total = claimed ? claimed : static_cast<uint32_t>(b.size()), kind = 2;
  std::memcpy(b.data(), &total, 4);
  std::memcpy(b.data() + 4, &kind, 4);
  std::memcpy(b.data() + 8, &id, 8);
  std::memcpy(b.data() + 16, data.data(), data.size());
  return b;
}

class CustomLists : public ::testing::Test {
 protected:
  void TearDown() override { CustomListStore::ClearCustomLists(); }
};

TEST_F(CustomLists, NewIdentifierIsWrittenBackAndFindsTheData) {
  std::vector<uint8_t> b = ListBlock(0, "abc");
  ASSERT_EQ(CustomListStore::AddCustomList(b.data(), static_cast<uint32_t>(b.size())), JRV_OK);
  uint64_t id = 0;
  std::memcpy(&id, b.data() + 8, 8);
  EXPECT_NE(id, 0u);
  b[16] = 'x';  // the list holds its own copy
  const auto* data = static_cast<const char*>(CustomListStore::GetCustomList(id));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 3), "abc");

  // A second list gets another identifier; both are found.
  uint32_t error = 1;
  const uint64_t other = CustomListStore::AddCustomList("zz", 2, &error);
  EXPECT_EQ(error, 0u);
  EXPECT_NE(other, id);
  EXPECT_EQ(std::string(static_cast<const char*>(CustomListStore::GetCustomList(other)), 2), "zz");
  EXPECT_EQ(CustomListStore::GetCustomListCount(), 2u);

  EXPECT_EQ(CustomListStore::DestroyCustomList(&id), JRV_OK);
  EXPECT_EQ(CustomListStore::GetCustomList(id), nullptr);
  EXPECT_EQ(CustomListStore::DestroyCustomList(&id), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CustomListStore::DestroyCustomList(nullptr), JRV_E_BAD_PARAMETER);
  CustomListStore::ClearCustomLists();
  EXPECT_EQ(CustomListStore::GetCustomList(other), nullptr);
}

TEST_F(CustomLists, GivenIdentifierIsKeptAndAReplayReplacesTheData) {
  std::vector<uint8_t> b = ListBlock(0x1122334455667788ull, "first");
  ASSERT_EQ(CustomListStore::AddCustomList(b.data(), static_cast<uint32_t>(b.size())), JRV_OK);
  std::vector<uint8_t> again = ListBlock(0x1122334455667788ull, "second");
  ASSERT_EQ(CustomListStore::AddCustomList(again.data(), static_cast<uint32_t>(again.size())),
            JRV_OK);
  EXPECT_EQ(CustomListStore::GetCustomListCount(), 1u);
  uint64_t id = 0;
  uint32_t length = 0;
  const void* data = CustomListStore::GetCustomListAt(0, &id, &length);
  EXPECT_EQ(id, 0x1122334455667788ull);
  ASSERT_EQ(length, 6u);
  EXPECT_EQ(std::string(static_cast<const char*>(data), 6), "second");
}

TEST_F(CustomLists, BlocksAreReadOnlyInsideTheirSize) {
  struct Case {
    std::vector<uint8_t> block;
    uint32_t length;
  } cases[] = {
      {ListBlock(0, "abc", 4096), 19},  // claims more than the block holds
      {ListBlock(0, "abc", 8), 19},     // shorter than its own header
      {ListBlock(0, ""), 16},           // no data
      {ListBlock(0, "abc"), 12},        // the block cannot hold a header
  };
  for (Case& c : cases)
    EXPECT_EQ(CustomListStore::AddCustomList(c.block.data(), c.length), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CustomListStore::AddCustomList(nullptr, 100), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CustomListStore::GetCustomListCount(), 0u);
  uint32_t error = 0;
  EXPECT_EQ(CustomListStore::AddCustomList(nullptr, 4, &error), 0u);
  EXPECT_EQ(error, JRV_E_BAD_PARAMETER);
}

TEST(StubMemory, OnlyMemoryTheEngineHandedOutIsReleased) {
  std::vector<uint8_t> block(2200, 0);
  uint8_t* handed = stub1MemAllocate(64);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(handed[63], 0);
  std::memcpy(block.data() + 2107, &handed, sizeof handed);
  EXPECT_EQ(CStubMan::FreeStubMemory(347, block.data(), 2200), JRV_OK);
  void* after = &block;
  std::memcpy(&after, block.data() + 2107, sizeof after);
  EXPECT_EQ(after, nullptr);  // cleared

  // A pointer the engine never handed out (or already took back) is refused.
  int local = 0;
  int* foreign = &local;
  std::memcpy(block.data(), &foreign, sizeof foreign);
  EXPECT_EQ(CStubMan::FreeStubMemory(534, block.data(), 2200), JRV_E_BAD_PARAMETER);
  std::memcpy(block.data() + 2107, &handed, sizeof handed);
  EXPECT_EQ(CStubMan::FreeStubMemory(347, block.data(), 2200), JRV_E_BAD_PARAMETER);

  // Code 378 keeps its slot; a null block is fine.
  std::vector<uint8_t> loc(1900, 0);
  uint8_t* text = stub1MemAllocate(10);
  std::memcpy(loc.data() + 1855, &text, sizeof text);
  EXPECT_EQ(CStubMan::FreeStubMemory(378, loc.data(), 1900), JRV_OK);
  void* kept = nullptr;
  std::memcpy(&kept, loc.data() + 1855, sizeof kept);
  EXPECT_EQ(kept, text);
  EXPECT_EQ(CStubMan::FreeStubMemory(378, nullptr, 0), JRV_OK);

  // The slot must lie inside the block; unknown codes are refused.
  EXPECT_EQ(CStubMan::FreeStubMemory(347, block.data(), 2110), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CStubMan::FreeStubMemory(999, block.data(), 2200), JRV_E_NOT_SUPPORTED);
  EXPECT_EQ(CStubMan::FreeStubMemory(534, nullptr, 0), JRV_E_BAD_PARAMETER);
}

class Services : public ModelTest {
 protected:
  void TearDown() override {
    CStubMan::FreeBadBlockMaps();
    ModelTest::TearDown();
  }
};

TEST_F(Services, BadBlockMapsFollowTheReportedIO) {
  AddDisk(0);
  AddDisk(1);
  CStubMan::InitBadBlockMaps();
  BadBlockMap::CBadBlockMaps* maps = BadBlockSlot::Current();
  ASSERT_NE(maps, nullptr);
  CStubMan::InitBadBlockMaps();  // a second call keeps the set
  EXPECT_EQ(BadBlockSlot::Current(), maps);
  ASSERT_NE(maps->item(1), nullptr);
  maps->setEnabled(true);

  int retry = -1;
  CStubMan::RegisterDiskIO(0x81, 100, 8, 5, &retry);  // 0x81 is disk 1
  EXPECT_NE(retry, -1);
  uint64_t start = 0, count = 0;
  EXPECT_EQ(FindBadBlocks(1, 0, 1000, start, count), 8);
  EXPECT_EQ(start, 100u);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(FindBadBlocks(0, 0, 1000, start, count), 0);
  EXPECT_EQ(FindBadBlocks(7, 0, 1000, start, count), -1);  // no map
  CStubMan::RegisterDiskIO(1, 500, 1, 0, nullptr);         // a success marks nothing
  EXPECT_EQ(FindBadBlocks(1, 200, 800, start, count), 0);

  CStubMan::FreeBadBlockMaps();
  EXPECT_EQ(BadBlockSlot::Current(), nullptr);
  EXPECT_EQ(CStubMan::RegisterDiskIO(1, 0, 1, 5, nullptr), 0u);
}

TEST_F(Services, KernelListHoldsUsedPartitionsInBytes) {
  CDisk* d0 = AddDisk(0);
  AddPrimary(d0, 0x07, 2048, 4095);
  AddFree(d0, 4096, 8191);
  CExtendedPartition* ext = AddExtended(d0, 8192, 20479);
  AddLogical(ext, d0, 0x83, 8193, 12287);
  CDisk* d1 = AddDisk(1);
  AddPrimary(d1, 0x0B, 63, 1023);
  _blkpg_list* list = man_->CreateBLKPGList();
  std::vector<std::pair<uint32_t, uint64_t>> seen;
  for (_blkpg_list* e = list; e; e = e->next) {
    seen.emplace_back(e->disk, e->start);
    if (e->disk == 1) {
      EXPECT_EQ(e->length, (1023u - 63 + 1) * 512);
    }
  }
  // The extended partition and free space are not listed; entries are
  // pushed on the front.
  const std::vector<std::pair<uint32_t, uint64_t>> expected = {
      {1, 63 * 512ull}, {0, 8193 * 512ull}, {0, 2048 * 512ull}};
  EXPECT_EQ(seen, expected);
  CStubMan::FreeBLKPGList(&list);
  EXPECT_EQ(list, nullptr);
}

// Stored blocks whose items each start with a handle.
class ItemHandles : public ModelTest {};

TEST_F(ItemHandles, EveryItemInsideTheCopyIsRewritten) {
  CDisk* disk = AddDisk(3, DISK_STYLE_GPT);
  CPartition* part = AddPrimary(disk, 1, 2048, 4095);
  const uint64_t h = HandleOf(part);
  ObjID_tag expected{};
  ASSERT_EQ(CStubMan::GetObjID(part, &expected), JRV_OK);

  struct Case {
    int32_t code;
    uint32_t size;
    uint32_t countAt, first, itemSize;
    uint32_t count;
  } cases[] = {
      {35, 4 + 3 * 164, 0, 4, 164, 3},
      {833, 2853 + 2 * 192, 2849, 2853, 192, 2},
      {30, 5923 + 2 * 232, 5919, 5923, 232, 2},
      // No archive items: the targets begin where the first item would end.
      {835, 2174 + 2 * 1862, 2114, 2174, 1862, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b(c.size, 0);
    std::memcpy(b.data() + c.countAt, &c.count, 4);
    for (uint32_t i = 0; i < c.count; ++i) std::memcpy(b.data() + c.first + i * c.itemSize, &h, 8);
    _STUBACTION s;
    s.code = c.code;
    s.params = b.data();
    s.length = c.size;
    PrepareStubActForCommit(&s);
    for (uint32_t i = 0; i < c.count; ++i) {
      const uint8_t* item = b.data() + c.first + i * c.itemSize;
      uint64_t left = 1;
      std::memcpy(&left, item, 8);
      EXPECT_EQ(left, 0u) << c.code << " item " << i;
      EXPECT_EQ(std::memcmp(item + 8, &expected, sizeof expected), 0) << c.code << " item " << i;
    }
    s.params = nullptr;
  }

  // A count larger than the copy: items past its end are not touched.
  std::vector<uint8_t> b(4 + 164 + 10, 0);
  const uint32_t many = 1000000;
  std::memcpy(b.data(), &many, 4);
  std::memcpy(b.data() + 4, &h, 8);
  std::memcpy(b.data() + 168, &h, 8);  // a second item that cannot hold its identifier
  _STUBACTION s;
  s.code = 35;
  s.params = b.data();
  s.length = static_cast<uint32_t>(b.size());
  PrepareStubActForCommit(&s);
  uint64_t second = 0;
  std::memcpy(&second, b.data() + 168, 8);
  EXPECT_EQ(second, h);
  s.params = nullptr;
}

// The targets of a restore from a container archive follow its items;
// the archive's own selector at the start is left as the caller wrote it.
TEST_F(ItemHandles, RestoreTargetsAfterTheItemsAreRewritten) {
  CDisk* disk = AddDisk(3, DISK_STYLE_GPT);
  CPartition* part = AddPrimary(disk, 1, 2048, 4095);
  const uint64_t h = HandleOf(part);
  ObjID_tag expected{};
  ASSERT_EQ(CStubMan::GetObjID(part, &expected), JRV_OK);
  const uint32_t items = 3, targets = 1, first = 2130 + items * 44;
  std::vector<uint8_t> b(first + targets * 1862, 0);
  std::memcpy(b.data() + 2114, &targets, 4);
  std::memcpy(b.data() + 2126, &items, 4);
  std::memcpy(b.data(), &h, 8);
  std::memcpy(b.data() + first, &h, 8);
  _STUBACTION s;
  s.code = 835;
  s.params = b.data();
  s.length = static_cast<uint32_t>(b.size());
  PrepareStubActForCommit(&s);
  s.params = nullptr;
  uint64_t target = 1, selector = 0;
  std::memcpy(&target, b.data() + first, 8);
  std::memcpy(&selector, b.data(), 8);
  EXPECT_EQ(target, 0u);
  EXPECT_EQ(std::memcmp(b.data() + first + 8, &expected, sizeof expected), 0);
  EXPECT_EQ(selector, h);
}

TEST_F(ItemHandles, ConditionalHandlesFollowTheirFlags) {
  CDisk* disk = AddDisk(3, DISK_STYLE_GPT);
  CPartition* part = AddPrimary(disk, 1, 2048, 4095);
  const uint64_t h = HandleOf(part);
  // sets: (offset, value) pairs; values below 256 are single bytes, others
  // 32-bit words.
  auto rewritten = [&](int32_t code, uint32_t size, uint32_t at,
                       const std::vector<std::pair<uint32_t, uint32_t>>& sets) {
    std::vector<uint8_t> b(size, 0);
    for (auto [offset, value] : sets) {
      if (value < 256)
        b[offset] = static_cast<uint8_t>(value);
      else
        std::memcpy(b.data() + offset, &value, 4);
    }
    std::memcpy(b.data() + at, &h, 8);
    _STUBACTION s;
    s.code = code;
    s.params = b.data();
    s.length = size;
    PrepareStubActForCommit(&s);
    s.params = nullptr;
    uint64_t left = 0;
    std::memcpy(&left, b.data() + at, 8);
    return left == 0;
  };
  // Code 1: the handle at 2205 only with bit 30 at 344 and the byte at 2204.
  EXPECT_TRUE(rewritten(1, 8621, 2205, {{344, 1u << 30}, {2204, 1}}));
  EXPECT_FALSE(rewritten(1, 8621, 2205, {{2204, 1}}));
  EXPECT_FALSE(rewritten(1, 8621, 2205, {{344, 1u << 30}}));
  EXPECT_TRUE(rewritten(152, 8621, 4064, {{344, 1u << 23}, {4063, 1}}));
  // Code 370: the handle at 164 unless bit 0 at 328 is set.
  EXPECT_TRUE(rewritten(370, 6640, 164, {}));
  EXPECT_FALSE(rewritten(370, 6640, 164, {{328, 1}}));
  EXPECT_FALSE(rewritten(375, 6640, 2188, {{2187, 1}}));
  EXPECT_TRUE(rewritten(375, 6640, 2188, {{328, 0x8}, {2187, 1}}));
  // Code 369: the handle at 5 when the first word is 1 and byte 4 is set.
  EXPECT_TRUE(rewritten(369, 3698, 5, {{0, 1}, {4, 1}}));
  EXPECT_FALSE(rewritten(369, 3698, 5, {{0, 2}, {4, 1}}));
  EXPECT_TRUE(rewritten(836, 2000, 6, {{5, 1}, {170, 'a'}}));
  EXPECT_FALSE(rewritten(839, 2000, 6, {{5, 1}}));
}

// A disk of the table opened as a drive of its own joins and leaves the
// model without the disks already there being rebuilt.
TEST_F(Services, DrivesJoinAndLeaveTheModel) {
  UseImages({0x11111111, 0x22222222});
  CDisk* first = AddDisk(0, DISK_STYLE_MBR, 0);
  auto* block = new CJrvRWBlock(false);
  ASSERT_EQ(block->Create(1), 0u);
  FDISK::CDiskRWBlock* blocks[] = {block};
  ASSERT_EQ(man_->stubConnectVHD(1, blocks, nullptr), JRV_OK);
  CDisk* added = comp_->GetDiskByRWBlock(block);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->GetDiskNumber(), 1u);
  EXPECT_EQ(comp_->GetFirstDisk(), first);  // the disk already there stays
  EXPECT_EQ(comp_->GetDiskByNumber(0), first);

  ASSERT_EQ(man_->stubDisconnectVHDs(1, blocks, false, nullptr), JRV_OK);
  EXPECT_EQ(comp_->GetDiskByRWBlock(block), nullptr);
  EXPECT_EQ(comp_->GetDiskByNumber(0), first);

  EXPECT_EQ(man_->stubConnectVHD(0, blocks, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->stubConnectVHD(1, nullptr, nullptr), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(man_->stubDisconnectVHDs(0, blocks, false, nullptr), JRV_E_BAD_PARAMETER);
  vxtest::TestMan bare;  // no computer
  EXPECT_EQ(bare.stubConnectVHD(1, blocks, nullptr), JRV_E_BAD_COMPUTER);
  EXPECT_EQ(bare.stubDisconnectVHDs(1, blocks, false, nullptr), JRV_E_BAD_COMPUTER);
  EXPECT_EQ(man_->stubDisconnectVHD(nullptr, false, nullptr), JRV_E_BAD_PARAMETER);
  block->Destroy();
}

}  // namespace
