// SPDX-License-Identifier: GPL-2.0-or-later
// The image drive list over stand-in images: order and references, the
// wrapped block's forwarding, drive number, read-only override and timing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/vdlocator.h"
#include "engine/platform/disks/rwstat.h"
#include "engine/platform/rwblocks/vdlist.h"
#include "engine/platform/rwblocks/vegate.h"
#include "engine/platform/rwblocks/vimrwblock.h"
#include "mirel/errorcodes.h"

namespace {

// A memory image of 64 blocks of 512 bytes that counts its destruction.
class FakeImage final : public VIMRWBlock {
 public:
  explicit FakeImage(int* destroyed, bool readOnly = false)
      : m_destroyed(destroyed), m_readOnly(readOnly), m_data(64 * 512) {
    for (size_t i = 0; i < m_data.size(); ++i) m_data[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  ~FakeImage() = default;

  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    // The flag is not cleared by a failure, so setting it once makes both a read and a write fail.
    // It is tested before the range, so it wins over the range error.
    if (failNext) return 0x80;
    // The end of the request counts, not just its start: 2 blocks from 63 give 65, which is over
    // 64 and is refused without copying anything.
    if (first + count > 64) return 0xA0000101;
    std::memcpy(buffer, m_data.data() + first * 512, count * 512);
    return 0;
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    if (failNext) return 0x80;
    if (first + count > 64) return 0xA0000101;
    std::memcpy(m_data.data() + first * 512, buffer, count * 512);
    return 0;
  }
  uint32_t GetBlockSize() override { return 512; }
  // The size is only recorded and GetBlockSize goes on answering 512, so a test can tell that the
  // call arrived here and that the wrapper keeps no size of its own.
  void SetBlockSize(uint32_t size) override { lastBlockSize = size; }
  uint64_t GetNumberOfBlocks() override { return 64; }
  uint32_t Flush() override { return 0x1234; }
  bool IsReadOnly() const override { return m_readOnly; }
  uint32_t GetSectorSize() const override { return 4096; }
  uint32_t Verify(const uint64_t& first, uint32_t count) override {
    // Packs both arguments into one number, so a single comparison checks them: block 7 with count
    // 3 gives 7003.
    verified = first * 1000 + count;
    return 0x77;
  }
  uint32_t IoControl(uint32_t code, const void*, uint32_t, void*, uint32_t, uint32_t*) override {
    return code == 1 ? 0 : 0xA0000124;
  }
  // The object deletes itself, so it must come from new and may not be used afterwards. The
  // counter belongs to the test and can still be read once the image is gone.
  void Destroy() override {
    ++*m_destroyed;
    delete this;
  }
  void SetReadWriteMode(bool readOnly) override { m_readOnly = readOnly; }
  // A buffer too small for the record still yields status 0, with nothing written and returned
  // left alone. The disk number 77 differs from the numbers the tests assign, so it shows whether
  // the wrapper replaced it.
  uint32_t IoCtl(FDISK::DISKRW_IOCONTROL code, const void*, uint32_t, void* out, uint32_t outLength,
                 uint32_t* returned) override {
    if (code != FDISK::DISKRW_IOCTL_DISK_INFORMATION) return 0xA0000124;
    if (outLength >= sizeof(FDISK::DISK_INFORMATION)) {
      FDISK::DISK_INFORMATION info{};
      info.DiskNumber = 77;
      info.TotalSectors = 64;
      std::memcpy(out, &info, sizeof info);
      if (returned) *returned = sizeof info;
    }
    return 0;
  }
  uint32_t GetType() override { return 1; }
  JRV_STATUS Commit() override { return JRV_OK; }
  void GetInfo(_VIRTUAL_DRIVE_BASIC_INFO*) override {}
  void GetLocator(_VIRTUAL_DRIVE_LOCATOR*) override {}
  bool CompareLocator(const _VIRTUAL_DRIVE_LOCATOR*) override { return false; }
  uint32_t GetAllocationBlockSize() override { return 0; }
  JRV_STATUS QueryAllocatedBlocks(uint64_t, uint64_t, uint64_t*, int*) override { return JRV_OK; }
  JRV_STATUS Check() override { return JRV_OK; }
  uint32_t Close() override { return 0; }

  bool failNext = false;
  uint32_t lastBlockSize = 0;
  uint64_t verified = 0;
  const std::vector<uint8_t>& data() const { return m_data; }

 private:
  int* m_destroyed;
  bool m_readOnly;
  std::vector<uint8_t> m_data;
};

class VDList : public ::testing::Test {
 protected:
  // The transfer statistics are global, so counts and watched drives from an earlier test are
  // cleared before the list is created.
  void SetUp() override {
    RWStat = rwstat_{};
    list_ = CreateExtDriveList();
    ASSERT_NE(list_, nullptr);
  }
  // Ends what a test left behind. Blocks are taken off the list without being destroyed, then the
  // list goes, then the blocks, each of which takes its image along.
  void TearDown() override {
    // Blocks still listed are the test's to end.
    std::vector<FDISK::CDiskRWBlock*> left;
    while (FDISK::CDiskRWBlock* b = list_->GetDrive(0, nullptr)) {
      left.push_back(b);
      // Each call drops one reference and returns true once the block has left the list, so a
      // drive with extra references needs several rounds.
      while (!list_->RemoveDrive(b, 0)) {
      }
    }
    list_->Destroy();
    for (auto* b : left) b->Destroy();
    // A test may have pointed this global at a gate on its own stack, so it must not reach the
    // next test.
    g_VEGate = nullptr;
    RWStat = rwstat_{};
  }

