// SPDX-License-Identifier: GPL-2.0-or-later
// Partition windows: block numbers of a window become the right sectors of
// the disk (dd is the oracle), read-only windows refuse writes, and no
// transfer leaves the window.
#include <gtest/gtest.h>

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/items/partwindow.h"
#include "items_test_support.h"

namespace {

using namespace itemstest;

// The bytes dd reads from the image: count sectors of 512 after skip.
std::string Dd(const std::string& image, uint64_t skip, uint64_t count) {
  // The skip_bytes and count_bytes flags make dd take both numbers as bytes, so bs=1M only sets
  // the size of its copies. Sector 2048 becomes skip=1048576, one mebibyte. status=none keeps dd's
  // statistics out of the text that is compared.
  return Shell("dd if='" + image +
               "' bs=1M iflag=skip_bytes,count_bytes skip=" + std::to_string(skip * 512) +
               " count=" + std::to_string(count * 512) + " status=none")
      .out;
}

class ItemsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.File("disk.img");
    // Random content, so that every sector differs from every other.
    ASSERT_EQ(
        0, Shell("head -c " + std::to_string(16 * kMB) + " /dev/urandom > '" + image + "'").status);
  }
  // Destroys the block at the end of the scope, also when an ASSERT leaves the test early. Declare
  // it after the disk or tree it reads from: locals are destroyed in reverse order, so the window
  // goes first. A creation that failed leaves block null, and nothing is destroyed.
  struct Window {
    CVolumeRWBlock* block = nullptr;
    ~Window() {
      if (block) block->Destroy();
    }
  };
  TempDir dir;
  std::string image;
  TestMemory mm;
};

TEST_F(ItemsWindow, BlocksOfAWindowAtOneMebibyteAreTheSectorsDdReadsThere) {
  ImageDisk disk(image);
  Window w;
  ASSERT_EQ(0u, CreatePartRWBlock(&disk, &mm, kMB, 4 * kMB, true, &w.block));
  EXPECT_EQ(512u, w.block->GetSectorSize());
  EXPECT_EQ(512u, w.block->GetBlockSize());
  EXPECT_EQ(8192u, w.block->GetNumberOfBlocks());
  // The disk gets a size that differs from both sizes of the window, so the check at the end can
  // tell a restored size from one left behind by a transfer.
  disk.SetBlockSize(1024);
  w.block->SetBlockSize(4096);
  EXPECT_EQ(1024u, w.block->GetNumberOfBlocks());
  std::string got(8192, '\0');
  ASSERT_EQ(0u, w.block->ReadBlocks(0, got.data(), 2));
  EXPECT_EQ(Dd(image, 2048, 16), got);
  // Block 3 of 4096 bytes lies 3 * 8 = 24 sectors into the window. One block fills only the first
  // half of got, hence the substr.
  ASSERT_EQ(0u, w.block->ReadBlocks(3, got.data(), 1));
  EXPECT_EQ(Dd(image, 2048 + 24, 8), got.substr(0, 4096));
  EXPECT_EQ(0u, w.block->Verify(0, 2));
  // The disk's own block size is back after every transfer.
  EXPECT_EQ(1024u, disk.GetBlockSize());
}

TEST_F(ItemsWindow, ReadOnlyWindowsRefuseWritesUntilSwitched) {
  ImageDisk disk(image);
  Window w;
  ASSERT_EQ(0u, CreatePartRWBlock(&disk, &mm, kMB, kMB, true, &w.block));
  EXPECT_TRUE(w.block->IsReadOnly());
  std::string data(512, 'x');
  EXPECT_EQ(OMVL::OMVL_E_ACCESS_DENIED, w.block->WriteBlocks(1, data.data(), 1));
  EXPECT_TRUE(disk.Writes().empty());
  w.block->SetReadWriteMode(false);
  ASSERT_EQ(0u, w.block->WriteBlocks(1, data.data(), 1));
  EXPECT_EQ(data, Dd(image, 2049, 1));
  // A transfer of no blocks reaches nothing.
  disk.ClearWrites();
  EXPECT_EQ(0u, w.block->WriteBlocks(0, data.data(), 0));
  EXPECT_TRUE(disk.Writes().empty());
}

TEST_F(ItemsWindow, NoTransferLeavesTheWindow) {
  ImageDisk disk(image);
  Window w;
  // The window holds blocks 0 to 2047, which are disk sectors 2048 to 4095. Sector 4096 is the
  // first one behind it.
  ASSERT_EQ(0u, CreatePartRWBlock(&disk, &mm, kMB, kMB, false, &w.block));
  std::string data(4096, 'y');
  const std::string after = Dd(image, 4096, 8);
  // The first of these two blocks is still inside, yet the whole request is refused and not cut
  // short.
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, w.block->WriteBlocks(2047, data.data(), 2));
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, w.block->ReadBlocks(2048, data.data(), 1));
  // Start plus count wraps to 0 here, so a bounds check that simply added them would let this
  // through.
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, w.block->ReadBlocks(~0ull, data.data(), 1));
  EXPECT_EQ(after, Dd(image, 4096, 8));
  EXPECT_TRUE(disk.Writes().empty());
  EXPECT_EQ(0u, w.block->WriteBlocks(2047, data.data(), 1));
}

