// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/objid.h"
#include "engine/base/handles.h"
#include "engine/base/progressrwstat.h"
#include "engine/stub1/tests/model_fixture.h"
#include "prim/ptrslist.h"

namespace {

using vxtest::GuidOfWords;
using vxtest::ModelTest;

// One MBR disk: primaries A and B, extended E holding L1, a free block F,
// L2 and a free block at its end.
class LayoutTest : public ModelTest {
 protected:
  // The base SetUp has to run first, because AddDisk builds on what it prepares. The blocks are
  // added in ascending start order and leave no gap from 16384 on, so list order and disk order
  // agree. Many tests below depend on these exact sectors and on this order.
  void SetUp() override {
    ModelTest::SetUp();
    disk_ = AddDisk(0);
    a_ = AddPrimary(disk_, 0x07, 2048, 4095);
    b_ = AddPrimary(disk_, 0xAF, 4096, 8191);
    // The extended partition comes before its logicals because AddLogical takes it as their
    // parent.
    e_ = AddExtended(disk_, 8192, 65535);
    // L1 starts 64 sectors after the extended partition (8192 + 64 = 8256), so no logical shares
    // the start of its container and a look-up by sector 8192 has one possible answer.
    l1_ = AddLogical(e_, disk_, 0x83, 8256, 16383);
    f_ = AddLogical(e_, disk_, 0, 16384, 20479, true);
    l2_ = AddLogical(e_, disk_, 0x07, 20480, 32767);
    end_ = AddLogical(e_, disk_, 0, 32768, 65535, true);
  }
  CDisk* disk_ = nullptr;
  // The pointers are borrowed: the model owns these objects, and they go away with the computer.
  CPartition *a_ = nullptr, *b_ = nullptr, *l1_ = nullptr, *f_ = nullptr, *l2_ = nullptr,
             *end_ = nullptr;
  CExtendedPartition* e_ = nullptr;
};

// Three numberings run side by side. The part number counts from 0 over the primary list and then
// the logical list, free blocks included. The volume number counts from 1 and gives 0 to extended
// partitions and free blocks. The relative number is the index in the block's own list. For L2
// this gives 3 + 2 = 5, then 4 (after A, B and L1), then 2.
TEST_F(LayoutTest, NumbersFollowTheWalks) {
  const struct {
    CPartition* part;
    uint32_t partNumber, volumeNumber, relative;
  } cases[] = {
      {a_, 0, 1, 0}, {b_, 1, 2, 1},  {e_, 2, 0, 2},   {l1_, 3, 3, 0},
      {f_, 4, 0, 1}, {l2_, 5, 4, 2}, {end_, 6, 0, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.part->GetPartNumber(), c.partNumber) << c.part->GetStart();
    EXPECT_EQ(disk_->GetPartByNumber(c.partNumber), c.part);
    EXPECT_EQ(c.part->GetVolumeNumber(), c.volumeNumber) << c.part->GetStart();
    EXPECT_EQ(c.part->GetPartRelativeNumber(), c.relative) << c.part->GetStart();
  }
  // The seven blocks use the numbers 0 to 6, so 7 is the first one past the end.
  EXPECT_EQ(disk_->GetPartByNumber(7), nullptr);
  // The extended partition counts as a primary (A, B, E), while the free blocks F and the end
  // block are left out of the logicals; the total is 3 + 2 = 5.
  EXPECT_EQ(disk_->GetPrimaryNumber(), 3u);
  EXPECT_EQ(disk_->GetLogicalNumber(), 2u);
  EXPECT_EQ(disk_->GetPartitionsNumber(), 5u);

  // This walk steps into the extended partition and yields its logicals in place of the container.
  // It skips free blocks, so its order is the order of the volume numbers 1 to 4.
  std::vector<CPartition*> volumes;
  for (CPartition* p = disk_->GetFirstNotFreePartitionEx(); p;
       p = disk_->GetNextNotFreePartitionEx(p))
    volumes.push_back(p);
  EXPECT_EQ(volumes, (std::vector<CPartition*>{a_, b_, l1_, l2_}));
}

// A partition's own next and previous calls stop at the ends of its list, whereas the disk's walk
// picks the list by the partition it is given.
TEST_F(LayoutTest, NeighboursStayInTheirOwnList) {
  EXPECT_EQ(a_->GetNextPartition(), b_);
  EXPECT_EQ(b_->GetNextPartition(), e_);
  // The qualified name asks for the base-class step along the disk's primary list, where nothing
  // follows the extended partition; its logicals are not its neighbours.
  EXPECT_EQ(e_->CPartition::GetNextPartition(), nullptr);
  EXPECT_EQ(l1_->GetNextPartition(), f_);
  EXPECT_EQ(end_->GetNextPartition(), nullptr);
  EXPECT_EQ(l2_->GetPrevPartition(), f_);
  // Null means "start from the beginning", so a loop can begin without a separate first call.
  EXPECT_EQ(disk_->GetNextPartition(nullptr), a_);
  EXPECT_EQ(disk_->GetNextPartition(l1_), f_);
  EXPECT_EQ(disk_->GetNextNotFreePartition(l1_), l2_);
  // Only the free end block follows L2, so the walk over used partitions is over.
  EXPECT_EQ(e_->GetNextNotFreePartition(l2_), nullptr);
  EXPECT_EQ(e_->GetFirstFreeSpace(), f_);
  EXPECT_EQ(e_->GetPartitionsNumber(), 2u);
  EXPECT_EQ(l1_->GetExtendedPartition(), e_);
  // The extended partition answers with itself, so a caller can ask for the container without
  // first testing the type.
  EXPECT_EQ(e_->GetExtendedPartition(), e_);
}

TEST_F(LayoutTest, PrimaryAndLogicalByNumber) {
  // Index equal to the primaries before the extended partition gives it.
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(0), a_);
  // B and E sit on both sides of the special case: index 2 equals the number of primaries before
  // the extended partition, and it has to give E itself, not its first logical.
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(1), b_);
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(2), e_);
  // Index equal to the count of list elements: the over-2-TiB remainder.
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(3), nullptr);
  // One past the remainder's index stays empty whether or not a remainder is set; the same check
  // is repeated after it is set.
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(4), nullptr);
  CPartition* rest =
      Make(new CPartition(OBJ_TYPE_BASIC_VOLUME), disk_, 0, 1ull << 32, (1ull << 33) - 1,
           PART_FLAG_FREE | PART_FLAG_PRIMARY | vxtest::kNoSlotBits);
  // The remainder is kept beside the primary list, not in it. With three list elements it answers
  // to index 3 and leaves the numbers of the others unchanged. It starts at sector 2^32, which is
  // 2 TiB at 512 bytes per sector.
  disk_->SetOver2TbRemainderPartition(rest);
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(3), rest);
  EXPECT_EQ(disk_->GetOver2TbRemainderPartition(), rest);
  EXPECT_EQ(disk_->GetPrimaryPartByNumber(4), nullptr);

  // Logical numbers count free blocks too: F takes 1, so L2 is 2. The end block would be 3, and 4
  // is past the list.
  EXPECT_EQ(disk_->GetLogicalPartByNumber(0), l1_);
  EXPECT_EQ(disk_->GetLogicalPartByNumber(1), f_);
  EXPECT_EQ(disk_->GetLogicalPartByNumber(2), l2_);
  EXPECT_EQ(disk_->GetLogicalPartByNumber(4), nullptr);
}