  // Wraps a new image and adds it under the given number. The image then belongs to the returned
  // block, so the pointer handed back through image is valid only while that block lives. EXPECT
  // is used because ASSERT cannot stand in a function that returns a value.
  FDISK::CDiskRWBlock* Add(FakeImage** image, uint32_t number, int* destroyed,
                           bool readOnly = false) {
    auto* img = new FakeImage(destroyed, readOnly);
    if (image) *image = img;
    FDISK::CDiskRWBlock* block = nullptr;
    EXPECT_EQ(list_->AddDrive(img, number, nullptr, &block), JRV_OK);
    return block;
  }

  ExtDriveList* list_ = nullptr;
  int destroyed_ = 0;
};

}  // namespace

TEST_F(VDList, DrivesKeepTheOrderTheyWereAddedIn) {
  FakeImage* images[3];
  FDISK::CDiskRWBlock* blocks[3];
  for (uint32_t i = 0; i < 3; ++i) blocks[i] = Add(&images[i], 10 + i, &destroyed_);
  EXPECT_EQ(list_->GetNumberOfDrives(), 3u);

  OMVL::CRWBlock* image = nullptr;
  EXPECT_EQ(list_->GetDrive(1, &image), blocks[1]);
  EXPECT_EQ(image, static_cast<OMVL::CRWBlock*>(images[1]));
  EXPECT_EQ(list_->GetDrive(0, nullptr), blocks[0]);

  // An invalid address serves as a marker. It is only compared, not followed, and shows that an
  // index past the end leaves the output alone.
  OMVL::CRWBlock* untouched = reinterpret_cast<OMVL::CRWBlock*>(0x1);
  EXPECT_EQ(list_->GetDrive(3, &untouched), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<OMVL::CRWBlock*>(0x1));

  // Leads from a wrapped block back to its image; a null block gives null.
  EXPECT_EQ(list_->GetInternalRWBlock(blocks[2]), images[2]);
  EXPECT_EQ(list_->GetInternalRWBlock(nullptr), nullptr);
}

// Adding a drive counts as the first reference and AddDriveRef as the second. The first removal
// asks for destruction but only lowers the count and returns false; the second takes the drive off
// and destroys it.
TEST_F(VDList, ReferencesKeepADriveUntilTheLastRemove) {
  FDISK::CDiskRWBlock* block = Add(nullptr, 1, &destroyed_);
  FDISK::CDiskRWBlock* other = Add(nullptr, 2, &destroyed_);
  EXPECT_TRUE(list_->AddDriveRef(block));
  EXPECT_FALSE(list_->RemoveDrive(block, 1));
  EXPECT_EQ(destroyed_, 0);
  EXPECT_EQ(list_->GetNumberOfDrives(), 2u);
  EXPECT_TRUE(list_->RemoveDrive(block, 1));
  EXPECT_EQ(destroyed_, 1);  // the block took its image with it
  EXPECT_EQ(list_->GetNumberOfDrives(), 1u);
  EXPECT_EQ(list_->GetDrive(0, nullptr), other);  // the head moved on
  // The block has been destroyed by now, so the list can do no more than compare the pointer with
  // its entries. Finding none, it refuses the reference.
  EXPECT_FALSE(list_->AddDriveRef(block));
}

TEST_F(VDList, RemovingABlockThatIsNotListedChangesNothing) {
  Add(nullptr, 1, &destroyed_);
  int strayDestroyed = 0;
  auto* strayImage = new FakeImage(&strayDestroyed);
  // Destruction is requested, but the block is not listed, so it stays the property of the test,
  // which ends it below.
  EXPECT_FALSE(list_->RemoveDrive(strayImage, 1));
  EXPECT_EQ(strayDestroyed, 0);
  EXPECT_EQ(list_->GetNumberOfDrives(), 1u);
  strayImage->Destroy();
}

TEST_F(VDList, RemoveWithoutDestroyLeavesTheBlockUsable) {
  FakeImage* image = nullptr;
  FDISK::CDiskRWBlock* block = Add(&image, 1, &destroyed_);
  // With 0 as the second argument the caller takes over the block and has to destroy it, which
  // also ends the image.
  EXPECT_TRUE(list_->RemoveDrive(block, 0));
  EXPECT_EQ(destroyed_, 0);
  EXPECT_EQ(block->GetNumberOfBlocks(), 64u);
  block->Destroy();
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(VDList, DestroyingTheListLeavesItsBlocksAlive) {
  // Uses a list of its own, because TearDown still needs the fixture's list and destroys that one
  // itself.
  ExtDriveList* list = CreateExtDriveList();
  ASSERT_NE(list, nullptr);
  FDISK::CDiskRWBlock* a = nullptr;
  FDISK::CDiskRWBlock* b = nullptr;
  ASSERT_EQ(list->AddDrive(new FakeImage(&destroyed_), 1, nullptr, &a), JRV_OK);
  ASSERT_EQ(list->AddDrive(new FakeImage(&destroyed_), 2, nullptr, &b), JRV_OK);
  list->Destroy();
  EXPECT_EQ(destroyed_, 0);
  a->Destroy();
  b->Destroy();
  EXPECT_EQ(destroyed_, 2);
}

TEST_F(VDList, DiskInformationCarriesTheEngineDriveNumber) {
  FDISK::CDiskRWBlock* block = Add(nullptr, 5, &destroyed_);
  FDISK::DISK_INFORMATION info{};
  uint32_t returned = 0;
  ASSERT_EQ(
      block->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &info, sizeof info, &returned),
      0u);
  // The image reported 77, and the wrapper puts in the number given to AddDrive. The sector count
  // comes through unchanged from the image.
  EXPECT_EQ(static_cast<uint32_t>(info.DiskNumber), 5u);
  EXPECT_EQ(static_cast<uint64_t>(info.TotalSectors), 64u);
  EXPECT_EQ(returned, sizeof info);

  // A buffer too small for the record gets nothing from the image, and
  // nothing from the wrapper either.
  uint8_t small[100];
  // The image returns success without filling a short buffer, so the wrapper cannot go by the
  // status alone: writing the drive number anyway would disturb this pattern.
  std::memset(small, 0xEE, sizeof small);
  ASSERT_EQ(
      block->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, small, sizeof small, nullptr),
      0u);
  for (uint8_t b : small) ASSERT_EQ(b, 0xEE);

