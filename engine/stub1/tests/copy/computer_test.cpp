// SPDX-License-Identifier: GPL-2.0-or-later
// The computer object: disks kept in number order, the look-ups by number,
// RW block, slot and identity (disk GUID, then MBR ID, then number; two
// disks with one MBR ID told apart), and the scratch file it makes for the
// file-system library.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/api/objid.h"
#include "engine/platform/rwblocks/filerwblock.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "prim/ptrslist.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

class ComputerScan : public ScanTest {
 protected:
  void SetUp() override {
    ScanTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Disks 0 and 1 carry one MBR signature; disk 2 is GPT.
    for (int i = 0; i < 2; ++i) {
      images_.push_back(Image("mbr" + std::to_string(i) + ".img", 16ull << 20));
      int st = 0;
      Sh("printf 'label: dos\\nlabel-id: 0x5ca1ab1e\\nstart=2048, size=8192, type=83\\n' | "
         "sfdisk --no-reread --no-tell-kernel '" +
             images_.back() + "'",
         &st);
      ASSERT_EQ(st, 0);
    }
    images_.push_back(Image("gpt.img", 16ull << 20));
    int st = 0;
    Sh("sgdisk -n 1:2048:+4M '" + images_.back() + "'", &st);
    ASSERT_EQ(st, 0);
    // A fourth disk without any partition.
    images_.push_back(Image("empty.img", 16ull << 20));
    Sh("printf 'label: dos\\nlabel-id: 0x0000beef\\n' | sfdisk --no-reread --no-tell-kernel '" +
       images_.back() + "'");
    Scan(images_);
  }

  std::vector<std::string> images_;
};

