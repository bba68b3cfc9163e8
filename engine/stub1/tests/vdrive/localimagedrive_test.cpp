// SPDX-License-Identifier: GPL-2.0-or-later
// The local image drive against images that qemu-img makes and judges:
// every format reads as its raw conversion, a difference drive writes
// only its child, parents named inside an image are opened only from the
// allowed folders and never in a loop, a base drive carries its disk
// signature, and the QVHD block walk finds a damaged block.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/api/fdisk/diskinformation.h"
#include "engine/api/stubfileinfo.h"
#include "engine/api/vdbasicinfo.h"
#include "engine/base/omvllogfile.h"
#include "engine/imagemgm/src/base/im.h"
#include "engine/imagemgm/src/qvhd/qvhddiskinfo.h"
#include "engine/platform/omvl/fileservices.h"
#include "engine/platform/omvl/hostservices.h"
#include "engine/qbfrwb/src/qbflink.h"
#include "engine/qbfrwb/src/vdcapacity.h"
#include "engine/stub1/tests/model_fixture.h"
#include "engine/stub1/tests/vdrive/drivefiles.h"
#include "engine/stub1/vdrive/linkfile.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "engine/stub1/vdrive/vddescription.h"
#include "testsupport/command.h"
#include "testsupport/crashshim.h"
#include "testsupport/cutpoints.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace localdrive_test {

using vxtest::DumpDrive;
using vxtest::HostDriveFile;
using vxtest::ShellQuote;

std::string Sh(const std::string& command) {
  int rc = -1;
  std::string out = vxtest::RunShell(command + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << command << "\n" << out;
  return out;
}

class LocalDrive : public vxtest::ModelTest {
 protected:
  void SetUp() override {
    vxtest::ModelTest::SetUp();
    VX_NEED_TOOLS("qemu-img", "qemu-io", "cmp");
  }
  void TearDown() override {
    for (LocalVIMRWBlock* drive : m_drives) drive->Destroy();
    vxtest::ModelTest::TearDown();
  }
  std::string F(const std::string& name) const { return m_dir.file(name); }
  // A sparse 24 MiB raw source (the image library takes a raw disk of
  // 20 MiB or more) with three patterned runs, one at the very end.
  void MakeSource(const std::string& name) {
    Sh("qemu-img create -q -f raw " + ShellQuote(F(name)) + " 24M");
    Sh("qemu-io -f raw -c 'write -P 0xab 0 64k' -c 'write -P 0x3c 1M 100k' "
       "-c 'write -P 0x77 24512k 64k' " +
       ShellQuote(F(name)));
  }
  LocalVIMRWBlock* Open(const std::string& name, uint32_t flags, JRV_STATUS expect = JRV_OK,
                        const ParentPolicy* policy = nullptr) {
    const _STUB_FILE_INFO file = HostDriveFile(F(name));
    LocalVIMRWBlock* drive = nullptr;
    EXPECT_EQ(OpenLocalRWBlock(&file, flags, 0, nullptr, 0, &drive, policy), expect) << name;
    if (drive) m_drives.push_back(drive);
    return drive;
  }
  void Forget(LocalVIMRWBlock* drive) {
    std::erase(m_drives, drive);
    drive->Destroy();
  }

  vxtest::TempDir m_dir;
  std::vector<LocalVIMRWBlock*> m_drives;
};

// What the description of an opened image says besides its read-only
// flag, which every drive of the table has.
struct Described {
  uint32_t type;
  uint32_t flags;
  uint32_t bus = 0;  // VMDK: the controller
  uint32_t controllerModel = 0;
  uint32_t targetKind = 0;  // VMDK: the hardware version
  uint32_t targetIndex = 0;
  uint32_t vhdxBlockMiB = 0;
  bool creatorModel = false;  // VHD: the model is the creator's, not the container's
};

struct FormatCase {
  const char* name;
  const char* convert;     // qemu-img convert options
  const char* qemuFormat;  // how qemu-img reads it back (a fixed VHD probes as raw)
  uint32_t flags;
  const char* creator;  // VHD: the footer's creator code set afterwards, or null
  Described described;
};

// Sets a VHD's creator code in its footer (and in the copy at its front
// when it has one), with the checksum each copy needs.
constexpr char kSetVhdCreator[] =
    "import os, struct, sys\n"
    "p, creator = sys.argv[1], sys.argv[2].encode()\n"
    "f = open(p, 'r+b')\n"
    "for at in (0, os.path.getsize(p) - 512):\n"
    "    f.seek(at); b = bytearray(f.read(512))\n"
    "    if b[:8] != b'conectix': continue\n"
    "    b[28:32] = creator; b[64:68] = bytes(4)\n"
    "    b[64:68] = struct.pack('>I', ~sum(b) & 0xFFFFFFFF)\n"
    "    f.seek(at); f.write(b)\n";

// The disk model IoCtl 513 reports for the description.
std::string ExpectedModel(const Described& d) {
  if (d.creatorModel) {
    for (const VDRIVE::MsCreatorRow& row : VDRIVE::g_MSCreators)
      if (row.flag && (d.flags & row.flag)) return row.name;
  }
  const VDRIVE::VendorRow* vendor = VDRIVE::FindVendor(d.type);
  return vendor ? vendor->name : "";
}

class LocalDriveFormats : public LocalDrive, public ::testing::WithParamInterface<FormatCase> {
 protected:
  void ExpectDescribed(LocalVIMRWBlock* drive, const Described& d) {
    _VIRTUAL_DRIVE_BASIC_INFO info;
    std::memset(&info, 0xAA, sizeof info);
    drive->GetInfo(&info);
    EXPECT_EQ(uint32_t{info.containerType}, d.type);
    EXPECT_EQ(uint32_t{info.flags}, d.flags | VD_FLAG_READ_ONLY);
    EXPECT_EQ(uint32_t{info.vmdkBus}, d.bus);
    EXPECT_EQ(uint32_t{info.vmdkModel}, d.controllerModel);
    EXPECT_EQ(uint32_t{info.vmdkTargetKind}, d.targetKind);
    EXPECT_EQ(uint32_t{info.vmdkTargetIndex}, d.targetIndex);
    EXPECT_EQ(le::get<uint32_t>(info.label), d.vhdxBlockMiB);
    EXPECT_EQ(info.password[0], '\0');
    FDISK::DISK_INFORMATION disk{};
    uint32_t returned = 0;
    ASSERT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &disk, sizeof disk,
                           &returned),
              0u);
    EXPECT_EQ(std::string(disk.Model), ExpectedModel(d));
  }
};

