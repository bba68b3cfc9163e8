// SPDX-License-Identifier: GPL-2.0-or-later
// Dynamic-disk and LVM2 groups in the partition tree: the item kinds and
// shapes, their records and control codes, and changes made through them.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "engine/fdisk/fdiskmanager.h"
#include "engine/fdisk/src/ldm/dynitem.h"
#include "engine/fdisk/src/ldm/ldmrw.h"
#include "engine/fdisk/src/lvm/lvmitem.h"
#include "ldm_test_support.h"
#include "lvm_test_support.h"

namespace items_groups_test {

namespace {

using namespace ldmtest;

// A manager over image files, disk i numbered i unless numbers are given.
class Manager {
 public:
  explicit Manager(const std::vector<std::string>& images, std::vector<uint32_t> numbers = {}) {
    for (size_t i = 0; i < images.size(); ++i) {
      disks.push_back(std::make_unique<ImageDisk>(images[i]));
      disks.back()->Info().DiskNumber = numbers.empty() ? static_cast<uint32_t>(i) : numbers.at(i);
      blocks.push_back(disks.back().get());
    }
  }
  ~Manager() { Close(); }
  uint32_t Open() {
    return CreateFDisk(blocks.data(), static_cast<uint32_t>(blocks.size()), &mm, &manager);
  }
  void Close() {
    if (!manager) return;
    EXPECT_EQ(0u, manager->Release());
    manager = nullptr;
    EXPECT_EQ(0u, mm.Outstanding());
  }
  IFDiskItem* Root() { return manager->GetRootItem(); }

  std::vector<std::unique_ptr<ImageDisk>> disks;
  std::vector<CDiskRWBlock*> blocks;
  TestMemory mm;
  IFDiskManager* manager = nullptr;
};

std::vector<IFDiskItem*> Children(IFDiskItem* item) {
  std::vector<IFDiskItem*> out;
  for (IFDiskItem* c = item->GetChild(); c; c = c->GetNext()) out.push_back(c);
  return out;
}

FDISK_ITEM Info(IFDiskItem* item) {
  FDISK_ITEM info;
  std::memset(&info, 0, sizeof info);
  uint32_t returned = 0;
  EXPECT_EQ(0u, item->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, &info, sizeof info, &returned));
  return info;
}

uint32_t Kind(IFDiskItem* item) { return Info(item).Type; }

// The kinds of the tree below item, depth first: "6(7(8(9(10))))".
std::string Shape(IFDiskItem* item) {
  std::string out = std::to_string(Kind(item));
  auto children = Children(item);
  if (children.empty()) return out;
  out += "(";
  for (size_t i = 0; i < children.size(); ++i) out += (i ? " " : "") + Shape(children[i]);
  return out + ")";
}

IFDiskItem* VolumeItem(IFDiskItem* group, const char* name) {
  for (IFDiskItem* v : Children(group)) {
    const FDISK_ITEM info = Info(v);
    LDM_VOLUME_INFO record;
    std::memcpy(&record, info.Raw, sizeof record);
    if (std::strcmp(record.Name, name) == 0) return v;
  }
  return nullptr;
}

class NotifyLog final : public IFDiskNotify {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRef() override { return 1; }
  void Notify(FDISK_NOTIFICATION code, void*) override { codes.push_back(code); }
  std::vector<FDISK_NOTIFICATION> codes;
};

TEST(LdmItems, GroupsReplaceTheirDisksInTheTree) {
  LdmSet set("all");
  ASSERT_TRUE(set.made);
  Manager m(set.paths);
  ASSERT_EQ(0u, m.Open());
  auto top = Children(m.Root());
  ASSERT_EQ(1u, top.size()) << "the three dynamic disks are shown by their group";
  IFDiskItem* group = top[0];
  EXPECT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_GROUP), Kind(group));
  EXPECT_EQ(
      "6(7(8(9(10))) 7(8(9(10) 9(10))) 7(8(9(10) 9(10))) 7(8(9(10)) 8(9(10))) "
      "7(8(9(10) 9(10) 9(10))))",
      Shape(group));
  // Records: the group's state, a volume's plex count, a component's start,
  // a disk's data-area start, engine disk number and slot indicator.
  const FDISK_ITEM g = Info(group);
  EXPECT_EQ(1u, le::u32(g.Raw));
  IFDiskItem* mirror = VolumeItem(group, "Volume4");
  ASSERT_NE(nullptr, mirror);
  EXPECT_EQ(2u, le::u32(Info(mirror).Raw + 16));
  IFDiskItem* part = mirror->GetChild()->GetChild();
  const FDISK_ITEM p = Info(part);
  EXPECT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_PARTITION), p.Type);
  EXPECT_EQ(12225ull * 512, le::u64(p.Raw + 8));  // disk 3's copy, read first
  const FDISK_ITEM disk = Info(part->GetChild());
  const auto* raw = reinterpret_cast<const uint8_t*>(&disk);
  EXPECT_EQ(63u, le::u64(raw + 152));
  EXPECT_EQ(2u, le::u32(raw + 168));
  EXPECT_EQ(0u, le::u32(raw + 280));
  // Sizes of the information answers.
  struct Size {
    IFDiskItem* item;
    uint32_t bytes;
  };
  for (const Size& s : {Size{group, 80}, Size{mirror, 172}, Size{mirror->GetChild(), 44},
                        Size{part, 64}, Size{part->GetChild(), 288}}) {
    std::vector<uint8_t> out(s.bytes);
    uint32_t returned = 99;
    EXPECT_EQ(122u, s.item->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out.data(), s.bytes - 1,
                                  &returned));
    EXPECT_EQ(0u, returned);
    EXPECT_EQ(0u,
              s.item->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out.data(), s.bytes, &returned));
    EXPECT_EQ(s.bytes, returned);
  }
}