// The match is on the exact first sector, not on containment: 2049 lies inside A (2048 to 4095)
// and still finds nothing.
TEST_F(LayoutTest, PartByStart) {
  EXPECT_EQ(disk_->GetPartByStart(2048), a_);
  EXPECT_EQ(disk_->GetPartByStart(20480), l2_);
  EXPECT_EQ(disk_->GetPartByStart(8192), e_);        // no logical starts where it does
  EXPECT_EQ(disk_->GetPartByStart(16384), nullptr);  // a free block is no answer
  EXPECT_EQ(disk_->GetPartByStart(2049), nullptr);
}

TEST_F(ModelTest, DiskWithoutExtendedPartition) {
  CDisk* disk = AddDisk(0, DISK_STYLE_GPT);
  AddPrimary(disk, 1, 34, 2047);
  // The error is saved before the look-up, since only a comparison can show that a failed look-up
  // left it alone.
  const JRV_STATUS before = disk->GetLastError();
  EXPECT_EQ(disk->GetLogicalPartByNumber(0), nullptr);
  EXPECT_EQ(disk->GetLastError(), before);  // the look-up has no side effect
  // Unlike the look-up by number, asking for the extended partition directly does record an error
  // when there is none. Code that reads the last error later must allow for that difference.
  EXPECT_EQ(disk->GetExtended(), nullptr);
  EXPECT_EQ(disk->GetLastError(), JRV_E_INCOMPATIBLE_DATA);
  // The single partition has index 0, so index 1 equals the list length, and without an over-2-TiB
  // remainder there is nothing to return.
  EXPECT_EQ(disk->GetPrimaryPartByNumber(1), nullptr);
}

TEST_F(LayoutTest, PartitionFacts) {
  EXPECT_EQ(l1_->GetStart(), 8256u);
  EXPECT_EQ(l1_->GetEnd(), 16383u);
  // GetEnd is the last sector inside the partition and GetEndEx the first one after it, so the
  // size is 16384 - 8256 = 8128 with no correction by one.
  EXPECT_EQ(l1_->GetEndEx(), 16384u);
  EXPECT_EQ(l1_->GetSize(), 8128u);
  EXPECT_TRUE(a_->IsPrimary());
  EXPECT_FALSE(l1_->IsPrimary());
  EXPECT_TRUE(e_->IsExtended());
  EXPECT_FALSE(a_->IsExtended());
  EXPECT_TRUE(f_->IsFreeSpace());
  EXPECT_FALSE(l2_->IsFreeSpace());
  // A partition from this fixture starts with no slot in the partition table, and it counts as
  // retained only once a slot is set.
  EXPECT_EQ(a_->GetSlotNumber(), PART_NO_SLOT);
  EXPECT_FALSE(a_->IsRetained());
  a_->SetSlotNumber(2);
  EXPECT_EQ(a_->GetSlotNumber(), 2);
  EXPECT_TRUE(a_->IsRetained());
  EXPECT_TRUE(a_->IsPrimary());  // the slot bits leave the other flags alone
  EXPECT_EQ(a_->GetDisk(), disk_);
  EXPECT_EQ(a_->GetComputer(), comp_);
  EXPECT_EQ(a_->GetStubMan(), man_);
  EXPECT_EQ(a_->GetDiskNumber(), 0u);
  // BIOS numbers of hard disks start at 0x80, so disk 0 is 128.
  EXPECT_EQ(a_->GetDiskBIOSNumber(), 128u);
  EXPECT_EQ(a_->GetSectorSize(), 512u);
  EXPECT_TRUE(a_->IsMBR());
  EXPECT_FALSE(a_->IsGPT());
}

// A partition object is usable before it belongs to a disk: it is valid, its walks end at once and
// its numbers take fallback values instead of failing.
TEST(Partition, WithoutDisk) {
  CPartition part(OBJ_TYPE_BASIC_VOLUME);
  EXPECT_TRUE(part.Valid());
  EXPECT_EQ(part.GetDisk(), nullptr);
  // This is the error left by the GetDisk call just above, so it has to be read before another
  // call can replace it.
  EXPECT_EQ(part.GetLastError(), JRV_E_DISK_NOT_FOUND);
  EXPECT_EQ(part.GetNextPartition(), nullptr);
  // Part numbers start at 0, so "no number" needs a value outside the range. Volume numbers start
  // at 1 and can use 0 for it. The relative number also falls back to 0, which is a real index
  // elsewhere, so it cannot tell the two cases apart.
  EXPECT_EQ(part.GetPartNumber(), 0xFFFFFFFFu);
  EXPECT_EQ(part.GetVolumeNumber(), 0u);
  EXPECT_EQ(part.GetPartRelativeNumber(), 0u);
  ObjID_tag id{};
  EXPECT_EQ(part.GetID(&id), JRV_E_DISK_NOT_FOUND);
  EXPECT_EQ(part.Create(nullptr, nullptr), JRV_E_NO_SUCH_DISK);
  EXPECT_FALSE(part.IsMBR());
  EXPECT_EQ(part.GetSlotNumber(), PART_NO_SLOT);
  // The static form takes the pointer as an argument, so it can answer for null where the member
  // form cannot be called.
  EXPECT_FALSE(CPartition::Valid(nullptr));
  // Validity depends on the object type handed to the constructor, not on the C++ class: a
  // CPartition built with the disk type is refused.
  CPartition notAPartition(OBJ_TYPE_DISK);
  EXPECT_FALSE(notAPartition.Valid());
}