  // Failures and other codes pass through untouched.
  uint8_t id[16] = {};
  // The image knows no other code and answers 0xA0000124, which has to reach the caller as it is.
  EXPECT_EQ(block->IoCtl(FDISK::DISKRW_IOCTL_NEW_DISK_ID, nullptr, 0, id, sizeof id, nullptr),
            0xA0000124u);
}

// The answer is true if either the image or the override says read-only. Clearing the override
// therefore makes the first drive writable again but cannot lift the image's own protection.
TEST_F(VDList, ReadOnlyOverrideOnlyAddsToTheImageAnswer) {
  FDISK::CDiskRWBlock* writable = Add(nullptr, 1, &destroyed_, false);
  FDISK::CDiskRWBlock* readOnly = Add(nullptr, 2, &destroyed_, true);
  EXPECT_FALSE(writable->IsReadOnly());
  writable->SetReadWriteMode(true);
  EXPECT_TRUE(writable->IsReadOnly());
  writable->SetReadWriteMode(false);
  EXPECT_FALSE(writable->IsReadOnly());
  readOnly->SetReadWriteMode(false);
  EXPECT_TRUE(readOnly->IsReadOnly());
  // The image itself was not told.
  EXPECT_TRUE(list_->GetInternalRWBlock(readOnly)->IsReadOnly());
}