TEST(LdmItems, ControlCodes) {
  LdmSet set("all");
  Manager m(set.paths);
  ASSERT_EQ(0u, m.Open());
  IFDiskItem* group = m.Root()->GetChild();
  IFDiskItem* striped = VolumeItem(group, "Volume3");
  ASSERT_NE(nullptr, striped);
  uint8_t word[4];
  uint32_t returned = 0;
  // Disk number and sector size come from the disk of the first component.
  EXPECT_EQ(0u, striped->IoCtl(FDISK_IOCTL_GET_DISK_NUMBER, nullptr, 0, word, 4, &returned));
  EXPECT_EQ(1u, le::u32(word));
  EXPECT_EQ(0u, striped->IoCtl(FDISK_IOCTL_GET_SECTOR_SIZE, nullptr, 0, word, 4, &returned));
  EXPECT_EQ(512u, le::u32(word));
  EXPECT_EQ(0u, striped->IoCtl(FDISK_IOCTL_CAN_DELETE, nullptr, 0, word, 4, &returned));
  EXPECT_EQ(1u, le::u32(word));
  EXPECT_EQ(122u, striped->IoCtl(FDISK_IOCTL_CAN_DELETE, nullptr, 0, word, 3, &returned));
  // The absolute first sector of a component.
  IFDiskItem* part = striped->GetChild()->GetChild();
  FDISK_START_SECTOR start;
  ASSERT_EQ(0u,
            part->IoCtl(FDISK_IOCTL_GET_START_SECTOR, nullptr, 0, &start, sizeof start, &returned));
  EXPECT_EQ(63u + 16321, static_cast<uint64_t>(start.StartSector));
  EXPECT_EQ(1u, static_cast<uint32_t>(start.DiskNumber));
  // Extents: two pieces, one fits in 24 bytes.
  uint8_t extents[64];
  EXPECT_EQ(234u, striped->IoCtl(FDISK_IOCTL_GET_DISK_EXTENTS, nullptr, 0, extents, 24, &returned));
  EXPECT_EQ(24u, returned);
  EXPECT_LE(2u, le::u32(extents));
  // Sector translation: a count of 2^32 sectors is refused.
  FDISK_MAP_SECTORS_REQUEST request;
  request.FirstSector = 0;
  request.Count = 1ull << 32;
  EXPECT_EQ(87u, striped->IoCtl(FDISK_IOCTL_MAP_SECTORS, &request, sizeof request, extents,
                                sizeof extents, &returned));
  request.Count = 200;
  ASSERT_EQ(0u, striped->IoCtl(FDISK_IOCTL_MAP_SECTORS, &request, sizeof request, extents,
                               sizeof extents, &returned));
  EXPECT_EQ(2u, le::u32(extents));
  // Codes a kind does not answer.
  EXPECT_EQ(87u, part->IoCtl(FDISK_IOCTL_REFRESH, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(0u, part->GetChild()->IoCtl(FDISK_IOCTL_REFRESH, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(87u, group->IoCtl(FDISK_IOCTL_DELETE, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(0u, part->GetChild()->IoCtl(FDISK_IOCTL_CAN_CONVERT_TO_BASIC, nullptr, 0, word, 4,
                                        &returned));
  EXPECT_EQ(1u, le::u32(word)) << "the disk holds volume components";
  // Blocks: the volume reads what the component window holds.
  CVolumeRWBlock* block = nullptr;
  EXPECT_EQ(0xA0000101u, group->CreateRWBlock(&block, true));
  CVolumeRWBlock* volume = nullptr;
  ASSERT_EQ(0u, striped->CreateRWBlock(&volume, true));
  CVolumeRWBlock* window = nullptr;
  ASSERT_EQ(0u, part->CreateRWBlock(&window, true));
  std::vector<uint8_t> a(128 * 512), b(128 * 512);
  ASSERT_EQ(0u, volume->ReadBlocks(0, a.data(), 128));
  ASSERT_EQ(0u, window->ReadBlocks(0, b.data(), 128));
  EXPECT_EQ(a, b);
  volume->Destroy();
  window->Destroy();
  // The metadata areas of a dynamic disk are among the disk's extents.
  std::vector<uint8_t> list(8 + 16 * 16);
  auto* fx = reinterpret_cast<FDISK_EXTENTS*>(list.data());
  ASSERT_EQ(0u, m.manager->GetFDiskExtents(0, fx, static_cast<uint32_t>(list.size())));
  bool config = false;
  for (uint32_t i = 0; i < fx->Count; ++i)
    if (fx->Extent(i).Start == (131072ull - 2048) * 512) config = true;
  EXPECT_TRUE(config);
}

TEST(LdmItems, ResizeAndDeleteThroughTheTree) {
  FDISK_NEED_ORACLE(HaveLdmtool(), "ldmtool is not installed");
  LdmSet set("all");
  Manager m(set.paths);
  ASSERT_EQ(0u, m.Open());
  IFDiskItem* group = m.Root()->GetChild();
  IFDiskItem* spanned = VolumeItem(group, "Volume2");
  NotifyLog log;
  spanned->AddNotify(&log);
  FDISK_RESIZE_MOVE limits;
  uint32_t returned = 0;
  ASSERT_EQ(0u, spanned->IoCtl(FDISK_IOCTL_GET_RESIZE_LIMITS, nullptr, 0, &limits, sizeof limits,
                               &returned));
  FDISK_RESIZE_MOVE request;
  request.Offset = 0;
  request.Size = 4096ull * 512;
  FDISK_RESIZE_MOVE answer;
  ASSERT_EQ(0u, spanned->IoCtl(FDISK_IOCTL_CHECK_RESIZE_MOVE, &request, sizeof request, &answer,
                               sizeof answer, &returned));
  EXPECT_EQ(4096ull * 512, static_cast<uint64_t>(answer.Size));
  ASSERT_EQ(0u,
            spanned->IoCtl(FDISK_IOCTL_RESIZE_MOVE, &answer, sizeof answer, nullptr, 0, &returned));
  EXPECT_EQ(std::vector<FDISK_NOTIFICATION>{FDISK_NOTIFY_CHANGED}, log.codes);
  EXPECT_EQ(4096ull * 512, le::u64(Info(spanned).Raw));
  EXPECT_EQ("7(8(9(10)))", Shape(spanned)) << "the extent that went is gone from the tree";
  spanned->RemoveNotify(&log);
  // Delete the mirror: the item goes, ldmtool no longer sees it.
  IFDiskItem* mirror = VolumeItem(group, "Volume4");
  ASSERT_EQ(0u, mirror->IoCtl(FDISK_IOCTL_DELETE, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(nullptr, VolumeItem(group, "Volume4"));
  EXPECT_EQ(4u, Children(group).size());
  const auto lines = set.OracleLines();
  EXPECT_EQ(std::string::npos, Joined(lines).find("Volume4"));
  // One extent left: ldmtool calls the volume simple now.
  EXPECT_NE(std::string::npos, Joined(lines).find("Volume2 simple 4096")) << Joined(lines);
}

TEST(LdmItems, AMissingDiskStillHasItsItem) {
  LdmSet set("mirror");
  ASSERT_TRUE(set.made);
  // Only disk 0 is given to the manager.
  Manager m({set.paths[0]});
  ASSERT_EQ(0u, m.Open());
  IFDiskItem* group = m.Root()->GetChild();
  ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_GROUP), Kind(group));
  EXPECT_EQ(3u, le::u32(Info(group).Raw));
  IFDiskItem* volume = group->GetChild();
  // The first plex is on the missing disk: its disk item has no index.
  IFDiskItem* missing = volume->GetChild()->GetChild()->GetChild();
  const FDISK_ITEM info = Info(missing);
  EXPECT_EQ(0xFFFFFFFFu, le::u32(reinterpret_cast<const uint8_t*>(&info) + 168));
  uint8_t word[4];
  uint32_t returned = 0;
  EXPECT_EQ(0u, volume->IoCtl(FDISK_IOCTL_GET_DISK_NUMBER, nullptr, 0, word, 4, &returned));
  EXPECT_EQ(0u, le::u32(word));
  CVolumeRWBlock* block = nullptr;
  EXPECT_NE(0u, missing->CreateRWBlock(&block, true));
  EXPECT_NE(0u, volume->GetChild()->GetChild()->CreateRWBlock(&block, true));
  // The volume still reads, from the plex whose disk is there.
  ASSERT_EQ(0u, volume->CreateRWBlock(&block, true));
  std::vector<uint8_t> data(512);
  EXPECT_EQ(0u, block->ReadBlocks(0, data.data(), 1));
  block->Destroy();
}

// Making a dynamic disk basic again: a basic MBR table (no dynamic entry
// left, as sfdisk reads it), the disk item told it is released and gone
// from its component.
TEST(LdmItems, ADynamicDiskMadeBasicAgain) {
  FDISK_NEED_ORACLE(HaveTool("sfdisk"), "sfdisk is not installed");
  LdmSet set("simple");
  ASSERT_TRUE(set.made);
  Manager m(set.paths);
  ASSERT_EQ(0u, m.Open());
  IFDiskItem* part = m.Root()->GetChild()->GetChild()->GetChild()->GetChild();
  ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_PARTITION), Kind(part));
  IFDiskItem* disk = part->GetChild();
  NotifyLog log;
  disk->AddNotify(&log);
  EXPECT_EQ(87u, part->IoCtl(FDISK_IOCTL_CONVERT_TO_MBR, nullptr, 0, nullptr, 0, nullptr));
  ASSERT_EQ(0u, disk->IoCtl(FDISK_IOCTL_CONVERT_TO_MBR, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(std::vector<FDISK_NOTIFICATION>{FDISK_NOTIFY_RELEASED}, log.codes);
  EXPECT_EQ(nullptr, part->GetChild());
  const RunResult dump = Shell("sfdisk -d '" + set.paths[0] + "'");
  EXPECT_EQ(0, dump.status) << dump.out;
  EXPECT_NE(std::string::npos, dump.out.find("label: dos")) << dump.out;
  EXPECT_EQ(std::string::npos, dump.out.find("type=")) << dump.out;
  const auto mbr = ReadBytes(set.paths[0], 0, 512);
  EXPECT_EQ(0x55, mbr[510]);
  EXPECT_EQ(0xAA, mbr[511]);
}

// The walk the disk model makes over a dynamic-disk group: every part of
// every plex of every volume, with the dynamic-disk item below it, read
// only through item information at the byte places the model reads. The
// disks carry engine numbers unlike their places in the disk list: each
// piece must land on the disk of the right number, at the sectors where
// ldmtool places it.
TEST(LdmItems, TheDiskModelsWalkFindsEveryPieceWhereLdmtoolPlacesIt) {
  FDISK_NEED_ORACLE(HaveLdmtool(), "ldmtool is not installed");
  struct Case {
    const char* layout;
    const char* options;
    std::vector<uint32_t> numbers;
  };
  for (const Case& c : {Case{"all", "", {7, 2, 5}}, Case{"all", "--gpt", {1, 9, 0}},
                        Case{"simple", "--retained", {4}}}) {
    SCOPED_TRACE(std::string(c.layout) + " " + c.options);
    LdmSet set(c.layout, c.options);
    ASSERT_TRUE(set.made);
    // ldmtool's pieces: volume, engine disk number, first and last sector.
    std::map<std::string, uint64_t> dataStart;
    std::multiset<std::string> expected;
    const auto lines = set.OracleLines();
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string kind, name, guid;
      uint64_t present = 0, start = 0;
      in >> kind >> name >> guid >> present >> start;
      if (kind == "disk") dataStart[name] = start;
    }
    for (const std::string& line : lines) {
      std::istringstream in(line);
      std::string kind, volume, part, disk;
      uint64_t start = 0, size = 0;
      in >> kind >> volume >> part >> disk >> start >> size;
      if (kind != "part") continue;
      const uint32_t number = c.numbers.at(std::stoul(disk.substr(4)) - 1);
      expected.insert(volume + " " + std::to_string(number) + " " +
                      std::to_string(dataStart.at(disk) + start) + " " +
                      std::to_string(dataStart.at(disk) + start + size - 1));
    }
    ASSERT_FALSE(expected.empty());

    Manager m(set.paths, c.numbers);
    ASSERT_EQ(0u, m.Open());
    IFDiskItem* group = m.Root()->GetChild();
    ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_GROUP), Kind(group));
    std::multiset<std::string> walked;
    std::set<uint32_t> notConvertible;
    for (IFDiskItem* volume : Children(group)) {
      const FDISK_ITEM vi = Info(volume);
      ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_VOLUME), vi.Type);
      const uint32_t plexes = le::u32(vi.Raw + 16);
      const std::string name(reinterpret_cast<const char*>(vi.Raw) +
                             offsetof(LDM_VOLUME_INFO, Name));
      for (IFDiskItem* plex : Children(volume)) {
        const FDISK_ITEM pl = Info(plex);
        ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_PLEX), pl.Type);
        const uint32_t members = le::u32(pl.Raw + 4);
        for (IFDiskItem* part : Children(plex)) {
          const FDISK_ITEM pa = Info(part);
          ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_PARTITION), pa.Type);
          IFDiskItem* diskItem = part->GetChild();
          ASSERT_NE(nullptr, diskItem);
          const FDISK_ITEM di = Info(diskItem);
          ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_DISK), di.Type);
          const auto* d = reinterpret_cast<const uint8_t*>(&di);
          const uint64_t base = le::u64(d + 152);
          const int32_t number = static_cast<int32_t>(le::u32(d + 168));
          const uint32_t slotIndicator = le::u32(d + 280);
          ASSERT_NE(-1, number);
          const uint64_t ss = 512;
          const uint64_t first = base + le::u64(pa.Raw + 8) / ss;
          const uint64_t last = first + le::u64(pa.Raw + 16) / ss - 1;
          EXPECT_EQ(0, pa.Raw[56]) << "a volume's part is no free space";
          walked.insert(name + " " + std::to_string(number) + " " + std::to_string(first) + " " +
                        std::to_string(last));
          // The slot the piece keeps in the disk's own table.
          const uint8_t slot = slotIndicator && pa.Raw[57] ? pa.Raw[57] - 1 : 7;
          EXPECT_EQ(std::string(c.options) == "--retained" ? 0 : 7, slot) << name;
          if (plexes != 1 || members != 1) notConvertible.insert(static_cast<uint32_t>(number));
          // The component's disk location agrees.
          FDISK_START_SECTOR at;
          uint32_t returned = 0;
          ASSERT_EQ(
              0u, part->IoCtl(FDISK_IOCTL_GET_START_SECTOR, nullptr, 0, &at, sizeof at, &returned));
          EXPECT_EQ(first, static_cast<uint64_t>(at.StartSector));
          EXPECT_EQ(static_cast<uint32_t>(number), static_cast<uint32_t>(at.DiskNumber));
        }
      }
    }
    EXPECT_EQ(expected, walked);
    // Mirrored, spanned, striped and RAID-5 volumes lie on every disk of
    // "all": none of them stays convertible to a basic MBR disk.
    if (std::string(c.layout) == "all")
      EXPECT_EQ(std::set<uint32_t>(c.numbers.begin(), c.numbers.end()), notConvertible);
    else
      EXPECT_TRUE(notConvertible.empty());
  }
}

