// SPDX-License-Identifier: GPL-2.0-or-later
// The partition manager and the computer item: building the tree over
// several disks, reference counts and notifications, the metadata extents
// of a disk and replacing a disk item after a conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "compat/omvl/services/omvl_errors.h"
#include "engine/fdisk/src/gpt/gpttypes.h"
#include "items_test_support.h"
#include "testsupport/needs.h"

namespace {

using namespace itemstest;

class ItemsManager : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("sfdisk") || !HaveTool("sgdisk")) VX_MISSING() << "sfdisk/sgdisk missing";
    mbr = dir.File("mbr.img");
    gpt = dir.File("gpt.img");
    ASSERT_TRUE(MakeImage(mbr, 64 * kMB));
    ASSERT_TRUE(MakeImage(gpt, 64 * kMB));
    ASSERT_TRUE(SfdiskScript(mbr, "label: dos\\n,16M,7\\n"));
    ASSERT_TRUE(SfdiskScript(gpt,
                             "label: gpt\\nfirst-lba: 34\\n"
                             "start=2048, size=8M, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
                             "size=16M, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"));
  }
  TempDir dir;
  std::string mbr, gpt;
};

TEST_F(ItemsManager, BadArgumentsAreRefusedAndLeaveTheOutPointerAlone) {
  ImageDisk disk(mbr);
  TestMemory mm;
  CDiskRWBlock* disks[] = {&disk};
  auto* sentinel = reinterpret_cast<IFDiskManager*>(0x1234);
  IFDiskManager* out = sentinel;
  EXPECT_EQ(87u, CreateFDisk(disks, 0, &mm, &out));
  EXPECT_EQ(sentinel, out);
  EXPECT_EQ(87u, CreateFDisk(nullptr, 1, &mm, &out));
  EXPECT_EQ(87u, CreateFDisk(disks, 1, nullptr, &out));
  EXPECT_EQ(87u, CreateFDisk(disks, 1, &mm, nullptr));
  EXPECT_EQ(sentinel, out);
  EXPECT_EQ(0u, mm.Outstanding());
}

TEST_F(ItemsManager, DisksOfBothStylesGetTheirItemsInArrayOrder) {
  ImageDisk a(mbr), b(gpt);
  a.Info().DiskNumber = 0;
  b.Info().DiskNumber = 1;
  TestMemory mm;
  CDiskRWBlock* disks[] = {&a, &b};
  IFDiskManager* manager = nullptr;
  ASSERT_EQ(0u, CreateFDisk(disks, 2, &mm, &manager));
  EXPECT_EQ(0x30002u, manager->GetFDiskVersion());
  EXPECT_EQ(0, std::strncmp(GetFDiskVersionStr(),
                            "FDisk version 3.2 + Base + LDM + SCO + GPT + APT + LVM2 (", 56));
  EXPECT_EQ(&b, manager->GetDiskRW(1));
  EXPECT_EQ(nullptr, manager->GetDiskRW(2));
  IFDiskItem* root = manager->GetRootItem();
  const auto disksInTree = Tree::Children(root);
  ASSERT_EQ(2u, disksInTree.size());
  EXPECT_EQ(FDISK_ITEM_MBR_DISK, Tree::Info(disksInTree[0]).Type);
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(disksInTree[1]).Type);
  EXPECT_EQ(nullptr, root->GetNext());
  EXPECT_EQ(nullptr, root->GetParent());
  EXPECT_EQ(root, disksInTree[1]->GetParent());
  EXPECT_EQ(disksInTree[0], disksInTree[1]->GetPrev());
  const FDISK_ITEM info = Tree::Info(root);
  EXPECT_EQ(FDISK_ITEM_COMPUTER, info.Type);
  EXPECT_EQ(2u, info.Computer.Disks);
  EXPECT_EQ(1u, info.Computer.GptDisks);
  EXPECT_EQ(0u, info.Computer.AptDisks);
  uint32_t number = 0;
  EXPECT_EQ(0u, Tree::U32(disksInTree[1], FDISK_IOCTL_GET_DISK_NUMBER, &number));
  EXPECT_EQ(1u, number);
  // The computer item answers only its two codes.
  EXPECT_EQ(87u, Tree::Control(root, FDISK_IOCTL_IS_CHANGED));
  uint8_t small[8];
  EXPECT_EQ(122u, Tree::Control(root, FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, small, sizeof small));
  EXPECT_EQ(0u, manager->Release());
  EXPECT_EQ(0u, mm.Outstanding());
}

