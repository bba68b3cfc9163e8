// SPDX-License-Identifier: GPL-2.0-or-later
// A chain of difference images inside a FAT partition of a disk image,
// opened as a drive through the file-system bridge. Only the top image is
// ever opened for writing: a VHDX parent opened writable would get new
// write identifiers, and every child's link to it would break. The outside
// judges, over the files brought out of the volume by mtools: the parent's
// digest, qemu-img (check, --backing-chain, compare) for VMDK, and an
// independent reader of differencing VHDX for the child's link and data.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/stubfileinfo.h"
#include "engine/stub1/tests/stubact_fixture.h"
#include "engine/stub1/tests/vdrive/drivefiles.h"
#include "engine/stub1/tests/vdrive/vmdkchain.h"
#include "engine/stub1/vdrive/localvimrwblock.h"
#include "testsupport/command.h"
#include "testsupport/needs.h"
#include "testsupport/tempdir.h"
#include "testsupport/treepaths.h"

namespace localdrivevolume_test {

using vxtest::ShellQuote;
using vxtest::ShOk;

constexpr uint64_t kVolumeStart = 2048;

std::string ToLower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct VolumeChainCase {
  const char* name;
  const char* format;  // the extension and qemu-img's word
  uint32_t flags;      // of the drive's open
};

class LocalDriveInVolume : public vxstub::EngineTest,
                           public ::testing::WithParamInterface<VolumeChainCase> {
 protected:
  void SetUp() override {
    vxstub::EngineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    VX_NEED_TOOLS("qemu-img", "qemu-io", "mcopy", "mtype", "mkfs.fat", "python3", "cmp");
    image_ = dir_.file("disk.img");
    const std::string q = ShellQuote(image_);
    ShOk("truncate -s 32M " + q + " && printf 'label: dos\\nstart=" + std::to_string(kVolumeStart) +
         ", type=c\\n' | sfdisk -q --no-reread --no-tell-kernel " + q + " && mkfs.fat --offset " +
         std::to_string(kVolumeStart) + " " + q + " >/dev/null");
  }
  std::string F(const std::string& name) const { return dir_.file(name); }
  std::string At() const { return ShellQuote(image_) + "@@" + std::to_string(kVolumeStart * 512); }
  std::string Mtools(const std::string& command) const {
    return ShOk("MTOOLS_SKIP_CHECK=1 " + command);
  }
  std::string VolumeDigest(const std::string& path) const {
    return Mtools("mtype -i " + At() + " " + ShellQuote("::" + path) + " | sha256sum");
  }
  _STUB_FILE_INFO VolumeFile(const std::string& path) {
    _STUB_FILE_INFO file{};
    file.kind = SFI_VOLUME_PATH;
    file.partHandle = PartAt(Disk(0), kVolumeStart);
    std::strncpy(file.path, path.c_str(), sizeof file.path - 1);
    return file;
  }

  // chain/parent.<format> with chain/child.<format> over it on the host,
  // and what the child shows as expect.raw.
  void MakeChain(const std::string& format) {
    const std::string chain = F("chain");
    const std::string parent = chain + "/parent." + format;
    const std::string child = chain + "/child." + format;
    ShOk("mkdir -p " + ShellQuote(chain));
    ShOk("qemu-img create -q -f " + format + " " + ShellQuote(parent) + " 4M");
    ShOk("qemu-io -f " + format + " -c 'write -P 0x5a 0 64k' -c 'write -P 0x6b 3M 128k' " +
         ShellQuote(parent));
    if (format == "vmdk") {
      ShOk("cd " + ShellQuote(chain) + " && qemu-img create -q -f vmdk -b parent.vmdk -F vmdk " +
           "child.vmdk && qemu-io -f vmdk -c 'write -P 0x7c 32k 64k' child.vmdk");
      ShOk("qemu-img convert -q -O raw " + ShellQuote(child) + " " + ShellQuote(F("expect.raw")));
      return;
    }
    // qemu-img makes no differencing VHDX: the drive makes the child, and
    // an independent reader tells what it must show.
    const _STUB_FILE_INFO childFile = vxtest::HostDriveFile(child);
    const _STUB_FILE_INFO parentFile = vxtest::HostDriveFile(parent);
    LocalVIMRWBlock* drive = nullptr;
    ASSERT_EQ(CreateDiffLocalRWBlock(&childFile, &parentFile, 0, nullptr, 0, &drive), JRV_OK);
    EXPECT_EQ(drive->Commit(), JRV_OK);
    const std::vector<uint8_t> data(64 * 1024, 0x7c);
    EXPECT_EQ(drive->WriteBlocks(64, data.data(), 128), 0u);
    drive->Destroy();
    ShOk("qemu-img convert -q -f vhdx -O raw " + ShellQuote(parent) + " " +
         ShellQuote(F("parent.raw")));
    Walk(child, F("expect.raw"));
  }
  // The independent reader's merge of a VHDX child over parent.raw into
  // `out`; its locator entries.
  std::string Walk(const std::string& child, const std::string& out) {
    const std::string walker = vxtest::SourceDir() + "/engine/imagemgm/tests/vhdx_child_walk.py";
    return ShOk("python3 " + ShellQuote(walker) + " " + ShellQuote(child) + " " +
                ShellQuote(F("parent.raw")) + " " + ShellQuote(out));
  }
  // The DataWriteGuid of the newer of a VHDX file's two headers, as the
  // locator writes it.
  std::string DataWriteGuid(const std::string& path) {
    return ShOk(
        "python3 -c " +
        ShellQuote("import struct, sys, uuid\n"
                   "f = open(sys.argv[1], 'rb').read()\n"
                   "h = [f[a:a + 4096] for a in (0x10000, 0x20000) if f[a:a + 4] == b'head']\n"
                   "h = max(h, key=lambda x: struct.unpack_from('<Q', x, 8)[0])\n"
                   "print('{%s}' % uuid.UUID(bytes_le=h[32:48]))\n") +
        " " + ShellQuote(path));
  }

  vxtest::TempDir dir_;
  std::string image_;
};

TEST_P(LocalDriveInVolume, OpeningTheChainLeavesItsParentAsItWas) {
  const VolumeChainCase& c = GetParam();
  const std::string format = c.format;
  ASSERT_EQ(Start(image_), 0u);
  MakeChain(format);
  if (HasFatalFailure()) return;
  stubDone();
  Mtools("mcopy -s -i " + At() + " " + ShellQuote(F("chain")) + " ::/");
  const std::string parentPath = "/chain/parent." + format;
  const std::string before = VolumeDigest(parentPath);

  ASSERT_EQ(Start(image_), 0u);
  const _STUB_FILE_INFO file = VolumeFile("/chain/child." + format);
  LocalVIMRWBlock* drive = nullptr;
  ASSERT_EQ(OpenLocalRWBlock(&file, c.flags, 0, nullptr, 0, &drive), JRV_OK);
  EXPECT_EQ(drive->IsReadOnly(), (c.flags & kLocalRWBlockReadOnly) != 0);
  vxtest::DumpDrive(drive, F("ours.raw"));
  drive->Destroy();
  stubDone();
  ShOk("cmp " + ShellQuote(F("ours.raw")) + " " + ShellQuote(F("expect.raw")));

  EXPECT_EQ(VolumeDigest(parentPath), before);
  const std::string out = F("out");
  ShOk("mkdir -p " + ShellQuote(out));
  Mtools("mcopy -n -i " + At() + " ::/chain/parent." + format + " ::/chain/child." + format + " " +
         ShellQuote(out));
  const std::string parent = out + "/parent." + format;
  const std::string child = out + "/child." + format;
  if (format == "vmdk") {
    ShOk("qemu-img check -q " + ShellQuote(parent) + " && qemu-img check -q " + ShellQuote(child));
    const std::string chain = ShOk("qemu-img info --backing-chain " + ShellQuote(child));
    EXPECT_NE(chain.find("parent.vmdk"), std::string::npos) << chain;
    ShOk("qemu-img compare -q -F raw " + ShellQuote(child) + " " + ShellQuote(F("expect.raw")));
    return;
  }
  ShOk("qemu-img check -q " + ShellQuote(parent));
  // The child's link still names the parent as it is.
  const std::string entries = Walk(child, F("walked.raw"));
  std::string linkage = DataWriteGuid(parent);
  linkage.pop_back();  // the newline
  EXPECT_NE(ToLower(entries).find("parent_linkage=" + ToLower(linkage)), std::string::npos)
      << linkage << "\n"
      << entries;
  ShOk("cmp " + ShellQuote(F("walked.raw")) + " " + ShellQuote(F("expect.raw")));
}

INSTANTIATE_TEST_SUITE_P(VolumeChains, LocalDriveInVolume,
                         ::testing::Values(VolumeChainCase{"vhdxReadOnly", "vhdx",
                                                           kLocalRWBlockReadOnly},
                                           VolumeChainCase{"vhdxWritable", "vhdx", 0},
                                           VolumeChainCase{"vmdkWritable", "vmdk", 0}),
                         [](const ::testing::TestParamInfo<VolumeChainCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace localdrivevolume_test