// An extent record that runs past its disk's data area would reach the
// database at the end of the disk: the reader shows it, but neither the
// volume nor the component can be opened on it.
TEST(LdmItems, AnExtentPastItsDataAreaIsNeverOpened) {
  LdmSet set("simple");
  ASSERT_TRUE(set.made);
  ASSERT_EQ(0u, set.Open());
  CLdmVolume* v = set.Volume("Volume1");
  ASSERT_NE(nullptr, v);
  CLdmPartition* extent = v->m_plexes.First()->m_partitions.First();
  const uint64_t area = extent->Physical()->DataAreaSectors();
  extent->m_rec.Size = area - extent->Start() + 1;
  extent->m_changed = true;
  v->m_rec.Size = static_cast<int64_t>(extent->m_rec.Size);
  v->m_changed = true;
  ASSERT_EQ(0u, set.Group()->Update());
  ASSERT_EQ(0u, set.Open());
  CVolumeRWBlock* block = nullptr;
  EXPECT_EQ(static_cast<uint32_t>(LDM_E_BAD_RECORD),
            CreateLdmVolumeRWBlock(set.Volume("Volume1"), &block, false));
  EXPECT_EQ(nullptr, block);
  set.Close();

  const uint64_t database = (131072ull - 2048) * 512;
  const auto before = ReadBytes(set.paths[0], database, 2048 * 512);
  Manager m(set.paths);
  ASSERT_EQ(0u, m.Open());
  IFDiskItem* volume = m.Root()->GetChild()->GetChild();
  ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_VOLUME), Kind(volume));
  EXPECT_EQ(static_cast<uint32_t>(LDM_E_BAD_RECORD), volume->CreateRWBlock(&block, false));
  IFDiskItem* part = volume->GetChild()->GetChild();
  ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LDM_PARTITION), Kind(part));
  EXPECT_EQ(static_cast<uint32_t>(LDM_E_BAD_RECORD), part->CreateRWBlock(&block, false));
  EXPECT_EQ(nullptr, block);
  // The disk's data-area window still opens: it ends where the header says.
  ASSERT_EQ(0u, part->GetChild()->CreateRWBlock(&block, false));
  EXPECT_EQ(area, block->GetNumberOfBlocks());
  block->Destroy();
  EXPECT_TRUE(before == ReadBytes(set.paths[0], database, 2048 * 512));
}