TEST(Partition, HideForms) {
  // Hiding usually sets bit 0x10 of the type, so 0x07 becomes 0x17. For 0x03 and 0xEE the sense is
  // reversed: the clear bit is the hidden form and 0x13 or 0xFE the visible one. Types that cannot
  // be hidden, such as 0x05 or 0xA7, come back unchanged from both conversions and do not count as
  // hidden.
  const struct {
    uint8_t type, hidden, unhidden;
    bool isHidden, hideEnable;
  } cases[] = {
      {0x07, 0x17, 0x07, false, true},  {0x0C, 0x1C, 0x0C, false, true},
      {0x83, 0x93, 0x83, false, true},  {0x17, 0x17, 0x07, true, true},
      {0x05, 0x05, 0x05, false, false}, {0x0F, 0x0F, 0x0F, false, false},
      {0x00, 0x00, 0x00, false, false}, {0x15, 0x15, 0x15, false, false},
      {0x44, 0x44, 0x44, false, false}, {0xA7, 0xA7, 0xA7, false, false},
      {0xA8, 0xA8, 0xA8, false, false}, {0xED, 0xED, 0xED, false, false},
      {0x03, 0x03, 0x13, true, true},   {0x13, 0x03, 0x13, false, true},
      {0xEE, 0xEE, 0xFE, true, true},   {0xBC, 0xBC, 0xAC, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CPartition::GetTypeHidden(c.type), c.hidden) << std::hex << int(c.type);
    EXPECT_EQ(CPartition::GetTypeUnHidden(c.type), c.unhidden) << std::hex << int(c.type);
    EXPECT_EQ(CPartition::IsHidden(c.type), c.isHidden) << std::hex << int(c.type);
    // The object must agree with the static functions once its type is set, so both forms are
    // checked against the same row.
    CPartition part(OBJ_TYPE_BASIC_VOLUME);
    part.SetType(c.type);
    EXPECT_EQ(part.IsHideEnable(), c.hideEnable) << std::hex << int(c.type);
    EXPECT_EQ(part.IsHidden(), c.isHidden) << std::hex << int(c.type);
    // Only 0x05 and 0x0F make a partition extended; 0x15 differs from 0x05 just in the hide bit
    // and does not.
    EXPECT_EQ(part.IsExtended(), c.type == 0x05 || c.type == 0x0F) << std::hex << int(c.type);
  }
}

TEST_F(ModelTest, HiddenOnPureGptByAttribute) {
  CDisk* disk = AddDisk(0, DISK_STYLE_GPT);
  CPartition* data = AddPrimary(disk, 1, 2048, 4095);
  // The basic data type EBD0A0A2-B9E5-4433-87C0-68B6B72699C7 as four little-endian words. The
  // second word holds B9E5 in its low half and 4433 in its high half, and the last two are the
  // final eight bytes read in fours.
  const _GUID basicData = GuidOfWords(0xEBD0A0A2, 0x4433B9E5, 0xB668C087, 0xC79926B7);
  data->SetVolumeTypeGUID(&basicData);
  EXPECT_FALSE(data->IsHidden());
  // For a basic data partition, bit 62 of the GPT attributes is the hidden flag. The setter
  // returns 0 for success.
  EXPECT_EQ(data->SetGPTAttributes(1ull << 62), 0u);
  EXPECT_TRUE(data->IsHidden());
  EXPECT_EQ(data->GetGPTAttributes(), 1ull << 62);

  // 0x93 is the hidden form of 0x83, so this partition would count as hidden if the type byte were
  // consulted. It has no basic data GUID, so the attribute is not consulted either.
  CPartition* linux = AddPrimary(disk, 0x93, 4096, 8191);
  EXPECT_EQ(linux->SetGPTAttributes(1ull << 62), 0u);
  EXPECT_FALSE(linux->IsHidden());  // neither bit 62 nor the type byte counts
  disk->SetRetained(1);
  EXPECT_TRUE(linux->IsHidden());  // a hybrid MBR brings the type byte back

  CDisk* mbr = AddDisk(1);
  CPartition* onMbr = AddPrimary(mbr, 0x07, 2048, 4095);
  // Attributes exist only in GPT entries. On an MBR disk the setter refuses, and the value it was
  // given is not kept.
  EXPECT_EQ(onMbr->SetGPTAttributes(1), JRV_E_INVALID_FOR_OBJECT);
  EXPECT_EQ(onMbr->GetGPTAttributes(), 0u);
}

TEST(Partition, MaxFileSizeAndLogNames) {
  // The limits are one 512-byte sector below 4 GiB for FAT32 and below 2 GiB for FAT16 and FAT12;
  // all ones means no limit. Without the formatted flag the limit is dropped even for FAT. The
  // names are padded or cut to six characters so that log columns line up.
  const struct {
    uint8_t fsType;
    bool formatted;
    uint64_t maxFile;
    const char* logName;
  } cases[] = {
      {FS_FAT32, true, 0xFFFFFE00ull, "FAT32 "}, {FS_FAT16, true, 0x7FFFFE00ull, "FAT16 "},
      {FS_FAT12, true, 0x7FFFFE00ull, "FAT12 "}, {FS_NTFS, true, ~0ull, "NTFS  "},
      {FS_HFSPLUS, true, ~0ull, "HFS   "},       {FS_FAT32, false, ~0ull, "UNKNOW"},
      {FS_FAT16, false, ~0ull, "UNFORM"},        {FS_BACKUP_KIST, true, ~0ull, "      "},
      {FS_EXFAT, true, ~0ull, "ExFAT "},         {30, true, ~0ull, "UNKNOW"},
  };
  for (const auto& c : cases) {
    CPartition part(OBJ_TYPE_BASIC_VOLUME);
    // The type is the same in every row, so the differences between the results come from the
    // file-system facts alone.
    part.SetType(0x07);
    PartFsFacts facts;
    facts.fsType = c.fsType;
    facts.formatted = c.formatted;
    part.SetFsFacts(facts);
    EXPECT_EQ(part.GetMaxFileSizeBytes(), c.maxFile) << int(c.fsType);
    EXPECT_STREQ(part.GetLogFsName(), c.logName) << int(c.fsType);
  }
  CPartition ext(OBJ_TYPE_BASIC_VOLUME);
  ext.SetType(0x05);
  EXPECT_STREQ(ext.GetLogFsName(), "      ");
  // The static overload needs no partition and maps the file-system type directly.
  EXPECT_STREQ(CPartition::GetLogFsName(FS_LSWAP2), "LSWAP2");
}

TEST(Partition, SizesFromFacts) {
  CPartition part(OBJ_TYPE_BASIC_VOLUME);
  tag_Partition t{};
  t.type = 0x07;
  t.firstSector = 100;
  t.lastSector = 199;
  part.SetParams(&t);
  // Both ends are inclusive, so sectors 100 to 199 make 100.
  EXPECT_EQ(part.GetFSSize(), 100u);  // no file-system size: the partition's
  PartFsFacts facts;
  facts.formatted = true;
  facts.fsType = FS_NTFS;
  facts.fsSize = 90;
  facts.usedSize = 40;
  facts.clusterSize = 8;
  part.SetFsFacts(facts);
  EXPECT_EQ(part.GetFSSize(), 90u);
  EXPECT_EQ(part.GetUsedSize(), 40u);
  EXPECT_EQ(part.GetClusterSize(), 8u);
  // The used size is still 40 in the facts, but it is reported as 0 once the volume is not
  // formatted. The facts are handed over again because the partition is changed only through
  // SetFsFacts.
  facts.formatted = false;
  part.SetFsFacts(facts);
  EXPECT_EQ(part.GetUsedSize(), 0u);
}