TEST_P(LocalDriveFormats, ReadsAsItsRawConversion) {
  const FormatCase& c = GetParam();
  MakeSource("src.raw");
  const std::string image = std::string("img.") + c.name;
  Sh("qemu-img convert -q -f raw " + std::string(c.convert) + " " + ShellQuote(F("src.raw")) + " " +
     ShellQuote(F(image)));
  if (c.creator) {
    VX_NEED_TOOLS("python3");
    Sh("python3 -c " + ShellQuote(kSetVhdCreator) + " " + ShellQuote(F(image)) + " " +
       ShellQuote(c.creator));
  }
  const std::string format = std::string(" -f ") + c.qemuFormat + " ";
  Sh("qemu-img convert -q" + format + "-O raw " + ShellQuote(F(image)) + " " +
     ShellQuote(F("ref.raw")));
  LocalVIMRWBlock* drive = Open(image, c.flags | kLocalRWBlockReadOnly);
  ASSERT_NE(drive, nullptr);
  EXPECT_TRUE(drive->IsReadOnly());
  EXPECT_EQ(drive->GetType(), uint32_t{VDL_FILE});
  ExpectDescribed(drive, c.described);
  DumpDrive(drive, F("ours.raw"));
  Sh("cmp " + ShellQuote(F("ours.raw")) + " " + ShellQuote(F("ref.raw")));
  // A read-only drive refuses writes and leaves the file as it was.
  std::vector<uint8_t> data(512, 0x11);
  EXPECT_NE(drive->WriteBlocks(0, data.data(), 1), 0u);
  Forget(drive);
  Sh("qemu-img compare -q" + format + ShellQuote(F(image)) + " " + ShellQuote(F("ref.raw")));
}

// qemu-img writes VMDK hardware version 4 unless told otherwise: the
// second row of the VMware hardware table, as version 7 is the fourth.
constexpr uint32_t kWorkstation = 1;
// The VHD rows keep the size asked for (force_size), so that qemu-img's
// raw conversion has the size the footer names.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Images, LocalDriveFormats,
    ::testing::Values(
        FormatCase{"raw", "-O raw", "raw", kLocalRWBlockRaw, nullptr,
                   {VD_CONTAINER_FLAT, VD_FLAG_PREALLOCATED}},
        FormatCase{"vmdk", "-O vmdk -o subformat=monolithicSparse,adapter_type=lsilogic",
                   "vmdk", 0, nullptr,
                   {VD_CONTAINER_VMDK, VD_FLAG_FORMAT_FIELDS, 8, 2, kWorkstation, 1}},
        FormatCase{"vmdkflat",
                   "-O vmdk -o subformat=monolithicFlat,adapter_type=buslogic,hwversion=7",
                   "vmdk", 0, nullptr,
                   {VD_CONTAINER_VMDK, VD_FLAG_FORMAT_FIELDS | VD_FLAG_PREALLOCATED, 8, 1,
                    kWorkstation, 3}},
        FormatCase{"vmdksplit", "-O vmdk -o subformat=twoGbMaxExtentSparse", "vmdk", 0, nullptr,
                   {VD_CONTAINER_VMDK, VD_FLAG_FORMAT_FIELDS | VD_FLAG_SPLIT, 4, 0,
                    kWorkstation, 1}},
        FormatCase{"vmdksplitflat", "-O vmdk -o subformat=twoGbMaxExtentFlat", "vmdk", 0, nullptr,
                   {VD_CONTAINER_VMDK,
                    VD_FLAG_FORMAT_FIELDS | VD_FLAG_PREALLOCATED | VD_FLAG_SPLIT, 4, 0,
                    kWorkstation, 1}},
        FormatCase{"vmdkstream", "-O vmdk -o subformat=streamOptimized", "vmdk", 0, nullptr,
                   {VD_CONTAINER_VMDK, VD_FLAG_FORMAT_FIELDS | VD_FLAG_STREAM_OPTIMIZED, 4, 0,
                    kWorkstation, 1}},
        FormatCase{"vhd", "-O vpc -o subformat=dynamic,force_size=on", "vpc", 0, nullptr,
                   {VD_CONTAINER_VHD, VD_FLAG_FORMAT_FIELDS}},
        FormatCase{"vhdfixed", "-O vpc -o subformat=fixed,force_size=on", "vpc", 0, nullptr,
                   {VD_CONTAINER_VHD, VD_FLAG_FORMAT_FIELDS | VD_FLAG_PREALLOCATED}},
        FormatCase{"vhdhyperv", "-O vpc -o subformat=dynamic,force_size=on", "vpc", 0, "win ",
                   {.type = VD_CONTAINER_VHD,
                    .flags = uint32_t{VD_FLAG_FORMAT_FIELDS} | VDRIVE::VD_FLAG_VHD_HYPERV,
                    .creatorModel = true}},
        FormatCase{"vhdserver", "-O vpc -o subformat=fixed,force_size=on", "vpc", 0, "vs  ",
                   {.type = VD_CONTAINER_VHD,
                    .flags = uint32_t{VD_FLAG_FORMAT_FIELDS | VD_FLAG_PREALLOCATED} |
                             VDRIVE::VD_FLAG_VHD_VIRTUAL_SERVER,
                    .creatorModel = true}},
        FormatCase{"vdi", "-O vdi", "vdi", 0, nullptr, {VD_CONTAINER_VDI, 0}},
        FormatCase{"vdistatic", "-O vdi -o static=on", "vdi", 0, nullptr, {VD_CONTAINER_VDI, 0}},
        FormatCase{"vhdx", "-O vhdx -o subformat=dynamic,log_size=1M,block_size=8M", "vhdx", 0,
                   nullptr,
                   {.type = VD_CONTAINER_VHDX, .flags = VD_FLAG_FORMAT_FIELDS,
                    .vhdxBlockMiB = 8}},
        // The image library names no disk kind for a VHDX that is no
        // difference, so a fixed one is not told from a dynamic one.
        FormatCase{"vhdxfixed", "-O vhdx -o subformat=fixed,log_size=1M,block_size=1M", "vhdx", 0,
                   nullptr,
                   {.type = VD_CONTAINER_VHDX, .flags = VD_FLAG_FORMAT_FIELDS,
                    .vhdxBlockMiB = 1}},
        FormatCase{"hdd", "-O parallels", "parallels", 0, nullptr, {VD_CONTAINER_HDD, 0}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });
// clang-format on

// A difference drive shows its parent until it is written; at Commit the
// child image is made, and later writes land there, never in the base.
TEST_F(LocalDrive, ADifferenceDriveWritesOnlyItsChild) {
  MakeSource("src.raw");
  Sh("qemu-img convert -q -f raw -O vmdk " + ShellQuote(F("src.raw")) + " " +
     ShellQuote(F("base.vmdk")));
  const std::string baseDigest = Sh("sha256sum < " + ShellQuote(F("base.vmdk")));
  const _STUB_FILE_INFO child = HostDriveFile(F("child.vmdk"));
  const _STUB_FILE_INFO parent = HostDriveFile(F("base.vmdk"));
  LocalVIMRWBlock* drive = nullptr;
  ASSERT_EQ(CreateDiffLocalRWBlock(&child, &parent, 0, nullptr, 0, &drive), JRV_OK);
  m_drives.push_back(drive);
  // Pending: the parent shows through, writes are dropped, no file yet.
  std::vector<uint8_t> data(4096, 0xE1);
  EXPECT_EQ(drive->WriteBlocks(8, data.data(), 8), 0u);
  DumpDrive(drive, F("pending.raw"));
  Sh("cmp " + ShellQuote(F("pending.raw")) + " " + ShellQuote(F("src.raw")));
  EXPECT_NE(::access(F("child.vmdk").c_str(), F_OK), 0);
  EXPECT_EQ(drive->GetNumberOfFiles(), 0u);

  ASSERT_EQ(drive->Commit(), JRV_OK);
  EXPECT_EQ(drive->GetNumberOfFiles(), 1u);
  ASSERT_EQ(drive->WriteBlocks(8, data.data(), 8), 0u);
  ASSERT_EQ(drive->WriteBlocks(2048 + 100, data.data(), 8), 0u);
  Forget(drive);

  EXPECT_EQ(Sh("sha256sum < " + ShellQuote(F("base.vmdk"))), baseDigest);
  Sh("cp " + ShellQuote(F("src.raw")) + " " + ShellQuote(F("expect.raw")));
  Sh("qemu-io -f raw -c 'write -P 0xe1 4k 4k' -c 'write -P 0xe1 1074k 4k' " +
     ShellQuote(F("expect.raw")));
  Sh("qemu-img check -q " + ShellQuote(F("child.vmdk")));
  const std::string chain = Sh("qemu-img info --backing-chain " + ShellQuote(F("child.vmdk")));
  EXPECT_NE(chain.find("base.vmdk"), std::string::npos) << chain;
  Sh("qemu-img compare -q " + ShellQuote(F("child.vmdk")) + " " + ShellQuote(F("expect.raw")));

  // Opened again, the chain reads the same; with a limit of one image the
  // parent stays closed.
  LocalVIMRWBlock* again = Open("child.vmdk", kLocalRWBlockReadOnly);
  ASSERT_NE(again, nullptr);
  DumpDrive(again, F("again.raw"));
  Sh("cmp " + ShellQuote(F("again.raw")) + " " + ShellQuote(F("expect.raw")));
  EXPECT_EQ(again->GetNumberOfParentPaths(), 0u);  // the bottom image is the base
}