TEST(LvmItems, GroupsVolumesSegmentsRunsAndDisks) {
  lvmtest::LvmDisks disks(2, 64, {false, true});
  FDISK_NEED_ORACLE(disks.ready, "needs root, lvm2 and free loop devices");
  const std::string d0 = disks.loops[0], d1 = disks.loops[1];
  ASSERT_TRUE(disks.Run("pvcreate -q " + d0 + " " + d1));
  ASSERT_TRUE(disks.Run("vgcreate -q -s 4m vgt " + d0 + " " + d1));
  ASSERT_TRUE(disks.Run("lvcreate -q -an -Zn -L 8m -n lin vgt " + d0));
  ASSERT_TRUE(disks.Run("lvcreate -q -an -Zn -i 2 -I 64k -L 16m -n str vgt"));
  Manager m(disks.images);
  ASSERT_EQ(0u, m.Open());
  auto top = Children(m.Root());
  ASSERT_EQ(1u, top.size()) << "both disks are shown by their volume group";
  IFDiskItem* group = top[0];
  // Two volumes, then the free runs of pv0 and pv1.
  EXPECT_EQ("17(18(19(20(22))) 18(19(20(22) 20(22))) 20(22) 20(22))", Shape(group));
  const FDISK_ITEM g = Info(group);
  EXPECT_STREQ("vgt", reinterpret_cast<const char*>(g.Raw + 4));
  IFDiskItem* lin = group->GetChild();
  const FDISK_ITEM v = Info(lin);
  EXPECT_EQ(8ull << 20, le::u64(v.Raw));
  EXPECT_STREQ("lin", reinterpret_cast<const char*>(v.Raw + 52));
  // The run of the linear volume: its disk sectors and disk number.
  IFDiskItem* run = lin->GetChild()->GetChild();
  const FDISK_ITEM r = Info(run);
  EXPECT_EQ(2048u, le::u64(r.Raw));
  EXPECT_EQ(16384u, le::u64(r.Raw + 8));
  EXPECT_EQ(0u, le::u32(r.Raw + 16));
  uint8_t word[4];
  uint32_t returned = 0;
  ASSERT_EQ(0u, run->IoCtl(FDISK_IOCTL_GET_DISK_NUMBER, nullptr, 0, word, 4, &returned));
  EXPECT_EQ(0u, le::u32(word));
  // The disk item's physical volume: disk 1's starts after its MBR track.
  IFDiskItem* strRun = lin->GetNext()->GetChild()->GetChild()->GetNext();
  const FDISK_ITEM pvDisk = Info(strRun->GetChild());
  EXPECT_EQ(2048u, le::u64(pvDisk.Raw + 148));
  EXPECT_EQ(1u, le::u32(pvDisk.Raw + 164));
  // Information needs 88 bytes for a volume.
  std::vector<uint8_t> out(88);
  EXPECT_EQ(0x7Au, lin->IoCtl(FDISK_IOCTL_GET_ITEM_INFO, nullptr, 0, out.data(), 87, &returned));
  // Extents of the striped volume: one of its pieces fits in 24 bytes.
  IFDiskItem* str = lin->GetNext();
  EXPECT_EQ(0xEAu, str->IoCtl(FDISK_IOCTL_GET_DISK_EXTENTS, nullptr, 0, out.data(), 24, &returned));
  EXPECT_LE(2u, le::u32(out.data()));
  FDISK_MAP_SECTORS_REQUEST request;
  request.FirstSector = 0;
  request.Count = 1ull << 32;
  EXPECT_EQ(0x57u, str->IoCtl(FDISK_IOCTL_MAP_SECTORS, &request, sizeof request, out.data(), 88,
                              &returned));
  // The volume's block and the run's disk window agree on the data.
  CVolumeRWBlock* block = nullptr;
  ASSERT_EQ(0u, lin->CreateRWBlock(&block, false));
  std::vector<uint8_t> data(512, 0x5A);
  ASSERT_EQ(0u, block->WriteBlocks(3, data.data(), 1));
  block->Destroy();
  const auto raw = ReadBytes(disks.images[0], (2048ull + 3) * 512, 512);
  EXPECT_EQ(data, raw);
  // The LVM2 areas are among disk 1's metadata extents.
  std::vector<uint8_t> list(8 + 16 * 16);
  auto* fx = reinterpret_cast<FDISK_EXTENTS*>(list.data());
  ASSERT_EQ(0u, m.manager->GetFDiskExtents(1, fx, static_cast<uint32_t>(list.size())));
  bool label = false;
  for (uint32_t i = 0; i < fx->Count; ++i)
    if (fx->Extent(i).Start == (1ull << 20)) label = true;
  EXPECT_TRUE(label);
  m.Close();

  // With disk 1 away its runs have no items, the segments that use them
  // stay, and the group says it is partial.
  Manager one({disks.images[0]});
  ASSERT_EQ(0u, one.Open());
  IFDiskItem* partial = one.Root()->GetChild();
  ASSERT_NE(nullptr, partial);
  EXPECT_EQ("17(18(19(20(22))) 18(19(20(22))) 20(22))", Shape(partial));
  EXPECT_NE(0u, le::u32(Info(partial).Raw) & VG_PARTIAL);
}