TEST_F(ItemsManager, ADiskWithoutInformationIsLeftOutButCounted) {
  ImageDisk broken(mbr), good(gpt);
  broken.m_infoStatus = OMVL::OMVL_E_NO_DEVICE;
  broken.Info().DiskNumber = 0;
  good.Info().DiskNumber = 1;
  TestMemory mm;
  CDiskRWBlock* disks[] = {&broken, &good};
  IFDiskManager* manager = nullptr;
  TraceCatcher trace;
  ASSERT_EQ(0u, CreateFDisk(disks, 2, &mm, &manager));
  EXPECT_TRUE(trace.Has("Impossible to get drive info of disk 0 from 2. Error 0xa0000103"));
  const auto children = Tree::Children(manager->GetRootItem());
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(children[0]).Type);
  EXPECT_EQ(2u, Tree::Info(manager->GetRootItem()).Computer.Disks);
  manager->Release();
}

TEST_F(ItemsManager, TwoDisksWithOneNumberFailTheScan) {
  ImageDisk a(mbr), b(gpt);
  TestMemory mm;
  CDiskRWBlock* disks[] = {&a, &b};
  IFDiskManager* manager = nullptr;
  TraceCatcher trace;
  EXPECT_EQ(87u, CreateFDisk(disks, 2, &mm, &manager));
  EXPECT_EQ(nullptr, manager);
  EXPECT_TRUE(trace.Has("At least disks 1 and 0 from 2 have the same DiskN=3"));
  EXPECT_EQ(0u, mm.Outstanding());
}

TEST_F(ItemsManager, ReferencesNotificationsAndRefresh) {
  Tree tree(gpt);
  ASSERT_EQ(0u, tree.Open());
  IFDiskItem* disk = tree.Disk();
  EXPECT_EQ(1u, disk->AddRef());
  EXPECT_EQ(2u, disk->GetRef());
  EXPECT_EQ(1u, disk->Release());

  NotifyLog log, other;
  ASSERT_EQ(0u, disk->AddNotify(&log));
  EXPECT_EQ(87u, disk->RemoveNotify(&other));
  // Refreshing the computer item lets go of the old disk item and builds
  // a new one; a caller's own reference keeps the old one alive, outside
  // the tree.
  disk->AddRef();
  ASSERT_EQ(0u, Tree::Control(tree.Root(), FDISK_IOCTL_REFRESH));
  ASSERT_EQ(1u, log.codes.size());
  EXPECT_EQ(FDISK_NOTIFY_RELEASED, log.codes[0]);
  EXPECT_EQ(nullptr, disk->GetParent());
  EXPECT_NE(disk, tree.Disk());
  EXPECT_EQ(nullptr, disk->GetChild());
  EXPECT_EQ(0u, disk->RemoveNotify(&log));
  EXPECT_EQ(0u, disk->Release());
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(tree.Disk()).Type);
  tree.Close();
  EXPECT_EQ(0u, tree.mm.Outstanding());
}

TEST_F(ItemsManager, NoMemoryFailsCleanly) {
  ImageDisk disk(gpt);
  CDiskRWBlock* disks[] = {&disk};
  for (int allowed = 0; allowed < 12; ++allowed) {
    TestMemory mm;
    mm.FailAfter(allowed);
    IFDiskManager* manager = nullptr;
    const uint32_t status = CreateFDisk(disks, 1, &mm, &manager);
    if (manager) manager->Release();
    EXPECT_TRUE(status == 0 || status == 8) << allowed << ": " << status;
    EXPECT_EQ(0u, mm.Outstanding()) << allowed;
  }
}