// The parent named inside an image is the file's word: outside the
// child's folder it is opened only when the caller names its folder or
// accepts it.
TEST_F(LocalDrive, AParentOutsideTheAllowedFoldersIsRefused) {
  Sh("mkdir -p " + ShellQuote(F("elsewhere")) + " " + ShellQuote(F("here")));
  MakeSource("src.raw");
  Sh("qemu-img convert -q -f raw -O vmdk " + ShellQuote(F("src.raw")) + " " +
     ShellQuote(F("elsewhere/base.vmdk")));
  Sh("qemu-img create -q -f vmdk -b " + ShellQuote(F("elsewhere/base.vmdk")) + " -F vmdk " +
     ShellQuote(F("here/child.vmdk")));
  Open("here/child.vmdk", kLocalRWBlockReadOnly, JRV_E_ACCESS_DENIED);
  // Nor does a path that climbs out of the folder through ".." count as
  // inside it.
  Sh("qemu-img create -q -f vmdk -b ../elsewhere/base.vmdk -F vmdk " +
     ShellQuote(F("here/climb.vmdk")));
  Open("here/climb.vmdk", kLocalRWBlockReadOnly, JRV_E_ACCESS_DENIED);

  const std::string folder = F("elsewhere");
  const char* folders[] = {folder.c_str()};
  ParentPolicy named;
  named.folders = folders;
  named.folderCount = 1;
  LocalVIMRWBlock* drive = Open("here/child.vmdk", kLocalRWBlockReadOnly, JRV_OK, &named);
  ASSERT_NE(drive, nullptr);
  DumpDrive(drive, F("named.raw"));
  Sh("cmp " + ShellQuote(F("named.raw")) + " " + ShellQuote(F("src.raw")));

  struct Asked {
    int count = 0;
    bool answer = false;
  } asked;
  ParentPolicy confirm;
  confirm.context = &asked;
  confirm.confirm = [](const char*, void* context) {
    auto* a = static_cast<Asked*>(context);
    ++a->count;
    return a->answer;
  };
  Open("here/child.vmdk", kLocalRWBlockReadOnly, JRV_E_ACCESS_DENIED, &confirm);
  EXPECT_GE(asked.count, 1);
  asked.answer = true;
  EXPECT_NE(Open("here/child.vmdk", kLocalRWBlockReadOnly, JRV_OK, &confirm), nullptr);
  // A difference drive over the child follows the same rule.
  const _STUB_FILE_INFO child = HostDriveFile(F("here/new.vmdk"));
  const _STUB_FILE_INFO parent = HostDriveFile(F("here/child.vmdk"));
  LocalVIMRWBlock* diff = nullptr;
  EXPECT_EQ(CreateDiffLocalRWBlock(&child, &parent, 0, nullptr, 0, &diff), JRV_E_ACCESS_DENIED);
  EXPECT_EQ(diff, nullptr);
}

// A chain whose parent is the image itself, or that comes back to an
// image above, has no end: it is refused.
TEST_F(LocalDrive, ALoopingChainIsRefused) {
  Sh("qemu-img create -q -f vmdk " + ShellQuote(F("a.vmdk")) + " 4M");
  Sh("cd " + ShellQuote(m_dir.path()) + " && qemu-img create -q -f vmdk -b a.vmdk -F vmdk b.vmdk");
  Sh("cd " + ShellQuote(m_dir.path()) + " && qemu-img create -q -f vmdk -b b.vmdk -F vmdk c.vmdk");
  // c names itself.
  Sh("cp " + ShellQuote(F("c.vmdk")) + " " + ShellQuote(F("self.vmdk")));
  Sh("sed -i 's/parentFileNameHint=\"b.vmdk\"/parentFileNameHint=\"s.vmdk\"/' " +
     ShellQuote(F("self.vmdk")));
  Sh("mv " + ShellQuote(F("self.vmdk")) + " " + ShellQuote(F("s.vmdk")));
  Open("s.vmdk", kLocalRWBlockReadOnly, JRV_E_NO_PARENT_IMAGE);
  // b names c, which names b again.
  Sh("sed -i 's/parentFileNameHint=\"a.vmdk\"/parentFileNameHint=\"c.vmdk\"/' " +
     ShellQuote(F("b.vmdk")));
  Open("c.vmdk", kLocalRWBlockReadOnly, JRV_E_NO_PARENT_IMAGE);
  // An intact chain opens.
  Sh("sed -i 's/parentFileNameHint=\"c.vmdk\"/parentFileNameHint=\"a.vmdk\"/' " +
     ShellQuote(F("b.vmdk")));
  EXPECT_NE(Open("c.vmdk", kLocalRWBlockReadOnly), nullptr);
}

