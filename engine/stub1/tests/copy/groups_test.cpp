// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic-disk (LDM) and LVM2 volume groups in the model. The groups come
// from item trees of the partition-table library; here they are doubles
// that answer the library's records (the layouts the library publishes),
// over disks of the test's own, so the walk is checked before the
// library's group items exist.
#include <gtest/gtest.h>

#include <memory>

#include "engine/stub1/model/part/partdyn.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/treepaths.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

// A window of an image file, as the block of a volume item.
class ItemWindow final : public FDISK::CVolumeRWBlock {
 public:
  ItemWindow(const std::string& path, uint64_t offset, uint64_t bytes)
      : file_(path, offset, bytes) {}
  uint32_t ReadBlocks(const uint64_t& first, void* buffer, uint32_t count) override {
    return file_.ReadBlocks(first, buffer, count);
  }
  uint32_t WriteBlocks(const uint64_t& first, const void* buffer, uint32_t count) override {
    ADD_FAILURE() << "a scan wrote through a volume";
    return file_.WriteBlocks(first, buffer, count);
  }
  uint32_t GetBlockSize() override { return file_.GetBlockSize(); }
  void SetBlockSize(uint32_t size) override { file_.SetBlockSize(size); }
  uint64_t GetNumberOfBlocks() override { return file_.GetNumberOfBlocks(); }
  void Destroy() override { delete this; }
  void SetReadWriteMode(bool) override {}

 private:
  ~ItemWindow() = default;
  vxscan::FileWindow file_;
};

// An item that answers its information record and navigation.
class FakeItem final : public FDISK::IFDiskItem {
 public:
  FakeItem(uint32_t kind, FDISK::IFDiskManager* manager) : manager_(manager) {
    std::memset(&info_, 0, sizeof info_);
    info_.Type = kind;
  }
  FakeItem* Add(std::unique_ptr<FakeItem> child) {
    child->parent_ = this;
    FakeItem* raw = child.get();
    if (!children_.empty()) children_.back()->next_ = raw;
    children_.push_back(std::move(child));
    return raw;
  }
  uint8_t* Raw() { return reinterpret_cast<uint8_t*>(&info_); }
  template <class T>
  void Put(uint32_t offset, T value) {
    std::memcpy(Raw() + offset, &value, sizeof value);
  }
  void PutText(uint32_t offset, const char* text) {
    std::memcpy(Raw() + offset, text, std::strlen(text));
  }

  uint32_t AddRef() override { return refs++; }
  uint32_t Release() override { return --refs; }
  uint32_t GetRef() override { return refs; }
  IFDiskItem* GetChild() override { return children_.empty() ? nullptr : children_.front().get(); }
  IFDiskItem* GetParent() override { return parent_; }
  IFDiskItem* GetNext() override { return next_; }
  IFDiskItem* GetPrev() override { return nullptr; }
  FDISK::IFDiskManager* GetFDiskManager() override { return manager_; }
  uint32_t AddNotify(FDISK::IFDiskNotify*) override { return 0; }
  uint32_t RemoveNotify(FDISK::IFDiskNotify*) override { return 0; }
  uint32_t CreateRWBlock(FDISK::CVolumeRWBlock** block, bool) override {
    if (window.empty()) return 120;
    *block = new ItemWindow(window, windowOffset, windowBytes);
    return 0;
  }
  uint32_t IoCtl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize,
                 uint32_t* returned) override {
    if (code != FDISK::FDISK_IOCTL_GET_ITEM_INFO) return 120;
    if (failRead) return 87;
    const uint32_t n = outSize < sizeof info_ ? outSize : sizeof info_;
    std::memcpy(out, &info_, n);
    if (returned) *returned = n;
    return 0;
  }
  uint32_t GetInfo(FDISK::FDISK_ITEM* info) override {
    *info = info_;
    return 0;
  }

  uint32_t refs = 1;
  bool failRead = false;
  std::string window;  // the image that holds the item's volume, when it has one
  uint64_t windowOffset = 0, windowBytes = 0;

 private:
  FDISK::FDISK_ITEM info_;
  FDISK::IFDiskManager* manager_;
  FakeItem* parent_ = nullptr;
  FakeItem* next_ = nullptr;
  std::vector<std::unique_ptr<FakeItem>> children_;
};

class GroupScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Two disks with nothing on them the partition-table library knows;
    // the model is built with the groups only.
    images_ = {Image("d0.img", 32ull << 20), Image("d1.img", 32ull << 20)};
    Scan(images_);
    comp_->DeleteDisksList();
  }

  // The dynamic-disk item of disk `number` (-1: not on this machine),
  // whose LDM data area starts at `dataStart`.
  std::unique_ptr<FakeItem> LdmDisk(int32_t number, uint64_t dataStart, uint32_t slotFlag) {
    auto d = std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LDM_DISK, manager_);
    d->Put<uint64_t>(152, dataStart);
    d->Put<uint64_t>(160, (32ull << 20) / 512 - dataStart - 2048);
    d->Put<int32_t>(168, number);
    d->PutText(172, "8f3b0a7e-2d1c-4a5b-9c6d-0e1f2a3b4c5d");
    d->Put<uint32_t>(276, DISK_STYLE_MBR);
    d->Put<uint32_t>(280, slotFlag);
    return d;
  }

  // One LDM volume with `plexes` plexes of `members` parts each, every part
  // on the given disk items, at `start` bytes into the data area.
  FakeItem* LdmVolume(FakeItem* group, uint32_t plexes, uint32_t members, uint64_t start,
                      uint64_t bytes, uint8_t slotByte,
                      std::vector<std::unique_ptr<FakeItem>> disks) {
    auto* volume = group->Add(std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LDM_VOLUME, manager_));
    volume->Put<uint32_t>(4 + 16, plexes);
    volume->PutText(4 + 101, "Volume1");
    size_t d = 0;
    for (uint32_t x = 0; x < plexes; ++x) {
      auto* plex = volume->Add(std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LDM_PLEX, manager_));
      plex->Put<uint32_t>(4 + 4, members);
      for (uint32_t m = 0; m < members; ++m, ++d) {
        auto* part =
            plex->Add(std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LDM_PARTITION, manager_));
        part->Put<uint64_t>(4 + 8, start + m * bytes);
        part->Put<uint64_t>(4 + 16, bytes);
        part->Raw()[4 + 57] = slotByte;
        part->Add(std::move(disks[d]));
      }
    }
    return volume;
  }

  std::vector<std::string> images_;
};