TEST(Partition, MountPathModes) {
  CPartition part(OBJ_TYPE_BASIC_VOLUME);
  char buf[300];
  // The buffer starts full of 'x', so an empty result proves that the call writes a terminator
  // even when it returns false.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(part.GetMountPathByPart(buf, CPartition::PATH_WITH_SLASH));
  EXPECT_STREQ(buf, "");
  EXPECT_TRUE(part.IsOmvlRequired(0, 1));  // not mounted: through the library

  // The slash is added or removed only where needed: the root path "/" does not become "//", and a
  // path without a final slash passes through the slash-removing mode unchanged.
  const struct {
    const char* mounted;
    CPartition::get_path_by_part_mode mode;
    const char* out;
  } cases[] = {
      {"/Volumes/X", CPartition::PATH_WITH_SLASH, "/Volumes/X/"},
      {"/", CPartition::PATH_WITH_SLASH, "/"},
      {"/Volumes/X/", CPartition::PATH_WITHOUT_SLASH, "/Volumes/X"},
      {"/Volumes/X/", CPartition::PATH_AS_IS, "/Volumes/X/"},
      {"/Volumes/X", CPartition::PATH_WITHOUT_SLASH, "/Volumes/X"},
  };
  for (const auto& c : cases) {
    part.SetMountPath(c.mounted);
    EXPECT_TRUE(part.GetMountPathByPart(buf, c.mode));
    EXPECT_STREQ(buf, c.out) << c.mounted << " mode " << int(c.mode);
  }
  // A path longer than the limit is cut, not refused. The result is 255 + 1 = 256 characters plus
  // the terminator, so a caller's buffer needs at least 257 bytes in this mode.
  std::string longPath(400, 'a');
  longPath[0] = '/';
  part.SetMountPath(longPath.c_str());
  ASSERT_TRUE(part.GetMountPathByPart(buf, CPartition::PATH_WITH_SLASH));
  EXPECT_EQ(std::strlen(buf), 256u);  // 255 kept, one slash added

  part.SetMountPath("/Volumes/Win");
  EXPECT_FALSE(part.IsOmvlRequired(0, 1));  // mounted, not frozen
  // With 0 as the last argument the same mounted, unfrozen volume still goes through the library.
  EXPECT_TRUE(part.IsOmvlRequired(0, 0));
  part.SetFreezed(1);
  // Freezing overrides the mount: the path is still set, yet access has to go through the library.
  EXPECT_TRUE(part.IsOmvlRequired(0, 1));
  EXPECT_FALSE(part.IsSystem());
  // A partition counts as the system one when it is mounted at the root.
  part.SetMountPath("/");
  EXPECT_TRUE(part.IsSystem());
}

// The lock count is stored once, on the physical partition, and other objects that stand for the
// same partition reach it through their link.
TEST_F(ModelTest, LockCounterLivesOnThePhysicalPartition) {
  CDisk* disk = AddDisk(0);
  CPartition* part = AddPrimary(disk, 0x07, 2048, 4095);
  ASSERT_EQ(part->GetPhysicalPartition(), part);  // made under the root manager
  // The engine-wide switch has to be off here, because it makes IsLockEnable true whatever the
  // counter says.
  ASSERT_EQ(CBaseObj::m_lockEnable, 0);
  EXPECT_FALSE(part->IsLockEnable());
  EXPECT_EQ(part->EnableLock(), 1);
  EXPECT_TRUE(part->IsLockEnable());

  // The copy shares the counter of the original, so calls through either object move one number:
  // 1, 2, 1, 0. Locking is off again only when the last enable has been undone, no matter which
  // object did it.
  CPartition copy(OBJ_TYPE_BASIC_VOLUME);
  copy.SetPhysicalPartition(part);
  EXPECT_TRUE(copy.IsLockEnable());
  EXPECT_EQ(copy.EnableLock(), 2);
  EXPECT_EQ(part->DisableLock(), 1);
  EXPECT_EQ(copy.DisableLock(), 0);
  EXPECT_FALSE(copy.IsLockEnable());

  // With no physical partition there is nowhere to count, so EnableLock returns 0 and has no
  // effect.
  CPartition orphan(OBJ_TYPE_BASIC_VOLUME);
  EXPECT_EQ(orphan.EnableLock(), 0);
  EXPECT_FALSE(orphan.IsLockEnable());
  CBaseObj::m_lockEnable = 1;  // the engine-wide switch wins
  EXPECT_TRUE(orphan.IsLockEnable());
  // The switch is static and outlives this test, so it is put back for the tests that follow in
  // the same process.
  CBaseObj::m_lockEnable = 0;
}

TEST(Partition, LaterSubsystemsAnswerNotSupported) {
  CPartition part(OBJ_TYPE_BASIC_VOLUME);
  // Without a disk there is no physical partition to lend a block.
  EXPECT_EQ(part.GetVolumeRWBlock(0x10000000u), nullptr);
  EXPECT_EQ(part.GetLastError(), JRV_E_VIRTUAL_PARTITION);
  // The loan form must fail in the same way as the form that takes a plain number.
  EXPECT_EQ(part.GetVolumeRWBlock(RWBlockLoan{.lock = true}), nullptr);
  EXPECT_EQ(part.GetInfo(nullptr), JRV_E_DISK_NOT_VALID);
  // 256 lies just above the range of a byte, so it cannot be mistaken for a drive letter.
  EXPECT_EQ(part.GetLetter(), 256);
}

TEST_F(ModelTest, GeometryUsesWorkingAndPhysical) {
  CDisk* disk = AddDisk(0);
  // Physical 255 x 63; working made 16 x 63 so the two differ.
  disk->SetGeometry(16, 63);
  // The cylinder comes from the working geometry and the head from the physical one. Sector 1008
  // is cylinder 1008 / 1008 = 1 but head 1008 / 63 = 16, which a 16-head geometry could not have.
  // At 16065 the head wraps, 255 mod 255 = 0, while the cylinder is 15. Sectors in a track count
  // from 1.
  const struct {
    uint64_t sector, cylinder;
    uint8_t head, sectorInTrack;
  } cases[] = {
      {0, 0, 0, 1},     {62, 0, 0, 63},    {63, 0, 1, 1},     {1007, 0, 15, 63},
      {1008, 1, 16, 1}, {16065, 15, 0, 1}, {16066, 15, 0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(disk->GetCylinder(c.sector), c.cylinder) << c.sector;
    EXPECT_EQ(disk->GetSide(c.sector), c.head) << c.sector;
    EXPECT_EQ(disk->GetSector(c.sector), c.sectorInTrack) << c.sector;
  }
  EXPECT_EQ(disk->GetCylinderSize(), 1008u);
  EXPECT_EQ(disk->GetCylinders(), (1ull << 21) / 1008);
  // True selects the physical geometry (255 x 63 = 16065), false the working one (16 x 63 = 1008).
  // Both round down to whole cylinders: of 2097152 sectors, 130 physical cylinders cover 2088450
  // and 2080 working ones cover 2096640.
  EXPECT_EQ(disk->GetCHSSize(true), (1ull << 21) / 16065 * 16065);
  EXPECT_EQ(disk->GetCHSSize(false), (1ull << 21) / 1008 * 1008);
  EXPECT_EQ(disk->GetSize(), 1ull << 21);
  EXPECT_EQ(disk->GetEnd(), (1ull << 21) - 1);
  // The way back uses the working geometry: one cylinder of 1008 and one track of 63. Sector 1
  // adds nothing because it is the first of its track.
  EXPECT_EQ(disk->GetAbsoluteSector(1, 1, 1), 1008u + 63u);

  uint16_t c = 7;
  uint8_t h = 7, s = 7;
  // GetCHS takes all three values from the physical geometry, so sector 16066 gives cylinder 16066
  // / 16065 = 1, whereas GetCylinder gives 15 for the same sector. The two must not be mixed in
  // one address.
  ASSERT_TRUE(disk->GetCHS(16066, &c, &h, &s));
  EXPECT_EQ(c, 1);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 2);

  // With no geometry set there is nothing to divide by, so the single look-ups answer 0. For the
  // sector that is a value no real position has, since sectors count from 1.
  CDisk bare;
  EXPECT_EQ(bare.GetCylinder(100), 0u);
  EXPECT_EQ(bare.GetSide(100), 0);
  EXPECT_EQ(bare.GetSector(100), 0);
  c = 7;
  EXPECT_FALSE(bare.GetCHS(100, &c, &h, &s));
  EXPECT_EQ(c, 7);  // outputs untouched
  // 512 is returned although no parameters were set, so the value alone does not show that the
  // disk is unset.
  EXPECT_EQ(bare.GetSectorSize(), 512u);
  EXPECT_EQ(bare.GetLastError(), JRV_E_NOT_SUPPORTED);
}