// A base drive lives in memory until Commit; its sector 0 carries the
// disk signature made from its path, and the image qemu-img reads back.
TEST_F(LocalDrive, ABaseDriveIsWrittenAtCommit) {
  _VIRTUAL_DRIVE_BASIC_INFO info{};
  info.containerType = VD_CONTAINER_VMDK;
  const _STUB_FILE_INFO file = HostDriveFile(F("new.vmdk"));
  LocalVIMRWBlock* drive = nullptr;
  ASSERT_EQ(CreateLocalRWBlock(&file, 8192, 512, &info, nullptr, 0, &drive), JRV_OK);
  m_drives.push_back(drive);
  uint8_t expect[4] = {};
  for (size_t i = 0; file.path[i]; ++i)
    expect[i % 4] = static_cast<uint8_t>(expect[i % 4] + static_cast<uint8_t>(file.path[i]));
  std::vector<uint8_t> sector(512);
  ASSERT_EQ(drive->ReadBlocks(0, sector.data(), 1), 0u);
  EXPECT_EQ(0, std::memcmp(sector.data() + 440, expect, 4));
  uint32_t returned = 0;
  std::vector<uint8_t> layout(64, 0xFF);
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, layout.data(), 64, &returned),
            0u);
  EXPECT_EQ(returned, 64u);
  EXPECT_EQ(layout, std::vector<uint8_t>(64, 0));
  EXPECT_NE(::access(F("new.vmdk").c_str(), F_OK), 0);

  ASSERT_EQ(drive->Commit(), JRV_OK);
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, layout.data(), 64, &returned),
            0xA0000124u);
  std::vector<uint8_t> data(512, 0x5D);
  ASSERT_EQ(drive->WriteBlocks(4000, data.data(), 1), 0u);
  EXPECT_EQ(drive->Check(), JRV_OK);  // its tables name only grains inside the file
  Forget(drive);
  Sh("qemu-img check -q " + ShellQuote(F("new.vmdk")));
  Sh("qemu-img convert -q -O raw " + ShellQuote(F("new.vmdk")) + " " + ShellQuote(F("new.raw")));
  std::string raw(4096 * 512 + 512, '\0');
  {
    std::ifstream in(F("new.raw"), std::ios::binary);
    in.read(raw.data(), static_cast<std::streamsize>(raw.size()));
  }
  EXPECT_EQ(0, std::memcmp(raw.data() + 440, expect, 4));
  EXPECT_EQ(static_cast<uint8_t>(raw[4000 * 512]), 0x5D);
}

// The QVHD block walk reports a damaged block as a failure.
TEST_F(LocalDrive, TheQvhdBlockCheckFindsADamagedBlock) {
  VIM::VimParam param{
      OMVL_GetMemoryManager(), nullptr, OMVL_GetFileIo(), nullptr, nullptr, nullptr};
  VIM::VimCreationInfo creation{};
  creation.size = 16384;
  VIM::QvhdFormatInfo format{};
  format.BlockSize = 65536;
  std::memcpy(creation.formatInfo.bytes, &format, sizeof format);
  VIM::VimDisk* disk = nullptr;
  ASSERT_EQ(VIM::CreateVimDisk(&param, F("c.qvhd").c_str(), nullptr, 0, VIM::VIM_FORMAT_QVHD, 0,
                               &creation, nullptr, &disk),
            0u);
  std::vector<uint8_t> data(128 * 512);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  ASSERT_EQ(disk->Write(0, 128, data.data()), 0u);
  ASSERT_EQ(disk->Write(128, 128, data.data()), 0u);
  ASSERT_EQ(disk->Close(), 0u);

  LocalVIMRWBlock* drive = Open("c.qvhd", kLocalRWBlockReadOnly);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Check(), JRV_OK);
  Forget(drive);
  // Block 0 is the first record after the 4096-byte descriptor.
  Sh("printf '\\x5a' | dd of=" + ShellQuote(F("c_e00.qbe")) +
     " bs=1 seek=4396 conv=notrunc status=none");
  drive = Open("c.qvhd", kLocalRWBlockReadOnly);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Check(), JRV_E_CONTAINER_DAMAGED);
}

// A QVHD container cut short after it was closed still opens (its parts
// list gives the sizes it had), and its walk reached no block past the
// cut; the check now finds the records past the end, whichever file was
// cut, as the independent walker of the format does.
TEST_F(LocalDrive, TheCheckFindsATruncatedQvhd) {
  VX_NEED_TOOLS("python3", "truncate");
  const std::string walker = vxtest::SourceDir() + "/engine/imagemgm/tests/qvhd_walk.py";
  for (const char* cut : {"t_e00.qbe", "t.qvhd"}) {
    SCOPED_TRACE(cut);
    VIM::VimParam param{
        OMVL_GetMemoryManager(), nullptr, OMVL_GetFileIo(), nullptr, nullptr, nullptr};
    VIM::VimCreationInfo creation{};
    // 16 GiB of 64 KiB blocks: a main file of several index records.
    creation.size = 32u << 20;
    VIM::QvhdFormatInfo format{};
    format.BlockSize = 65536;
    std::memcpy(creation.formatInfo.bytes, &format, sizeof format);
    VIM::VimDisk* disk = nullptr;
    ASSERT_EQ(VIM::CreateVimDisk(&param, F("t.qvhd").c_str(), nullptr, 0, VIM::VIM_FORMAT_QVHD, 0,
                                 &creation, nullptr, &disk),
              0u);
    std::vector<uint8_t> data(128 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
    // Blocks in four groups of the index, far apart.
    for (uint64_t at : {0ull, 1ull << 20, 8ull << 20, 30ull << 20})
      for (uint64_t s = 0; s < 16 * 128; s += 128)
        ASSERT_EQ(disk->Write(at + s, 128, data.data()), 0u);
    ASSERT_EQ(disk->Close(), 0u);
    LocalVIMRWBlock* drive = Open("t.qvhd", kLocalRWBlockReadOnly);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->Check(), JRV_OK);
    Forget(drive);
    Sh("python3 " + ShellQuote(walker) + " " + ShellQuote(F("t.qvhd")) + " --image");

    Sh("truncate -s 64K " + ShellQuote(F(cut)));
    int rc = 0;
    vxtest::RunShell("python3 " + ShellQuote(walker) + " " + ShellQuote(F("t.qvhd")) + " --image",
                     &rc);
    EXPECT_NE(rc, 0) << "the walker reads the cut image";
    const _STUB_FILE_INFO file = HostDriveFile(F("t.qvhd"));
    drive = nullptr;
    const JRV_STATUS open = OpenLocalRWBlock(&file, kLocalRWBlockReadOnly, 0, nullptr, 0, &drive);
    if (drive) {
      m_drives.push_back(drive);
      EXPECT_EQ(drive->Check(), JRV_E_CONTAINER_CUT_SHORT);
      Forget(drive);
    } else {
      EXPECT_NE(open, JRV_OK);
    }
    Sh("rm -f " + ShellQuote(F("t.qvhd")) + " " + ShellQuote(F("t_e00.qbe")));
  }
}