// The walk the disk model makes over an LVM2 group: the extent runs of
// every logical volume and the free runs under the group, read only through
// item information at the byte places the model reads. With engine disk
// numbers unlike the disks' places, every run must land on the disk of the
// right number, at the sectors of lvm2's own physical-volume segments.
TEST(LvmItems, TheDiskModelsWalkFindsEveryRunWhereLvm2PlacesIt) {
  lvmtest::LvmDisks disks(2, 64, {false, true});
  FDISK_NEED_ORACLE(disks.ready, "needs root, lvm2 and free loop devices");
  const std::string d0 = disks.loops[0], d1 = disks.loops[1];
  ASSERT_TRUE(disks.Run("pvcreate -q " + d0 + " " + d1));
  ASSERT_TRUE(disks.Run("vgcreate -q -s 4m vgt " + d0 + " " + d1));
  ASSERT_TRUE(disks.Run("lvcreate -q -an -Zn -L 8m -n lin vgt " + d0));
  ASSERT_TRUE(disks.Run("lvcreate -q -an -Zn -i 2 -I 64k -L 16m -n str vgt"));
  ASSERT_TRUE(disks.Run("lvcreate -q -an -Zn -L 4m -n span vgt " + d0));
  ASSERT_TRUE(disks.Run("lvextend -q -L +8m vgt/span " + d1));
  const std::vector<uint32_t> numbers = {6, 3};
  const uint64_t extent = 8192;  // 4 MiB in sectors
  // lvm2's segments of each physical volume, free ones included.
  std::multiset<std::string> expected;
  for (const auto& r :
       disks.Report("pvs --segments -o pv_name,pe_start,pvseg_start,pvseg_size,lv_name")) {
    ASSERT_GE(r.size(), 4u);
    const size_t disk = r[0] == d0 ? 0 : 1;
    const uint64_t first =
        disks.partStart[disk] / 512 + std::stoull(r[1]) + std::stoull(r[2]) * extent;
    const uint64_t count = std::stoull(r[3]) * extent;
    const std::string lv = r.size() > 4 && !r[4].empty() ? r[4] : "free";
    expected.insert(lv + " " + std::to_string(numbers[disk]) + " " + std::to_string(first) + " " +
                    std::to_string(count));
  }
  ASSERT_FALSE(expected.empty());

  Manager m(disks.images, numbers);
  ASSERT_EQ(0u, m.Open());
  IFDiskItem* group = m.Root()->GetChild();
  ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LVM_GROUP), Kind(group));
  std::multiset<std::string> walked;
  auto run = [&](const std::string& lv, IFDiskItem* item) {
    const FDISK_ITEM info = Info(item);
    ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LVM_PE), info.Type);
    const int32_t number = static_cast<int32_t>(le::u32(info.Raw + 16));
    ASSERT_NE(-1, number);
    walked.insert(lv + " " + std::to_string(number) + " " + std::to_string(le::u64(info.Raw)) +
                  " " + std::to_string(le::u64(info.Raw + 8)));
  };
  for (IFDiskItem* child : Children(group)) {
    const FDISK_ITEM info = Info(child);
    if (info.Type == FDISK_ITEM_LVM_PE) {
      run("free", child);
      continue;
    }
    ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LVM_VOLUME), info.Type);
    const std::string lv(reinterpret_cast<const char*>(info.Raw) +
                         offsetof(LVM_VOLUME_INFORMATION, Name));
    for (IFDiskItem* segment : Children(child)) {
      ASSERT_EQ(static_cast<uint32_t>(FDISK_ITEM_LVM_LE), Kind(segment));
      for (IFDiskItem* piece : Children(segment)) run(lv, piece);
    }
  }
  EXPECT_EQ(expected, walked);
}