TEST_F(ItemsManager, MetadataExtentsOfADisk) {
  Tree tree(gpt);
  tree.disk.Info().DiskNumber = 0;
  ASSERT_EQ(0u, tree.Open());
  // Room for the count alone: it is read as the four bytes it is, since
  // the buffer holds no whole record.
  alignas(FDISK_EXTENTS) uint8_t tiny[4] = {};
  auto* few = reinterpret_cast<FDISK_EXTENTS*>(tiny);
  EXPECT_EQ(OMVL::OMVL_E_MORE_DATA, tree.manager->GetFDiskExtents(0, few, sizeof tiny));
  const uint32_t needed = le::u32(tiny);
  EXPECT_GE(needed, 2u);
  EXPECT_EQ(OMVL::OMVL_E_BAD_PARAMETER, tree.manager->GetFDiskExtents(1, few, sizeof tiny));
  std::vector<uint8_t> room(8 + 16 * needed);
  auto* all = reinterpret_cast<FDISK_EXTENTS*>(room.data());
  ASSERT_EQ(0u, tree.manager->GetFDiskExtents(0, all, static_cast<uint32_t>(room.size())));
  // Without room nothing is joined, so the first answer is an upper bound.
  EXPECT_LE(all->Count, needed);
  EXPECT_EQ(0u, all->Extent(0).Start);
  EXPECT_EQ(kMB, all->Extent(0).Length);
  // The backup header is the last sector of the disk.
  const uint64_t last = 64 * kMB - 512;
  bool backup = false;
  for (uint32_t i = 0; i < all->Count; ++i) {
    const uint64_t s = all->Extent(i).Start, l = all->Extent(i).Length;
    backup = backup || (s <= last && last < s + l);
  }
  EXPECT_TRUE(backup);
}

// A caller that writes its own layout right after the conversion asks for
// no reserved partition (an all-zero type): a crash in between must not
// leave a table naming only that partition. Without the request the
// conversion keeps making it.
// A conversion given a layout writes exactly that layout, an empty one
// too: the reserved partition comes only with the plain request, so a
// caller that writes its own partitions next never leaves it alone on
// the disk.
TEST_F(ItemsManager, AConversionToGptMakesTheReservedPartitionOnlyWithoutALayout) {
  VX_NEED_TOOLS("sgdisk", "sfdisk");
  std::vector<uint8_t> empty(DriveLayoutExSize(0), 0);
  reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(empty.data())->PartitionStyle =
      PARTITION_STYLE_GPT;
  struct Case {
    const char* name;
    const void* in;
    uint32_t inSize;
    bool reserved;  // the 32 MiB reserved partition at sector 34
  } cases[] = {{"no layout", nullptr, 0, true},
               {"an empty layout", empty.data(), static_cast<uint32_t>(empty.size()), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SfdiskScript(mbr, "label: dos\\n"));
    Tree tree(mbr);
    ASSERT_EQ(0u, tree.Open());
    ASSERT_EQ(0u, Tree::Control(tree.Disk(), FDISK_IOCTL_CONVERT_TO_GPT, c.in, c.inSize));
    std::string text;
    EXPECT_TRUE(SgdiskVerified(mbr, &text)) << text;
    // The first and last sectors of every entry sgdisk lists.
    const std::string entries =
        Shell("sgdisk -p '" + mbr + "' | awk '/^ +[0-9]+ /{print $2, $3}'").out;
    EXPECT_EQ(entries, c.reserved ? "34 65569\n" : "");
  }
}