TEST_F(GroupScan, LdmPiecesBecomeDynamicVolumesOnTheirDisks) {
  FakeItem group(FDISK::FDISK_ITEM_LDM_GROUP, manager_);
  group.Put<uint32_t>(4, 1);
  group.PutText(4 + 4, "GroupDg0");
  std::vector<std::unique_ptr<FakeItem>> simple;
  simple.push_back(LdmDisk(0, 63, 1));
  LdmVolume(&group, 1, 1, 1 << 20, 4 << 20, 0, std::move(simple));
  // A part on a disk that is not attached adds nothing.
  std::vector<std::unique_ptr<FakeItem>> absent;
  absent.push_back(LdmDisk(-1, 63, 1));
  LdmVolume(&group, 1, 1, 0, 1 << 20, 0, std::move(absent));
  // A spanned volume over both disks; its parts name MBR slots.
  std::vector<std::unique_ptr<FakeItem>> spanned;
  spanned.push_back(LdmDisk(0, 63, 1));
  spanned.push_back(LdmDisk(1, 63, 1));
  LdmVolume(&group, 1, 2, 8 << 20, 2 << 20, 2, std::move(spanned));

  EXPECT_EQ(comp_->BuildLdmGroup(&group, manager_), JRV_OK);
  ASSERT_EQ(comp_->GetDisksNumber(), 2u);
  CDisk* d0 = comp_->GetDiskByNumber(0);
  CDisk* d1 = comp_->GetDiskByNumber(1);
  ASSERT_TRUE(d0 && d1);
  EXPECT_TRUE(d0->IsDynamic());
  EXPECT_FALSE(d0->IsLvm());
  EXPECT_FALSE(d0->IsGptConversionAllowed());

  // The simple volume: at the data area's start + its offset, type 0x42,
  // no slot; the spanned one's pieces carry slot 1 (slot byte 2).
  CPartition* piece = d0->GetPartByStart(63 + 2048);
  ASSERT_NE(piece, nullptr);
  EXPECT_TRUE(piece->IsDynamic());
  EXPECT_EQ(piece->GetType(), 0x42);
  EXPECT_EQ(piece->GetEnd(), 63 + 2048 + 8192 - 1u);
  EXPECT_EQ(piece->GetSlotNumber(), PART_NO_SLOT);
  EXPECT_EQ(std::string(static_cast<CDynamicVolume*>(piece)->GetDynVolumeGroupName()), "GroupDg0");
  CPartition* span0 = d0->GetPartByStart(63 + 16384);
  CPartition* span1 = d1->GetPartByStart(63 + 16384 + 4096);
  ASSERT_TRUE(span0 && span1);
  EXPECT_EQ(span0->GetSize(), 4096u);
  EXPECT_EQ(span0->GetSlotNumber(), 1);
  // A volume that is not simple keeps both disks from becoming basic MBR.
  EXPECT_FALSE(d0->IsMbrConversionAllowed());
  EXPECT_FALSE(d1->IsMbrConversionAllowed());
  EXPECT_EQ(d0->GetNotFreePartitionsNumber(), 2u);
  EXPECT_EQ(d1->GetNotFreePartitionsNumber(), 1u);
  for (CPartition* p = d0->GetFirstPartition(); p; p = d0->GetNextPartition(p))
    EXPECT_FALSE(p->IsError()) << p->GetStart();

  // A group item of another kind, or none, is refused.
  FakeItem notGroup(FDISK::FDISK_ITEM_LVM_GROUP, manager_);
  EXPECT_NE(comp_->BuildLdmGroup(&notGroup, manager_), JRV_OK);
  EXPECT_NE(comp_->BuildLdmGroup(nullptr, manager_), JRV_OK);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// A formatted simple volume leaves its disk convertible to a basic MBR
// disk; an unformatted one (as above) does not.
TEST_F(GroupScan, LdmSimpleVolumeLeavesMbrConversionAllowed) {
  if (!vxscan::Have("mkfs.fat")) VX_MISSING() << "mkfs.fat missing";
  int st = 0;
  Sh("mkfs.fat -F 16 -s 1 -n SIMPLE --offset 2048 '" + images_[1] + "' 4096", &st);
  ASSERT_EQ(st, 0);
  FakeItem group(FDISK::FDISK_ITEM_LDM_GROUP, manager_);
  std::vector<std::unique_ptr<FakeItem>> simple;
  simple.push_back(LdmDisk(1, 2048, 0));
  FakeItem* volume = LdmVolume(&group, 1, 1, 0, 4 << 20, 3, std::move(simple));
  volume->window = images_[1];
  volume->windowOffset = 2048ull * 512;
  volume->windowBytes = 4ull << 20;
  EXPECT_EQ(comp_->BuildLdmGroup(&group, manager_), JRV_OK);
  CDisk* d1 = comp_->GetDiskByNumber(1);
  ASSERT_NE(d1, nullptr);
  EXPECT_TRUE(d1->IsMbrConversionAllowed());
  CPartition* piece = d1->GetPartByStart(2048);
  ASSERT_NE(piece, nullptr);
  // Without the disk's slot indicator the slot byte does not count.
  EXPECT_EQ(piece->GetSlotNumber(), PART_NO_SLOT);
  EXPECT_TRUE(piece->IsFormatted());
  EXPECT_EQ(std::string(piece->GetLabel()), "SIMPLE");
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(GroupScan, LvmPiecesAndFreeExtents) {
  FakeItem group(FDISK::FDISK_ITEM_LVM_GROUP, manager_);
  group.PutText(4 + 4, "vg0");
  auto extent = [this](int32_t disk, uint64_t first, uint64_t count) {
    auto e = std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LVM_PE, manager_);
    e->Put<uint64_t>(4, first);
    e->Put<uint64_t>(4 + 8, count);
    e->Put<int32_t>(4 + 16, disk);
    return e;
  };
  auto lvmDisk = [this](uint32_t number) {
    auto d = std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LVM_DISK, manager_);
    d->Put<uint32_t>(168, number);
    d->Put<uint32_t>(172, DISK_STYLE_MBR);
    d->PutText(176, "aBcDeF-0123-4567-89ab-cdef-0123-456789");
    return d;
  };
  auto* volume = group.Add(std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LVM_VOLUME, manager_));
  volume->PutText(4 + 52, "lv0");
  auto* segment = volume->Add(std::make_unique<FakeItem>(FDISK::FDISK_ITEM_LVM_LE, manager_));
  segment->Put<uint32_t>(4, 1);
  auto* piece = segment->Add(extent(0, 2048, 8192));
  piece->Add(lvmDisk(0));
  // Free extents directly under the group, on the same disk.
  auto* free = group.Add(extent(0, 10240, 4096));
  (void)free;
  // An extent of a disk that is not in the model and has no disk item.
  group.Add(extent(1, 2048, 4096));

  EXPECT_EQ(comp_->BuildLvmGroup(&group, manager_), JRV_OK);
  CDisk* d0 = comp_->GetDiskByNumber(0);
  ASSERT_NE(d0, nullptr);
  EXPECT_TRUE(d0->IsLvm());
  EXPECT_TRUE(d0->IsDynamic());
  EXPECT_FALSE(d0->IsMbrConversionAllowed());
  EXPECT_EQ(comp_->GetDiskByNumber(1), nullptr);
  CPartition* lv = d0->GetPartByStart(2048);
  ASSERT_NE(lv, nullptr);
  EXPECT_TRUE(lv->IsLvm());
  EXPECT_EQ(lv->GetEnd(), 10239u);
  EXPECT_EQ(lv->GetFDiskItem(), volume);
  // The free extents: a dynamic volume bound to its extent item, free
  // space that the library made (no rebuild removes it).
  CPartition* spare = nullptr;
  for (CPartition* p = d0->GetFirstPartition(); p; p = d0->GetNextPartition(p))
    if (p->GetStart() == 10240) spare = p;
  ASSERT_NE(spare, nullptr);
  EXPECT_TRUE(spare->IsFreeSpace());
  EXPECT_TRUE(spare->IsFreeSpaceFdiskCreated());
  EXPECT_TRUE(spare->IsDynamic());
  EXPECT_EQ(d0->CorrectPartitionsList(), JRV_OK);
  EXPECT_TRUE(CPartition::Valid(spare));

  EXPECT_EQ(comp_->BuildLvmGroup(nullptr, manager_), JRV_E_BAD_PARAMETER);
  // A read that fails ends the walk with its (mapped) status.
  FakeItem broken(FDISK::FDISK_ITEM_LVM_GROUP, manager_);
  broken.failRead = true;
  EXPECT_NE(comp_->BuildLvmGroup(&broken, manager_), JRV_OK);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace

namespace {

// The library's own group items over dynamic disks that make_ldm.py
// writes (ldmtool is its judge): every part of every volume is a piece on
// the disk that holds it, where layout.json puts it.
TEST_F(ScanTest, LdmGroupsOfTheLibraryBecomePiecesOnTheirDisks) {
  int st = 0;
  const std::string set = dir_ / "ldm";
  const std::string out =
      Sh("python3 '" + vxtest::SourceDir() + "/tools/fixtures/make_ldm.py' spanned '" + set + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  Scan({set + "/disk0.img", set + "/disk1.img"});
  ASSERT_EQ(comp_->GetDisksNumber(), 2u);
  // From layout.json: the data area starts at sector 63; the spanned
  // volume's parts (start within the data area, size).
  const struct {
    uint32_t disk;
    uint64_t start, size;
  } parts[] = {{0, 20417, 8192}, {1, 1985, 12288}};
  for (const auto& p : parts) {
    CDisk* disk = comp_->GetDiskByNumber(p.disk);
    ASSERT_NE(disk, nullptr);
    EXPECT_TRUE(disk->IsDynamic());
    EXPECT_FALSE(disk->IsMbrConversionAllowed());  // a spanned volume
    CPartition* piece = disk->GetPartByStart(63 + p.start);
    ASSERT_NE(piece, nullptr) << p.disk;
    EXPECT_TRUE(piece->IsDynamic());
    EXPECT_EQ(piece->GetSize(), p.size);
    EXPECT_EQ(piece->GetType(), 0x42);
    EXPECT_FALSE(piece->IsError());
    EXPECT_EQ(std::string(static_cast<CDynamicVolume*>(piece)->GetDynVolumeName()), "Volume1");
  }
  Close();
  EXPECT_EQ(Writes(), 0u);
}

}  // namespace