// Damage the image library's layout walk finds: the drive reports the
// bad block and fails as a bad QVHD block does; a format without a walk
// of its own is not checked.
TEST_F(LocalDrive, TheCheckAnswersForEveryFormat) {
  VX_NEED_TOOLS("python3");
  MakeSource("src.raw");
  struct Case {
    const char* image;
    const char* convert;
    const char* spoil;  // Python over the file f, empty: left sound
    JRV_STATUS expect;
  };
  const char* gtPastEnd =
      "import struct\n"
      "h = f.read(512); gd, = struct.unpack_from('<Q', h, 56)\n"
      "f.seek(gd * 512); gt, = struct.unpack('<I', f.read(4))\n"
      "f.seek(gt * 512); f.write(struct.pack('<I', 0x7FFFFFFF))\n";
  const char* batPastEnd =
      "import struct, os\n"
      "f.seek(os.path.getsize(p) - 512 + 16); h, = struct.unpack('>Q', f.read(8))\n"
      "f.seek(h + 16); t, = struct.unpack('>Q', f.read(8))\n"
      "f.seek(t + 4 * 4); f.write(struct.pack('>I', 0x7FFFFFFF))\n";
  const Case cases[] = {
      {"a.vmdk", "-O vmdk", "", JRV_OK}, {"b.vmdk", "-O vmdk", gtPastEnd, JRV_E_CONTAINER_DAMAGED},
      {"a.vhd", "-O vpc", "", JRV_OK},   {"b.vhd", "-O vpc", batPastEnd, JRV_E_CONTAINER_DAMAGED},
      {"a.vhdx", "-O vhdx", "", JRV_OK}, {"a.vdi", "-O vdi", "", JRV_E_NOT_IMPLEMENTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    Sh("qemu-img convert -q -f raw " + std::string(c.convert) + " " + ShellQuote(F("src.raw")) +
       " " + ShellQuote(F(c.image)));
    if (*c.spoil)
      Sh("python3 -c " +
         ShellQuote(std::string("import sys\np = sys.argv[1]\nf = open(p, 'r+b')\n") + c.spoil) +
         " " + ShellQuote(F(c.image)));
    LocalVIMRWBlock* drive = Open(c.image, kLocalRWBlockReadOnly);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->Check(), c.expect);
    Forget(drive);
  }
}

// A QVHD base drive is written once: its sector 0 holds no signature, the
// description says read-only, and the committed image walks clean.
TEST_F(LocalDrive, AQvhdBaseDriveIsWriteOnce) {
  _VIRTUAL_DRIVE_BASIC_INFO info{};
  info.containerType = VD_CONTAINER_QVHD;
  info.flags = VD_FLAG_FORMAT_FIELDS;
  info.qvhdBlockSize = 65536;
  const _STUB_FILE_INFO file = HostDriveFile(F("base.qvhd"));
  LocalVIMRWBlock* drive = nullptr;
  ASSERT_EQ(CreateLocalRWBlock(&file, 16384, 512, &info, nullptr, 0, &drive), JRV_OK);
  m_drives.push_back(drive);
  _VIRTUAL_DRIVE_BASIC_INFO described{};
  drive->GetInfo(&described);
  EXPECT_NE(uint32_t{described.flags} & VD_FLAG_READ_ONLY, 0u);
  std::vector<uint8_t> sector(512, 0xEE);
  ASSERT_EQ(drive->ReadBlocks(0, sector.data(), 1), 0u);
  EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(drive->Check(), JRV_OK);  // nothing to walk before the image exists
  ASSERT_EQ(drive->Commit(), JRV_OK);
  EXPECT_EQ(drive->Check(), JRV_OK);
  Forget(drive);
  drive = Open("base.qvhd", kLocalRWBlockReadOnly);
  ASSERT_NE(drive, nullptr);
  ASSERT_EQ(drive->ReadBlocks(0, sector.data(), 1), 0u);
  EXPECT_EQ(sector, std::vector<uint8_t>(512, 0));
  EXPECT_EQ(drive->GetNumberOfBlocks(), 16384u);
}