TEST_F(ItemsManager, ConvertingAnEmptyMbrDiskReplacesItsItemWithAGptDisk) {
  ASSERT_TRUE(SfdiskScript(mbr, "label: dos\\n"));
  Tree tree(mbr);
  ASSERT_EQ(0u, tree.Open());
  IFDiskItem* disk = tree.Disk();
  uint32_t can = 0;
  ASSERT_EQ(0u, Tree::U32(disk, FDISK_IOCTL_CAN_CONVERT_TO_GPT, &can));
  EXPECT_EQ(1u, can);
  EXPECT_EQ(0u, Tree::Info(tree.Root()).Computer.GptDisks);
  ASSERT_EQ(0u, Tree::Control(disk, FDISK_IOCTL_CONVERT_TO_GPT));
  const auto children = Tree::Children(tree.Root());
  ASSERT_EQ(1u, children.size());
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(children[0]).Type);
  EXPECT_EQ(1u, Tree::Info(tree.Root()).Computer.GptDisks);
  std::string text;
  EXPECT_TRUE(SgdiskVerified(mbr, &text)) << text;
  // And back: the GPT disk offers conversion to MBR, the MBR disk does not.
  ASSERT_EQ(0u, Tree::U32(children[0], FDISK_IOCTL_CAN_CONVERT_TO_MBR, &can));
  EXPECT_EQ(1u, can);
  ASSERT_EQ(0u, Tree::Control(children[0], FDISK_IOCTL_CONVERT_TO_MBR));
  IFDiskItem* again = tree.Disk();
  EXPECT_EQ(FDISK_ITEM_MBR_DISK, Tree::Info(again).Type);
  EXPECT_EQ(0u, Tree::Info(tree.Root()).Computer.GptDisks);
  EXPECT_EQ(87u, Tree::Control(again, FDISK_IOCTL_CONVERT_TO_MBR));
  EXPECT_TRUE(SfdiskClean(mbr, &text)) << text;
}

// The partitions a conversion carries across, as a GPT layout of entries.
std::vector<uint8_t> CarriedEntries(const std::vector<std::pair<uint64_t, uint64_t>>& extents) {
  const uint32_t n = static_cast<uint32_t>(extents.size());
  std::vector<uint8_t> buffer(DriveLayoutExSize(n), 0);
  auto* layout = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  layout->PartitionStyle = PARTITION_STYLE_GPT;
  layout->PartitionCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    PARTITION_INFORMATION_EX& e = layout->Entry(i);
    e.StartingOffset = extents[i].first * 512;
    e.PartitionLength = extents[i].second * 512;
    e.PartitionNumber = i + 1;
    std::memcpy(&e.Gpt.PartitionType, &GptType::BasicData, sizeof(GUID));
    e.Gpt.PartitionId.Data1 = 0x1000 + i;
  }
  return buffer;
}

// A conversion given the partitions writes them into the first GPT, and
// sector 0 only after both copies: a write that fails on the way (or a
// crash there) leaves the MBR the readers go by, partitions and all.
TEST_F(ItemsManager, AConversionWithItsPartitionsChangesSectorZeroLast) {
  ASSERT_TRUE(SfdiskScript(mbr,
                           "label: dos\nstart=2048, size=8192, type=7\n"
                           "start=10240, size=16384, type=83\n"));
  const auto entries = CarriedEntries({{2048, 8192}, {10240, 16384}});
  {
    // The backup copy's write fails: nothing reaches sector 0.
    Tree tree(mbr);
    ASSERT_EQ(0u, tree.Open());
    // A layout shorter than its own count is refused before anything.
    EXPECT_EQ(87u, tree.Disk()->IoCtl(FDISK_IOCTL_CONVERT_TO_GPT, entries.data(),
                                      DriveLayoutExSize(1), nullptr, 0, nullptr));
    EXPECT_TRUE(tree.disk.Writes().empty());
    tree.disk.m_failWritesAt = 64 * kMB - 512;
    EXPECT_NE(0u, tree.Disk()->IoCtl(FDISK_IOCTL_CONVERT_TO_GPT, entries.data(),
                                     static_cast<uint32_t>(entries.size()), nullptr, 0, nullptr));
    for (const auto& w : tree.disk.Writes()) EXPECT_NE(w.first, 0u);
  }
  std::string text;
  EXPECT_TRUE(SfdiskClean(mbr, &text)) << text;
  auto parts = SfdiskDump(mbr);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].start, 2048u);
  EXPECT_EQ(parts[1].start, 10240u);
  EXPECT_NE(Shell("sfdisk -d '" + mbr + "'").out.find("label: dos"), std::string::npos);

  Tree tree(mbr);
  ASSERT_EQ(0u, tree.Open());
  ASSERT_EQ(0u, tree.Disk()->IoCtl(FDISK_IOCTL_CONVERT_TO_GPT, entries.data(),
                                   static_cast<uint32_t>(entries.size()), nullptr, 0, nullptr));
  ASSERT_FALSE(tree.disk.Writes().empty());
  EXPECT_EQ(tree.disk.Writes().back().first, 0u);
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(tree.Disk()).Type);
  EXPECT_TRUE(SgdiskVerified(mbr, &text)) << text;
  parts = SfdiskDump(mbr);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].start, 2048u);
  EXPECT_EQ(parts[1].size, 16384u);
}