TEST(Disk, FlagPredicates) {
  const struct {
    uint32_t bit;
    bool (CDisk::*test)() const;
  } cases[] = {
      {0x001, &CDisk::IsRemovable},    {0x008, &CDisk::IsHotplug},  {0x010, &CDisk::IsWDAdv},
      {0x020, &CDisk::IsWDAlign},      {0x080, &CDisk::IsReadOnly}, {0x100, &CDisk::IsVHD},
      {0x200, &CDisk::IsVHD_Physical}, {0x400, &CDisk::IsThrottle}, {0x1000, &CDisk::IsSSD},
      {0x2000, &CDisk::IsSSD_Wipe},
  };
  // Each predicate is tried with only its own bit set and then with every other bit set, so one
  // that reads a wrong or an additional bit fails in one of the two halves.
  for (const auto& c : cases) {
    CDisk disk;
    dprms_ p{};
    p.flags = c.bit;
    disk.SetDiskParams(p);
    EXPECT_TRUE((disk.*c.test)()) << std::hex << c.bit;
    p.flags = ~c.bit;
    disk.SetDiskParams(p);
    EXPECT_FALSE((disk.*c.test)()) << std::hex << c.bit;
  }
  CDisk disk;
  // The flag stores the offline state, so a disk with no flags counts as online.
  EXPECT_TRUE(disk.IsOnline());
  dprms_ p{};
  p.flags = DISK_FLAG_OFFLINE;
  // The limit is the first sector count that does not fit in 32 bits: 2^32 counts as over 2 TiB,
  // 2^32 - 1 does not.
  p.sectors = 1ull << 32;
  disk.SetDiskParams(p);
  EXPECT_FALSE(disk.IsOnline());
  EXPECT_TRUE(disk.IsOver2Tb());
  p.sectors = (1ull << 32) - 1;
  disk.SetDiskParams(p);
  EXPECT_FALSE(disk.IsOver2Tb());

  // The style is one value, not a set of bits, so at most one predicate holds; a style that none
  // of them knows, such as 2 here, makes all three false.
  const struct {
    uint32_t style;
    bool mbr, gpt, apt;
  } styles[] = {{DISK_STYLE_MBR, true, false, false},
                {DISK_STYLE_GPT, false, true, false},
                {DISK_STYLE_APT, false, false, true},
                {2, false, false, false}};
  for (const auto& s : styles) {
    disk.SetPartitionStyle(s.style);
    EXPECT_EQ(disk.IsMBR(), s.mbr);
    EXPECT_EQ(disk.IsGPT(), s.gpt);
    EXPECT_EQ(disk.IsAPT(), s.apt);
  }
}

TEST_F(ModelTest, DisksAreKeptInNumberOrder) {
  CDisk* d3 = AddDisk(3);
  CDisk* d1 = AddDisk(1);
  CDisk* d2 = AddDisk(2);
  std::vector<CDisk*> order;
  for (CDisk* d = comp_->GetFirstDisk(); d; d = comp_->GetNextDisk(d)) order.push_back(d);
  EXPECT_EQ(order, (std::vector<CDisk*>{d1, d2, d3}));

  // The duplicate is not placed next to its namesake: it lands in slot 3, counted from 0, behind
  // disk 3. A look-up by number therefore still finds the older disk 2.
  CDisk* again = AddDisk(2);  // a number already present goes to the end
  EXPECT_EQ(comp_->GetDiskBySlot(3), again);
  EXPECT_EQ(comp_->GetDiskBySlot(4), nullptr);
  EXPECT_EQ(comp_->GetDisksNumber(), 4u);
  EXPECT_EQ(comp_->GetDiskByNumber(2), d2);
  EXPECT_EQ(comp_->GetDiskByNumber(9), nullptr);
  EXPECT_EQ(comp_->GetPrevDisk(d2), d1);
  EXPECT_EQ(d1->GetComputer(), comp_);
  EXPECT_EQ(d1->GetStubMan(), man_);

  EXPECT_EQ(CComputer::Validate(d1), 0u);
  // The casts choose the overload, and each type has its own error code for null.
  EXPECT_EQ(CComputer::Validate(static_cast<CDisk*>(nullptr)), JRV_E_NO_SUCH_DISK);
  EXPECT_EQ(CComputer::Validate(static_cast<CPartition*>(nullptr)), JRV_E_INCOMPATIBLE_DATA);
  ObjID_tag id;
  // The identifier starts as all ones, so the zero disk number below shows that GetID writes the
  // field.
  std::memset(&id, 0xFF, sizeof id);
  EXPECT_EQ(comp_->GetID(&id), 0u);
  // Object types are compared as plain numbers here and in the identifier tests below (4 computer,
  // 5 disk, 6 logical, 8 extended), so renumbering the constants breaks them.
  EXPECT_EQ(static_cast<uint32_t>(id.objType), 4u);
  EXPECT_EQ(static_cast<uint32_t>(id.diskNumber), 0u);
}

// The order 5, 0, 7, 6 covers each place of insertion: an empty list, before the head, after the
// tail and between two disks.
TEST_F(ModelTest, DisksInsertedBeforeTheFirst) {
  CDisk* d5 = AddDisk(5);
  CDisk* d0 = AddDisk(0);
  CDisk* d7 = AddDisk(7);
  CDisk* d6 = AddDisk(6);
  std::vector<CDisk*> order;
  for (CDisk* d = comp_->GetFirstDisk(); d; d = comp_->GetNextDisk(d)) order.push_back(d);
  EXPECT_EQ(order, (std::vector<CDisk*>{d0, d5, d6, d7}));
}

