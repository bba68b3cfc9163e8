// SPDX-License-Identifier: GPL-2.0-or-later
// The model of GPT disks (a plain one sgdisk made, the demo disk with its
// hybrid MBR), of an MBR disk beyond 2 TiB and of a disk of 4096-byte
// sectors, judged by sgdisk, fdisk, sfdisk and blockdev.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/diskinfo.h"
#include "engine/stub1/model/part/partinfo.h"
#include "engine/stub1/services/enginesettings.h"
#include "engine/stub1/tests/scan_fixture.h"
#include "testsupport/filedigest.h"

namespace {

using vxscan::ScanTest;
using vxscan::Sh;

uint64_t SgdiskNumber(const std::string& image, const std::string& prefix) {
  std::istringstream in(Sh("sgdisk -p '" + image + "'"));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(prefix);
    if (at != std::string::npos) return std::stoull(line.substr(at + prefix.size()));
  }
  return 0;
}

std::string SgdiskDiskGuid(const std::string& image) {
  std::istringstream in(Sh("sgdisk -p '" + image + "'"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Disk identifier (GUID): ", 0) == 0) return vxscan::Trim(line.substr(24));
  return {};
}

TEST_F(ScanTest, PlainGptListsItsEntriesAndOnlyGapsOfAtLeastOneMiB) {
  const std::string image = Image("gpt.img", 64ull << 20);
  int st = 0;
  // A 1 MiB gap that holds no working cylinder start (no block), a 3 MiB
  // gap (a block), and the tail after the last entry (a block).
  const std::string out =
      Sh("sgdisk -n 1:2048:+8M -t 1:ef00 -c 1:First -n 2:20480:+8M -t 2:0700 "
         "-c 2:Second -n 4:43008:+4M -t 4:8300 -c 4:Fourth '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  const std::string sum = vxtest::FileDigest(image);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  ASSERT_TRUE(disk->IsGPT());
  EXPECT_FALSE(disk->IsRetained());

  const uint64_t last = SgdiskNumber(image, "last usable sector is ");
  ASSERT_GT(last, 0u);
  EXPECT_EQ(disk->GetFirstUsableSector(), 34u);
  EXPECT_EQ(disk->GetLastUsableSector(), last);
  const std::vector<Element> want = {
      {2048, 18431, false},  {20480, 36863, false}, {36864, 43007, true},
      {43008, 51199, false}, {51200, last, true},
  };
  EXPECT_EQ(FullWalk(disk), want);

  // Linux numbers are the entry numbers; volume numbers the disk order.
  const struct {
    uint64_t start;
    uint32_t linux, volume, part;
  } cases[] = {{2048, 1, 1, 0}, {20480, 2, 2, 1}, {43008, 4, 3, 3}};
  for (const auto& c : cases) {
    CPartition* p = disk->GetPartByStart(c.start);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetLinuxNumber(), c.linux);
    EXPECT_EQ(p->GetVolumeNumber(), c.volume);
    EXPECT_EQ(p->GetPartNumber(), c.part);
    EXPECT_FALSE(p->IsError());
    EXPECT_EQ(p->GetSlotNumber(), PART_NO_SLOT);
    const int n = static_cast<int>(c.linux);
    EXPECT_EQ(vxscan::GuidText(p->GetVolumeGUID()),
              vxscan::SgdiskInfo(image, n, "Partition unique GUID"));
    EXPECT_EQ(vxscan::GuidText(p->GetVolumeTypeGUID()),
              vxscan::SgdiskInfo(image, n, "Partition GUID code"));
  }
  EXPECT_TRUE(disk->GetPartByStart(2048)->IsBootable());  // the EFI system partition
  EXPECT_EQ(disk->GetMaxPrimariesNumber(), 128u);

  _DISK_INFO info{};
  ASSERT_EQ(disk->GetInfo(&info), JRV_OK);
  EXPECT_EQ(static_cast<uint64_t>(info.size), (64ull << 20) / 512);
  EXPECT_EQ(vxscan::GuidText(info.styleInfo), SgdiskDiskGuid(image));
  EXPECT_EQ(static_cast<uint32_t>(info.gptRetained), 0u);
  EXPECT_EQ(static_cast<uint32_t>(info.partitions), 3u);
  // The minimum size keeps the area behind the last usable sector.
  EXPECT_EQ(static_cast<uint64_t>(info.minSize) % 4096, (64ull << 20) / 512 - 1 - last);
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image), sum);
}