// An MBR whose first entry is the EFI system partition and whose others
// end where GPT partitions end looks like a hybrid of the GPT the
// conversion writes; it is the table being replaced all the same, and the
// converted disk gets a protective MBR and reads as a plain GPT disk.
TEST_F(ItemsManager, AConversionReplacesAnMbrThatLooksLikeAHybridOfTheNewGpt) {
  ASSERT_TRUE(SfdiskScript(mbr,
                           "label: dos\nstart=2048, size=8192, type=ef\n"
                           "start=10240, size=16384, type=7, bootable\n"
                           "start=26624, size=16384, type=af\n"));
  auto entries = CarriedEntries({{2048, 8192}, {10240, 16384}, {26624, 16384}});
  std::memcpy(
      &reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(entries.data())->Entry(0).Gpt.PartitionType,
      &GptType::EfiSystem, sizeof(GUID));
  {
    Tree tree(mbr);
    ASSERT_EQ(0u, tree.Open());
    ASSERT_EQ(0u, tree.Disk()->IoCtl(FDISK_IOCTL_CONVERT_TO_GPT, entries.data(),
                                     static_cast<uint32_t>(entries.size()), nullptr, 0, nullptr));
    const auto info = Tree::Info(tree.Disk());
    EXPECT_EQ(FDISK_ITEM_GPT_DISK, info.Type);
    EXPECT_EQ(0u, static_cast<uint32_t>(info.GptDisk.Retained));
  }
  const auto slots = MbrSlots(mbr);
  ASSERT_EQ(slots.size(), 4u);
  EXPECT_EQ(slots[0].type, 0xEE);
  EXPECT_EQ(slots[0].start, 1u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(slots[i].type, 0u) << "slot " << i;
  std::string text;
  EXPECT_TRUE(SgdiskVerified(mbr, &text)) << text;
  EXPECT_NE(Shell("sfdisk -d '" + mbr + "'").out.find("label: gpt"), std::string::npos);
  const auto parts = SfdiskDump(mbr);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[2].start, 26624u);
  // A new tree over the disk finds a plain GPT disk as well.
  Tree again(mbr);
  ASSERT_EQ(0u, again.Open());
  EXPECT_EQ(FDISK_ITEM_GPT_DISK, Tree::Info(again.Disk()).Type);
  EXPECT_EQ(0u, static_cast<uint32_t>(Tree::Info(again.Disk()).GptDisk.Retained));
}