// The manager's own calls over a computer holding every kind at once: a
// basic GPT disk, a dynamic disk (our writer, read by ldmtool elsewhere)
// and two LVM2 physical volumes made by lvm2. The computer item counts the
// disks it gave each reader, lists the basic disks, then the dynamic
// groups, then the volume groups, and builds the same tree again on either
// refresh; the disk extents carry each group's metadata areas.
TEST(GroupItems, TheComputerItemReportsEveryReaderThroughTheManager) {
  lvmtest::LvmDisks lvm(2, 64, {false, true});
  FDISK_NEED_ORACLE(lvm.ready, "needs root, lvm2 and free loop devices");
  FDISK_NEED_ORACLE(HaveTool("sgdisk"), "sgdisk missing");
  const std::string d0 = lvm.loops[0], d1 = lvm.loops[1];
  ASSERT_TRUE(lvm.Run("pvcreate -q " + d0 + " " + d1));
  ASSERT_TRUE(lvm.Run("vgcreate -q -s 4m vgm " + d0 + " " + d1));
  ASSERT_TRUE(lvm.Run("lvcreate -q -an -Zn -L 8m -n lin vgm " + d1));
  LdmSet ldm("simple");
  ASSERT_TRUE(ldm.made);
  ASSERT_EQ(1u, ldm.paths.size());
  TempDir dir;
  const std::string gpt = dir.File("gpt.img");
  ASSERT_TRUE(MakeImage(gpt, 16ull << 20));
  ASSERT_EQ(0, Shell("sgdisk -n 1:2048:+4M '" + gpt + "'").status);

  Manager m({gpt, ldm.paths[0], lvm.images[0], lvm.images[1]});
  ASSERT_EQ(0u, m.Open());
  auto snapshot = [&] {
    std::string out;
    for (IFDiskItem* c : Children(m.Root())) out += Shape(c) + " | ";
    return out;
  };
  auto counters = [&] {
    const FDISK_ITEM info = Info(m.Root());
    return std::vector<uint32_t>{info.Computer.Disks, info.Computer.DynamicCandidates,
                                 info.Computer.GptDisks, info.Computer.AptDisks,
                                 info.Computer.LvmCandidates};
  };
  const std::string tree = snapshot();
  EXPECT_EQ("13(14 14) | 6(7(8(9(10)))) | 17(18(19(20(22))) 20(22) 20(22)) | ", tree);
  // The physical volume without a table has an empty layout, which the
  // dynamic-disk reader is given too.
  const std::vector<uint32_t> given{4, 2, 1, 0, 2};
  EXPECT_EQ(given, counters());

  ASSERT_EQ(0u, m.manager->Refresh());
  EXPECT_EQ(tree, snapshot());
  EXPECT_EQ(given, counters());
  ASSERT_EQ(0u, m.Root()->IoCtl(FDISK_IOCTL_REFRESH, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_EQ(tree, snapshot());

  // Each group's metadata lies among its disk's extents: the dynamic
  // disk's database at the end of the disk, the label of the partitioned
  // physical volume at its partition's start.
  auto extentStarts = [&](uint32_t disk) {
    std::vector<uint8_t> list(8 + 16 * 32);
    auto* fx = reinterpret_cast<FDISK_EXTENTS*>(list.data());
    std::set<uint64_t> starts;
    EXPECT_EQ(0u, m.manager->GetFDiskExtents(disk, fx, static_cast<uint32_t>(list.size())));
    for (uint32_t i = 0; i < fx->Count; ++i) starts.insert(fx->Extent(i).Start);
    return starts;
  };
  EXPECT_EQ(1u, extentStarts(1).count((131072ull - 2048) * 512));
  EXPECT_EQ(1u, extentStarts(3).count(1ull << 20));
  EXPECT_EQ(0u, extentStarts(0).count(1ull << 20)) << "a basic disk has no group areas";
}

}  // namespace

}  // namespace items_groups_test