TEST_F(ScanTest, DemoDiskWithHybridMbr) {
  for (const char* tool : {"mkfs.fat", "mkntfs", "blkid", "fdisk"})
    if (!vxscan::Have(tool)) VX_MISSING() << tool << " missing";
  const std::string image = DemoImage();
  const std::string sum = vxtest::FileDigest(image);
  // Under the legacy alignment the small gap in front of the EFI partition
  // is a free block of its own; the protective entry still mirrors the
  // EFI partition behind it.
  for (const uint32_t mode : {1u, 0u}) {
    SCOPED_TRACE(mode == 1 ? "Vista alignment" : "legacy alignment");
    EngineSettings::m_Layout.setFlagBits(LF_ALIGNMENT_MODE, 3, mode);
    Scan({image});
    CDisk* disk = Disk(0);
    ASSERT_NE(disk, nullptr);
    ASSERT_TRUE(disk->IsGPT());
    EXPECT_TRUE(disk->IsRetained());
    CPartition* first = disk->GetFirstPartition();
    EXPECT_EQ(first->IsFreeSpace(), mode == 0);

    CPartition* efi = disk->GetPartByStart(vxscan::kDemoEfi);
    CPartition* mac = disk->GetPartByStart(vxscan::kDemoMac);
    CPartition* win = disk->GetPartByStart(vxscan::kDemoWin);
    ASSERT_TRUE(efi && mac && win);
    // fdisk -t dos reads the hybrid MBR: the protective entry from sector 1
    // to the EFI partition's end, the Mac entry, the active Windows entry.
    const std::string mbr = Sh("fdisk -t dos -l '" + image + "'");
    EXPECT_NE(mbr.find(" 1  83967   83967  41M ee GPT"), std::string::npos) << mbr;
    // The protective entry mirrors the EFI partition it covers; none of the
    // three is an error.
    const struct {
      CPartition* part;
      uint8_t type;
      uint8_t slot;
      bool active;
    } cases[] = {{efi, 0xEE, 0, false}, {mac, 0xAF, 1, false}, {win, 0x07, 2, true}};
    for (const auto& c : cases) {
      EXPECT_FALSE(c.part->IsError()) << c.part->GetStart();
      EXPECT_EQ(c.part->GetType(), c.type) << c.part->GetStart();
      EXPECT_EQ(c.part->GetSlotNumber(), c.slot) << c.part->GetStart();
      EXPECT_EQ(c.part->IsBootable(), c.active) << c.part->GetStart();
      EXPECT_TRUE(c.part->IsRetained());
    }
    EXPECT_TRUE(efi->IsGptProtective());
    EXPECT_EQ(disk->GetPartitionSlot(2), win);

    _DISK_INFO info{};
    ASSERT_EQ(disk->GetInfo(&info), JRV_OK);
    EXPECT_EQ(static_cast<uint32_t>(info.gptRetained), 1u);
    EXPECT_EQ(vxscan::GuidText(info.styleInfo), SgdiskDiskGuid(image));
    const uint32_t props = info.properties[0] | info.properties[1] << 8 | info.properties[2] << 16;
    EXPECT_TRUE(props & DINFO_GPT);
    EXPECT_TRUE(props & DINFO_HAS_IDENTITY);
    Close();
    EXPECT_EQ(Writes(), 0u);
  }
  EXPECT_EQ(vxtest::FileDigest(image), sum);
}

// sgdisk -h 1:2:3 mirrors the EFI partition in a slot of its own; the
// protective entry then only covers the sectors in front of it.
TEST_F(ScanTest, HybridMirroringTheEfiPartitionToo) {
  const std::string image = Image("hybrid3.img", 64ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+8M -t 1:ef00 -n 2:0:+8M -t 2:af00 -n 3:0:+8M -t 3:0700 '" + image +
         "' && sgdisk -h 1:2:3 '" + image + "'",
     &st);
  ASSERT_EQ(st, 0);
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  const uint8_t types[] = {0xEF, 0xAF, 0x07};
  int i = 0;
  for (CPartition* p = disk->GetFirstNotFreePartition(); p;
       p = disk->GetNextNotFreePartition(p), ++i) {
    ASSERT_LT(i, 3);
    EXPECT_FALSE(p->IsError()) << p->GetStart();
    EXPECT_EQ(p->GetType(), types[i]) << p->GetStart();
    EXPECT_EQ(p->GetSlotNumber(), i + 1) << p->GetStart();
  }
  EXPECT_EQ(i, 3);
  Close();
  EXPECT_EQ(Writes(), 0u);
}

// A hybrid entry that spans two GPT partitions mirrors neither: both are
// errors, and the model never trusts them.
TEST_F(ScanTest, AHybridEntryAcrossTwoPartitionsMarksBoth) {
  const std::string image = Image("cross.img", 64ull << 20);
  int st = 0;
  Sh("sgdisk -n 1:2048:+8M -t 1:ef00 -n 2:0:+8M -t 2:af00 -n 3:0:+8M -t 3:0700 '" + image +
         "' && sgdisk -h 2:3 '" + image + "'",
     &st);
  ASSERT_EQ(st, 0);
  // Slot 2 (the Mac mirror) made to run over the Windows partition too.
  Sh("printf '\\000\\000\\001\\000' | dd of='" + image +
     "' bs=1 seek=" + std::to_string(446 + 16 + 12) + " conv=notrunc status=none");
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  CPartition* mac = disk->GetPartByStart(18432);
  CPartition* win = disk->GetPartByStart(34816);
  ASSERT_TRUE(mac && win);
  EXPECT_TRUE(mac->IsError());
  EXPECT_TRUE(win->IsError());
  EXPECT_FALSE(disk->GetPartByStart(2048)->IsError());
  // Never written through: no write loan, no direct write; reading stays.
  for (auto* g : guards_) g->failWrites = true;
  CBaseObj::m_writeEnable = 1;
  EXPECT_EQ(win->GetVolumeRWBlock(VOLACC_PLAIN), nullptr);
  EXPECT_EQ(win->GetLastError(), JRV_E_INCOMPATIBLE_DATA);
  std::vector<uint8_t> sector(512, 0);
  EXPECT_EQ(win->DirectWrite(0, 1, sector.data()), JRV_E_INCOMPATIBLE_DATA);
  bool supported = false;
  uint8_t label[] = "X";
  EXPECT_NE(win->FormatOmvlSdk(FS_FAT32, label, 0, 1, supported, 0), JRV_OK);
  CBaseObj::m_writeEnable = 0;
  OMVL::CRWBlock* reader = win->GetVolumeRWBlock(VOLACC_READ_ONLY);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->ReadBlocks(0, sector.data(), 1), 0u);
  win->ReleaseVolumeRWBlock();
  Close();
  EXPECT_EQ(Writes(), 0u);
}