TEST_F(ItemsManager, AnMbrDiskWithPartitionsIsNotOfferedForConversion) {
  Tree tree(mbr);
  ASSERT_EQ(0u, tree.Open());
  for (uint32_t code : {FDISK_IOCTL_CAN_CONVERT_TO_GPT, FDISK_IOCTL_CAN_CONVERT_TO_APT,
                        FDISK_IOCTL_CAN_CONVERT_TO_DYNAMIC, FDISK_IOCTL_CAN_CONVERT_TO_MBR}) {
    uint32_t can = 7;
    ASSERT_EQ(0u, Tree::U32(tree.Disk(), code, &can));
    EXPECT_EQ(0u, can) << code;
  }
  EXPECT_EQ(120u, Tree::Control(tree.Disk(), 261));
  EXPECT_EQ(120u, Tree::Control(tree.Disk(), 300));
}

// Builds a layout of the given entries for the dynamic-disk tests.
std::vector<uint8_t> Layout(uint32_t style,
                            const std::vector<std::pair<uint64_t, uint64_t>>& extents,
                            const std::vector<GUID>& types, const std::vector<uint8_t>& mbrTypes) {
  const uint32_t n =
      static_cast<uint32_t>(style == PARTITION_STYLE_GPT ? types.size() : mbrTypes.size());
  std::vector<uint8_t> buffer(DriveLayoutExSize(n));
  auto* l = reinterpret_cast<DRIVE_LAYOUT_INFORMATION_EX*>(buffer.data());
  l->PartitionStyle = style;
  l->PartitionCount = n;
  for (uint32_t i = 0; i < n; ++i) {
    PARTITION_INFORMATION_EX& e = l->Entry(i);
    e.PartitionStyle = style;
    if (i < extents.size()) {
      e.StartingOffset = extents[i].first;
      e.PartitionLength = extents[i].second;
    }
    if (style == PARTITION_STYLE_GPT)
      std::memcpy(&e.Gpt.PartitionType, &types[i], sizeof(GUID));
    else
      e.Mbr.PartitionType = mbrTypes[i];
  }
  return buffer;
}

TEST(ItemsDynamic, WhichTablesLookDynamicOrEmpty) {
  const GUID data = GptType::LdmData, meta = GptType::LdmMetadata;
  const GUID basic = GptType::BasicData;
  GUID zero;
  std::memset(&zero, 0, sizeof zero);
  struct Case {
    const char* name;
    std::vector<uint8_t> layout;
    bool dynamic;
    bool empty;
  };
  const Case cases[] = {
      {"gpt one data one meta", Layout(1, {{kMB, kMB}, {2 * kMB, 8 * kMB}}, {meta, data}, {}), true,
       false},
      {"gpt two separate data",
       Layout(1, {{kMB, kMB}, {2 * kMB, kMB}, {4 * kMB, kMB}}, {meta, data, data}, {}), false,
       false},
      {"gpt two adjacent data",
       Layout(1, {{kMB, kMB}, {2 * kMB, kMB}, {3 * kMB, kMB}}, {meta, data, data}, {}), true,
       false},
      {"gpt basic", Layout(1, {{kMB, kMB}}, {basic}, {}), false, false},
      {"gpt zero types", Layout(1, {{0, 0}, {0, 0}}, {zero, zero}, {}), false, true},
      {"mbr 42 and 07", Layout(0, {}, {}, {0x42, 0x07, 0, 0}), false, false},
      {"mbr 42 and de", Layout(0, {}, {}, {0x42, 0xDE, 0, 0}), true, false},
      {"mbr 42 and extended", Layout(0, {}, {}, {0x42, 0x05, 0, 0}), true, false},
      {"mbr empty", Layout(0, {}, {}, {0, 0, 0, 0}), false, true},
      {"raw", Layout(7, {}, {}, {}), false, true},
  };
  for (const Case& c : cases) {
    const auto* l = reinterpret_cast<const DRIVE_LAYOUT_INFORMATION_EX*>(c.layout.data());
    EXPECT_EQ(c.dynamic, IsDynamic(l)) << c.name;
    EXPECT_EQ(c.empty, IsEmpty(l)) << c.name;
  }
}

}  // namespace