// Identities: disk 0 has a GUID, disk 1 an LVM UUID, disk 2 only its MBR
// signature; disks 0 and 1 carry signatures as well.
class IdentityTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    // The images have to exist before AddDisk ties disks to them. The fourth repeats the signature
    // of the third and stays unused until a test adds disk 3 to create a collision.
    UseImages({0x11111111, 0x22222222, 0x33333333, 0x33333333});
    d0_ = AddDisk(0, DISK_STYLE_GPT, 0);
    d0_->SetDiskGUID(&guid_);
    d1_ = AddDisk(1, DISK_STYLE_MBR, 1);
    d1_->SetDynamic(1);
    d1_->SetLvm(1);
    // The text is exactly 40 characters and fills the array with no terminator, so it must be
    // copied and compared by length and never treated as a C string.
    std::memcpy(uuid_, "Abc123-XYZ0-aaaa-bbbb-cccc-dddd-eeeeffff", 40);
    d1_->SetDiskLvmUUID(uuid_);
    d2_ = AddDisk(2, DISK_STYLE_MBR, 2);
  }
  // Everything is cleared first, so identities that are not passed read as absent. The default
  // number 9 belongs to no disk in these tests, which rules out a match by number unless a test
  // asks for one.
  ObjID_tag Id(const _GUID* guid, const char* uuid, uint32_t mbrId, uint32_t number = 9) {
    ObjID_tag id;
    std::memset(&id, 0, sizeof id);
    id.objType = OBJ_TYPE_DISK;
    id.diskNumber = number;
    if (guid) id.diskGuid = *guid;
    if (uuid) std::memcpy(id.vgMemberUuid, uuid, 40);
    id.mbrId = mbrId;
    return id;
  }
  // Each call leaves its findings in tried_, unique_ and second_, so they have to be checked
  // before the next Find.
  CDisk* Find(const ObjID_tag& id, int useNumber = 1, int emptyOnly = 0, int accept = 1) {
    return comp_->GetDiskByID(&id,
                              DiskIdQuery{.useNumber = useNumber != 0,
                                          .emptyOnly = emptyOnly != 0,
                                          .acceptDuplicate = accept != 0},
                              &tried_, &unique_, nullptr, &second_);
  }
  _GUID guid_ = GuidOfWords(1, 2, 3, 4);
  char uuid_[40] = {};
  CDisk *d0_ = nullptr, *d1_ = nullptr, *d2_ = nullptr;
  // Both start at -1, a value the look-up does not report in these tests, so a result that was not
  // written shows up.
  int tried_ = -1, unique_ = -1;
  CDisk* second_ = nullptr;
};

TEST_F(IdentityTest, MbrSignatureComesFromSectorZero) {
  EXPECT_EQ(d0_->GetMbrID(), 0x11111111u);
  EXPECT_EQ(d2_->GetMbrID(), 0x33333333u);
  // Once the MBR is marked absent the signature reads as 0, although the image still holds it.
  d2_->SetMBRAbsent(1);
  EXPECT_EQ(d2_->GetMbrID(), 0u);
  CDisk offTable;  // no disk behind its parameters: the read fails
  EXPECT_EQ(offTable.GetMbrID(), 0u);
}

TEST_F(IdentityTest, GuidBeforeUuidBeforeMbrId) {
  const _GUID none{};
  // In the first row the GUID, UUID and signature each point to a different disk, so the result
  // shows which one decided. A disk can still be found by a weaker identity: disk 0 has a GUID but
  // answers to its signature when nothing stronger is given.
  const struct {
    const _GUID* guid;
    const char* uuid;
    uint32_t mbrId;
    int expect;  // index of the disk, -1 for none
  } cases[] = {
      {&guid_, uuid_, 0x33333333, 0},  {&none, uuid_, 0x33333333, 1},
      {&none, nullptr, 0x22222222, 1}, {nullptr, nullptr, 0x11111111, 0},
      {&none, nullptr, 0x33333333, 2},
  };
  CDisk* disks[] = {d0_, d1_, d2_};
  for (const auto& c : cases) {
    const ObjID_tag id = Id(c.guid, c.uuid, c.mbrId);
    EXPECT_EQ(Find(id), c.expect < 0 ? nullptr : disks[c.expect]) << c.expect;
    // This reports that an identity was there to be compared; for an identifier with nothing but a
    // number it is 0.
    EXPECT_EQ(tried_, 1);
  }
  // A GUID that no disk has falls through to the next identity.
  const _GUID other = GuidOfWords(9, 9, 9, 9);
  EXPECT_EQ(Find(Id(&other, nullptr, 0x22222222)), d1_);
}

TEST_F(IdentityTest, DuplicatesAndFallbacks) {
  CDisk* d3 = AddDisk(3, DISK_STYLE_MBR, 3);  // same signature as disk 2
  // Accepted: the first match, reported as not unique.
  EXPECT_EQ(Find(Id(nullptr, nullptr, 0x33333333)), d2_);
  EXPECT_EQ(unique_, 0);
  EXPECT_EQ(second_, d3);
  // Refused duplicates and no identity left: the number decides.
  EXPECT_EQ(Find(Id(nullptr, nullptr, 0x33333333, 2), 0, 0, 0), d2_);
  // The same identifier as above, but with useNumber set the number no longer settles the
  // collision, so no disk is returned.
  EXPECT_EQ(Find(Id(nullptr, nullptr, 0x33333333, 2), 1, 0, 0), nullptr);
  EXPECT_EQ(unique_, 0);

  // Two disks with one GUID: the MBR signature decides when duplicates are
  // refused, the first holder wins when they are accepted.
  d2_->SetPartitionStyle(DISK_STYLE_GPT);
  // Disks 0 and 2 now share a GUID but keep different signatures, which is what lets the signature
  // separate them.
  d2_->SetDiskGUID(&guid_);
  // Cleared so that the value checked below must come from the next call and not from the one
  // before.
  second_ = nullptr;
  // The signature narrows the two holders to disk 0, so the answer is unique, yet the second
  // holder of the GUID is still reported.
  EXPECT_EQ(Find(Id(&guid_, nullptr, 0x11111111), 1, 0, 0), d0_);
  EXPECT_EQ(unique_, 1);
  EXPECT_EQ(second_, d2_);
  // The signature belongs to disk 1, but with duplicates accepted the search ends at the first
  // holder of the GUID and the signature is not weighed.
  EXPECT_EQ(Find(Id(&guid_, nullptr, 0x22222222), 1, 0, 1), d0_);
  EXPECT_EQ(unique_, 0);
  // Stopping after the identity returns the first holder even so.
  const ObjID_tag both = Id(&guid_, nullptr, 0x22222222);
  EXPECT_EQ(comp_->GetDiskByID(&both, DiskIdQuery{.useNumber = true, .stopAfterIdentity = true},
                               nullptr, nullptr, nullptr, nullptr),
            d0_);

  // An excluded disk is skipped, and so is any disk of its number.
  PtrsList<CDisk> exclude;
  // The list must not own its elements, or its destructor would delete a disk that the model still
  // holds.
  exclude.setNoDelete(true);
  exclude.addToTail(d0_);
  // With disk 0 out of the search, disk 2 is the only holder of the GUID left, so the answer
  // counts as unique.
  EXPECT_EQ(comp_->GetDiskByID(&both, DiskIdQuery{.useNumber = true}, nullptr, &unique_, &exclude,
                               nullptr),
            d2_);
  EXPECT_EQ(unique_, 1);
}

