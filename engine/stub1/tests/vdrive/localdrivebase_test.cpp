// SPDX-License-Identifier: GPL-2.0-or-later
// A new base drive of each container type, made through the entry point,
// committed, written through the drive and closed: qemu-img checks the
// image it left and compares it with a raw file of what was written (the
// QVHD image, which qemu-img does not read, is walked by the independent
// reader of its records and read back through a drive).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/stub1/tests/vdrive/drivefiles.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "testsupport/command.h"
#include "testsupport/files.h"
#include "testsupport/needs.h"
#include "testsupport/treepaths.h"

namespace localdrivebase_test {

using vxtest::ShellQuote;
using vxtest::ShOk;

struct BaseCase {
  const char* name;
  const char* file;
  uint32_t type;
  uint32_t flags;
  const char* qemuFormat;  // null: qemu-img does not read the format
  bool checkable;          // qemu-img check knows the format
  // qemu-img takes a VHD's size from its CHS geometry unless its creator
  // is one it knows to keep the footer's size: 8160 sectors are a whole
  // geometry (120 x 4 x 17), 8192 are not.
  uint64_t sectors = 8192;
};

// Runs of sectors written through the drive: grain and block borders are
// crossed and missed, and most of the disk is never written.
struct SectorRun {
  uint64_t first;
  uint32_t count;
};

class LocalDriveBase : public vxtest::ImageFolderTest,
                       public ::testing::WithParamInterface<BaseCase> {};

TEST_P(LocalDriveBase, AWrittenBaseDrivePassesQemuImgAndComparesEqual) {
  const BaseCase& c = GetParam();
  const std::string path = F(c.file);
  _VIRTUAL_DRIVE_BASIC_INFO description{};
  description.containerType = c.type;
  description.flags = c.flags;
  if (c.type == VD_CONTAINER_QVHD) {
    description.flags = c.flags | VD_FLAG_FORMAT_FIELDS;
    description.qvhdBlockSize = 65536;
  }
  const _STUB_FILE_INFO file = vxtest::HostDriveFile(path);
  LocalVIMRWBlock* drive = nullptr;
  ASSERT_EQ(CreateLocalRWBlock(&file, c.sectors, 512, &description, nullptr, 0, &drive), JRV_OK);
  // Sector 0 as the commit leaves it: the disk signature, unless the
  // container is written once and sector 0 is the caller's to write.
  std::vector<uint8_t> expected(c.sectors * 512, 0);
  ASSERT_EQ(drive->ReadBlocks(0, expected.data(), 1), 0u);
  ASSERT_EQ(drive->Commit(), JRV_OK);
  _VIRTUAL_DRIVE_BASIC_INFO described{};
  drive->GetInfo(&described);
  EXPECT_EQ(uint32_t{described.containerType}, c.type);
  const bool writeOnce = (uint32_t{described.flags} & VD_FLAG_READ_ONLY) != 0;
  const SectorRun runs[] = {{writeOnce ? 0u : 1u, 2047}, {4000, 1500}, {c.sectors - 64, 64}};
  const std::vector<uint8_t> pattern = vxtest::PatternBytes(expected.size(), 3);
  for (const SectorRun& run : runs) {
    const size_t at = run.first * 512;
    ASSERT_EQ(drive->WriteBlocks(run.first, pattern.data() + at, run.count), 0u) << run.first;
    std::memcpy(expected.data() + at, pattern.data() + at, size_t{run.count} * 512);
  }
  EXPECT_EQ(drive->Close(), 0u);
  drive->Destroy();
  ASSERT_TRUE(vxtest::WriteFileBytes(F("expected.raw"), expected));

  const std::string q = ShellQuote(path);
  if (!c.qemuFormat) {
    // No outside tool reads the image's data: the outside reader walks
    // its records, and a drive reads it back.
    VX_NEED_TOOLS("python3");
    const std::string walker = vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py";
    ShOk("python3 " + ShellQuote(walker) + " " + q + " --image");
    LocalVIMRWBlock* again = nullptr;
    ASSERT_EQ(OpenLocalRWBlock(&file, kLocalRWBlockReadOnly, 0, nullptr, 0, &again), JRV_OK);
    vxtest::DumpDrive(again, F("read.raw"));
    again->Destroy();
    ShOk("cmp " + ShellQuote(F("read.raw")) + " " + ShellQuote(F("expected.raw")));
    return;
  }
  const std::string format = std::string(" -f ") + c.qemuFormat + " ";
  if (c.checkable) ShOk("qemu-img check -q" + format + q);
  const std::string info = ShOk("qemu-img info --output=json" + format + q);
  EXPECT_NE(info.find("\"virtual-size\": " + std::to_string(c.sectors * 512)), std::string::npos)
      << info;
  ShOk("qemu-img compare -q" + format + "-F raw " + q + " " + ShellQuote(F("expected.raw")));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, LocalDriveBase,
    ::testing::Values(
        BaseCase{"flat", "base.img", VD_CONTAINER_FLAT, 0, "raw", false},
        BaseCase{"vmdk", "base.vmdk", VD_CONTAINER_VMDK, 0, "vmdk", true},
        BaseCase{"vmdkflat", "base.vmdk", VD_CONTAINER_VMDK, VD_FLAG_PREALLOCATED, "vmdk", true},
        BaseCase{"vmdksplit", "base.vmdk", VD_CONTAINER_VMDK, VD_FLAG_SPLIT, "vmdk", true},
        BaseCase{"vmdksplitflat", "base.vmdk", VD_CONTAINER_VMDK,
                 VD_FLAG_PREALLOCATED | VD_FLAG_SPLIT, "vmdk", true},
        BaseCase{"vmdkvmfs", "base.vmdk", VD_CONTAINER_VMDK, VD_FLAG_VMFS, "vmdk", true},
        BaseCase{"vmdkstream", "base.vmdk", VD_CONTAINER_VMDK, VD_FLAG_STREAM_OPTIMIZED, "vmdk",
                 true},
        BaseCase{"vhd", "base.vhd", VD_CONTAINER_VHD, 0, "vpc", false, 8160},
        BaseCase{"vhdfixed", "base.vhd", VD_CONTAINER_VHD, VD_FLAG_PREALLOCATED, "vpc", false,
                 8160},
        BaseCase{"vdi", "base.vdi", VD_CONTAINER_VDI, 0, "vdi", true},
        BaseCase{"hdd", "base.hdd", VD_CONTAINER_HDD, 0, "parallels", true},
        // A plain HDD is the disk's bytes, nothing more.
        BaseCase{"hddplain", "base.hdd", VD_CONTAINER_HDD, VD_FLAG_PREALLOCATED, "raw", false},
        BaseCase{"vhdx", "base.vhdx", VD_CONTAINER_VHDX, 0, "vhdx", true},
        BaseCase{"vhdxfixed", "base.vhdx", VD_CONTAINER_VHDX, VD_FLAG_PREALLOCATED, "vhdx", true},
        BaseCase{"qvhd", "base.qvhd", VD_CONTAINER_QVHD, 0, nullptr, false, 16384}),
    [](const ::testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

}  // namespace localdrivebase_test