TEST_F(ComputerScan, FindsDisksByNumberRwBlockAndSlot) {
  ASSERT_EQ(comp_->GetDisksNumber(), 4u);
  for (uint32_t i = 0; i < 4; ++i) {
    CDisk* d = comp_->GetDiskBySlot(i);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetDiskNumber(), i);
    EXPECT_EQ(comp_->GetDiskByNumber(i), d);
    EXPECT_EQ(comp_->GetDiskByRWBlock(guards_[i]), d);
    EXPECT_EQ(CComputer::Validate(d), JRV_OK);
  }
  EXPECT_EQ(comp_->GetDiskBySlot(4), nullptr);
  EXPECT_EQ(comp_->GetDiskByNumber(7), nullptr);
  EXPECT_EQ(comp_->GetDiskByRWBlock(nullptr), nullptr);
  EXPECT_EQ(CComputer::Validate(static_cast<CDisk*>(nullptr)), JRV_E_NO_SUCH_DISK);
  EXPECT_EQ(CComputer::Validate(comp_->GetDiskBySlot(0)->GetFirstNotFreePartition()), JRV_OK);
  EXPECT_EQ(CComputer::Validate(static_cast<CPartition*>(nullptr)), JRV_E_INCOMPATIBLE_DATA);
  EXPECT_EQ(comp_->GetNextDisk(nullptr), comp_->GetDiskBySlot(0));
  EXPECT_EQ(comp_->GetPrevDisk(comp_->GetDiskBySlot(1)), comp_->GetDiskBySlot(0));
  const uint8_t* letters = comp_->GetMountedLetters();
  for (int i = 0; i < 26; ++i) EXPECT_EQ(letters[i], 0) << i;
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(ComputerScan, IdentityGuidThenMbrIdThenNumber) {
  CDisk* d0 = comp_->GetDiskByNumber(0);
  CDisk* d1 = comp_->GetDiskByNumber(1);
  CDisk* gpt = comp_->GetDiskByNumber(2);
  CDisk* empty = comp_->GetDiskByNumber(3);
  ASSERT_TRUE(d0 && d1 && gpt && empty);
  EXPECT_EQ(d0->GetMbrID(), 0x5ca1ab1eu);
  EXPECT_EQ(d1->GetMbrID(), 0x5ca1ab1eu);

  // The GPT disk by its GUID, whatever number the identifier carries.
  ObjID_tag id{};
  ASSERT_EQ(gpt->GetID(&id), JRV_OK);
  id.diskNumber = 0;
  int tried = 0, unique = 0;
  EXPECT_EQ(comp_->GetDiskByID(&id, DiskIdQuery{}, &tried, &unique, nullptr, nullptr), gpt);
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(unique, 1);

  // One MBR ID on two disks: a duplicate, which only acceptDuplicate takes;
  // otherwise the disk number tells them apart.
  ObjID_tag shared{};
  ASSERT_EQ(d1->GetID(&shared), JRV_OK);
  CDisk* second = nullptr;
  EXPECT_EQ(comp_->GetDiskByID(&shared, DiskIdQuery{.acceptDuplicate = true}, &tried, &unique,
                               nullptr, &second),
            d0);
  EXPECT_EQ(unique, 0);
  EXPECT_EQ(second, d1);
  EXPECT_EQ(comp_->GetDiskByID(&shared, DiskIdQuery{}, &tried, &unique, nullptr, nullptr), d1);
  ObjID_tag shared0{};
  ASSERT_EQ(d0->GetID(&shared0), JRV_OK);
  EXPECT_EQ(comp_->GetDiskByID(&shared0, DiskIdQuery{}, nullptr, nullptr, nullptr, nullptr), d0);
  // With the first one excluded the identity is unique again.
  PtrsList<CDisk> exclude;
  exclude.setNoDelete(true);
  exclude.addToTail(d0);
  shared.diskNumber = 9;
  EXPECT_EQ(comp_->GetDiskByID(&shared, DiskIdQuery{}, &tried, &unique, &exclude, nullptr), d1);
  EXPECT_EQ(unique, 1);

  // A partition's identifier finds its disk the same way.
  ObjID_tag part{};
  ASSERT_EQ(d1->GetFirstNotFreePartition()->GetID(&part), JRV_OK);
  EXPECT_EQ(comp_->GetDiskByID(&part, DiskIdQuery{}, nullptr, nullptr, nullptr, nullptr), d1);

  // Only a number: that disk; with useNumber, only an empty one.
  ObjID_tag plain{};
  plain.objType = OBJ_TYPE_DISK;
  plain.diskNumber = 1;
  EXPECT_EQ(comp_->GetDiskByID(&plain, DiskIdQuery{}, &tried, nullptr, nullptr, nullptr), d1);
  EXPECT_EQ(tried, 0);
  EXPECT_EQ(comp_->GetDiskByID(&plain, DiskIdQuery{.useNumber = true, .emptyOnly = true}, nullptr,
                               nullptr, nullptr, nullptr),
            nullptr);
  plain.diskNumber = 3;
  EXPECT_EQ(comp_->GetDiskByID(&plain, DiskIdQuery{.useNumber = true, .emptyOnly = true}, nullptr,
                               nullptr, nullptr, nullptr),
            empty);
  EXPECT_EQ(comp_->GetDiskByID(&plain, DiskIdQuery{.useNumber = true}, nullptr, nullptr, nullptr,
                               nullptr),
            nullptr);
  // An identifier of the computer itself names no disk.
  ObjID_tag computer{};
  ASSERT_EQ(comp_->GetID(&computer), JRV_OK);
  EXPECT_EQ(static_cast<uint32_t>(computer.objType), static_cast<uint32_t>(OBJ_TYPE_COMPUTER));
  EXPECT_EQ(comp_->GetDiskByID(&computer, DiskIdQuery{}, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(comp_->GetDiskByID(nullptr, DiskIdQuery{}, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(ComputerScan, DisksAreKeptInNumberOrderAndStepCopiesFollow) {
  // A second computer over the same items, fed in the order 2, 0, 3, 1.
  auto* other = new CComputer;
  other->SetStubMan(man_);
  std::vector<FDISK::IFDiskItem*> items;
  for (FDISK::IFDiskItem* i = manager_->GetRootItem()->GetChild(); i; i = i->GetNext())
    items.push_back(i);
  ASSERT_EQ(items.size(), 4u);
  for (int k : {2, 0, 3, 1}) {
    CDisk* d = nullptr;
    ASSERT_EQ(other->AddDisk(items[static_cast<size_t>(k)], &d, manager_), JRV_OK);
    EXPECT_EQ(d->GetDiskNumber(), static_cast<uint32_t>(k));
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(other->GetDiskBySlot(i)->GetDiskNumber(), i);
  // A number already present goes to the end.
  CDisk* again = nullptr;
  ASSERT_EQ(other->AddDisk(items[1], &again, manager_), JRV_OK);
  EXPECT_EQ(other->GetDiskBySlot(4), again);
  delete other;

  // The step copy: the same disks, partitions and identities.
  auto* copy = new CComputer;
  ASSERT_EQ(copy->Create(man_, comp_), JRV_OK);
  ASSERT_EQ(copy->GetDisksNumber(), comp_->GetDisksNumber());
  for (uint32_t i = 0; i < 4; ++i) {
    CDisk* a = comp_->GetDiskBySlot(i);
    CDisk* b = copy->GetDiskBySlot(i);
    EXPECT_EQ(b->GetDiskNumber(), a->GetDiskNumber());
    EXPECT_EQ(b->GetDiskRWBlock(), a->GetDiskRWBlock());
    EXPECT_EQ(FullWalk(b), FullWalk(a));
    EXPECT_EQ(b->GetMbrID(), a->GetMbrID());
    CPartition* pa = a->GetFirstNotFreePartition();
    CPartition* pb = b->GetFirstNotFreePartition();
    if (pa) {
      ASSERT_NE(pb, nullptr);
      EXPECT_NE(pa, pb);
      EXPECT_EQ(pb->GetPhysicalPartition(), pa);
      EXPECT_FALSE(pb->IsPhysical());
    }
  }
  delete copy;
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// GetTmpRWBlock over a hand-built model: partitions that the action table
// lets the file-system library use, mounted at folders of the test.
class SpacePartition : public CPartition {
 public:
  SpacePartition(uint64_t freeSectors) : CPartition(OBJ_TYPE_BASIC_VOLUME), free_(freeSectors) {}
  JRV_STATUS GetActionFlags(ACT_FLAGS* flags, int) override {
    std::memset(flags, 0, sizeof *flags);
    flags->word[0] = 1u << 26;
    return JRV_OK;
  }
  uint64_t GetVolumeFSSize() override { return 1ull << 20; }
  uint64_t GetVolumeUsedSize() override { return (1ull << 20) - free_; }

 private:
  uint64_t free_;
};

class TmpBlock : public vxtest::ModelTest {
 protected:
  CPartition* AddSpace(CDisk* disk, uint64_t first, uint64_t freeSectors,
                       const std::string& mount) {
    CPartition* p = Make(new SpacePartition(freeSectors), disk, 0x07, first, first + 999999,
                         PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
    PartFsFacts facts;
    facts.fsType = FS_NTFS;
    facts.formatted = true;
    p->SetFsFacts(facts);
    p->SetMountPath(mount.c_str());
    EXPECT_EQ(disk->AppendPartition(p), JRV_OK);
    return p;
  }
  vxtest::TempDir folders_;
};

TEST_F(TmpBlock, GoesToTheMostFreeSpaceAndNeverFollowsAPlantedLink) {
  const std::string small = folders_ / "small", big = folders_ / "big";
  ASSERT_EQ(mkdir(small.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(big.c_str(), 0700), 0);
  CDisk* disk = AddDisk(0);
  AddSpace(disk, 2048, 1000, small);
  AddSpace(disk, 2000000, 5000, big);

  OMVL::CRWBlock* block = nullptr;
  int enough = -1;
  comp_->GetTmpRWBlock(nullptr, nullptr, &block, 0, &enough);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(enough, 0);
  struct stat st {};
  ASSERT_EQ(lstat((big + "/tmprwblk.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  delete static_cast<CFileRWBlock*>(block);  // the scratch block is a file block
  // A scratch file: gone with its block.
  EXPECT_NE(lstat((big + "/tmprwblk.bin").c_str(), &st), 0);

  // A link planted where the file goes is not followed: that volume is
  // passed over and the next best one takes the file.
  const std::string victim = folders_ / "victim";
  vxtest::WriteFileBytes(victim, std::string("keep"));
  ASSERT_EQ(symlink(victim.c_str(), (big + "/tmprwblk.bin").c_str()), 0);
  block = nullptr;
  comp_->GetTmpRWBlock(nullptr, nullptr, &block, 100 * 512, &enough);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(enough, 1);
  EXPECT_EQ(lstat((small + "/tmprwblk.bin").c_str(), &st), 0);
  delete static_cast<CFileRWBlock*>(block);  // the scratch block is a file block
  EXPECT_EQ(vxtest::ReadFileBytes(victim), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
  ASSERT_EQ(lstat((big + "/tmprwblk.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // The partitions to avoid are left out; with none left there is no file.
  CPartition* a = disk->GetFirstNotFreePartition();
  CPartition* b = disk->GetNextNotFreePartition(a);
  block = nullptr;
  comp_->GetTmpRWBlock(a, b, &block, 0, nullptr);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