// An identifier with no identity can match only by number. With useNumber off the number is
// enough; with it on, the disk must also be asked for as an empty one and have no partitions.
// Adding a single partition to disk 2 therefore turns the same query from a hit into a miss.
TEST_F(IdentityTest, NumberOnlyIdentifiers) {
  ObjID_tag id = Id(nullptr, nullptr, 0, 2);
  EXPECT_EQ(Find(id, 0), d2_);
  EXPECT_EQ(tried_, 0);
  EXPECT_EQ(Find(id, 1, 0), nullptr);
  EXPECT_EQ(Find(id, 1, 1), d2_);  // empty: no partitions
  AddPrimary(d2_, 0x07, 2048, 4095);
  EXPECT_EQ(Find(id, 1, 1), nullptr);
  // An identifier of the computer names no disk, even though its disk number would match.
  id.objType = OBJ_TYPE_COMPUTER;
  EXPECT_EQ(Find(id, 0), nullptr);
  EXPECT_EQ(comp_->GetDiskByID(nullptr, DiskIdQuery{}, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

TEST_F(IdentityTest, DiskAndPartitionIdentifiers) {
  ObjID_tag id;
  EXPECT_EQ(d0_->GetID(&id), 0u);
  EXPECT_EQ(static_cast<uint32_t>(id.objType), 5u);
  EXPECT_EQ(static_cast<uint32_t>(id.mbrId), 0x11111111u);
  EXPECT_EQ(std::memcmp(&id.diskGuid, &guid_, 16), 0);
  EXPECT_EQ(static_cast<uint32_t>(id.originId), d0_->GetOriginalID());

  EXPECT_EQ(d1_->GetID(&id), 0u);  // an LVM volume names itself by its UUID
  EXPECT_EQ(std::memcmp(id.vgMemberUuid, uuid_, 40), 0);
  const _GUID zero{};
  EXPECT_EQ(std::memcmp(&id.diskGuid, &zero, 16), 0);

  EXPECT_EQ(d2_->GetID(&id), 0u);
  EXPECT_EQ(std::memcmp(&id.diskGuid, &zero, 16), 0);

  CExtendedPartition* ext = AddExtended(d2_, 4096, 65535);
  CPartition* logical = AddLogical(ext, d2_, 0x07, 4160, 8191);
  EXPECT_EQ(logical->GetID(&id), 0u);
  EXPECT_EQ(static_cast<uint32_t>(id.objType), 6u);
  EXPECT_EQ(static_cast<uint32_t>(id.diskNumber), 2u);
  // The part number inside an identifier is the index in the partition's own list: this logical
  // has 0, although the extended partition comes before it on the disk.
  EXPECT_EQ(static_cast<uint32_t>(id.partNumber), 0u);
  EXPECT_EQ(static_cast<uint64_t>(id.partStart), 4160u);
  EXPECT_EQ(static_cast<uint32_t>(id.partFlags), OBJID_START64_VALID);
  EXPECT_EQ(ext->GetID(&id), 0u);
  EXPECT_EQ(static_cast<uint32_t>(id.objType), 8u);
  EXPECT_EQ(static_cast<uint32_t>(id.partFlags),
            OBJID_START64_VALID | OBJID_PRIMARY | OBJID_EXTENDED);

  // A disk outside any computer cannot be identified, and the same error is left behind when its
  // computer is asked for.
  CDisk orphan;
  EXPECT_EQ(orphan.GetID(&id), JRV_E_BAD_COMPUTER);
  EXPECT_EQ(orphan.GetComputer(), nullptr);
  EXPECT_EQ(orphan.GetLastError(), JRV_E_BAD_COMPUTER);
}

TEST_F(IdentityTest, ManagerResolvesIdentifiers) {
  CExtendedPartition* ext = AddExtended(d2_, 4096, 65535);
  CPartition* l1 = AddLogical(ext, d2_, 0x07, 4160, 8191);
  CPartition* l2 = AddLogical(ext, d2_, 0x07, 8256, 16383);
  CPartition* primary = AddPrimary(d0_, 1, 2048, 4095);

  ObjID_tag id;
  // The start sector is tried first, and the part number serves only when no partition begins
  // there, which the changed start of 999 below provokes.
  ASSERT_EQ(CStubMan::GetObjID(l2, &id), 0u);
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), l2);
  EXPECT_EQ(man_->GetLastError(), 0u);

  // The start no longer matches: a logical is found by its number inside
  // the extended partition, a primary by its number on the disk.
  id.partStart = 999;
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), l2);
  // With the start still wrong, changing only the number moves the answer from L2 to L1, which
  // shows that the number decides.
  id.partNumber = 0;
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), l1);
  ASSERT_EQ(CStubMan::GetObjID(primary, &id), 0u);
  id.partStart = 999;
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), primary);

  // With the 64-bit start marked valid the 32-bit one is ignored.
  ASSERT_EQ(CStubMan::GetObjID(l1, &id), 0u);
  // 8256 is where L2 starts, so an answer of L2 would mean that the 32-bit field had been used.
  id.partStart32 = 8256;
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), l1);

  ASSERT_EQ(CStubMan::GetObjID(d1_, &id), 0u);
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), d1_);
  ASSERT_EQ(CStubMan::GetObjID(comp_, &id), 0u);
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), comp_);
  EXPECT_EQ(man_->GetComputer(), comp_);
}

// Each failure has its own error, so a caller can tell a disk that was never identified from one
// that is gone and from one that is ambiguous.
TEST_F(IdentityTest, ManagerLookUpErrors) {
  EXPECT_EQ(man_->GetObjByID(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(man_->GetLastError(), JRV_E_BAD_PARAMETER);

  ObjID_tag id = Id(nullptr, nullptr, 0, 9);  // no identity, no disk 9
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), nullptr);
  EXPECT_EQ(man_->GetLastError(), JRV_E_DISK_NOT_INITED);

  id = Id(nullptr, nullptr, 0x44444444, 9);  // an identity nobody has
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), nullptr);
  EXPECT_EQ(man_->GetLastError(), JRV_E_DISK_NOT_FOUND);

  AddDisk(3, DISK_STYLE_MBR, 3);  // disks 2 and 3 share 0x33333333
  id = Id(nullptr, nullptr, 0x33333333, 9);
  // The second argument decides about duplicates: 0 refuses them and reports a collision, 1 takes
  // the first match.
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), nullptr);
  EXPECT_EQ(man_->GetLastError(), JRV_E_DISK_COLLISION);
  EXPECT_EQ(man_->GetObjByID(&id, 1, nullptr), d2_);  // accepted

  // The disk itself is found by the signature of disk 1; the failure comes one step later, when
  // the partition is looked up.
  id = Id(nullptr, nullptr, 0x22222222);
  id.objType = OBJ_TYPE_BASIC_VOLUME;  // a logical of a disk without extended partition
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), nullptr);
  EXPECT_EQ(man_->GetLastError(), JRV_E_BAD_OBJECT_TYPE);
  id.objType = 1;
  EXPECT_EQ(man_->GetObjByID(&id, 0, nullptr), nullptr);
  EXPECT_EQ(man_->GetLastError(), JRV_E_BAD_OBJECT_TYPE);

  // A manager that holds no computer fails with an internal error before it looks at the
  // identifier, which is otherwise well formed.
  vxtest::TestMan empty;
  EXPECT_EQ(empty.GetComputer(), nullptr);
  EXPECT_EQ(empty.GetLastError(), JRV_E_INTERNAL);
  id.objType = OBJ_TYPE_DISK;
  EXPECT_EQ(empty.GetObjByID(&id, 0, nullptr), nullptr);
  EXPECT_EQ(empty.GetLastError(), JRV_E_INTERNAL);
}