TEST_F(ItemsWindow, BlockSizesBelowTheSectorAreOutsideTheContract) {
  ImageDisk disk(image, 4096);
  Window w;
  ASSERT_EQ(0u, CreatePartRWBlock(&disk, &mm, kMB, kMB, true, &w.block));
  EXPECT_EQ(4096u, w.block->GetBlockSize());
  // The setter accepts the size; it is the transfer that fails, as 512 bytes are less than one
  // sector of 4096.
  w.block->SetBlockSize(512);
  EXPECT_EQ(512u, w.block->GetBlockSize());
  char sector[512];
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, w.block->ReadBlocks(0, sector, 1));
  // Sizes that are no power of two count as 512.
  w.block->SetBlockSize(8192);
  // The step through 8192 shows that 1000 really sets 512; otherwise an ignored call would look
  // the same.
  w.block->SetBlockSize(1000);
  EXPECT_EQ(512u, w.block->GetBlockSize());
  w.block->SetBlockSize(8192);
  std::string got(8192, '\0');
  ASSERT_EQ(0u, w.block->ReadBlocks(1, got.data(), 1));
  // Dd counts in units of 512 whatever the disk's sector size, so block 1 of 8192 bytes starts 16
  // units into the window.
  EXPECT_EQ(Dd(image, 2048 + 16, 16), got);
}

TEST_F(ItemsWindow, BadArguments) {
  ImageDisk disk(image);
  CVolumeRWBlock* block = nullptr;
  EXPECT_EQ(87u, CreatePartRWBlock(nullptr, &mm, 0, kMB, true, &block));
  EXPECT_EQ(87u, CreatePartRWBlock(&disk, nullptr, 0, kMB, true, &block));
  EXPECT_EQ(87u, CreatePartRWBlock(&disk, &mm, 0, kMB, true, nullptr));
  // With valid arguments the failed allocation gets its own status, and nothing stays allocated.
  mm.FailAfter(0);
  EXPECT_EQ(8u, CreatePartRWBlock(&disk, &mm, 0, kMB, true, &block));
  EXPECT_EQ(0u, mm.Outstanding());
}

TEST_F(ItemsWindow, ItemsHandOutWindowsOverTheirAreas) {
  // The doubled backslashes leave \n for the shell's printf to turn into line breaks. The first
  // partition ends at sector 2048 + 8192 = 10240, which leaves a gap before 16384. Attribute bit
  // 60 on the second makes its window read-only below.
  ASSERT_TRUE(SfdiskScript(image,
                           "label: gpt\\nfirst-lba: 34\\n"
                           "start=2048, size=4M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
                           "start=16384, size=2M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, "
                           "attrs=\"GUID:60\"\\n"));
  Tree tree(image);
  ASSERT_EQ(0u, tree.Open());
  auto parts = Tree::Children(tree.Disk());
  ASSERT_GE(parts.size(), 3u);
  // Declared after tree, so the windows are gone before its Close expects no outstanding memory.
  Window first, locked, whole;
  ASSERT_EQ(0u, parts[0]->CreateRWBlock(&first.block, false));
  EXPECT_FALSE(first.block->IsReadOnly());
  EXPECT_EQ(4 * kMB / 512, first.block->GetNumberOfBlocks());
  std::string got(4096, '\0');
  ASSERT_EQ(0u, first.block->ReadBlocks(0, got.data(), 8));
  EXPECT_EQ(Dd(image, 2048, 8), got);
  // parts[1] is the free block between the two partitions.
  EXPECT_TRUE(ItemFree(parts[1]));
  // Write access is asked for here, but the partition's attribute wins over the argument.
  ASSERT_EQ(0u, parts[2]->CreateRWBlock(&locked.block, false));
  EXPECT_TRUE(locked.block->IsReadOnly());
  ASSERT_EQ(0u, tree.Disk()->CreateRWBlock(&whole.block, true));
  EXPECT_EQ(16 * kMB / 512, whole.block->GetNumberOfBlocks());
  CVolumeRWBlock* none = nullptr;
  // The root stands above the disks and has no area to open; the caller's pointer stays null.
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, tree.Root()->CreateRWBlock(&none, true));
  EXPECT_EQ(nullptr, none);
}

}  // namespace