// The fake gives recognisable answers, such as 0x1234 for Flush and 0x77 for Verify, so each
// result shows that the call reached the image and came back unaltered.
TEST_F(VDList, OperationsGoToTheImage) {
  FakeImage* image = nullptr;
  FDISK::CDiskRWBlock* block = Add(&image, 1, &destroyed_);
  std::vector<uint8_t> buf(2 * 512);
  ASSERT_EQ(block->ReadBlocks(3, buf.data(), 2), 0u);
  EXPECT_EQ(std::memcmp(buf.data(), image->data().data() + 3 * 512, buf.size()), 0);
  std::fill(buf.begin(), buf.end(), 0xC3);
  ASSERT_EQ(block->WriteBlocks(10, buf.data(), 2), 0u);
  EXPECT_EQ(std::memcmp(buf.data(), image->data().data() + 10 * 512, buf.size()), 0);
  EXPECT_EQ(block->ReadBlocks(63, buf.data(), 2), 0xA0000101u);

  block->SetBlockSize(2048);
  EXPECT_EQ(image->lastBlockSize, 2048u);
  EXPECT_EQ(block->GetBlockSize(), 512u);
  EXPECT_EQ(block->GetSectorSize(), 4096u);
  EXPECT_EQ(block->Flush(), 0x1234u);
  EXPECT_EQ(block->Verify(7, 3), 0x77u);
  EXPECT_EQ(image->verified, 7003u);
  EXPECT_EQ(block->IoControl(1, nullptr, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(block->IoControl(2, nullptr, 0, nullptr, 0, nullptr), 0xA0000124u);
  // Not forwarded: the interface's own answers.
  EXPECT_EQ(block->DiscardBlocks(0, 1), 0xA0000124u);
  EXPECT_EQ(block->SetWait(5), 0u);
}

TEST_F(VDList, OnlyTheWatchedDriveIsTimed) {
  FDISK::CDiskRWBlock* two = Add(nullptr, 2, &destroyed_);
  FDISK::CDiskRWBlock* three = Add(nullptr, 3, &destroyed_);
  std::vector<uint8_t> buf(4 * 512);
  // The watched drives are given as 0x80 plus the list number, so 0x82 selects drive 2 for reads
  // and 0x83 selects drive 3 for writes.
  RWStat.readDrive = 0x82;
  RWStat.writeDrive = 0x83;

  ASSERT_EQ(two->ReadBlocks(0, buf.data(), 4), 0u);
  ASSERT_EQ(three->ReadBlocks(0, buf.data(), 4), 0u);
  // Both drives read 4 blocks, but only those of drive 2 count, giving 2048 bytes. For writes only
  // the 2 blocks of drive 3 count, giving 1024.
  EXPECT_EQ(static_cast<uint64_t>(RWStat.bytesRead), 4u * 512);
  ASSERT_EQ(two->WriteBlocks(0, buf.data(), 1), 0u);
  ASSERT_EQ(three->WriteBlocks(0, buf.data(), 2), 0u);
  EXPECT_EQ(static_cast<uint64_t>(RWStat.bytesWritten), 2u * 512);

  // With this flag the drive numbers no longer matter. The read on drive 3 raises the total from 4
  // to 5 blocks, and the write on drive 2 raises the other from 2 to 3.
  RWStat.flags = RWSTAT_ALL_DRIVES;
  ASSERT_EQ(three->ReadBlocks(0, buf.data(), 1), 0u);
  ASSERT_EQ(two->WriteBlocks(0, buf.data(), 1), 0u);
  EXPECT_EQ(static_cast<uint64_t>(RWStat.bytesRead), 5u * 512);
  EXPECT_EQ(static_cast<uint64_t>(RWStat.bytesWritten), 3u * 512);
}

TEST_F(VDList, AFailedTransferCountsNoBytesAndKeepsItsStatus) {
  FakeImage* image = nullptr;
  FDISK::CDiskRWBlock* block = Add(&image, 0, &destroyed_);
  // Drive 0 is watched as 0x80 in both directions, so the zero counts below come from the failure
  // and not from an unwatched drive. The status 0x80 is the image's error and only happens to be
  // the same number.
  RWStat.readDrive = 0x80;
  RWStat.writeDrive = 0x80;
  image->failNext = true;
  std::vector<uint8_t> buf(512);
  EXPECT_EQ(block->ReadBlocks(0, buf.data(), 1), 0x80u);
  EXPECT_EQ(block->WriteBlocks(0, buf.data(), 1), 0x80u);
  EXPECT_EQ(static_cast<uint64_t>(RWStat.bytesRead), 0u);
  EXPECT_EQ(static_cast<uint64_t>(RWStat.bytesWritten), 0u);
}

// A gate that refuses every drive, as this platform's does, and counts the
// calls it gets.
class RefusingGate : public VEGate {
 public:
  int offered = 0, removed = 0;
  void Destroy() override {}
  uint32_t AddToShared(const char*, FDISK::CDiskRWBlock*, uint32_t* id) override {
    ++offered;
    if (id) *id = kVEGateNoHandle;
    return JRV_E_NOT_IMPLEMENTED;
  }
  void RemoveFromShared(uint32_t) override { ++removed; }
};

TEST_F(VDList, DrivesComeAndGoWithARefusingGate) {
  RefusingGate gate;
  // Drives added with and without a gate come and go alike, whatever the
  // locator names; a drive the gate did not share is never removed from it.
  g_VEGate = &gate;
  _VIRTUAL_DRIVE_LOCATOR locator{};
  locator.kind = VDL_FILE;
  std::memset(locator.file.path, 'p', sizeof locator.file.path);  // not terminated
  FDISK::CDiskRWBlock* a = nullptr;
  ASSERT_EQ(list_->AddDrive(new FakeImage(&destroyed_), 1, &locator, &a), JRV_OK);
  // The second drive is added without asking for its block, so a null output pointer has to be
  // accepted as well.
  locator.kind = VDL_ESX;
  ASSERT_EQ(list_->AddDrive(new FakeImage(&destroyed_), 2, &locator, nullptr), JRV_OK);
  g_VEGate = nullptr;
  // Added while no gate is set, so this drive is not offered, and the final count is 2 offers for
  // 3 drives.
  FDISK::CDiskRWBlock* c = Add(nullptr, 3, &destroyed_);
  EXPECT_EQ(list_->GetNumberOfDrives(), 3u);
  // The gate is set again before the removals so that a wrong call to RemoveFromShared would be
  // counted, both for the refused drive and for the one that was not offered.
  g_VEGate = &gate;
  EXPECT_TRUE(list_->RemoveDrive(a, 1));
  EXPECT_TRUE(list_->RemoveDrive(c, 1));
  EXPECT_EQ(destroyed_, 2);
  // The drive that was added without returning its block is still listed; TearDown finds it
  // through GetDrive and ends it.
  EXPECT_EQ(list_->GetNumberOfDrives(), 1u);
  EXPECT_EQ(gate.offered, 2);
  EXPECT_EQ(gate.removed, 0);
}