TEST_F(IdentityTest, ObjIDByHandle) {
  ObjID_tag id;
  // The typed zero selects the handle overload and the cast below the pointer overload; both
  // refuse their null.
  EXPECT_EQ(CStubMan::GetObjID(uint64_t{0}, &id), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CStubMan::GetObjID(static_cast<CBaseObj*>(nullptr), &id), JRV_E_BAD_PARAMETER);
  EXPECT_EQ(CStubMan::GetObjID(HandleOf(d2_), &id), 0u);
  EXPECT_EQ(static_cast<uint32_t>(id.diskNumber), 2u);
  uint64_t dead;
  {
    CPartition gone(OBJ_TYPE_BASIC_VOLUME);
    // The handle is taken while the object lives and used after it is gone. It must be recognised
    // as dead, because following it would touch freed stack memory.
    dead = HandleOf(&gone);
  }
  EXPECT_EQ(CStubMan::GetObjID(dead, &id), JRV_E_BAD_PARAMETER);
  // The type is known but the base class has no identity to give, which is a different error from
  // a bad argument.
  CBaseObj plain(OBJ_TYPE_FILE_SYSTEM);
  EXPECT_EQ(CStubMan::GetObjID(&plain, &id), JRV_E_NOT_SUPPORTED);
}

TEST_F(IdentityTest, SectorAccess) {
  std::vector<uint8_t> data(512, 0x5A);
  std::vector<uint8_t> back(512, 0);
  ASSERT_EQ(CBaseObj::m_writeEnable, 0);
  // While a step is simulated nothing reaches the disk.
  EXPECT_EQ(d2_->DiskWrite(5, 1, data.data(), nullptr), 0u);
  // The write above reported success, so only reading the sector back shows that it was held off.
  ASSERT_EQ(d2_->DiskRead(5, 1, back.data(), nullptr), 0u);
  EXPECT_EQ(back, std::vector<uint8_t>(512, 0));
  // DirectWrite does not look at the write switch, which is still 0 here; callers that must
  // respect a simulation have to use DiskWrite.
  EXPECT_EQ(d2_->DirectWrite(5, 1, data.data()), 0u);
  _PROGRESS_RW_STATISTIC stat{};
  ASSERT_EQ(d2_->DiskRead(5, 1, back.data(), &stat), 0u);
  EXPECT_EQ(back, data);
  EXPECT_EQ(static_cast<uint64_t>(stat.bytesRead), 512u);
  // The time is at least 1 even for an instant read, which keeps the division for the rate
  // defined. The rate is the integer quotient of the bytes and that time.
  EXPECT_GE(static_cast<uint64_t>(stat.readTime), 1u);
  EXPECT_EQ(static_cast<uint64_t>(stat.readRate), 512u / static_cast<uint64_t>(stat.readTime));
  // The image holds what was written.
  std::ifstream img(images_[2], std::ios::binary);
  // Sector 5 starts at byte 5 * 512 = 2560. Reading through a separate stream leaves out the disk
  // object, so the data must really have reached the image.
  img.seekg(5 * 512);
  std::vector<char> onDisk(512);
  img.read(onDisk.data(), 512);
  EXPECT_EQ(std::memcmp(onDisk.data(), data.data(), 512), 0);

  // The image's sectors are numbered from 0, so its sector count is the first address past the
  // end.
  EXPECT_EQ(d2_->DiskRead(kImageBytes / 512, 1, back.data(), nullptr), JRV_E_DISK_IO);

  dprms_ p{};
  // The present parameters are read first and only the flags changed, so the size and the link to
  // the image stay as they were.
  d2_->GetDiskParams(&p);
  p.flags = p.flags | DPRM_FLAG_READ_ONLY;
  d2_->SetDiskParams(p);
  EXPECT_EQ(d2_->DirectWrite(5, 1, data.data()), JRV_E_PROTECTED);
  // A plain assignment, so the read-only bit is dropped and the failure below is due to the
  // virtual flag alone.
  p.flags = DPRM_FLAG_VIRTUAL;
  d2_->SetDiskParams(p);
  EXPECT_EQ(d2_->DirectRead(5, 1, back.data()), JRV_E_DISK_IO);
}

TEST_F(ModelTest, DeletingTheComputerDeletesTheModel) {
  CDisk* disk = AddDisk(0);
  CExtendedPartition* ext = AddExtended(disk, 2048, 65535);
  CPartition* logical = AddLogical(ext, disk, 0x07, 2112, 4095);
  // Handles are collected before the deletion because the pointers may not be used after it; a
  // handle can still be asked about.
  const uint64_t handles[] = {HandleOf(disk), HandleOf(ext), HandleOf(logical)};
  man_->DeleteEntry(comp_);
  // A new computer is put in place so that the shared TearDown has a live object to delete and not
  // the one already gone.
  comp_ = new CComputer;  // TearDown deletes one
  ASSERT_EQ(man_->AddTail(comp_), 0u);
  // A dead handle resolves to null, so this shows that the deletion reached the disk, the extended
  // partition and the logical inside it.
  for (uint64_t h : handles) EXPECT_EQ(ObjectFromHandle(h), nullptr);
}

TEST(Disk, InListByObjectOrNumber) {
  CDisk a, b, c;
  a.SetDiskNumber(1);
  b.SetDiskNumber(1);
  c.SetDiskNumber(2);
  PtrsList<CDisk> list;
  // The disks live on the stack, so the list must not delete them.
  list.setNoDelete(true);
  // A missing list is treated like an empty one.
  EXPECT_EQ(a.IsDiskInList(nullptr), 0);
  EXPECT_EQ(a.IsDiskInList(&list), 0);
  list.addToTail(&b);
  EXPECT_EQ(a.IsDiskInList(&list), 1);  // another object of the same number
  EXPECT_EQ(c.IsDiskInList(&list), 0);
  list.addToTail(&c);
  EXPECT_EQ(c.IsDiskInList(&list), 1);
}

}  // namespace