// What an opened image drive tells about itself: its geometry and model,
// its parent path through a short buffer, and that it has no layout to
// give.
TEST_F(LocalDrive, AnOpenedImageDescribesItself) {
  MakeSource("src.raw");
  Sh("qemu-img convert -q -f raw -O vmdk " + ShellQuote(F("src.raw")) + " " +
     ShellQuote(F("base.vmdk")));
  Sh("cd " + ShellQuote(m_dir.path()) +
     " && qemu-img create -q -f vmdk -b base.vmdk -F vmdk child.vmdk");
  LocalVIMRWBlock* drive = nullptr;
  const _STUB_FILE_INFO file = HostDriveFile(F("child.vmdk"));
  // One image only: the parent stays closed and its path is what the
  // bottom image of the drive names.
  ASSERT_EQ(OpenLocalRWBlock(&file, kLocalRWBlockReadOnly, 1, nullptr, 0, &drive), JRV_OK);
  m_drives.push_back(drive);
  ASSERT_EQ(drive->GetNumberOfParentPaths(), 1u);
  const uint32_t length = drive->GetParentPath(0, nullptr, 0);
  ASSERT_GT(length, 4u);
  std::vector<char> whole(length + 1, '\x7f');
  EXPECT_EQ(drive->GetParentPath(0, whole.data(), length + 1), length);
  EXPECT_NE(std::string(whole.data()).find("base.vmdk"), std::string::npos) << whole.data();
  std::vector<char> shorter(4, '\x7f');
  EXPECT_EQ(drive->GetParentPath(0, shorter.data(), 4), length);
  EXPECT_EQ(std::string(shorter.data(), 4), std::string(whole.data(), 4));
  EXPECT_EQ(drive->GetParentPath(5, whole.data(), length + 1), 0u);

  FDISK::DISK_INFORMATION disk{};
  uint32_t returned = 0;
  ASSERT_EQ(
      drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &disk, sizeof disk, &returned),
      0u);
  EXPECT_EQ(returned, sizeof disk);
  EXPECT_EQ(uint64_t{disk.TotalSectors}, 24u * 2048);
  EXPECT_EQ(uint32_t{disk.BytesPerSector}, 512u);
  EXPECT_EQ(uint32_t{disk.MediaType}, uint32_t{FDISK::DISK_MEDIA_FIXED});
  EXPECT_GT(uint32_t{disk.TracksPerCylinder}, 0u);
  EXPECT_NE(std::string(disk.Model), "");
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &disk, 100, &returned),
            0xA0000101u);
  std::vector<uint8_t> layout(64);
  EXPECT_EQ(drive->IoCtl(FDISK::DISKRW_IOCTL_GET_LAYOUT, nullptr, 0, layout.data(), 64, &returned),
            0xA0000124u);
  // The block size the caller set survives the requests.
  drive->SetBlockSize(4096);
  ASSERT_EQ(
      drive->IoCtl(FDISK::DISKRW_IOCTL_DISK_INFORMATION, nullptr, 0, &disk, sizeof disk, &returned),
      0u);
  EXPECT_EQ(drive->GetBlockSize(), 4096u);
}

// A link file names an archive set and its template; the drive follows it
// to the archive reader, whose answer (here: the template file holds no
// layout) ends the open without touching either file.
TEST_F(LocalDrive, ALinkFileOpensAsFarAsTheArchiveReaderGoes) {
  Sh("printf 'template' > " + ShellQuote(F("d.vhd.meta")) + " && printf 'archive' > " +
     ShellQuote(F("set.qfi")));
  COmvlLogFile log("VIMError");
  ASSERT_EQ(
      QBF::CreateQbfLink(OMVL_GetMemoryManager(), &log, OMVL_GetFileIo(), F("d.vhd.ref").c_str(),
                         F("d.vhd.meta").c_str(), F("set.qfi").c_str()),
      0u);
  Open("d.vhd.ref", kLocalRWBlockReadOnly, JRV_E_ARCHIVE_UNSUPPORTED);
  EXPECT_EQ(::access(F("d.vhd.ref").c_str(), F_OK), 0);
  EXPECT_EQ(::access(F("d.vhd.meta").c_str(), F_OK), 0);
  // A link naming an archive set in another folder is refused unless the
  // caller names that folder.
  vxtest::TempDir elsewhere;
  const std::string farSet = elsewhere.file("set.qfi");
  Sh("printf 'archive' > " + ShellQuote(farSet));
  ASSERT_EQ(QBF::CreateQbfLink(OMVL_GetMemoryManager(), &log, OMVL_GetFileIo(),
                               F("far.vhd.ref").c_str(), F("d.vhd.meta").c_str(), farSet.c_str()),
            0u);
  Open("far.vhd.ref", kLocalRWBlockReadOnly, JRV_E_ACCESS_DENIED);
  const char* folders[] = {elsewhere.path().c_str()};
  ParentPolicy named;
  named.folders = folders;
  named.folderCount = 1;
  Open("far.vhd.ref", kLocalRWBlockReadOnly, JRV_E_ARCHIVE_UNSUPPORTED, &named);
  // Told never to read archives, the drive hands the link to the image
  // library, which knows no format for it.
  Open("d.vhd.ref", kLocalRWBlockReadOnly | kLocalRWBlockNoArchive, JRV_E_UNKNOWN_IMAGE_TYPE);
}

// A link pair is deleted only where the two files lie side by side: the
// template's path is read from the link file and may name anything.
TEST_F(LocalDrive, OnlyALinkPairSideBySideIsDeleted) {
  Sh("printf 'x' > " + ShellQuote(F("a.vhd.ref")) + " && printf 'y' > " +
     ShellQuote(F("a.vhd.meta")) + " && printf 'z' > " + ShellQuote(F("precious")));
  VDRIVE::LinkFile* link = nullptr;
  ASSERT_EQ(VDRIVE::CreateLink(F("a.vhd.ref").c_str(), F("precious").c_str(), &link), JRV_OK);
  EXPECT_EQ(link->GetTotalSize(), 2u);
  link->SetDelete();
  link->Destroy();
  EXPECT_EQ(::access(F("precious").c_str(), F_OK), 0);
  EXPECT_EQ(::access(F("a.vhd.ref").c_str(), F_OK), 0);
  ASSERT_EQ(VDRIVE::CreateLink(F("a.vhd.ref").c_str(), F("a.vhd.meta").c_str(), &link), JRV_OK);
  link->SetDelete();
  link->Destroy();
  EXPECT_NE(::access(F("a.vhd.meta").c_str(), F_OK), 0);
  EXPECT_NE(::access(F("a.vhd.ref").c_str(), F_OK), 0);
  EXPECT_NE(VDRIVE::CreateLink(F("gone.ref").c_str(), F("gone.meta").c_str(), &link), JRV_OK);
}