TEST_F(ScanTest, MbrDiskOverTwoTiBKeepsItsRemainderOutsideTheList) {
  const std::string image = Image("big.img", 3ull << 40);
  int st = 0;
  const std::string out =
      Sh("printf 'label: dos\\nstart=2048, size=1048576, type=83\\n' | "
         "sfdisk --no-reread --no-tell-kernel '" +
             image + "'",
         &st);
  ASSERT_EQ(st, 0) << out;
  // Too large to checksum: a write anywhere would fill a hole, so the
  // allocated size and the first MiB stand for the whole.
  auto allocated = [&image] { return vxscan::Trim(Sh("du -B1 '" + image + "' | cut -f1")); };
  auto head = [&image] { return vxscan::Trim(Sh("head -c 1048576 '" + image + "' | b2sum")); };
  const std::string before = allocated(), headBefore = head();
  Scan({image});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  const uint64_t sectors = (3ull << 40) / 512;
  EXPECT_EQ(disk->GetSize(), sectors);
  EXPECT_TRUE(disk->IsOver2Tb());
  EXPECT_EQ(disk->GetLastUsableSector(), 0xFFFFFFFFull);
  CPartition* rest = disk->GetOver2TbRemainderPartition();
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(rest->GetStart(), 1ull << 32);
  EXPECT_EQ(rest->GetEnd(), sectors - 1);
  EXPECT_TRUE(rest->IsFreeSpace());
  // Not in the list; only the look-ups that name it find it.
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) {
    EXPECT_NE(p, rest);
    EXPECT_LE(p->GetEnd(), 0xFFFFFFFFull);
  }
  uint32_t elements = 0;
  for (CPartition* p = disk->GetFirstPartition(); p; p = disk->GetNextPartition(p)) ++elements;
  EXPECT_EQ(disk->GetPrimaryPartByNumber(elements), rest);
  EXPECT_EQ(disk->GetPartByAddress((1ull << 32) + 5), rest);
  EXPECT_EQ(disk->GetLastPartition()->GetEnd(), 0xFFFFFFFFull);
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(allocated(), before);
  EXPECT_EQ(head(), headBefore);
}

TEST_F(ScanTest, DiskOf4096ByteSectors) {
  const std::string image = Image("4k.img", 64ull << 20);
  const std::string loop = Loop(image, 4096);
  if (loop.empty()) VX_MISSING() << "no loop device";
  int st = 0;
  const std::string out =
      Sh("sgdisk -n 1:256:+8M -t 1:0700 -n 2:4096:+8M -t 2:af00 '" + loop + "'", &st);
  ASSERT_EQ(st, 0) << out;
  const std::string sum = vxtest::FileDigest(image);
  Scan({loop});
  CDisk* disk = Disk(0);
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->GetSectorSize(), 4096u);
  EXPECT_EQ(disk->GetSize(), std::stoull(Sh("blockdev --getsz " + loop)) / 8);
  EXPECT_EQ(disk->GetEFISize(), 32768u);
  EXPECT_EQ(disk->GetLastUsableSector(), SgdiskNumber(loop, "last usable sector is "));
  // 1 MiB working tracks of 256 sectors: a 2 MiB cylinder is 512 sectors.
  EXPECT_EQ(disk->GetCylinderSize(), 512u);
  const std::vector<Element> want = {
      {256, 2303, false},
      {2304, 4095, true},
      {4096, 6143, false},
      {6144, disk->GetLastUsableSector(), true},
  };
  EXPECT_EQ(FullWalk(disk), want);
  _DISK_INFO info{};
  ASSERT_EQ(disk->GetInfo(&info), JRV_OK);
  EXPECT_EQ(static_cast<uint32_t>(info.bytesPerSector), 4096u);
  EXPECT_EQ(static_cast<uint64_t>(info.size) * 8, std::stoull(Sh("blockdev --getsz " + loop)));
  Close();
  EXPECT_EQ(Writes(), 0u);
  EXPECT_EQ(vxtest::FileDigest(image), sum);
}

}  // namespace