// The child run of the crash test: a difference drive over the base is
// committed and written, unless the crash shim ends the program first.
TEST_F(LocalDrive, ChildRunOfTheCutCommit) {
  const char* folder = std::getenv("VX_LOCALDRIVE_CHILD_DIR");
  if (!folder) GTEST_SKIP() << "only the crash test runs it";
  const std::string dir = folder;
  const _STUB_FILE_INFO child = HostDriveFile(dir + "/child.vmdk");
  const _STUB_FILE_INFO parent = HostDriveFile(dir + "/base.vmdk");
  LocalVIMRWBlock* drive = nullptr;
  ASSERT_EQ(CreateDiffLocalRWBlock(&child, &parent, 0, nullptr, 0, &drive), JRV_OK);
  m_drives.push_back(drive);
  ASSERT_EQ(drive->Commit(), JRV_OK);
  std::vector<uint8_t> data(4096, 0xC7);
  ASSERT_EQ(drive->WriteBlocks(16, data.data(), 8), 0u);
  ASSERT_EQ(drive->WriteBlocks(6000, data.data(), 8), 0u);
}

class LocalDriveCut : public LocalDrive {
 protected:
  int RunChild(const std::string& mode, uint64_t at) {
    const std::string command =
        "VX_LOCALDRIVE_CHILD_DIR=" + ShellQuote(m_dir.path()) +
        " LD_PRELOAD=" + ShellQuote(vxtest::CrashShimPath()) +
        " VX_CRASH_FILE=" + ShellQuote(F("child.vmdk")) + " VX_CRASH_BY_NAME=1" +
        " VX_CRASH_MODE=" + mode + " VX_CRASH_AT=" + std::to_string(at) +
        " VX_CRASH_REPORT=" + ShellQuote(F("writes")) + " " + ShellQuote(m_self) +
        " --gtest_filter=LocalDrive.ChildRunOfTheCutCommit >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // The commit done again as a user would, over whatever the cut left.
  void CommitAgain() {
    const _STUB_FILE_INFO child = HostDriveFile(F("child.vmdk"));
    const _STUB_FILE_INFO parent = HostDriveFile(F("base.vmdk"));
    LocalVIMRWBlock* drive = nullptr;
    ASSERT_EQ(CreateDiffLocalRWBlock(&child, &parent, 0, nullptr, 0, &drive), JRV_OK);
    EXPECT_EQ(drive->Commit(), JRV_OK);
    std::vector<uint8_t> data(4096, 0xC7);
    EXPECT_EQ(drive->WriteBlocks(16, data.data(), 8), 0u);
    EXPECT_EQ(drive->WriteBlocks(6000, data.data(), 8), 0u);
    EXPECT_EQ(drive->Close(), 0u);
    drive->Destroy();
  }
  void CutAfterEachWrite(bool every);

  std::string m_self;
};

void LocalDriveCut::CutAfterEachWrite(bool every) {
  VX_NEED_CRASH_SHIM();
  char exe[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  m_self = exe;
  MakeSource("src.raw");
  Sh("qemu-img convert -q -f raw -O vmdk " + ShellQuote(F("src.raw")) + " " +
     ShellQuote(F("base.vmdk")));
  const std::string baseDigest = Sh("sha256sum < " + ShellQuote(F("base.vmdk")));
  Sh("cp " + ShellQuote(F("src.raw")) + " " + ShellQuote(F("expect.raw")));
  Sh("qemu-io -f raw -c 'write -P 0xc7 8k 4k' -c 'write -P 0xc7 3000k 4k' " +
     ShellQuote(F("expect.raw")));
  // The image library deletes and makes the file anew: the shim knows it
  // by its name.
  ASSERT_EQ(RunChild("count", 0), 0);
  Sh("qemu-img check -q " + ShellQuote(F("child.vmdk")));
  const uint64_t total = std::stoull("0" + Sh("cat " + ShellQuote(F("writes"))));
  ASSERT_GT(total, 0u);
  for (const int64_t cut : vxtest::CutPoints(total, every)) {
    SCOPED_TRACE("cut after " + std::to_string(cut + 1) + " of " + std::to_string(total));
    Sh("rm -f " + ShellQuote(F("child.vmdk")));
    const int status = RunChild("kill", static_cast<uint64_t>(cut) + 1);
    EXPECT_TRUE(WIFSIGNALED(status) || WEXITSTATUS(status) == 137) << status;
    // The base is never touched, whatever the cut.
    EXPECT_EQ(Sh("sha256sum < " + ShellQuote(F("base.vmdk"))), baseDigest);
    CommitAgain();
    Sh("qemu-img check -q " + ShellQuote(F("child.vmdk")));
    Sh("qemu-img compare -q " + ShellQuote(F("child.vmdk")) + " " + ShellQuote(F("expect.raw")));
  }
}

TEST_F(LocalDriveCut, ACutAtSampledWritesOfACommitLeavesTheBase) { CutAfterEachWrite(false); }
TEST_F(LocalDriveCut, ACutAtEveryWriteOfACommitLeavesTheBase) { CutAfterEachWrite(true); }

}  // namespace localdrive_test
